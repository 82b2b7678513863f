/*
 * Holds the fixed tables of command names and the rules that fit a call's arguments to the tab
 * making it. The tables are constants, so lookups and the listing need no setup and share no
 * changing state. scope_call_args is where they meet: it finds the command's row, fills in a
 * left-out `session` with the caller's tab, then refuses a command that works on the screen when
 * the caller's tab is not the one shown. The argument text in each row is therefore more than help
 * for the reader: it decides whether a session is filled in.
 */
#include "app_control/catalogue.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace trelvin::app::app_control {
namespace {

// The argument names are the rows' own keys.
constexpr std::array<CatalogueEntry, kCatalogueSize> kCatalogue{{
    {"connections", ""},
    {"test_connection", "new"},
    {"connection_details", "name"},
    {"add_connection", "new"},
    {"remove_connection", "name"},
    {"describe_schema", "connection"},
    {"run_sql", "connection, sql"},
    {"suggest_indexes", "connection, statements"},
    {"explain_sql", "connection, sql"},
    {"table_primary_key", "connection, table"},
    {"preview_edits", "connection, table, edits"},
    {"new_session", "session"},
    {"account_profile", ""},
    {"stop_turn", "session"},
    {"list_agents", ""},
    {"create_agent", "group, space"},
    {"acp_agents", ""},
    {"acp_registry", ""},
    {"set_session_kind", "session, kind, acpAgent"},
    {"subagents", ""},
    {"stop_subagent", "id"},
    {"clear_subagents", ""},
    {"undo_write", "undoId"},
    {"subagent_transcript", "id"},
    {"tasks", ""},
    {"skills", "session"},
    {"background_jobs", ""},
    {"stop_job", "id"},
    {"browser_show", "url"},
    {"browser_close", ""},
    {"open_skill", "session, name, personal"},
    {"style_get", ""},
    {"style_set", "terse, lean"},
    {"skills_folders", ""},
    {"add_skills_folder", "path"},
    {"remove_skills_folder", "path"},
    {"set_skill_on", "session, name, on"},
    {"install_skills", "url"},
    {"update_skills_folder", "path"},
    {"skill_body", "session, name"},
    {"agent_defs", "session"},
    {"checkpoints", ""},
    {"restore_checkpoint", "id"},
    {"forget_checkpoint", "id"},
    {"clear_checkpoints", ""},
    {"checkpoint_file_diff", "id, path"},
    {"revert_checkpoint_file", "id, path"},
    {"hosted_config", "session, start"},
    {"set_hosted_config", "session, configId, value"},
    {"keybindings", ""},
    {"save_keybindings", "body"},
    {"open_keybindings", "defaults"},
    {"saved_chats", "query"},
    {"summarize_chat", "id, agent"},
    {"session_history", "session"},
    {"usage_breakdown", ""},
    {"session_usage", "id"},
    {"load_saved_chat", "id"},
    {"resume_saved_chat", "session, id"},
    {"delete_saved_chat", "id"},
    {"select_agent", "id"},
    {"manager_session", "agent, model, permissions"},
    {"prepare_tab", "session, model, permissions"},
    {"rename_agent", "session, name"},
    {"agent_options", "agent"},
    {"ollama_models", "baseUrl"},
    {"rename_session", "session, title"},
    {"session_branches", "session"},
    {"switch_session_branch", "session, name"},
    {"create_session_branch", "session, name"},
    {"rename_session_branch", "session, name"},
    {"open_branch_tab", "session, name"},
    {"turn_stats", "sinceMs"},
    {"fetch_session", "session"},
    {"session_git_changes", "session"},
    {"commit_files", "session, message, paths"},
    {"push_session_branch", "session"},
    {"stash_pop", "session, id"},
    {"git_log", "session, skip, limit"},
    {"git_commit", "session, sha"},
    {"git_commit_file_diff", "session, sha, path"},
    {"archived", ""},
    {"archive_facts", "id"},
    {"archive_changes", "id"},
    {"archive_file_diff", "id, file"},
    {"archive_restore", "id"},
    {"github_account", ""},
    {"read_workspace_image", "path"},
    {"read_chat_image", "path"},
    {"open_chat_image", "path"},
    {"reveal_chat_image", "path"},
    {"compare_schemas", "a, b"},
    {"saved_filters", "connection, table"},
    {"save_filter", "connection, table, name, body"},
    {"delete_saved_filter", "id, connection, table"},
    {"save_query", "connection, name, sql"},
    {"saved_queries", "connection"},
    {"delete_saved_query", "id, connection"},
    {"pr_status", "session"},
    {"pr_file_diff", "session, path"},
    {"draft_pr", "session, agent"},
    {"create_pr", "session, title, body, draft"},
    {"push_pr", "session"},
    {"remote_status", ""},
    {"remote_stop", ""},
    {"pr_reviews", "session, number"},
    {"update_pr", "session, number, title, body"},
    {"comment_pr", "session, number, body"},
    {"comment_pr_line", "session, number, path, line, side, body"},
    {"close_session", "session, archive"},
    {"close_space", "group, archive"},
    {"workspace", ""},
    {"choose_workspace", ""},
    {"remote_dirs", "host, path, password"},
    {"pick_folder", ""},
    {"close_workspace", ""},
    {"spaces", ""},
    {"create_space", "name"},
    {"select_space", "path"},
    {"list_files", ""},
    {"set_zoom", "factor"},
    {"toggle_fullscreen", ""},
    {"workspace_file_diff", "path"},
    {"workspace_git_status", ""},
    {"space_status", "paths"},
    {"read_workspace_file", "path"},
    {"open_file_beside", "session, path, line"},
    {"export_text", "suggested, content"},
    {"audit_tail", "limit"},
    {"set_menubar", "text"},
    {"toggle_pet", ""},
    {"open_office", ""},
    {"github_repos", ""},
    {"clone_repo", "parent, cloneUrl, fullName"},
    {"mcp_settings", ""},
    {"mcp_importable", ""},
    {"mcp_remove", "name"},
    {"mcp_set_share", "share"},
    {"schedules", ""},
    {"connect_database", "name"},
    {"disconnect_database", "name"},
    {"connections_to_move", ""},
    {"restart_agent", "session"},
    {"hosted_version", "session"},
    {"restart_hosted", "session"},
    {"btw", "session, transcript, question"},
    {"summarize_for_humans", "agent, model, transcript, language"},
    {"saving_counts", "sinceMs"},
    {"tab_savings", "session"},
    {"audit_counts", "sinceMs, untilMs"},
    {"agent_versions", "check"},
    {"spend_caps", ""},
    {"build_output", ""},
    {"cross_review_settings", "session"},
    {"cross_reviews", ""},
    {"cross_review_now", "session"},
    {"check_settings", "session"},
    {"checks", ""},
    {"relay_status", ""},
    {"phone_push_test", "device"},
    {"sync_status", ""},
    {"sync_pending", ""},
    {"sync_now", ""},
    {"pick_files", ""},
    {"list_hidden_files", ""},
    {"reveal_workspace_path", "path"},
    {"set_magnification", "on"},
    {"export_png", "suggested, png"},
    {"share_png", "name, png, rect"},
    {"wrapped_list", ""},
    {"wrapped_save", "year, snapshot, post, story, buddy"},
    {"wrapped_image", "year, kind"},
    {"conductor_scan", "folder"},
    {"db_suggestions", "path"},
    {"add_suggestion", "path, id"},
    {"dismiss_suggestion", "path, id"},
    {"space_databases", "path"},
    {"db_copies", ""},
    {"retry_db_copy", "id, dump"},
    {"workflows", "session"},
    {"workflow_runs", "id"},
    {"workflow_parse", "id, text"},
    {"workflow_suggest", "session"},
    {"share_scrub", "texts"},
    {"share_preview", "session, kind, text"},
    {"discussions", ""},
    {"discussions_resume", ""},
    {"discussion_stop", "id"},
    {"mention_threads", ""},
    {"channels", ""},
    {"quick_shortcut", ""},
    {"cad_addon_status", ""},
    {"cad_addon_install", ""},
    {"cad_addon_remove", ""},
    {"notify", "title, body"},
}};

// The size is a constant set apart from this list, so both change together. Too many names will
// not compile, but too few leave empty names at the end, and is_ui_command would then accept an
// empty name.
constexpr std::array<std::string_view, kUiCommandCount> kUiCommands{
    "panel.visuals",    "panel.files",        "panel.checkpoints", "panel.activity",  "panel.ship",
    "panel.audit",      "panel.jobs",         "panel.workflows",   "panel.schedules", "panel.manager",
    "panel.history",    "panel.archive",      "panel.usage",       "panel.stats",     "panel.compare",
    "panel.toggle",     "panel.close",        "sidebar.spaces",    "sidebar.agents",  "sidebar.connections",
    "sidebar.toggle",   "tab.chat",           "tab.files",         "tab.git",         "tab.sql",
    "tab.term",         "files.side",         "tree.focus",        "chat.summarize",  "chat.queue",
    "model.open",       "agent.provider",     "nav.open",          "palette.open",    "palette.files",
    "agent.next",       "agent.prev",         "agent.wanting",     "needs.next",      "agent.moveLeft",
    "agent.moveRight",  "view.zoomIn",        "view.zoomOut",      "view.zoomReset",  "view.chatZoomIn",
    "view.chatZoomOut", "view.chatZoomReset", "settings.open",     "office.open",     "pet.toggle",
    "browser.show",     "app.changelog",      "app.tour",          "app.wrapped",     "app.import-conductor",
    "view.zen",         "view.fullscreen",    "settings.export",   "settings.import",
};

// Commands that read or change the workspace of the tab on screen.
constexpr std::array<std::string_view, 15> kOnView{
    "spaces",
    "run_sql",
    "workspace",
    "list_files",
    "create_space",
    "select_space",
    "close_workspace",
    "choose_workspace",
    "list_hidden_files",
    "read_workspace_file",
    "workspace_file_diff",
    "read_workspace_image",
    "write_workspace_file",
    "workspace_git_status",
    "reveal_workspace_path",
};

}  // namespace

