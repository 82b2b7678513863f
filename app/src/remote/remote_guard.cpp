/*
 * Decides whether a command from a remote browser may run, and gives the refusal text when it may
 * not. check_remote_invoke first looks the name up in the fixed list, then applies the argument
 * rule of the few commands that have one; a listed command without a rule passes with whatever
 * arguments it has. The path rules resolve both sides to canonical form before comparing, so links
 * and ".." are judged by where they lead. Nothing is cached: home, folders and configuration are
 * looked up again on each check that needs them.
 */
#include "remote/remote_guard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "config/config.hpp"
#include "tabs/create_agent.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::remote {

namespace fs = std::filesystem;
using json::ordered_json;

namespace {

// The array length is kRemoteCommandCount, so a name added without raising the count does not
// compile. A count raised without a name leaves an empty entry at the end, which is_remote_command
// would match against an empty command.
constexpr std::array<std::string_view, kRemoteCommandCount> kRemoteCommands = {
    "list_agents",
    "select_agent",
    "new_session",
    "close_session",
    "close_space",
    "rename_session",
    "rename_agent",
    "prepare_tab",
    "manager_session",
    "set_session_kind",
    "create_agent",
    "send_prompt",
    "stop_turn",
    "session_history",
    "session_usage",
    "usage_breakdown",
    "turn_stats",
    "resolve_approval",
    "escalate_approval",
    "resolve_question",
    "undo_write",
    "hosted_config",
    "set_hosted_config",
    "agent_options",
    "agent_defs",
    "acp_agents",
    "subagents",
    "stop_subagent",
    "clear_subagents",
    "subagent_transcript",
    "tasks",
    "background_jobs",
    "stop_job",
    "skills",
    "skill_body",
    "saved_chats",
    "load_saved_chat",
    "resume_saved_chat",
    "delete_saved_chat",
    "summarize_chat",
    "inline_edit",
    "btw",
    "style_get",
    "keybindings",
    "account_profile",
    "signed_in",
    "mention_threads",
    "mention_ask",
    "mention_reask",
    "mentions_seen",
    "channels",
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
    "workspace",
    "spaces",
    "create_space",
    "select_space",
    "close_workspace",
    "list_files",
    "read_workspace_file",
    "read_workspace_image",
    "chat_image",
    "write_workspace_file",
    "workspace_file_diff",
    "workspace_git_status",
    "space_status",
    "session_branches",
    "switch_session_branch",
    "create_session_branch",
    "rename_session_branch",
    "open_branch_tab",
    "fetch_session",
    "session_git_changes",
    "commit_files",
    "push_session_branch",
    "stash_pop",
    "git_log",
    "git_commit",
    "git_commit_file_diff",
    "github_account",
    "github_repos",
    "pr_status",
    "pr_file_diff",
    "draft_pr",
    "create_pr",
    "push_pr",
    "pr_reviews",
    "update_pr",
    "comment_pr",
    "comment_pr_line",
    "review",
    "review_diff",
    "checkpoints",
    "restore_checkpoint",
    "forget_checkpoint",
    "clear_checkpoints",
    "checkpoint_file_diff",
    "revert_checkpoint_file",
    "audit_tail",
    "connections",
    "connection_details",
    "describe_schema",
    "run_sql",
    "explain_sql",
    "suggest_indexes",
    "table_primary_key",
    "preview_edits",
    "apply_edits",
    "compare_schemas",
    "saved_filters",
    "save_filter",
    "delete_saved_filter",
    "save_query",
    "saved_queries",
    "delete_saved_query",
    "add_connection",
    "test_connection",
    "ollama_models",
    "clone_repo",
    "update_skills_folder",
    "mcp_remove",
    "set_skill_on",
    "relay_status",
    "sync_status",
    "sync_now",
};

// The canonical form of a path text; none when it cannot be had (missing,
// unreachable, or a NUL byte the system call would cut the path at).
std::optional<fs::path> canonical_of(const fs::path& path) {
    if (path.empty() || path.native().find('\0') != std::string::npos) return std::nullopt;
    std::error_code ec;
    // Resolves links and "..", and needs the whole path to exist: a link in the home folder that
    // points to /etc comes out as /etc. The error_code overload reports failure through ec instead
    // of throwing.
    fs::path out = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return out;
}

std::optional<fs::path> canonical_home() {
    const char* home = std::getenv("HOME");
    // An unset HOME, or one that is not UTF-8, gives none, and the callers then refuse instead of
    // comparing against nothing.
    if (!home || !util::is_valid_utf8(home)) return std::nullopt;
    return canonical_of(fs::path(home));
}

// By components, so /home/ann covers itself but not /home/anna.
bool is_within(const fs::path& path, const fs::path& root) {
    // Both paths must already be canonical, since a ".." would be compared as a plain name. With
    // root /home/ann, the path /home/ann/x matches all of root's components and passes, while
    // /home runs out of components first and fails.
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p)
        if (p == path.end() || *p != *r) return false;
    return true;
}

