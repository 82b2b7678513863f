/*
 * Runs Node scripts from the source tree as child processes and parses their standard output as
 * JSON. Both runners build an argument list, start it through /usr/bin/env, and turn a failed run
 * or unreadable output into an object with an "error" key, so a caller checks one value for both.
 * The strings from mcp_sdk_call() are steps for run_mcp_sdk_client().
 */
#include "testing/mcp_sdk_client.hpp"

#include <filesystem>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "process/search_path.hpp"
#include "testing/run_child.hpp"

namespace trelvin::testing {

namespace fs = std::filesystem;

namespace {
fs::path sdk_dir() { return source_path("testing/mcp_sdk"); }
}  // namespace

bool mcp_sdk_ready() {
    // Looks for the package's own manifest, so an empty node_modules folder does not count as
    // installed.
    return fs::exists(sdk_dir() / "node_modules/@modelcontextprotocol/sdk/package.json") &&
           process::find_program("node").has_value();
}

json::ordered_json run_mcp_sdk_client(const std::string& url, const std::string& token,
                                      const std::vector<std::string>& steps) {
    std::vector<std::string> args = {"node", (sdk_dir() / "sdk_client.mjs").string(), url, token};
    args.insert(args.end(), steps.begin(), steps.end());
    ChildOptions options;
    // env looks node up in PATH, so the child is given the extended one.
    options.env.push_back({"PATH", process::extended_path()});
    auto r = run_child("/usr/bin/env", args, options);
    if (!r) return {{"error", r.error().message()}};
    auto value = json::read(r->out);
    // The error output is appended because a script that crashes usually explains itself there.
    if (!value) return {{"error", "not JSON: " + r->out + r->err}};
    return *value;
}

json::ordered_json run_mcp_sdk_crowd(const std::string& url, int per_tab,
                                     const std::vector<std::pair<std::string, std::string>>& tabs,
                                     const std::string& tool) {
    std::vector<std::string> args = {"node", (sdk_dir() / "sdk_crowd.mjs").string(), url,
                                     std::to_string(per_tab)};
    if (!tool.empty()) args.push_back("--tool=" + tool);
    // One argument for each pair: tab "a" with token "t1" becomes "a=t1".
    for (const auto& [tab, token] : tabs) args.push_back(tab + "=" + token);
    ChildOptions options;
    options.env.push_back({"PATH", process::extended_path()});
    auto r = run_child("/usr/bin/env", args, options);
    if (!r) return {{"error", r.error().message()}};
    auto value = json::read(r->out);
    if (!value) return {{"error", "not JSON: " + r->out + r->err}};
    return *value;
}

std::string mcp_sdk_call(const std::string& tool, const json::ordered_json& arguments) {
    return json::write_compact(json::ordered_json{{"call", tool}, {"arguments", arguments}}).value();
}

}  // namespace trelvin::testing