// Row order is the order of catalogue_listing. As with the list above, the size must match the
// rows: a shortfall leaves rows with empty names, which would be listed as "- " and found by an
// empty lookup.
const std::array<CatalogueEntry, kCatalogueSize>& app_command_catalogue() { return kCatalogue; }

const std::array<std::string_view, kUiCommandCount>& ui_commands() { return kUiCommands; }

// Matches the name exactly, case included, in a plain walk through the rows; were a name listed
// twice, the first row would win. The pointer leads into the constant table, so it stays good for
// the whole run and nobody frees it.
const CatalogueEntry* find_catalogue_entry(std::string_view name) {
    for (const CatalogueEntry& entry : kCatalogue)
        if (entry.name == name) return &entry;
    // Null is an ordinary answer for an unlisted name, so callers test it before using the row, as
    // scope_call_args does.
    return nullptr;
}

bool is_ui_command(std::string_view name) {
    return std::find(kUiCommands.begin(), kUiCommands.end(), name) != kUiCommands.end();
}

// Builds one line per row: {"stop_job", "id"} becomes "- stop_job(id)", and a row without
// arguments, such as "tasks", becomes "- tasks" with no brackets.
std::vector<std::string> catalogue_listing() {
    std::vector<std::string> lines;
    lines.reserve(kCatalogue.size());
    for (const CatalogueEntry& entry : kCatalogue)
        lines.push_back(entry.args.empty() ? fmt::format("- {}", entry.name)
                                           : fmt::format("- {}({})", entry.name, entry.args));
    return lines;
}

