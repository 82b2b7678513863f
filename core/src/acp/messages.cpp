/*
 * Sorts the agent's parsed JSON by shape and builds the objects written back to it.
 * read_rpc_message() picks the message kind and passes a failed answer to error_outcome(), which
 * folds its text and code into one CoreError; is_auth_error() decides which of the two kinds that
 * is. The builders add keys in the order they are to be written, since ordered_json keeps
 * insertion order.
 */
#include "acp/messages.hpp"

#include <optional>

#include "json/member.hpp"
#include "util/ascii.hpp"

namespace trelvin::acp {

bool is_auth_error(std::optional<std::int64_t> code, std::string_view message) {
    const std::string lowered = util::ascii_lower(message);
    // The protocol reserves -32000 for "authentication required", whatever the
    // agent's wording ("API key is missing or not configured.").
    if (code && *code == kAuthRequiredCode) return true;
    return lowered.find("authentication required") != std::string::npos;
}

namespace {

// A message "Internal error" with data {"details": "no key"} becomes "Internal error: no key". The
// data is joined before the sign-in test, so "authentication required" counts there too.
CoreError error_outcome(const ordered_json& error) {
    std::string text = "the agent reported an error";
    std::optional<std::int64_t> code;
    if (const std::string* message = json::find_string_member(error, "message")) text = *message;
    // The cause often sits in "data": its message, its details (what the
    // protocol's SDK sends for an agent's uncaught error), or the text itself.
    if (const ordered_json* data = json::find_member(error, "data")) {
        if (data->is_string()) {
            text += ": " + data->get<std::string>();
        } else {
            for (const char* key : {"message", "details"})
                if (const std::string* part = json::find_string_member(*data, key)) text += ": " + *part;
        }
    }
    if (const ordered_json* c = json::find_member(error, "code"); c && c->is_number_integer()) {
        if (c->is_number_unsigned()) {
            auto u = c->get<std::uint64_t>();
            // A code above INT64_MAX does not fit and stays unset; the text alone then decides the
            // kind of error.
            if (u <= static_cast<std::uint64_t>(INT64_MAX)) code = static_cast<std::int64_t>(u);
        } else {
            code = c->get<std::int64_t>();
        }
    }
    if (is_auth_error(code, text)) return CoreError::auth_required(std::move(text));
    return CoreError::provider(std::move(text));
}

}  // namespace

// A string "method" is looked for first, because the agent's requests carry ids of their own: by
// id alone, its request 3 would pass for the answer to our request 3.
IncomingMessage read_rpc_message(ordered_json value) {
    if (!value.is_object()) return Ignored{};
    auto method = value.find("method");
    if (method != value.end() && method->is_string()) {
        ordered_json params;
        if (auto p = value.find("params"); p != value.end()) params = std::move(*p);
        std::string name = method->get<std::string>();
        if (auto id = value.find("id"); id != value.end())
            return AgentRequest{std::move(*id), std::move(name), std::move(params)};
        return AgentNotification{std::move(name), std::move(params)};
    }
    auto id = value.find("id");
    // request_message() numbers requests with unsigned integers, so a string or negative id can
    // answer none of them.
    if (id == value.end() || !id->is_number_unsigned()) return Ignored{};
    // The outcome starts as a null result, which stands as a success when neither "error" nor
    // "result" is present. With both, the error wins.
    Response r{id->get<std::uint64_t>(), ordered_json()};
    if (auto error = value.find("error"); error != value.end()) {
        r.outcome = std::unexpected(error_outcome(*error));
    } else if (auto result = value.find("result"); result != value.end()) {
        r.outcome = std::move(*result);
    }
    return r;
}

ordered_json request_message(std::uint64_t id, const std::string& method, ordered_json params) {
    ordered_json m = ordered_json::object();
    m["jsonrpc"] = "2.0";
    m["id"] = id;
    m["method"] = method;
    m["params"] = std::move(params);
    return m;
}

ordered_json notification_message(const std::string& method, ordered_json params) {
    ordered_json m = ordered_json::object();
    m["jsonrpc"] = "2.0";
    m["method"] = method;
    m["params"] = std::move(params);
    return m;
}

// The id is a JSON value, not a number, so that a string or null goes back unchanged.
ordered_json success_answer(ordered_json id, ordered_json result) {
    ordered_json m = ordered_json::object();
    m["jsonrpc"] = "2.0";
    m["id"] = std::move(id);
    m["result"] = std::move(result);
    return m;
}

ordered_json failure_answer(ordered_json id, const RequestFailure& failure) {
    ordered_json error = ordered_json::object();
    error["code"] = failure.code;
    error["message"] = failure.message;
    ordered_json m = ordered_json::object();
    m["jsonrpc"] = "2.0";
    m["id"] = std::move(id);
    m["error"] = std::move(error);
    return m;
}

}  // namespace trelvin::acp
