/*
 * Offers the application to an agent as a single tool and routes each call to the function for its
 * action. A call is read into an Input, given a Call that holds the services, context and
 * settings, and passed to run_app_control, whose Answer becomes a text or an error result. The
 * Call is shared by reference down the whole chain, and its trimmed action must be set before any
 * action runs, since messages quote it. The helpers further down are what the actions have in
 * common: required fields, folder and tab lookup, and announcements to the windows.
 */
#include "app_control/tool.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "app_control/call.hpp"
#include "app_control/folders.hpp"
#include "app_control/invoke.hpp"
#include "app_control/schedule_actions.hpp"
#include "app_control/tab_actions.hpp"
#include "app_control/tool_input.hpp"
#include "app_control/window_actions.hpp"
#include "discussions/tab_tools.hpp"
#include "json/schema.hpp"
#include "sessions/command_helpers.hpp"
#include "sessions/manager.hpp"
#include "sessions/rail.hpp"
#include "sessions/tab_info.hpp"
#include "tabs/create_agent.hpp"
#include "tools/tool_output.hpp"
#include "util/text.hpp"

namespace trelvin::app::app_control {

namespace {

namespace fs = std::filesystem;

// Holds its services weakly, so a registered tool does not keep them alive after the app lets go.
// Each call takes a strong hold for its own duration, and a call that comes too late is answered
// with an error.
class AppControlTool final : public tools::AgentTool {
public:
    explicit AppControlTool(std::weak_ptr<AppControlServices> services) : services_(std::move(services)) {}

    std::string name() const override { return "app_control"; }
    std::string description() const override { return app_control_description(); }
    json::ordered_json input_schema() const override { return app_control_input_schema(); }

