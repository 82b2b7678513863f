/*
 * Builds the JSON params of the client's requests to an agent, sends them over the AcpConnection
 * and turns the answers into typed results. Opening, loading and configuring a session share one
 * way of reading configOptions, and both forms of prompt share the building of params and the
 * reading of the outcome. Failures come back as the error side of Result. The functions hold no
 * state, so the caller must keep the session id from open_acp_session and pass it to the later
 * calls. cancel_prompt also ends the permission requests that are still waiting on the same
 * connection.
 */
#include "acp/session.hpp"

#include "acp/messages.hpp"
#include "error/try.hpp"
#include "json/member.hpp"
#include "util/text.hpp"
#include "util/version.hpp"

namespace trelvin::acp {

namespace asio = boost::asio;

namespace {

// A native path may hold bytes that are not valid UTF-8, which the JSON library refuses to
// serialize. The lossy conversion avoids that, at the price that such a path reaches the agent
// altered.
std::string path_text(const std::filesystem::path& p) { return util::from_utf8_lossy(p.native()); }

// Starts from an explicit array so that having no servers is sent as [] and not as null.
ordered_json server_list(std::vector<ordered_json> servers) {
    ordered_json list = ordered_json::array();
    for (auto& s : servers) list.push_back(std::move(s));
    return list;
}

// Returns a copy, since `result` is a local of the calling coroutine. Null stands for an answer
// without the member.
ordered_json config_options_of(const ordered_json& result) {
    const ordered_json* options = json::find_member(result, "configOptions");
    return options ? *options : ordered_json();
}

// The token count decides whether an entry is kept; a missing model name does not drop it and
// leaves `model` empty.
std::optional<ModelUsage> model_usage_entry(const ordered_json& item) {
    const ordered_json* count = json::find_member(item, "token_count");
    if (!count) return std::nullopt;
    auto tokens = read_tokens(*count);
    if (!tokens) return std::nullopt;
    return ModelUsage{json::string_member(item, "model"), *tokens};
}

}  // namespace

// The comparison is exact, case included: "Cancelled" is not recognised and falls through to
// EndTurn, as does the "Completed" that prompt_outcome fills in.
StopReason classify_stop_reason(std::string_view text) {
    if (text == "cancelled") return StopReason::Cancelled;
    if (text == "max_tokens") return StopReason::MaxTokens;
    if (text == "max_turn_requests") return StopReason::MaxTurnRequests;
    if (text == "refusal") return StopReason::Refusal;
    return StopReason::EndTurn;
}

// The fs and terminal capabilities announced here are promises that handle_agent_request keeps, so
// a change to either side needs the other to follow. The objects are built from the inside out
// because each is moved into its parent and is not usable afterwards.
ordered_json initialize_params() {
    ordered_json fs = ordered_json::object();
    fs["readTextFile"] = true;
    fs["writeTextFile"] = true;
    ordered_json auth = ordered_json::object();
    auth["terminal"] = true;
    ordered_json air = ordered_json::object();
    air["version"] = 1;
    air["capabilities"] = ordered_json::array({"asyncTasks"});
    ordered_json jetbrains = ordered_json::object();
    jetbrains["air"] = std::move(air);
    ordered_json meta = ordered_json::object();
    meta["jetbrains"] = std::move(jetbrains);
    meta["terminal-auth"] = true;
    ordered_json caps = ordered_json::object();
    caps["fs"] = std::move(fs);
    caps["terminal"] = true;
    caps["auth"] = std::move(auth);
    caps["_meta"] = std::move(meta);
    ordered_json info = ordered_json::object();
    info["name"] = kClientName;
    info["version"] = util::kVersion;
    ordered_json params = ordered_json::object();
    params["protocolVersion"] = 1;
    params["clientCapabilities"] = std::move(caps);
    params["clientInfo"] = std::move(info);
    return params;
}

asio::awaitable<Result<ordered_json>> initialize_agent(AcpConnection& connection) {
    co_return co_await connection.request_with_timeout("initialize", initialize_params());
}

asio::awaitable<Result<OpenedSession>> open_acp_session(AcpConnection& connection, std::filesystem::path cwd,
                                                        std::vector<ordered_json> mcp_servers,
                                                        std::optional<ordered_json> meta) {
    ordered_json params = ordered_json::object();
    params["cwd"] = path_text(cwd);
    params["mcpServers"] = server_list(std::move(mcp_servers));
    // Without meta the member is left out altogether, not sent as null.
    if (meta) params["_meta"] = std::move(*meta);
    auto result = co_await connection.request_with_timeout("session/new", std::move(params));
    if (!result) co_return std::unexpected(result.error());
    // `id` points into *result, so the text is copied into OpenedSession while result is still
    // alive. An answer without a session id is an error even though the request itself succeeded,
    // as nothing could be sent to such a session.
    const std::string* id = json::find_string_member(*result, "sessionId");
    if (!id) co_return std::unexpected(CoreError::provider("the agent returned no session id"));
    co_return OpenedSession{*id, config_options_of(*result)};
}

// The caller already knows the session id, so only the configuration options are taken from the
// answer; it is not checked for an id as in open_acp_session.
asio::awaitable<Result<ordered_json>> load_session(AcpConnection& connection, std::string session_id,
                                                   std::filesystem::path cwd,
                                                   std::vector<ordered_json> mcp_servers) {
    ordered_json params = ordered_json::object();
    params["sessionId"] = std::move(session_id);
    params["cwd"] = path_text(cwd);
    params["mcpServers"] = server_list(std::move(mcp_servers));
    auto answer = co_await connection.request_with_timeout("session/load", std::move(params));
    auto result = CO_TRY(std::move(answer));
    co_return config_options_of(result);
}

// Gives back the configOptions of the answer, or null if it has none, so a caller can replace its
// earlier set with what the agent reports after the change.
asio::awaitable<Result<ordered_json>> set_config_option(AcpConnection& connection, std::string session_id,
                                                        std::string config_id, std::string value) {
    ordered_json params = ordered_json::object();
    params["sessionId"] = std::move(session_id);
    params["configId"] = std::move(config_id);
    params["value"] = std::move(value);
    auto answer = co_await connection.request_with_timeout("session/set_config_option", std::move(params));
    auto result = CO_TRY(std::move(answer));
    co_return config_options_of(result);
}

namespace {

// The text block is always first, even if the text is empty, and the images follow in their given
// order: a text with two images makes three blocks.
ordered_json prompt_params(std::string session_id, std::string text, std::vector<PromptImage> images) {
    ordered_json blocks = ordered_json::array();
    ordered_json first = ordered_json::object();
    first["type"] = "text";
    first["text"] = std::move(text);
    blocks.push_back(std::move(first));
    for (auto& image : images) {
        ordered_json block = ordered_json::object();
        block["type"] = "image";
        block["data"] = std::move(image.data);
        block["mimeType"] = std::move(image.media_type);
        blocks.push_back(std::move(block));
    }
    ordered_json params = ordered_json::object();
    params["sessionId"] = std::move(session_id);
    params["prompt"] = std::move(blocks);
    return params;
}

PromptOutcome prompt_outcome(const ordered_json& result) {
    PromptOutcome outcome;
    // The default stays when the result is not an object or its stopReason is not a text. It is
    // set before classifying, so the raw text and the enum always describe the same reason.
    outcome.stop_reason = "Completed";
    if (result.is_object()) {
        auto reason = result.find("stopReason");
        if (reason != result.end() && reason->is_string()) outcome.stop_reason = reason->get<std::string>();
    }
    outcome.stop = classify_stop_reason(outcome.stop_reason);
    outcome.usage = prompt_usage(result);
    return outcome;
}

}  // namespace

// Goes through send_request, not the request_with_timeout used for opening and loading a session.
// This form takes no token, so a caller who may want to stop waiting needs the other one.
asio::awaitable<Result<PromptOutcome>> prompt(AcpConnection& connection, std::string session_id,
                                              std::string text, std::vector<PromptImage> images) {
    auto result = co_await connection.send_request(
        "session/prompt", prompt_params(std::move(session_id), std::move(text), std::move(images)));
    if (!result) co_return std::unexpected(result.error());
    co_return prompt_outcome(*result);
}

asio::awaitable<Result<PromptOutcome>> prompt(AcpConnection& connection, std::string session_id,
                                              std::string text, std::vector<PromptImage> images,
                                              std::shared_ptr<CancelToken> stop) {
    auto result = co_await connection.send_request_until(
        "session/prompt", prompt_params(std::move(session_id), std::move(text), std::move(images)),
        std::move(stop));
    if (!result) co_return std::unexpected(result.error());
    // Two layers are unwrapped: the Result holds a failed request, and the empty value inside it
    // means `stop` was cancelled before an answer came. That case counts as a successful call, so
    // callers must look at cancelled() and not only at the error.
    if (!*result) co_return PromptOutcome{.stop_reason = "cancelled", .stop = StopReason::Cancelled};
    co_return prompt_outcome(**result);
}

// Passes on just the stop reason's text; the usage and the classified reason are dropped.
asio::awaitable<Result<std::string>> prompt_once(AcpConnection& connection, std::string session_id,
                                                 std::string text, std::vector<PromptImage> images) {
    auto prompted = co_await prompt(connection, std::move(session_id), std::move(text), std::move(images));
    auto outcome = CO_TRY(std::move(prompted));
    co_return std::move(outcome.stop_reason);
}

asio::awaitable<Result<void>> cancel_prompt(AcpConnection& connection, std::string session_id) {
    ordered_json params = ordered_json::object();
    // Copied and not moved, because the id is needed again after the write.
    params["sessionId"] = session_id;
    auto written =
        co_await connection.write_message(notification_message("session/cancel", std::move(params)));
    // Runs whether or not the write succeeded, so a broken connection does not leave
    // ask_permission waiting for a decision on a cancelled turn. The result of the write is
    // reported only after that.
    connection.cancel_waiting_permissions(session_id);
    co_return written;
}

// Uses send_request without the timeout variant, unlike initialize, and hands the agent's answer
// back unread.
asio::awaitable<Result<ordered_json>> authenticate(AcpConnection& connection, std::string method_id) {
    ordered_json params = ordered_json::object();
    params["methodId"] = std::move(method_id);
    co_return co_await connection.send_request("authenticate", std::move(params));
}

asio::awaitable<Result<ordered_json>> stop_async_task(AcpConnection& connection, std::string session_id,
                                                      std::string task_id) {
    ordered_json params = ordered_json::object();
    params["sessionId"] = std::move(session_id);
    params["asyncTaskId"] = std::move(task_id);
    co_return co_await connection.send_request("_session/async_task/stop", std::move(params));
}

// Prefers the figures per model and falls back to the overall "usage". One readable entry in the
// list is enough for the overall figure to be ignored, so the two are never added together. If
// neither can be read, the result is empty.
std::vector<ModelUsage> prompt_usage(const ordered_json& result) {
    std::vector<ModelUsage> usage;
    ordered_json::json_pointer ptr("/_meta/quota/model_usage");
    // contains follows the whole path without throwing, whereas at throws if any step is missing,
    // so the test has to come first.
    if (result.contains(ptr)) {
        const ordered_json& list = result.at(ptr);
        if (list.is_array()) {
            for (const auto& item : list)
                if (auto u = model_usage_entry(item)) usage.push_back(std::move(*u));
            // A list that is empty or has no readable entry does not end the search; the overall
            // figure below is then tried.
            if (!usage.empty()) return usage;
        }
    }
    if (const ordered_json* total = json::find_member(result, "usage"))
        if (auto tokens = read_tokens(*total)) usage.push_back(ModelUsage{std::nullopt, *tokens});
    return usage;
}

// Reads all or nothing: one bad known member rejects the whole object, so a partly read count is
// never reported. Members that are absent stay 0, and an empty object therefore gives four zeros,
// not nullopt.
std::optional<Tokens> read_tokens(const ordered_json& value) {
    if (!value.is_object()) return std::nullopt;
    Tokens t;
    bool seen[4] = {false, false, false, false};
    for (const auto& [key, v] : value.items()) {
        // Maps both spellings of a cached count to one slot, 0 to 3, which also indexes `seen`.
        int field = -1;
        if (key == "inputTokens")
            field = 0;
        else if (key == "outputTokens")
            field = 1;
        else if (key == "cachedReadTokens" || key == "cachedInputTokens")
            field = 2;
        else if (key == "cachedWriteTokens" || key == "cacheWriteInputTokens")
            field = 3;
        // Unknown members are skipped before their value is checked, so an extra text member does
        // no harm.
        if (field < 0) continue;
        // Since the spellings share a slot, {"cachedReadTokens":5,"cachedInputTokens":5} is
        // rejected as a duplicate even though the numbers agree. Negative, fractional and null
        // values are rejected too.
        if (seen[field] || !v.is_number_unsigned()) return std::nullopt;
        seen[field] = true;
        std::uint64_t n = v.get<std::uint64_t>();
        switch (field) {
            case 0:
                t.input_tokens = n;
                break;
            case 1:
                t.output_tokens = n;
                break;
            case 2:
                t.cached_read_tokens = n;
                break;
            // Only slot 3 can arrive here, as negative values were skipped above.
            default:
                t.cached_write_tokens = n;
        }
    }
    return t;
}

}  // namespace trelvin::acp
