/*
 * Turns the params of one agent notification into at most one SessionUpdate record.
 * read_session_update takes the kind string from the update object and picks a branch; tool calls
 * and plans go through readers of their own, and the other kinds are filled in on the spot.
 * content_text and find_diff walk the same nested content values, one for readable text and the
 * other for a file change, and both recurse into arrays and nested "content". No state is kept
 * between calls, so a result is not matched here to an earlier call.
 */
#include "acp/updates.hpp"

#include "json/member.hpp"
#include "util/chars.hpp"
#include "util/text.hpp"

#include <array>
#include <string_view>

namespace trelvin::acp {

namespace {

// Copilot's own "_meta" entry, which names the sub-agent a tool call runs in.
constexpr std::string_view kCopilotMetaKey = "github.com/copilot";
// A tool kind is one word; anything longer is not one.
constexpr std::size_t kKindChars = 32;

// The member under `key` when present, else under `fallback` (whatever its type).
const ordered_json* member_or(const ordered_json& object, std::string_view key, std::string_view fallback) {
    // Presence decides, not type: given {"title": 5, "name": "x"} the title is picked, and
    // text_or_empty then yields "" without trying the name.
    if (const ordered_json* v = json::find_member(object, key)) return v;
    return json::find_member(object, fallback);
}

std::string text_or_empty(const ordered_json* v) { return v && v->is_string() ? v->get<std::string>() : ""; }

bool one_of(std::string_view value, std::initializer_list<std::string_view> options) {
    for (auto o : options)
        if (value == o) return true;
    return false;
}

// A result's text without the code fence an agent wrapped it in.
std::string strip_fence(const std::string& raw) {
    std::string_view t = util::trim(raw);
    constexpr std::string_view fence = "```";
    // Seven is the length of the shortest fenced text: three backticks, a newline, three
    // backticks. In anything shorter the opening and closing fence could share characters. Text
    // that is not fenced goes back as it came, untrimmed.
    if (t.size() < 7 || !t.starts_with(fence) || !t.ends_with(fence)) return raw;
    auto nl = t.find('\n');
    if (nl == std::string_view::npos) return raw;
    // Drops the whole opening line, language tag included, then cuts at the last fence so that
    // fences inside the body stay. For "```json\n{}\n```" the newline is at 7, the rest is
    // "{}\n```", and the result is "{}".
    std::string_view body = util::trim_end(t.substr(nl + 1));
    auto last = body.rfind(fence);
    body = last == std::string_view::npos ? std::string_view() : body.substr(0, last);
    return std::string(util::trim_end(body));
}

// Copies out the value at a JSON Pointer path. The contains test has to come first, because at()
// throws when the path is missing.
std::optional<ordered_json> pointer(const ordered_json& v, const char* path) {
    ordered_json::json_pointer p(path);
    if (!v.contains(p)) return std::nullopt;
    return v.at(p);
}

ToolCall read_call(const ordered_json& call, std::string id, const ordered_json* content) {
    ToolCall c{std::move(id), text_or_empty(member_or(call, "title", "name")), std::nullopt, std::nullopt,
               std::nullopt};
    if (content) c.diff = find_diff(*content);
    // The Claude path wins when it exists. Even a value there that is not a string keeps the
    // Copilot entry from being tried, and parent_id then stays unset.
    std::optional<ordered_json> parent = pointer(call, "/_meta/claudeCode/parentToolUseId");
    if (!parent) {
        const ordered_json* meta = json::find_member(call, "_meta");
        const ordered_json* copilot = meta ? json::find_member(*meta, kCopilotMetaKey) : nullptr;
        if (copilot) {
            if (const ordered_json* agent = json::find_member(*copilot, "agentId")) parent = *agent;
        }
    }
    if (parent && parent->is_string()) c.parent_id = parent->get<std::string>();
    if (const ordered_json* input = member_or(call, "rawInput", "input")) c.raw_input = *input;
    c.kind = util::take_chars(text_or_empty(json::find_member(call, "kind")), kKindChars);
    return c;
}

SessionUpdate read_tool_call(const ordered_json& update) {
    const ordered_json* inner = json::find_member(update, "toolCall");
    // Some updates wrap the call in "toolCall", others carry its members directly; from here on
    // both are read through `call`.
    const ordered_json& call = inner ? *inner : update;
    std::string id = text_or_empty(member_or(call, "toolCallId", "id"));
    const ordered_json* content = json::find_member(call, "content");

    auto status = json::string_member(call, "status");
    // The final statuses listed here make a ToolResult. A missing status or another one, such as
    // "pending", falls through to a ToolCall.
    if (status && one_of(*status, {"completed", "cancelled", "failed", "error"})) {
        std::string raw;
        if (content) raw = content_text(*content);
        // "rawOutput" is consulted only when the content gave no text, for example when it is
        // absent or an empty array.
        if (raw.empty()) {
            if (const ordered_json* out = json::find_member(call, "rawOutput")) raw = content_text(*out);
        }
        ToolResult r{id, *status, strip_fence(raw), std::nullopt};
        if (content) r.diff = find_diff(*content);
        // A call first heard of finished keeps its name and kind.
        ToolCall named = read_call(call, id, nullptr);
        if (!named.title.empty()) r.call = std::move(named);
        return r;
    }
    return read_call(call, std::move(id), content);
}

std::optional<SessionUpdate> read_plan(const ordered_json& update) {
    const ordered_json* inner = json::find_member(update, "plan");
    const ordered_json& plan = inner ? *inner : update;
    const ordered_json* entries = json::find_member(plan, "entries");
    // An "entries" array beats a description even when it is empty, which gives a Plan with no
    // entries.
    if (entries && entries->is_array()) return Plan{plan_entries(*entries)};
    if (auto text = json::string_member(plan, "description")) return PlanText{std::move(*text)};
    return std::nullopt;
}

// Parsed negative numbers and fractions are not unsigned, so -1 and 1.5 both count as 0, as does a
// missing member.
std::uint64_t count_or_zero(const ordered_json* v) {
    return v && v->is_number_unsigned() ? v->get<std::uint64_t>() : 0;
}

}  // namespace

std::optional<SessionUpdate> read_session_update(const ordered_json& params) {
    const ordered_json* found = json::find_member(params, "update");
    if (!found || !found->is_object()) return std::nullopt;
    const ordered_json& update = *found;
    auto kind = json::string_member(update, "sessionUpdate");
    if (!kind) kind = json::string_member(update, "type");
    if (!kind) return std::nullopt;

    if (*kind == "agent_message_chunk" || *kind == "agent_thought_chunk") {
        const ordered_json* content = json::find_member(update, "content");
        if (!content) return std::nullopt;
        if (*kind == "agent_message_chunk") return AgentMessageChunk{content_text(*content)};
        return AgentThoughtChunk{content_text(*content)};
    }
    if (*kind == "tool_call" || *kind == "tool_call_update") return read_tool_call(update);
    if (*kind == "plan") return read_plan(update);
    if (*kind == "usage_update") {
        UsageUpdate u;
        u.used = count_or_zero(json::find_member(update, "used"));
        u.size = count_or_zero(json::find_member(update, "size"));
        u.has_cost = json::find_member(update, "cost") != nullptr;
        // In a JSON Pointer "~1" stands for a slash, so the middle step is the single key
        // "_claude/origin".
        auto origin = pointer(update, "/_meta/_claude~1origin/kind");
        // The order of the tests matters: get_ref throws when the value is not a string. An absent
        // origin, or one outside the list, leaves the flag false.
        u.other_origin =
            origin && origin->is_string() &&
            one_of(origin->get_ref<const std::string&>(),
                   {"peer", "observer", "coordinator", "task-notification", "observer-activity"});
        return u;
    }
    if (*kind == "async_task_spawned") {
        auto id = json::string_member(update, "asyncTaskId");
        if (!id) return std::nullopt;
        const ordered_json* d = member_or(update, "description", "name");
        std::string description = d && d->is_string() ? d->get<std::string>() : "background task";
        return AsyncTaskSpawned{std::move(*id), std::move(description),
                                json::string_member(update, "outputFilePath")};
    }
    if (*kind == "async_task_state_update") {
        auto state = json::string_member(update, "state");
        auto id = json::string_member(update, "asyncTaskId");
        // Other states, such as a task still running, produce no update. Which of the three end
        // states it was is not kept in the record.
        if (!state || !id || !one_of(*state, {"completed", "failed", "stopped"})) return std::nullopt;
        return AsyncTaskEnded{std::move(*id)};
    }
    return std::nullopt;
}

std::string content_text(const ordered_json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_array()) {
        std::string out;
        bool first = true;
        for (const auto& item : value) {
            // Empty parts are skipped before the separator is added, so ["a", "", {"text": "b"}]
            // becomes "a\nb" with no blank line.
            std::string part = content_text(item);
            if (part.empty()) continue;
            if (!first) out += '\n';
            out += part;
            first = false;
        }
        return out;
    }
    if (value.is_object()) {
        // The first match wins, even an empty "text". The path comes last, so a diff object
        // without text or content, {"path": "a.txt", "newText": "x"}, reads as "a.txt".
        if (auto text = json::string_member(value, "text")) return *text;
        if (const ordered_json* inner = json::find_member(value, "content")) return content_text(*inner);
        if (auto path = json::string_member(value, "path")) return *path;
    }
    return "";
}

