/*
 * Takes an agent's app command through a row of checks to the window and brings back its answer as
 * text; it also lists what an agent may call. call_command is the main path, and its steps build
 * on each other: refusals by name come first, then the check on tab levels, then the session name
 * becomes a tab id, and the reach check judges the scoped arguments. The way back filters and
 * masks the result before it is cut to length. Refusals and failures come back as fail answers
 * with a text for the agent.
 */
#include "app_control/call.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "app_control/call_reach.hpp"
#include "app_control/catalogue.hpp"
#include "files/tree.hpp"
#include "json/writer.hpp"
#include "sessions/manager.hpp"
#include "tabs/agent_settings.hpp"
#include "util/chars.hpp"
#include "util/text.hpp"

namespace trelvin::app::app_control {

namespace {

namespace fs = std::filesystem;
using json::ordered_json;

// The array's size is kRefusedCommandCount, so a name added or removed here needs the count
// changed with it: too many names do not compile, while too few leave empty names at the end
// without an error. Names match exactly, and this list is looked at before the catalogue.
constexpr std::array<std::string_view, kRefusedCommandCount> kRefused = {
    "read_local_file",
    "media_src",
    "play_animations",
    "reveal_local_file",
    "write_local_file",
    "open_local_file",
    "apply_edits",
    "set_acp_agent",
    "add_registry_agent",
    "write_workspace_file",
    "mcp_add",
    "mcp_import",
    "mcp_set_enabled",
    "archive_delete",
    "connect_github",
    "disconnect_github",
    "escalate_approval",
    "free_build_output",
    "hr_chat",
    "inline_edit",
    "lift_spend_cap",
    "login",
    "login_github",
    "logout",
    "remote_start",
    "resolve_approval",
    "resolve_question",
    "review_comment",
    "review_delete",
    "review_edit",
    "review_follow_up",
    "review_resolve",
    "review_send",
    "review_unqueue",
    "run_schedule",
    "save_schedule",
    "delete_schedule",
    "send_prompt",
    "set_auto_approve",
    "set_spend_caps",
    "signed_in",
    "sync_settings_changed",
    "term_close",
    "term_open",
    "term_resize",
    "term_write",
    "workflow_act",
    "workflow_resume",
    "workflow_delete",
    "workflow_save",
    "workflow_start",
    "workflow_import",
    "share_import",
    "share_read_image",
    "mention_ask",
    "mention_reask",
    "mentions_seen",
    "channel_create",
    "channel_post",
    "channel_members",
    "channel_archive",
    "channel_delete",
    "channel_dropped",
    "channel_act",
    "channel_check",
    "channel_upload",
    "channel_file",
    "channel_unstage",
    "set_tab_level",
    "agent_sign_in",
    "email_unconfirmed",
    "resend_confirmation",
    "allow_plaintext",
    "update_agent",
    "rollback_agent",
    "update_agent_cli",
    "set_agents_auto_update",
    "cross_review_set",
    "cross_review_skip",
    "check_set",
    "check_skip",
    "check_now",
    "relay_set",
    "relay_disconnect",
    "relay_allow_browser",
    "relay_forget_browser",
    "relay_phone_link",
    "phone_pair_start",
    "phone_pair_cancel",
    "phone_revoke",
    "sync_set",
    "sync_allow",
    "sync_refuse",
    "settings_export",
    "settings_import_preview",
    "settings_import_apply",
    "create_workspace_file",
    "create_workspace_dir",
    "discard_new_workspace_path",
    "rename_workspace_path",
    "trash_workspace_path",
    "duplicate_workspace_path",
    "cad_read_model",
    "export_clip",
    "start_dictation",
    "wrapped_delete",
    "set_space_copy",
    "set_never_copy",
    "drop_db_copy",
    "skip_db_copy",
    "share_out",
    "workflow_share",
    "discussion_say",
    "pet_fit",
    "user_active",
    "take_opened_links",
    "record_merged_message",
    "record_child_report",
    "confirm_quit",
    // These run with the person's authority and none of an agent's
    // guardrails: SQL outside the agent's database policy, an SSH password,
    // code fetched into the person's skills, undoing others' work, and the
    // twin of mcp_add.
    "run_sql",
    "remote_dirs",
    "install_skills",
    "undo_write",
    "restore_checkpoint",
    "clear_checkpoints",
    "mcp_remove",
    // What every agent program is offered, what leaves the machine or runs
    // the repository's hooks, another tab's discussion and undoing others'
    // checkpoints: the person's, whatever the tab's level.
    "update_skills_folder",
    "add_skills_folder",
    "remove_skills_folder",
    "set_skill_on",
    "push_session_branch",
    "push_pr",
    "create_pr",
    "commit_files",
    "discussion_stop",
    "revert_checkpoint_file",
    "forget_checkpoint",
    "remove_connection",
};

constexpr std::string_view kLevelRefusal =
    "How much a tab may do without asking is the person's to change, in the window.";
constexpr std::string_view kOpenBeside = "open_file_beside";

std::string trimmed_text(const ordered_json& value) {
    return std::string(util::trim(value.get<std::string>()));
}

// The field as a text, or none.
const ordered_json* text_field(const ordered_json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    const auto it = args.find(key);
    // A field of another type counts as missing. The pointer reaches into `args` and is no longer
    // valid once `args` is moved or the field removed.
    return it != args.end() && it->is_string() ? &*it : nullptr;
}

// A bare name's matches as the window's file opener takes them.
ordered_json match_list(const std::vector<files::DirEntry>& entries, const std::string& name) {
    ordered_json tree = ordered_json::array();
    for (const auto& entry : entries) {
        // The limit counts matches taken, not entries looked at. For "notes.md" a file
        // docs/notes.md is taken, while a folder of that name or a file Notes.md is passed over.
        if (tree.size() >= kOpenBesideMatchLimit) break;
        if (entry.is_dir || entry.name != name) continue;
        ordered_json match = ordered_json::object();
        match["path"] = entry.path;
        match["is_dir"] = false;
        tree.push_back(std::move(match));
    }
    return tree;
}

// Copied out of the tab's state so that its lock is free again before any folder is walked.
struct TabPlace {
    std::optional<fs::path> folder;
    bool remote = false;
};

boost::asio::awaitable<std::optional<TabPlace>> place_of(sessions::SessionsManager& manager,
                                                         const std::string& id) {
    auto tab = co_await sessions::find_session(manager, id);
    if (!tab) co_return std::nullopt;
    TabPlace place;
    {
        auto held = co_await tab->state.read();
        place.folder = held->space;
        place.remote = held->remote.has_value();
    }
    co_return place;
}

// Only the calling tab's own chat, or a tab it opened and is proven to
// have opened, shows files for it.
boost::asio::awaitable<std::expected<ordered_json, std::string>> fit_open_beside(Call& call,
                                                                                 ordered_json args) {
    const std::string& caller = call.context.tab_id;
    if (caller.empty())
        co_return std::unexpected(std::string("`open_file_beside` needs to know which tab is asking."));
    const ordered_json* session_field = text_field(args, "session");
    // call_command has already put the tab's id in place of the typed name, so a lookup by id is
    // enough; a missing session becomes an empty id.
    const std::string session = session_field ? session_field->get<std::string>() : std::string();
    auto tab = co_await sessions::find_session(*call.services->sessions, session);
    if (!tab) co_return std::unexpected(std::string("No such tab."));
    if (!co_await sessions::own_or_proven_child(tab, caller))
        co_return std::unexpected(std::string(
            "`open_file_beside` opens files in your own tab's chat, or a tab you opened; not this one."));

    const ordered_json* path_field = text_field(args, "path");
    const std::string path = path_field ? trimmed_text(*path_field) : std::string();
    if (path.empty()) co_return std::unexpected(std::string("`path` is required."));
    // Full paths need no folder and pass unchanged, but only after the ownership check above,
    // which holds for them too.
    if (path.starts_with("/") || path.starts_with("~/") || path.starts_with("file://")) co_return args;

    auto place = co_await place_of(*call.services->sessions, session);
    if (!place) co_return std::unexpected(std::string("No such tab."));
    // A remote tab's path is passed as typed: no folder is joined or walked here for it.
    if (place->remote) co_return args;
    if (!place->folder) co_return std::unexpected(std::string("That tab has no folder: give a full path."));
    if (path.find('/') != std::string::npos) {
        // With the folder /work/app, "src/main.cpp" becomes /work/app/src/main.cpp.
        args["path"] = (*place->folder / path).string();
        co_return args;
    }
    // A bare name is searched for: `path` keeps the name, `tree` carries the files that match and
    // `root` the folder they were found under. A failed walk gives an empty list, not a refusal.
    auto walked = co_await files::workspace_tree(*call.services->runtime, *place->folder, false);
    const std::vector<files::DirEntry> none;
    args["tree"] = match_list(walked ? *walked : none, path);
    args["root"] = place->folder->string();
    co_return args;
}

}  // namespace

const std::array<std::string_view, kRefusedCommandCount>& refused_commands() { return kRefused; }

bool is_refused_command(std::string_view command) {
    return std::find(kRefused.begin(), kRefused.end(), command) != kRefused.end();
}

// None means the call may go on; a text is the refusal. call_command runs this on the arguments as
// the agent sent them, before they are scoped.
std::optional<std::string> guard_level_change(std::string_view command, const ordered_json& args) {
    if (command == "set_hosted_config") {
        const ordered_json* id = text_field(args, "configId");
        if (id) {
            const std::string config = trimmed_text(*id);
            // Only these two settings pass. " effort " is trimmed and passes; any other name, a
            // missing configId or one that is not a text is refused.
            if (config == "model" || config == "effort") return std::nullopt;
        }
        return std::string(kLevelRefusal);
    }
    if (command == "prepare_tab" || command == "manager_session") {
        if (!args.is_object()) return std::nullopt;
        const auto it = args.find("permissions");
        // A level that is missing, null or blank asks for nothing and passes; "auto" or a number
        // is refused.
        if (it == args.end() || it->is_null()) return std::nullopt;
        if (it->is_string() && trimmed_text(*it).empty()) return std::nullopt;
        return std::string(kLevelRefusal);
    }
    return std::nullopt;
}

std::string call_answer_text(const ordered_json& result) {
    if (result.is_null()) return "done";
    // Only the beginning that can be answered is written.
    auto written = json::write_pretty_beginning(result, kCallAnswerLimit);
    // Texts the window sent are valid UTF-8; anything else is shown mended.
    std::string text =
        written ? std::move(*written) : result.dump(2, ' ', false, ordered_json::error_handler_t::replace);
    if (text.size() <= kCallAnswerLimit) return text;
    // The limit is in bytes, so the cut steps back to the start of a character: if it falls on the
    // second byte of a three-byte one, the text ends one byte earlier. The note comes after the
    // cut, so the answer can run a little over the limit.
    text.resize(util::floor_char_boundary(text, kCallAnswerLimit));
    return text + "\u2026\n(cut at 20,000 characters)";
}

// Null when the control is missing or of another kind. The pointer is borrowed: the local handle
// is gone on return, so it holds only while the services keep their control.
WindowRequests* window_requests(AppControlServices& services) {
    auto control = std::dynamic_pointer_cast<AppControlService>(services.control);
    return control ? control->requests().get() : nullptr;
}

boost::asio::awaitable<Answer> call_command(const Input& input, Call& call) {
    auto command = required_field(input.command, "command", call.action);
    if (!command) co_return fail(std::move(command.error()));
    if (is_refused_command(*command))
        co_return fail(fmt::format("`{}` is the person's to do, not an agent's.", *command));
    if (!find_catalogue_entry(*command))
        co_return fail(fmt::format("No app command `{}`; `commands` lists them.", *command));

    // A copy, since the following steps rewrite it; missing or null arguments become an empty
    // object.
    ordered_json args = input.args && !input.args->is_null() ? *input.args : ordered_json::object();
    if (auto refusal = guard_level_change(*command, args)) co_return fail(std::move(*refusal));

    if (const ordered_json* session = text_field(args, "session")) {
        // Copied before the field is overwritten, as `session` points into `args`. From here on
        // the tab is named by id, whatever name the agent typed.
        const std::string typed = session->get<std::string>();
        auto tab = co_await sessions::resolve_tab(*call.services->sessions, typed);
        if (!tab) co_return fail(fmt::format("No tab `{}`. check_tabs lists them by agent name.", typed));
        args["session"] = tab->id;
    }

    std::optional<std::string> caller;
    if (!call.context.tab_id.empty()) caller = call.context.tab_id;
    const std::string on_screen = co_await sessions::active_tab_id(*call.services->sessions);
    // The arguments are moved in and come back rewritten, so nothing may read `args` between here
    // and the assignment.
    auto scoped = scope_call_args(*command, std::move(args), caller, on_screen);
    if (!scoped) co_return fail(std::move(scoped.error()));
    args = std::move(*scoped);

    if (auto refusal = co_await reach_refusal(call, *command, args)) co_return fail(std::move(*refusal));

    // Fitted after the reach check, so no folder is walked for a call that is refused there.
    if (*command == kOpenBeside) {
        auto fitted = co_await fit_open_beside(call, std::move(args));
        if (!fitted) co_return fail(std::move(fitted.error()));
        args = std::move(*fitted);
    }

    WindowRequests* requests = window_requests(*call.services);
    if (!requests) co_return fail(std::string(kWindowWentAway));
    auto result = co_await requests->invoke_app_action(*command, std::move(args), call.context);
    if (!result) co_return fail(std::move(result.error()));
    auto reachable = co_await reachable_result(call, *command, std::move(*result));
    // Masking works on the JSON values, so it has to run before the result is turned into text and
    // cut.
    co_return succeed(call_answer_text(tabs::mask_agent_env(*command, std::move(reachable))));
}

boost::asio::awaitable<Answer> list_commands(Call& call) {
    std::string listing;
    for (const auto& line : catalogue_listing()) {
        if (!listing.empty()) listing += '\n';
        listing += line;
    }
    std::string window_part;
    WindowRequests* requests = window_requests(*call.services);
    // Starts as a failure, so a missing window takes the same path as one that does not answer.
    // The list still succeeds then, with the reason in place of the settings part.
    std::expected<ordered_json, std::string> described = std::unexpected(std::string(kWindowWentAway));
    if (requests)
        described = co_await requests->app_invoke("app_control_describe", ordered_json::object(),
                                                  call.settings.describe_limit, call.context);
    if (!described)
        window_part = fmt::format("(settings and toolbar: the window did not answer: {})", described.error());
    else if (described->is_string())
        window_part = described->get<std::string>();
    std::string palette;
    for (const auto name : ui_commands()) {
        // The format text below supplies the first "- ", so only later names bring their own: two
        // names give two lines, each with one dash.
        if (!palette.empty()) palette += "\n- ";
        palette += name;
    }
    co_return succeed(
        fmt::format("call (command, args):\n{}\nui (command):\n- {}\n{}", listing, palette, window_part));
}

}  // namespace trelvin::app::app_control
