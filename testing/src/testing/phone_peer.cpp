/*
 * Passes the steps as compact JSON on a Node script's standard input and parses what it prints. A
 * failed run or output that is not JSON becomes an object with an "error" key, which a caller can
 * tell from the array of answers.
 */
#include "testing/phone_peer.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "process/search_path.hpp"
#include "testing/run_child.hpp"

namespace trelvin::testing {

bool phone_peer_ready() { return process::find_program("node").has_value(); }

json::ordered_json run_phone_peer(const json::ordered_json& steps) {
    ChildOptions options;
    options.env.push_back({"PATH", process::extended_path()});
    options.stdin_data = json::write_compact(steps).value();
    auto r = run_child("/usr/bin/env", {"node", source_path("testing/phone/peer.mjs").string()}, options);
    if (!r) return {{"error", r.error().message()}};
    auto value = json::read(r->out);
    if (!value) return {{"error", "not JSON: " + r->out + r->err}};
    return *value;
}

}  // namespace trelvin::testing