namespace {

// A key set to null counts as not given, the same as a missing key, while an empty string counts
// as given. So {"session": null} is filled with the caller's tab and {"session": ""} is left as it
// came.
bool given(const json::ordered_json& args, std::string_view key) {
    if (!args.is_object()) return false;
    const auto it = args.find(key);
    return it != args.end() && !it->is_null();
}

// Walks the row's argument text name by name. For "id, session" the first name is "id", four
// characters are dropped, and the rest, "session", matches. Whole names are compared, so
// "sessions" would not match.
bool takes_session(const CatalogueEntry& entry) {
    std::string_view rest = entry.args;
    while (!rest.empty()) {
        // The separator is a comma and one space exactly. A row written "path,session" would read
        // as a single name, and its session would never be filled in.
        const auto comma = rest.find(", ");
        // Without a comma, npos makes substr take all that is left, so the last name is compared
        // too before the loop ends.
        if (rest.substr(0, comma) == "session") return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 2);
    }
    return false;
}

}  // namespace

// The args matter for create_agent alone; the other names are judged by the list. With only
// `space` or only `group` given, or with args that are not an object, create_agent still counts as
// acting on the screen.
bool acts_on_view(std::string_view command, const json::ordered_json& args) {
    if (std::find(kOnView.begin(), kOnView.end(), command) != kOnView.end()) return true;
    // A new tab in a named space of a named group does not depend on what is on screen.
    return command == "create_agent" && !(given(args, "space") && given(args, "group"));
}

// Gives back the arguments to send, or the text of a refusal. For caller "t1" with "t2" on screen,
// session_history with {} returns {"session": "t1"}, while list_files with {} is refused; with
// "t1" on screen, list_files passes. A session the agent names itself is kept unjudged.
// reach_refusal wants the arguments as they will be sent, so it belongs after this step.
std::expected<json::ordered_json, std::string> scope_call_args(std::string_view command,
                                                               json::ordered_json args,
                                                               const std::optional<std::string>& caller,
                                                               std::string_view on_screen) {
    // Without a caller this is false even when nothing is on screen, so such a call cannot use the
    // commands that act on the view.
    const bool looking = caller && *caller == on_screen;
    // A name with no row skips this step and goes on to the screen test with its arguments
    // unchanged.
    if (const CatalogueEntry* entry = find_catalogue_entry(command);
        entry && takes_session(*entry) && !given(args, "session")) {
        // Without a calling tab there is no default to fill in, so the call must name the tab
        // itself.
        if (!caller)
            return std::unexpected(fmt::format("`{}` needs `session`: which tab it is about.", command));
        // Must come before the write below: indexing an array, number or text by a key throws, and
        // a null would quietly turn into an object. Commands that take no session, or whose
        // session was given, do not reach this test.
        if (!args.is_object()) return std::unexpected(std::string("`args` must be an object."));
        // Only a missing or null session gets here, so a tab the agent chose is never overwritten.
        args["session"] = *caller;
    }
    // When the caller's tab is the one on screen, the view is its own and the command may act on
    // it. Otherwise create_agent passes only if the arguments name both space and group.
    if (looking || !acts_on_view(command, args)) return args;
    return std::unexpected(
        fmt::format("`{}` acts on the tab the person is looking at, which is not yours. Use your own tools "
                    "in your folder, "
                    "open_tabs for new tabs, or a command that names the tab.",
                    command));
}

}  // namespace trelvin::app::app_control