std::optional<Diff> find_diff(const ordered_json& value) {
    if (value.is_array()) {
        // Depth first and in order: a change nested in an early item is found before a plain one
        // in a later item.
        for (const auto& item : value)
            if (auto d = find_diff(item)) return d;
        return std::nullopt;
    }
    if (!value.is_object()) return std::nullopt;
    bool typed = json::string_member(value, "type") == std::optional<std::string>("diff");
    // An object without the "diff" type still counts when it has both members. Once it counts, a
    // path or new text that is not a string ends the search here, and nested "content" is not
    // tried.
    if (typed || (json::find_member(value, "path") && json::find_member(value, "newText"))) {
        auto path = json::string_member(value, "path");
        auto new_text = json::string_member(value, "newText");
        if (!path || !new_text) return std::nullopt;
        return Diff{std::move(*path), json::string_member(value, "oldText").value_or(""),
                    std::move(*new_text)};
    }
    if (const ordered_json* inner = json::find_member(value, "content")) return find_diff(*inner);
    return std::nullopt;
}

std::vector<PlanEntry> plan_entries(const ordered_json& items) {
    std::vector<PlanEntry> out;
    if (!items.is_array()) return out;
    for (const auto& item : items) {
        auto content = json::string_member(item, "content");
        // An entry without content text is left out and the others keep their order.
        if (!content) continue;
        out.push_back(
            PlanEntry{std::move(*content), json::string_member(item, "status").value_or("pending")});
    }
    return out;
}

}  // namespace trelvin::acp