std::string text_or_empty(const ordered_json& args, std::string_view member) {
    // Wrong types and missing members all become an empty text, so the path checks have one case
    // to handle instead of three.
    if (!args.is_object()) return {};
    auto it = args.find(member);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A member of a connection form, which comes as an object or as an array in
// field order.
const ordered_json* form_member(const ordered_json& form, std::string_view key, std::size_t index) {
    // The result points into `form` and is valid only as long as it. A missing key and an array
    // too short for the index both give null. The index has to match the field's position in the
    // array form, so a change in field order must reach the callers too.
    if (form.is_object()) {
        auto it = form.find(key);
        return it == form.end() ? nullptr : &*it;
    }
    if (form.is_array() && index < form.size()) return &form[index];
    return nullptr;
}

// A database file (or folder) inside the home folder: the file itself when
// it exists, else the folder it would be made in.
bool database_in_home(std::string_view typed) {
    // For /home/ann/data/new.db with no such file yet, the first lookup fails, the folder
    // /home/ann/data is resolved instead, and the name is put back on the end before the
    // comparison with home. Only the last component may be missing; a missing folder is refused.
    const auto home = canonical_home();
    if (!home) return false;
    const fs::path path = tabs::resolve_home_path(typed);
    auto found = canonical_of(path);
    if (!found) {
        // A link that leads nowhere yet would be followed when the file is made.
        std::error_code ec;
        // symlink_status looks at the entry itself, not its target, so a dangling link or a loop
        // of links counts as existing and is refused.
        if (fs::exists(fs::symlink_status(path, ec))) return false;
        const fs::path name = path.filename();
        // The name is appended after the folder was resolved, so a ".." here would pass the
        // component comparison while pointing above the folder. An empty name comes from a
        // trailing slash.
        if (name.empty() || name == "." || name == "..") return false;
        auto folder = canonical_of(path.parent_path());
        if (!folder) return false;
        found = *folder / name;
    }
    return is_within(*found, *home);
}

// The connection form `new`: no SSH hop, and a file database inside home.
std::optional<std::string> check_connection_form(std::string_view cmd, const ordered_json& args) {
    if (!args.is_object()) return std::nullopt;
    auto form = args.find("new");
    if (form == args.end()) return std::nullopt;
    // Tested before the driver, so an SSH hop is refused for every kind of database. A null member
    // counts as no hop.
    if (const auto* ssh = form_member(*form, "ssh", 10); ssh && !ssh->is_null()) return only_at_computer(cmd);
    const auto* driver = form_member(*form, "driver", 1);
    if (!driver || !driver->is_string()) return std::nullopt;
    const auto& name = driver->get_ref<const std::string&>();
    // Only these two drivers get the path check; for the others `database` is not looked at.
    if (name != "sqlite" && name != "duckdb") return std::nullopt;
    const auto* database = form_member(*form, "database", 4);
    if (!database || !database->is_string()) return std::nullopt;
    // Judged as the command keeps it: trimmed.
    if (!database_in_home(util::trim(database->get_ref<const std::string&>())))
        return std::string(kHomeFolderOnly);
    return std::nullopt;
}

std::vector<std::string> configured_skills_folders() {
    auto config = config::load_config_file();
    // With no readable configuration the list is empty, so every update_skills_folder is refused.
    if (!config) return {};
    std::vector<std::string> out;
    for (const auto& root : config->skills.roots) out.push_back(root.string());
    return out;
}

}  // namespace

const std::array<std::string_view, kRemoteCommandCount>& remote_commands() { return kRemoteCommands; }

