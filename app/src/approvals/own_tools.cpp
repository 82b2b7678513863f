/*
 * Recognises a permission request that calls one of the bridge's tools, then decides whether it
 * may pass unasked and words the card for it. A fixed table is both the list of accepted names and
 * the source of the wording, so a name outside it is not recognised at all. Recognition tries the
 * title and name first, then searches the metadata and the input, and yields the tool with its
 * arguments. The pass check and the card work from that pair alone and look the tool up in the
 * table again.
 */
#include "approvals/own_tools.hpp"

#include <array>
#include <string_view>

#include "json/writer.hpp"
#include "util/chars.hpp"
#include "util/text.hpp"

namespace trelvin::app::approvals {
namespace {

// One row per tool: `passes` feeds own_tool_passes, and the rest is copied into the card by
// describe_own_tool.
struct OwnTool {
    std::string_view name;
    // Only reads, or only talks to the person: passes from "edits" up.
    bool passes;
    std::string_view verb;
    DecisionLevel level;
    DecisionReach reach;
    DecisionUndo undo;
    std::string_view will;
};

// The size must equal the number of rows. A larger size would leave rows with an empty name at the
// end, and own_tool would then accept an empty tool name. A new tool needs a row here before any
// of its calls is recognised.
constexpr std::array<OwnTool, 20> kOwnTools = {{
    {"ask", true, "Sends", DecisionLevel::Routine, DecisionReach::Worktree, DecisionUndo::Nothing,
     "Asks you a question in this chat; it does not wait for your answer."},
    {"flag", true, "Sends", DecisionLevel::Routine, DecisionReach::Worktree, DecisionUndo::Nothing,
     "Tells you a caveat about its work, listed until you acknowledge it."},
    {"check_tabs", true, "Reads", DecisionLevel::Routine, DecisionReach::Worktree, DecisionUndo::Nothing,
     "Reads how the tabs it opened are doing and what they last said."},
    {"list_connections", true, "Reads", DecisionLevel::Routine, DecisionReach::Worktree,
     DecisionUndo::Nothing, "Lists the database connections this tab can use."},
    {"describe_schema", true, "Reads", DecisionLevel::Routine, DecisionReach::Worktree, DecisionUndo::Nothing,
     "Reads the tables and columns of a database connection."},
    {"explain_query", true, "Reads", DecisionLevel::Routine, DecisionReach::Worktree, DecisionUndo::Nothing,
     "Asks a database for the plan of a query without running it."},
    {"review_reply", true, "Sends", DecisionLevel::Routine, DecisionReach::Worktree, DecisionUndo::Nothing,
     "Answers a comment of your review in this tab."},
    {"open_tabs", false, "Runs", DecisionLevel::Careful, DecisionReach::Machine, DecisionUndo::Effort,
     "Opens new tabs whose agents work on the tasks it gives them."},
    {"message_tab", false, "Sends", DecisionLevel::Careful, DecisionReach::Machine, DecisionUndo::None,
     "Sends a message to the agent of another tab."},
    {"run_query", false, "Runs", DecisionLevel::Careful, DecisionReach::Unknown, DecisionUndo::Unknown,
     "Runs SQL on a database connection; a write is held for you again."},
    {"answer_approval", false, "Runs", DecisionLevel::Careful, DecisionReach::Machine, DecisionUndo::None,
     "Answers an approval request of a tab it opened."},
    {"start_discussion", false, "Sends", DecisionLevel::Careful, DecisionReach::Machine, DecisionUndo::Effort,
     "Starts a discussion among tabs."},
    {"say", false, "Sends", DecisionLevel::Careful, DecisionReach::Machine, DecisionUndo::None,
     "Speaks in a discussion among tabs."},
    {"end_discussion", false, "Sends", DecisionLevel::Careful, DecisionReach::Machine, DecisionUndo::None,
     "Ends a discussion among tabs."},
    {"see_app", true, "Reads", DecisionLevel::Routine, DecisionReach::Worktree, DecisionUndo::Nothing,
     "Reads what the Trelvin window shows you: the tab on screen and its state."},
    // A definition is data: nothing runs until a workflow is started.
    {"create_workflow", true, "Writes", DecisionLevel::Routine, DecisionReach::Worktree,
     DecisionUndo::Instant,
     "Saves a workflow definition; none of its steps runs until a workflow is started."},
    {"workflow_step", true, "Sends", DecisionLevel::Routine, DecisionReach::Worktree, DecisionUndo::Nothing,
     "Reports how the current step of this tab's workflow run went."},
    {"start_workflow", false, "Runs", DecisionLevel::Careful, DecisionReach::Machine, DecisionUndo::Effort,
     "Starts a workflow run in this tab; its steps run the workflow's commands."},
    {"unstick_workflow", false, "Runs", DecisionLevel::Careful, DecisionReach::Machine, DecisionUndo::Effort,
     "Moves a stuck workflow run of a tab it opened on: retries, fixes or skips the step."},
    {"app_control", false, "Runs", DecisionLevel::Careful, DecisionReach::Machine, DecisionUndo::Unknown,
     "Drives the Trelvin app for you: folders, tabs, settings and the app's own commands."},
}};

// Arguments shown on the card, cut to a readable length.
constexpr std::size_t kShownChars = 300;
// How deep metadata is searched for the server and tool names.
constexpr int kMetaDepth = 3;

// Exact, case-sensitive lookup. The pointer refers to the constant table, so it stays valid for
// the whole run; null means the name is not one of ours.
const OwnTool* own_tool(std::string_view name) {
    for (const OwnTool& tool : kOwnTools)
        if (tool.name == name) return &tool;
    return nullptr;
}

// Null stands for both a missing key and a value that is no object, which lets callers probe
// unchecked JSON. A key holding JSON null still gives a pointer. The pointer goes into `object`,
// so it must not outlive it.
const json::ordered_json* member(const json::ordered_json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_of(const json::ordered_json& object,
                                   std::initializer_list<std::string_view> keys) {
    // The order of the keys is their priority, and a key with a non-text value is passed over for
    // the next one.
    for (std::string_view key : keys)
        if (const auto* value = member(object, key); value && value->is_string())
            return value->get<std::string>();
    return std::nullopt;
}

// The tool a title names: its first word, under one of the forms agents use.
std::optional<std::string> tool_in_title(std::string_view title) {
    title = util::trim(title);
    // The label must go before the word is cut, because a colon also ends the word. `Tool:
    // trelvin/check_tabs (all)` becomes `trelvin/check_tabs (all)`, then the word
    // `trelvin/check_tabs`, then `check_tabs`.
    if (title.starts_with("Tool:")) title = util::trim(title.substr(5));
    const auto end = title.find_first_of(" \t\n(:");
    const std::string_view word = title.substr(0, end);
    // What follows the prefix must be a complete tool name, so `trelvin/ask_more` does not count
    // as `ask`. A bare `ask` without a prefix is not accepted either.
    for (std::string_view prefix : {"mcp__trelvin__", "mcp_trelvin_", "trelvin/", "trelvin__", "trelvin."})
        if (word.starts_with(prefix) && own_tool(word.substr(prefix.size())))
            return std::string(word.substr(prefix.size()));
    return std::nullopt;
}

// The tool of codex's question `Allow the trelvin MCP server to run tool
// "check_tabs"?`, when it is one of ours.
std::optional<std::string> tool_in_question(std::string_view message) {
    constexpr std::string_view kAsk = "Allow the trelvin MCP server to run tool \"";
    // Ties the literal above to kBridgeServer: `Allow the ` is 10 characters long, so a changed
    // server name stops the build until the question is changed too.
    static_assert(kAsk.find(kBridgeServer) == 10);
    if (!message.starts_with(kAsk)) return std::nullopt;
    const std::string_view rest = message.substr(kAsk.size());
    const std::string_view name = rest.substr(0, rest.find('"'));
    // Without a closing quote the name runs to the end and has the same size as `rest`, which
    // marks a cut-off question.
    if (name.size() == rest.size() || !own_tool(name)) return std::nullopt;
    return std::string(name);
}

// An object, at most `depth` levels down, that names the server "trelvin"
// and one of its tools. codex names it only in its question
// ({"request": {"message": …}}) and keeps the arguments in the metadata
// "tool_params" of the request or beside it: that metadata is the object
// (the question's holder when there is none).
const json::ordered_json* naming_object(const json::ordered_json& value, int depth, std::string& tool) {
    // The depth falls by one per level and 0 is still examined, so a start at 3 reaches objects
    // three levels below the first. The limit also bounds the recursion on deeply nested input.
    if (!value.is_object() || depth < 0) return nullptr;
    const auto server = text_of(value, {"server", "server_name", "serverName", "mcp_server", "mcpServer"});
    const auto name = text_of(value, {"tool", "tool_name", "toolName", "name"});
    // Server and tool must stand in the same object; a server named in one place and a tool in
    // another do not combine. `tool` is written on a match, so branches that fail leave it as it
    // was.
    if (server == kBridgeServer && name && own_tool(*name)) {
        tool = *name;
        return &value;
    }
    if (const auto* request = member(value, "request")) {
        const auto message = text_of(*request, {"message"});
        if (auto asked = message ? tool_in_question(*message) : std::nullopt) {
            tool = std::move(*asked);
            // The request's own metadata is tried before the metadata beside it. It counts when it
            // holds `tool_params`, which own_tool_call then takes as the arguments.
            for (const auto* holder : {request, &value})
                if (const auto* meta = member(*holder, "_meta"); meta && member(*meta, "tool_params"))
                    return meta;
            return &value;
        }
    }
    for (const auto& [key, inner] : value.items())
        if (const auto* found = naming_object(inner, depth - 1, tool)) return found;
    return nullptr;
}

const json::ordered_json* input_of(const json::ordered_json& call) {
    // `rawInput` wins whenever the key exists, even if its value is no object; the helpers below
    // turn such a value into empty arguments.
    if (const auto* raw = member(call, "rawInput")) return raw;
    return member(call, "input");
}

// The arguments: an "arguments" (or "args") object where the agent nests
// them, else the input itself.
json::ordered_json arguments_in(const json::ordered_json* holder) {
    if (!holder || !holder->is_object()) return json::ordered_json::object();
    for (std::string_view key : {"arguments", "args"})
        if (const auto* nested = member(*holder, key); nested && nested->is_object()) return *nested;
    return *holder;
}

// app_control's own input names its action and holds an `args` of its own:
// the input is the arguments.
json::ordered_json arguments_for(std::string_view tool, const json::ordered_json* holder) {
    // Unwrapping `args` here would lose the action. From {"action": "call", "command": "x",
    // "args": {}} the whole object is kept, so the card can still name the command.
    if (tool == "app_control" && holder && holder->is_object())
        if (const auto* action = member(*holder, "action"); action && action->is_string()) return *holder;
    return arguments_in(holder);
}

std::string compact(const json::ordered_json& value) {
    auto text = json::write_compact(value);
    // A value that cannot be written shows as an empty object. Text that is cut ends in an
    // ellipsis and may no longer be valid JSON, so it serves display only.
    std::string out = text ? std::move(*text) : std::string("{}");
    if (util::char_count(out) > kShownChars) out = util::take_chars(out, kShownChars) + "…";
    return out;
}

// A text argument as shown on a card: trimmed, cut to a readable length.
std::optional<std::string> shown_text(const json::ordered_json& arguments, std::string_view key) {
    const auto* value = member(arguments, key);
    if (!value || !value->is_string()) return std::nullopt;
    const std::string_view text = util::trim(value->get_ref<const std::string&>());
    // Blank text counts as absent, so callers use their fallback instead of showing empty quotes.
    if (text.empty()) return std::nullopt;
    if (util::char_count(text) > kShownChars) return util::take_chars(text, kShownChars) + "…";
    return std::string(text);
}

// The tools whose arguments say what happens: the action, the command,
// the workflow, in a sentence of their own.
std::optional<std::string> what_it_does(const OwnToolCall& call) {
    const json::ordered_json& args = call.arguments;
    if (call.tool == "app_control") {
        const auto action = shown_text(args, "action");
        if (!action) return std::nullopt;
        const auto command = shown_text(args, "command");
        if (*action == "call" && command) return "Runs the app command `" + *command + "`.";
        if (*action == "ui" && command) return "Runs the palette command `" + *command + "` in the window.";
        if (*action == "setting") {
            const auto key = shown_text(args, "key");
            return "Changes the window's setting `" + key.value_or("?") + "` to `" +
                   shown_text(args, "value").value_or("") + "`.";
        }
        // The first of these keys with text names the target, so a folder wins over a tab. An
        // action `open` with folder `/a` gives "`open` on /a."
        for (std::string_view key : {"folder", "repo", "tab"})
            if (auto named = shown_text(args, key)) return "`" + *action + "` on " + *named + ".";
        return "`" + *action + "`.";
    }
    if (call.tool == "start_workflow")
        if (auto workflow = shown_text(args, "workflow")) return "Starts the workflow `" + *workflow + "`.";
    if (call.tool == "unstick_workflow") {
        const auto action = shown_text(args, "action");
        const auto tab = shown_text(args, "tab");
        if (action && tab) return "`" + *action + "` the stuck step in " + *tab + ".";
    }
    // No sentence of its own: the card then has the table's words and the raw arguments.
    return std::nullopt;
}

}  // namespace

std::optional<OwnToolCall> own_tool_call(const json::ordered_json& call) {
    if (!call.is_object()) return std::nullopt;
    const json::ordered_json* input = input_of(call);
    // A recognised title settles the call, and the metadata is then not consulted. An unrecognised
    // title still leaves `name` to be tried.
    for (std::string_view key : {"title", "name"}) {
        const auto* value = member(call, key);
        if (!value || !value->is_string()) continue;
        if (auto tool = tool_in_title(value->get_ref<const std::string&>())) {
            // Worked out before the return because the braces there are evaluated left to right:
            // the tool name would already be moved from when arguments_for reads it.
            auto arguments = arguments_for(*tool, input);
            return OwnToolCall{std::move(*tool), std::move(arguments)};
        }
    }
    std::string tool;
    for (std::string_view key : {"_meta", "rawInput", "input"}) {
        const auto* value = member(call, key);
        if (!value) continue;
        if (const auto* named = naming_object(*value, kMetaDepth, tool)) {
            // Arguments nested in the naming object come first, and a value that is no object is
            // skipped. For codex this is where `tool_params` is picked up.
            for (std::string_view nest : {"arguments", "args", "input", "tool_params"})
                if (const auto* inner = member(*named, nest); inner && inner->is_object())
                    return OwnToolCall{std::move(tool), *inner};
            // Metadata beside the input: the input holds the arguments.
            if (named != input) {
                auto arguments = arguments_for(tool, input);
                return OwnToolCall{std::move(tool), std::move(arguments)};
            }
            // The input itself named the server and tool without nesting any arguments. Its keys
            // describe the call, so they are not passed on as arguments.
            return OwnToolCall{std::move(tool), json::ordered_json::object()};
        }
    }
    return std::nullopt;
}

bool own_tool_passes(const OwnToolCall& call, ApprovalLevel level) {
    const OwnTool* tool = own_tool(call.tool);
    // At Ask even a reading tool is held. From Edits up, `passes` decides: `check_tabs` with no
    // arguments goes through, while `run_query` is held even at Bypass.
    if (!tool || !tool->passes || level == ApprovalLevel::Ask) return false;
    // None of these tools takes a command or a file: a call that carries
    // one is not what its name says, and is shown to the person.
    for (std::string_view key : {"command", "cmd", "file_path", "path", "paths"})
        if (member(call.arguments, key)) return false;
    return true;
}

Decision describe_own_tool(const OwnToolCall& call) {
    const OwnTool* tool = own_tool(call.tool);
    if (!tool) return unknown_decision();
    Decision d;
    d.verb = std::string(tool->verb);
    d.level = tool->level;
    d.reach = tool->reach;
    d.undo = tool->undo;
    d.touches = {"Trelvin's " + call.tool};
    d.will = {std::string(tool->will)};
    // The lines go from general to exact: the table's words, then the sentence built from the
    // arguments, then the arguments themselves. A `start_workflow` call with workflow `build` gets
    // all three; a call with empty arguments gets the first alone.
    if (auto said = what_it_does(call)) d.will.push_back(std::move(*said));
    if (call.arguments.is_object() && !call.arguments.empty())
        d.will.push_back("With " + compact(call.arguments) + ".");
    return d;
}

// The blank line parts the title from the JSON, the layout HeldCall gives for a held call's text.
// `check_tabs` without arguments starts with `trelvin/check_tabs`, followed by the blank line and
// an empty object.
std::string own_tool_text(const OwnToolCall& call) {
    auto pretty = json::write_pretty(call.arguments);
    return std::string(kBridgeServer) + "/" + call.tool + "\n\n" + (pretty ? *pretty : std::string("{}"));
}

}  // namespace trelvin::app::approvals
