/*
 * Builds the JSON for one model request from the options, system text, messages and tools.
 * build_request_body fills an ordered object, so the order of the assignments is the order on the
 * wire; add_cache_control then rewrites parts of it in place, and the optional settings are
 * appended last.
 */
#include "provider/request_body.hpp"

#include <array>
#include <cmath>

#include "util/ascii.hpp"
#include "util/text.hpp"

namespace trelvin::provider {

namespace {

using json::ordered_json;

ordered_json cache_mark() { return ordered_json{{"type", "ephemeral"}}; }

// Adds the mark to the last block of the message, when it has one.
void mark_last_block(ordered_json& message) {
    // A message whose content is missing, empty or not a list is left as it is, since there is no
    // block to carry the mark.
    if (!message.is_object()) return;
    auto content = message.find("content");
    if (content == message.end() || !content->is_array() || content->empty()) return;
    ordered_json& block = content->back();
    if (block.is_object()) block["cache_control"] = cache_mark();
}

}  // namespace

void add_cache_control(ordered_json& body) {
    auto system = body.find("system");
    // A mark needs a block to sit on, so a plain system string becomes a list of one text block.
    // An empty one stays a string, unmarked.
    if (system != body.end() && system->is_string() && !system->get_ref<const std::string&>().empty()) {
        ordered_json block = ordered_json::object();
        block["type"] = "text";
        // Moves the text out of the node that is overwritten two steps later; the block must be
        // complete before that.
        block["text"] = std::move(system->get_ref<std::string&>());
        block["cache_control"] = cache_mark();
        *system = ordered_json::array({std::move(block)});
    }
    auto messages = body.find("messages");
    if (messages == body.end() || !messages->is_array() || messages->empty()) return;
    mark_last_block(messages->back());
    if (messages->size() >= 2) mark_last_block((*messages)[messages->size() - 2]);
}

bool accepts_temperature(std::string_view model) {
    const std::string name = util::ascii_lower(util::trim(model));
    // A view into name, which must therefore stay alive. The whole remainder is compared:
    // "Claude-Sonnet-5" becomes "sonnet-5" and is refused, while "claude-sonnet-4-5" leaves
    // "sonnet-4-5" and is accepted.
    std::string_view rest = name;
    if (rest.starts_with("claude-")) rest.remove_prefix(7);
    constexpr std::array<std::string_view, 4> refusing = {"opus-4-8", "sonnet-5", "fable-5", "opus-5"};
    for (std::string_view r : refusing)
        if (rest == r) return false;
    return true;
}

ordered_json build_request_body(const BodyOptions& options, std::string_view system,
                                const std::vector<Message>& messages, const std::vector<ToolSpec>& tools) {
    ordered_json body = ordered_json::object();
    body["model"] = options.model;
    body["system"] = system;
    ordered_json list = ordered_json::array();
    // False leaves out views, notices and thinking, which are for the window only.
    for (const Message& message : messages) list.push_back(message_to_json(message, false));
    body["messages"] = std::move(list);
    ordered_json offered = ordered_json::array();
    for (const ToolSpec& tool : tools) {
        ordered_json spec = ordered_json::object();
        spec["name"] = tool.name;
        spec["description"] = tool.description;
        spec["input_schema"] = tool.input_schema;
        offered.push_back(std::move(spec));
    }
    body["tools"] = std::move(offered);
    body["stream"] = true;
    add_cache_control(body);
    if (options.no_thinking) body["thinking"] = ordered_json{{"type", "disabled"}};
    if (options.sampling.max_tokens) body["max_tokens"] = *options.sampling.max_tokens;
    if (options.sampling.temperature && accepts_temperature(options.model)) {
        double t = *options.sampling.temperature;
        // JSON has no form for NaN or infinity, so such a value is written as null.
        body["temperature"] = std::isfinite(t) ? ordered_json(t) : ordered_json(nullptr);
    }
    return body;
}

}  // namespace trelvin::provider