bool is_remote_command(std::string_view cmd) {
    return std::find(kRemoteCommands.begin(), kRemoteCommands.end(), cmd) != kRemoteCommands.end();
}

std::string only_at_computer(std::string_view cmd) {
    return fmt::format("`{}` can only be done at the computer itself.", cmd);
}

bool is_blank_or_absent(const ordered_json& args, std::string_view member) {
    // Arguments that are not an object have no members, so each one counts as absent. A number, a
    // boolean or an object as the value counts as present.
    if (!args.is_object()) return true;
    auto it = args.find(member);
    if (it == args.end() || it->is_null()) return true;
    return it->is_string() && util::trim(it->get_ref<const std::string&>()).empty();
}

// The home folder itself passes. A missing path, a plain file and a folder outside home all get
// the same text, so the refusal does not tell them apart.
std::optional<std::string> check_home_folder(std::string_view path) {
    const auto home = canonical_home();
    const auto found = canonical_of(tabs::resolve_home_path(path));
    if (!found || !home || !is_within(*found, *home)) return std::string(kHomeFolderOnly);
    std::error_code ec;
    if (!fs::is_directory(*found, ec)) return std::string(kHomeFolderOnly);
    return std::nullopt;
}

bool is_configured_skills_folder(std::string_view path, const std::vector<std::string>& folders) {
    // An empty path has no canonical form and matches nothing.
    const auto wanted = canonical_of(fs::path(path));
    if (!wanted) return false;
    for (const auto& folder : folders) {
        const auto configured = canonical_of(fs::path(folder));
        // Equality, not containment: a subfolder of a configured folder is not accepted. Passing
        // both ends makes paths of different length unequal.
        if (configured && std::equal(wanted->begin(), wanted->end(), configured->begin(), configured->end()))
            return true;
    }
    return false;
}

std::optional<std::string> check_remote_invoke(std::string_view cmd, const ordered_json& args) {
    // This must stay first: the branches below only narrow commands already on the list, and the
    // end of the function lets everything through that reaches it.
    if (!is_remote_command(cmd)) return only_at_computer(cmd);
    if (cmd == "clone_repo") return check_home_folder(text_or_empty(args, "parent"));
    if (cmd == "select_space") return check_home_folder(text_or_empty(args, "path"));
    if (cmd == "create_agent") {
        // Either member alone is enough to refuse. Blank strings are let through, as a form may
        // send its empty fields.
        if (!is_blank_or_absent(args, "remoteHost") || !is_blank_or_absent(args, "remotePath"))
            return std::string(kNoRemoteTabs);
        // The blank test comes first because at() throws on a missing member or on arguments that
        // are not an object.
        if (is_blank_or_absent(args, "space") || !args.at("space").is_string()) return std::nullopt;
        const auto& space = args.at("space").get_ref<const std::string&>();
        // The text is checked as sent first, then without its outer white space. For "/home/ann/x
        // " both the folder with the trailing space and /home/ann/x must exist inside home.
        if (auto refused = check_home_folder(space)) return refused;
        // The tab opens the trimmed text: that folder must pass as well.
        const std::string_view trimmed = util::trim(space);
        // Trimming can only shorten, so an equal size means the same text and no second look at
        // the disk.
        if (trimmed.size() != space.size()) return check_home_folder(trimmed);
        return std::nullopt;
    }
    if (cmd == "prepare_tab" || cmd == "manager_session") {
        // Any value that is not blank refuses, even false or an empty object.
        if (!is_blank_or_absent(args, "permissions")) return std::string(kPermissionsAtComputer);
        return std::nullopt;
    }
    if (cmd == "set_hosted_config") {
        // A missing configId reads as null, which differs from "model" and is refused. The
        // is_object test guards value(), which throws on other types.
        if (args.is_object() && args.value("configId", ordered_json()) == "model") return std::nullopt;
        return std::string(kOnlyModel);
    }
    if (cmd == "update_skills_folder") {
        if (!is_configured_skills_folder(text_or_empty(args, "path"), configured_skills_folders()))
            return std::string(kSkillsFolderOnly);
        return std::nullopt;
    }
    // Testing follows the same rule as adding, so a form that may not be saved may not be tried
    // either.
    if (cmd == "add_connection" || cmd == "test_connection") return check_connection_form(cmd, args);
    return std::nullopt;
}

}  // namespace trelvin::app::remote