    boost::asio::awaitable<tools::ToolOutput> call(json::ordered_json args,
                                                   calls::CallContext context) override {
        // Bad arguments and vanished services both end here, with the finished error output
        // already in hand, so nothing below has to test for either.
        auto started = start_tool_call<Input>(args, services_);
        if (!started) co_return std::move(started.error());
        // The Call and the started input live in this coroutine's frame. The actions borrow both
        // by reference across their awaits, so this coroutine has to stay suspended on the answer
        // until they are done.
        Call call;
        call.services = started->services;
        call.context = std::move(context);
        // The settings are copied by value, so the polls and waits of one call keep the same
        // limits from start to end.
        call.settings = *call.services->settings;
        Answer answer = co_await run_app_control(started->input, call);
        // A failed action is still an ordinary tool result, marked as an error, so the agent reads
        // the sentence and can correct its call.
        co_return answer.error ? tools::error_result(std::move(answer.text))
                               : tools::text_result(std::move(answer.text));
    }

private:
    std::weak_ptr<AppControlServices> services_;
};

}  // namespace

// Only `action` is required at this stage; which of the others an action needs is decided later by
// the action itself. The nine names here are the same nine that app_control_input_schema offers,
// and a field added to one belongs in the other as well.
json::ReadResult<void> read_value(const json::Node& node, Input& out) {
    return json::read_record(
        node, "struct Input",
        {json::required("action", out.action), json::optional("args", out.args),
         json::optional("repo", out.repo), json::optional("name", out.name),
         json::optional("folder", out.folder), json::optional("command", out.command),
         json::optional("key", out.key), json::optional("value", out.value), json::optional("tab", out.tab)});
}

// This text is what tells the agent which actions exist, so the names in backticks have to match
// the strings compared in run_app_control. The limits it states are only instructions; the ones
// enforced in code sit with the actions, such as the refused settings in change_setting and the
// ownership check in close_tab.
std::string app_control_description() {
    return "Drive the Trelvin app, as the person's assistant. You are not tied to any folder: name one with "
           "`folder`. Actions: `open_folder` opens any folder — a repository or not, as it is — as a space "
           "in "
           "the sidebar with a tab in it; that is what \"open a space for <folder>\" means. Never git init "
           "or "
           "rearrange a folder to make it fit. `clone` brings a GitHub repository onto this machine (repo = "
           "owner/name or its URL; into ~/Projects unless `folder` says); `spaces` lists the spaces "
           "(worktrees) "
           "of a repository; `new_space` makes a worktree of a repository — a new branch off the default "
           "branch "
           "in its own folder, only when a new branch is wanted — then open tabs in it with open_tabs, "
           "passing "
           "the folder it returns as the task's `space`; `ui` runs a palette command: any right-rail panel "
           "(panel.<visuals|files|checkpoints|activity|ship|audit|jobs|workflows|schedules|manager|history|"
           "archiv"
           "e|usage|stats|compare|toggle|close>), sidebar.<spaces|agents|connections|toggle>, "
           "tab.<chat|files|git|sql|term>, files.side (the editor beside the chat), chat.summarize, "
           "model.open, "
           "nav.open, palette.open, "
           "view.<zen|fullscreen|zoomIn|zoomOut|zoomReset|chatZoomIn|chatZoomOut|chatZoomReset>, "
           "office.open, "
           "pet.toggle, app.<changelog|tour|wrapped>, settings.open (key = a row, e.g. \"caps\", opens "
           "Settings "
           "at it), settings.export (the person's whole setup to a file, no secrets in it; they pick where "
           "to "
           "save it), settings.import (opens the import sheet on a file the person picks; only the person "
           "applies it); `setting` changes one (key, value: the theme, accent, fonts, zoom, language, "
           "motion, "
           "the cam, the CAD & BIM add-on, the agent for new tabs, the manager's agent and model, Tibbet, "
           "the "
           "companion pet…); `toolbar` pins, unpins and reorders titlebar buttons and shows or hides rail "
           "icons "
           "and sidebar sections (command = the op, key = the item); `focus_tab`, `rename_tab`, "
           "`rename_agent`, "
           "`close_tab` act on a tab by its agent name (\"agent-12\"). Everything else the app can do — "
           "connections and SQL, MCP servers, skills, git and pull requests, checkpoints, jobs, workflows, "
           "history, usage, models, a tab's agent and settings — is reachable too: `commands` lists every "
           "command with its arguments, every setting with its allowed values and every toolbar op, `call` "
           "runs "
           "one (command = its name, args = an object). Never yours to change, whatever you are asked: a "
           "tab's "
           "permission level or its approvals, sign-in, secrets, spend caps, approval rules, database "
           "guardrails, the relay and phone pairing; for those, open Settings at the row (ui settings.open, "
           "key "
           "= the row) and ask the person. To show the person a file — a doc, a diff, a file you changed — "
           "`call` `open_file_beside` (args: path — absolute or relative to your folder —, line?): it opens "
           "beside your chat for them to read and edit; you get nothing back from it. Use it, with the "
           "absolute "
           "path, instead of `open`, `zed`, `code`, `cursor`, `xdg-open` or any outside editor or viewer, "
           "unless the person asks for one by name. Do what was asked without asking again; closing a tab is "
           "the one thing to confirm first unless it was named. Schedules: when the person asks to schedule "
           "something (\"every morning at 8\", \"every 2 hours\", \"tomorrow at 8am\" — kind once), use "
           "`create_schedule`, not your own scheduler (CronCreate, /schedule, /loop or the like), unless "
           "they "
           "name it: Trelvin's schedules survive your session, yours do not. Each run gets a fresh worktree "
           "and "
           "tab, edits freely and may run only the `allow` commands. A schedule sends a `prompt` or runs a "
           "`workflow` (its id, as start_workflow lists them, with `inputs`: what the run should know), "
           "never "
           "both; the workflow's commands must be ones the person reviewed. From a tab that asks before each "
           "change it opens the editor for the person to save instead; `propose_schedule` always does. "
           "`update_schedule` and `delete_schedule` work on schedules you made, never the person's; `call` "
           "`schedules` lists them all.";
}

// The action is described as a plain string, not a closed list, so a misspelt one passes the
// schema and is answered by run_app_control. `args` has the schema `true`, which in JSON Schema
// accepts any value, because its shape depends on the action or command being run.
json::ordered_json app_control_input_schema() {
    using json::FieldType;
    return json::InputSchema("Input")
        .field(
            "action",
            "What to do: \"open_folder\" (any folder, git or not, as a space with a tab\nin it — what the "
            "person "
            "means by \"open a space for <folder>\") · \"spaces\"\n(list a repository's worktrees) · "
            "\"new_space\" (a new worktree on a new\nbranch, cut from the default branch — only when a new "
            "branch is wanted) · \"ui\" (run a palette command) ·\n\"setting\" (change a setting) · "
            "\"clone\" (a "
            "GitHub repository onto this\nmachine) · \"focus_tab\" · \"rename_tab\" · \"rename_agent\" · "
            "\"close_tab\" ·\n\"toolbar\" (titlebar pins, rail icons, sidebar sections) ·\n\"commands\" "
            "(every "
            "app command, setting and toolbar op, with its\narguments and allowed values) · \"call\" (run "
            "one) "
            "·\n\"create_schedule\" · \"update_schedule\" · \"delete_schedule\" (your own) "
            "·\n\"propose_schedule\" (open the New schedule editor, filled in, for the\nperson to save).",
            FieldType::string())
        .field(
            "args",
            "call: the arguments, by the names `commands` lists (camelCase).\nupdate_schedule / "
            "delete_schedule: "
            "{ id, …what changes }.\ncreate_schedule / propose_schedule: { name, prompt — or workflow "
            "(a\nworkflow id, as start_workflow lists them) and inputs? (what its run\nshould know), never "
            "both "
            "—, schedule: {kind: \"daily\"|\"weekdays\",\nat: \"08:00\"} | {kind: \"hourly\"} | {kind: "
            "\"every\", hours: 2..12} |\n{kind: \"once\", at: \"2026-11-14T08:00\"} (one time, local, in the "
            "future),\nfolder?, space?, agent? (claude, codex…), model?, allow? (command\nprefixes a run may "
            "execute unattended, e.g. [\"npm test\"]),\nskip_if_unchanged? }. Folder and agent default to "
            "your "
            "own.",
            FieldType::named("AnyValue", json::ordered_json(true)).optional())
        .field("repo", "clone: \"owner/name\" or the repository's GitHub URL.", FieldType::optional_string())
        .field("name",
               "open_folder: the space's name; the folder's own name when omitted.\nnew_space: the space's "
               "name, "
               "which is also its branch (\"fix/login\" works).\nrename_tab: the new title. rename_agent: "
               "the new "
               "agent name (one word).",
               FieldType::optional_string())
        .field(
            "folder",
            "open_folder: the folder to open (absolute, ~/…, or relative to home).\nspaces / new_space: the "
            "repository folder; your own tab's when\nomitted. clone: the folder to clone into; ~/Projects "
            "when "
            "omitted.",
            FieldType::optional_string())
        .field(
            "command",
            "ui: the palette command, e.g. \"panel.stats\", \"settings.open\", \"tab.git\".\ncall: the app "
            "command's name, e.g. \"add_connection\", \"create_pr\".\ntoolbar: the op — pin, unpin, left, "
            "right, "
            "rail_show, rail_hide,\nsection_show, section_hide, section_up, section_down.",
            FieldType::optional_string())
        .field("key",
               "setting: which one, e.g. \"newTabAgent\", \"mode\" (theme), \"fontSize\".\ntoolbar: the item "
               "(\"jobs\", \"files\"; a section: \"spaces\").\nui settings.open: the Settings row to open at "
               "(\"caps\", \"theme\").",
               FieldType::optional_string())
        .field("value", "setting: the new value, as text.", FieldType::optional_string())
        .field("tab",
               "focus_tab / rename_tab / rename_agent / close_tab: the tab's agent\nname (\"agent-12\"), as "
               "check_tabs lists it.",
               FieldType::optional_string())
        .build();
}

// Picks the action by exact comparison and awaits it; the first match returns, so the order of the
// tests does not matter while the names differ. A new action needs a branch here besides its
// mention in the description and the schema.
boost::asio::awaitable<Answer> run_app_control(const Input& input, Call& call) {
    // Stored before anything else because required_field is given call.action for its messages.
    // Trimming lets " focus_tab " match "focus_tab".
    call.action = std::string(util::trim(input.action));
    const std::string& action = call.action;
    if (action == "open_folder") co_return co_await open_folder(input, call);
    if (action == "spaces") co_return co_await spaces(input, call);
    if (action == "new_space") co_return co_await new_space(input, call);
    if (action == "clone") co_return co_await clone(input, call);
    if (action == "focus_tab") co_return co_await focus_tab(input, call);
    if (action == "rename_tab") co_return co_await rename_tab(input, call);
    if (action == "rename_agent") co_return co_await rename_agent(input, call);
    if (action == "close_tab") co_return co_await close_tab(input, call);
    if (action == "call") co_return co_await call_command(input, call);
    if (action == "commands") co_return co_await list_commands(call);
    if (action == "ui") co_return co_await run_ui(input, call);
    if (action == "setting") co_return co_await change_setting(input, call);
    if (action == "toolbar") co_return co_await change_toolbar(input, call);
    // The four schedule verbs share one entry point, and call.action still tells which of them was
    // asked for.
    if (action == "create_schedule" || action == "update_schedule" || action == "delete_schedule" ||
        action == "propose_schedule")
        co_return co_await schedule_action(input, call);
    // An empty or blank action also ends here, with nothing between the backticks.
    co_return fail(fmt::format("Unknown action `{}`.", action));
}

// Treats a missing, an empty and an all-blank value alike. For rename_tab, a name of "  Login fix
// " gives "Login fix", while "   " gives "`name` is required for rename_tab."
std::expected<std::string, std::string> required_field(const std::optional<std::string>& value,
                                                       std::string_view field, std::string_view action) {
    if (value) {
        const auto trimmed = util::trim(*value);
        // The returned string owns its text, so the caller may keep it after the input is gone.
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::unexpected(fmt::format("`{}` is required for {}.", field, action));
}

// A typed folder wins over the calling tab's own. If it turns out not to be a folder the action
// fails rather than falling back, so a mistyped path never makes the action run somewhere else.
boost::asio::awaitable<std::expected<fs::path, std::string>> action_folder(
    Call& call, const std::optional<std::string>& folder) {
    // Blank text counts as no folder named, which leads to the calling tab's folder below.
    const std::string typed = folder ? std::string(util::trim(*folder)) : std::string();
    if (!typed.empty()) {
        fs::path path = tabs::resolve_home_path(typed);
        // The path is captured by copy, so the check owns what it reads while it runs elsewhere,
        // and the original is still here to be returned.
        auto check = [path] {
            // With an error code is_directory does not throw: a path that is missing or cannot be
            // read comes back as false and gets the same "is not a folder" answer.
            std::error_code ec;
            return fs::is_directory(path, ec);
        };
        // A file-system query can stall on a slow disk, so it goes through run_blocking while this
        // coroutine waits suspended.
        const bool is_folder = co_await call.services->runtime->run_blocking(std::move(check));
        if (!is_folder) co_return std::unexpected(fmt::format("`{}` is not a folder.", typed));
        co_return path;
    }
    auto caller = co_await discussions::calling_tab(*call.services->sessions, call.context);
    // Two cases share this answer: the call comes from no known tab, or its tab has no folder.
    if (!caller || !caller->folder)
        co_return std::unexpected(std::string("You have no folder of your own; name one with `folder`."));
    // Only a typed folder goes through the directory check; the tab's own is returned as it is
    // recorded.
    co_return fs::path(*caller->folder);
}

// Returns copies of the id and agent name, not the session, so callers hold nothing open between
// steps. The name is the one at lookup time and does not follow a later rename.
boost::asio::awaitable<std::expected<NamedTab, std::string>> tab_by_agent_name(
    Call& call, const std::optional<std::string>& tab) {
    const std::string typed = tab ? std::string(util::trim(*tab)) : std::string();
    // Tested before the lookup so that a blank name gets this message and not "No tab ``."
    if (typed.empty()) co_return std::unexpected(std::string("`tab` is required: the tab's agent name."));
    auto found = co_await sessions::resolve_tab(*call.services->sessions, typed);
    if (!found)
        co_return std::unexpected(fmt::format("No tab `{}`. check_tabs lists them by agent name.", typed));
    std::string name;
    {
        // The inner block ends the read access as soon as the name is copied. Callers go on to
        // change this same tab, and holding the read any longer could keep such a change waiting.
        auto held = co_await found->state.read();
        name = held->agent_name;
    }
    NamedTab named;
    named.id = found->id;
    // The name comes from the tab's state, not from what was typed, so answers show the tab's
    // recorded name.
    named.agent_name = std::move(name);
    co_return named;
}

// Meant to run after the change is made: the tab is looked up afresh by id, so the event is built
// from its present state.
boost::asio::awaitable<void> announce_tab_change(AppControlServices& services, const std::string& tab) {
    if (auto open = co_await sessions::find_session(*services.sessions, tab))
        co_await sessions::emit_session_event(*services.sessions, *services.events, *open);
    co_await sessions::save_rail(*services.sessions);
}

// An error from the main window's emit is passed to the caller, whereas the broadcast path reports
// success once the event is emitted.
std::expected<void, std::string> emit_to_main_window(AppControlServices& services,
                                                     json::ordered_json payload) {
    // The cast gives null both when no control is set and when it is some other implementation;
    // either way the event goes out through services.events.
    auto control = std::dynamic_pointer_cast<AppControlService>(services.control);
    if (control)
        return control->requests()->window().emit_to_main(std::string(kAppCommandEvent), std::move(payload));
    services.events->emit(std::string(kAppCommandEvent), payload);
    return {};
}

// The class is private to this file, so callers see only the AgentTool interface. Passing the weak
// pointer on leaves ownership of the services where it was.
std::shared_ptr<tools::AgentTool> make_app_control_tool(std::weak_ptr<AppControlServices> services) {
    return std::make_shared<AppControlTool>(std::move(services));
}

}  // namespace trelvin::app::app_control
