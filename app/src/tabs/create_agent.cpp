/*
 * Opens tabs and runs the commands around them. create_agent settles in turn whether a tab is a
 * chat, a remote folder or a local one, and each route adds the tab, fills in its state, makes it
 * active and ends in announce, which emits the record and saves the rail. The local route may
 * first make a git worktree, holding a reserved agent name in the manager's pending set until the
 * tab itself carries it. Tab state sits behind awaitable read and write locks, held here in short
 * scopes and mostly released before the next await.
 */
#include "tabs/create_agent.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>

#include "git/branch_names.hpp"
#include "git/create_worktree.hpp"
#include "git/facts.hpp"
#include "git/runner.hpp"
#include "paths/paths.hpp"
#include "sessions/agent_names.hpp"
#include "sessions/command_helpers.hpp"
#include "sessions/incognito.hpp"
#include "sessions/rail.hpp"
#include "sessions/remote_target.hpp"
#include "tabs/agent_list.hpp"
#include "util/ascii.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "workspace/remembered.hpp"

namespace trelvin::app::tabs {

namespace {

namespace fs = std::filesystem;
using sessions::SessionPtr;
using sessions::SessionsManager;

// Both the group new chats are filed under and the exact name resolve_chat_kind matches, so
// changing it changes which requests become chats.
constexpr std::string_view kChatsGroup = "Chats";
constexpr std::string_view kNewTitle = "New session";
constexpr std::string_view kDefaultSpace = "main";
// Used when a requested branch name has nothing left after sanitizing.
constexpr std::string_view kBranchBase = "agent";
constexpr std::string_view kFolderGone = "That folder no longer exists.";

// A missing value and one of nothing but whitespace count the same, so an empty form field acts as
// if it had not been sent.
bool blank(const std::optional<std::string>& text) { return !text || util::trim(*text).empty(); }

// The new tab, already active, is announced and saved.
boost::asio::awaitable<sessions::TabInfo> announce(TabServices& services, sessions::Session& tab) {
    // Taken once, so that the event and the caller's answer carry the same record.
    const auto info = co_await sessions::tab_info(services.manager(), tab);
    services.events().emit(std::string(sessions::kSessionEvent), sessions::tab_info_json(info));
    co_await sessions::save_rail(services.manager());
    co_return info;
}

// Chats get a scratch folder path in place of a space or a remote, and return before any of the
// git, folder or remembered-workspace steps of create_agent.
boost::asio::awaitable<sessions::TabInfo> create_chat(TabServices& services, ChatKind kind,
                                                      std::optional<std::string> acp_agent) {
    auto tab = co_await sessions::add_tab(services.manager(), std::string(kChatsGroup), std::nullopt,
                                          std::nullopt, std::string(kNewTitle));
    // The tab id leads the folder name, so two chats of one millisecond differ.
    const fs::path parent =
        kind == ChatKind::Incognito ? sessions::incognito_chats_dir() : paths::data_dir() / "chats";
    {
        auto state = co_await tab->state.write();
        state->scratch = parent / (tab->id + "-" + std::to_string(sessions::now_ms()));
        state->incognito = kind == ChatKind::Incognito;
    }
    std::string key = acp_agent ? std::move(*acp_agent) : std::string();
    // Awaited before the write lock below is taken, so the tab's state is not locked while the
    // default is being looked up.
    if (!acp_agent) key = co_await default_agent(services);
    {
        auto state = co_await tab->state.write();
        state->acp_agent = key;
    }
    co_await sessions::set_active_tab(services.manager(), tab->id);
    co_return co_await announce(services, *tab);
}

// The remote target of a tab that is no chat: the given host, else (without
// a space) the anchor tab's.
boost::asio::awaitable<std::expected<std::optional<sessions::RemoteSpace>, std::string>> remote_target(
    SessionsManager& manager, const CreateAgentArgs& args) {
    using Out = std::expected<std::optional<sessions::RemoteSpace>, std::string>;
    // A host wins over everything else, including a space given with it. A refused target is the
    // one error this function gives; finding no remote is an empty success, which sends the caller
    // on to the local route.
    if (!blank(args.remote_host)) {
        auto checked =
            sessions::check_remote_target(util::trim(*args.remote_host), args.remote_path.value_or(""));
        if (!checked) co_return Out(std::unexpect, std::move(checked.error()));
        co_return Out(std::move(*checked));
    }
    if (args.space) co_return Out(std::nullopt);
    SessionPtr anchor;
    if (!blank(args.group)) {
        const std::string_view wanted = util::trim(*args.group);
        // The first tab of the group decides alone: if it is local, the new tab is local too, even
        // when a later tab of that group is remote.
        const auto tabs = co_await sessions::list_sessions(manager);
        for (const auto& tab : tabs) {
            auto state = co_await tab->state.read();
            if (state->group == wanted) {
                anchor = tab;
                break;
            }
        }
    } else {
        anchor = co_await sessions::active_session(manager);
    }
    if (!anchor) co_return Out(std::nullopt);
    std::optional<sessions::RemoteSpace> remote;
    {
        // Copied out under the lock, because the anchor's state may change once the guard is gone.
        auto state = co_await anchor->state.read();
        remote = state->remote;
    }
    co_return Out(std::move(remote));
}

// Falls through in order: the group asked for, the active tab's group, a name taken from the
// folder, then "main". With no group asked and the active tab in "shop", the answer is "shop"
// whatever the folder is.
std::string group_name(const std::optional<std::string>& group,
                       const std::optional<std::string>& active_group,
                       const std::optional<fs::path>& folder) {
    if (!blank(group)) return *group;
    if (active_group) return *active_group;
    if (folder) {
        if (auto name = sessions::folder_name(*folder)) return *name;
    }
    return std::string(kDefaultSpace);
}

// A failed listing gives an empty list, so it blocks no names and does not stop the tab from being
// opened.
boost::asio::awaitable<std::vector<std::string>> local_branches(const fs::path& folder) {
    auto branches = co_await git::list_branches(folder);
    co_return branches ? std::move(branches->local) : std::vector<std::string>{};
}

// Reserves the first "agent-N" that no tab, archived or closed tab, pending
// tab or local branch has.
boost::asio::awaitable<std::string> reserve_new_name(SessionsManager& manager,
                                                     const std::vector<std::string>& branches) {
    // Every name is lowered before it goes in, as the set compares bytes: a tab called "Agent-4"
    // must block the candidate "agent-4".
    std::set<std::string> taken = manager.neighbours().archived_agent_names();
    const auto tabs = co_await sessions::list_sessions(manager);
    for (const auto& tab : tabs) {
        auto state = co_await tab->state.read();
        taken.insert(util::ascii_lower(state->agent_name));
    }
    if (auto managing = co_await sessions::manager_tab(manager)) {
        auto state = co_await managing->state.read();
        taken.insert(util::ascii_lower(state->agent_name));
    }
    // Candidates are lower-case, so a branch only blocks its exact name.
    taken.insert(branches.begin(), branches.end());
    // Taken after the last co_await, since a std::mutex must be unlocked by the thread that locked
    // it and a coroutine may resume on another. Choosing and inserting under one lock keeps two
    // calls apart: with the same taken set, the second finds the first one's name in pending_names
    // and moves on. The caller must release the name on every path.
    std::lock_guard lock(manager.pending_mutex);
    taken.insert(manager.closed_names.begin(), manager.closed_names.end());
    std::string name = sessions::first_free_agent_name(taken, manager.pending_names);
    manager.pending_names.insert(name);
    co_return name;
}

// Plain copies let pick_group_folder work without locks or awaits. The order of the tabs is kept,
// because it decides between equal candidates there.
boost::asio::awaitable<std::vector<FolderCandidate>> folder_candidates(SessionsManager& manager) {
    std::vector<FolderCandidate> candidates;
    const auto tabs = co_await sessions::list_sessions(manager);
    for (const auto& tab : tabs) {
        auto state = co_await tab->state.read();
        candidates.push_back({state->group, state->parent.has_value(), state->space});
    }
    co_return candidates;
}

}  // namespace

// An explicit kind overrides the group, so "chat" gives a chat even alongside a space or host. The
// group is compared untrimmed and case-sensitively; "chats" or a missing group gives None.
std::expected<ChatKind, std::string> resolve_chat_kind(const std::optional<std::string>& chat,
                                                       const std::optional<std::string>& group,
                                                       bool space_or_host) {
    if (chat) {
        if (*chat == "incognito") return ChatKind::Incognito;
        if (*chat == "chat") return ChatKind::Chat;
        return std::unexpected("Unknown kind of chat: " + *chat + ".");
    }
    return !space_or_host && group == kChatsGroup ? ChatKind::Chat : ChatKind::None;
}

std::optional<fs::path> pick_group_folder(const std::optional<std::string>& group,
                                          const std::optional<std::string>& active_group,
                                          const std::optional<fs::path>& default_folder,
                                          const std::vector<FolderCandidate>& candidates) {
    if (!group) return default_folder;
    const std::string_view wanted = util::trim(*group);
    // default_folder is the active tab's folder when create_agent calls this, so asking for the
    // active group keeps that folder instead of searching for the group's first tab.
    if (wanted.empty() || active_group == wanted) return default_folder;
    // Pointers into the caller's vector, which outlives this call and is not changed by it.
    std::vector<const FolderCandidate*> kept;
    for (const auto& c : candidates) {
        if (c.group == wanted && c.folder) kept.push_back(&c);
    }
    if (kept.empty()) return default_folder;
    // The stable sort moves tabs without a parent ahead and otherwise keeps tab order. For A (has
    // a parent), B and C it gives B, C, A, so B's folder is taken; A's would be taken if it stood
    // alone.
    std::stable_sort(kept.begin(), kept.end(),
                     [](auto* a, auto* b) { return !a->has_parent && b->has_parent; });
    return kept.front()->folder;
}

fs::path resolve_home_path(std::string_view typed) {
    if (typed.starts_with('/')) return fs::path(typed);
    const char* env = std::getenv("HOME");
    // A home that is not text is no home: the rest stays relative.
    const std::string home = env && util::is_valid_utf8(env) ? std::string(env) : std::string();
    std::string_view rest = typed;
    if (rest.starts_with('~')) {
        // The search starts after the tilde and skips any run of slashes: "~//work" finds index 3
        // and leaves "work". For "~" or "~/" nothing is found and the rest is empty, which ends up
        // as HOME itself.
        const auto after = rest.find_first_not_of('/', 1);
        rest = after == std::string_view::npos ? std::string_view() : rest.substr(after);
    }
    // Without a usable HOME, "~/work" becomes the relative path "work", not "/work".
    if (home.empty()) return fs::path(rest);
    std::string joined = home;
    if (!joined.ends_with('/')) joined += '/';
    joined += rest;
    return fs::path(std::move(joined));
}

// Checks that need no tab run first, and add_tab comes after the last step that can return an
// error. Keep new failure paths above it, or an error would leave a tab behind.
boost::asio::awaitable<std::expected<sessions::TabInfo, std::string>> create_agent(TabServices& services,
                                                                                   CreateAgentArgs args) {
    using Out = std::expected<sessions::TabInfo, std::string>;
    SessionsManager& manager = services.manager();

    // Being present is what counts here: an empty space or host string still keeps the group
    // "Chats" from meaning a chat.
    auto kind = resolve_chat_kind(args.chat, args.group, args.space || args.remote_host);
    if (!kind) co_return Out(std::unexpect, std::move(kind.error()));
    // A tab on an agent nobody set up could only fail at its first prompt.
    if (args.acp_agent) {
        const auto config = co_await services.config();
        if (auto known = check_agent_key(*config, *args.acp_agent); !known)
            co_return Out(std::unexpect, std::move(known.error()));
    }
    if (*kind != ChatKind::None) co_return co_await create_chat(services, *kind, std::move(args.acp_agent));

    auto target = co_await remote_target(manager, args);
    if (!target) co_return Out(std::unexpect, std::move(target.error()));
    if (*target) {
        // Without a group of its own the tab is filed under its host name, so it does not join the
        // active tab's group.
        const std::string group = blank(args.group) ? (*target)->host : *args.group;
        auto tab = co_await sessions::add_tab(manager, group, std::nullopt, **target, std::string(kNewTitle));
        // A remote tab otherwise runs the default agent; an explicit choice is kept.
        if (args.acp_agent) {
            auto state = co_await tab->state.write();
            state->acp_agent = std::move(*args.acp_agent);
        }
        co_await sessions::set_active_tab(manager, tab->id);
        co_return co_await announce(services, *tab);
    }

    // Copied before anything is added, so they describe the tab the person was on rather than the
    // new one.
    std::optional<std::string> active_group;
    std::optional<fs::path> active_folder;
    if (auto active = co_await sessions::active_session(manager)) {
        auto state = co_await active->state.read();
        active_group = state->group;
        active_folder = state->space;
    }
    std::optional<fs::path> folder;
    if (args.space) {
        const fs::path resolved = resolve_home_path(util::trim(*args.space));
        // Looked at on the blocking pool: the folder may be on a share that
        // stopped answering.
        auto look = [resolved] {
            // With an error code the check does not throw; a path that cannot be examined counts
            // as no directory and gives the same message.
            std::error_code ec;
            return fs::is_directory(resolved, ec);
        };
        if (!co_await manager.runtime().run_blocking(std::move(look)))
            co_return Out(std::unexpect, std::string(kFolderGone));
        folder = resolved;
    } else {
        const auto candidates = co_await folder_candidates(manager);
        folder = pick_group_folder(args.group, active_group, active_folder, candidates);
    }
    // Worked out before the folder is swapped for a worktree, so a group named after its folder
    // gets the name of the repository folder, not of the worktree.
    const std::string group = group_name(args.group, active_group, folder);

    // An explicit space is used as it stands unless a branch is named with it; a folder inherited
    // from a group or the active tab gets a worktree by default. So a space alone gives none, a
    // space with branch "fix" asks for one, and auto_branch false rules it out in both cases.
    bool worktree = folder && args.auto_branch.value_or(true) && (!args.space || args.branch);
    if (worktree) {
        // Git itself tells whether the folder is in a repository. If the command fails, the tab
        // opens directly on the folder instead of being refused.
        std::vector<std::string> probe = {"rev-parse", "--git-dir"};
        auto probed = co_await git::run_git(*folder, std::move(probe));
        worktree = probed.has_value();
    }

    std::optional<std::string> branch;
    // Set only when the branch name is also to be the agent's name; a branch the caller chose
    // leaves the agent name that add_tab gave.
    std::optional<std::string> reserved;
    if (worktree) {
        const auto branches = co_await local_branches(*folder);
        if (args.branch) {
            // Compared after sanitizing, as that is the form git will see. A name that is already
            // a local branch gets a unique variant instead of checking out the existing branch.
            const std::string s = git::sanitize_branch_name(*args.branch);
            if (s.empty())
                branch = co_await git::unique_branch_name(*folder, std::string(kBranchBase));
            else if (std::find(branches.begin(), branches.end(), s) != branches.end())
                branch = co_await git::unique_branch_name(*folder, s);
            else
                branch = s;
        } else {
            reserved = co_await reserve_new_name(manager, branches);
            branch = reserved;
        }
        auto made = co_await git::create_tab_worktree(manager.runtime(), *folder, *branch,
                                                      services.background_reporter());
        if (!made) {
            // Without this the name would stay pending, and later tabs would skip it although
            // nobody has it.
            if (reserved) sessions::release_agent_name(manager, *reserved);
            co_return Out(std::unexpect,
                          "Could not give the new tab a worktree of its own (" + made.error() +
                              "), so it was not opened: it would have shared the other agent's "
                              "checkout.");
        }
        // From here on folder is the worktree, and that path goes to the tab, the database copy
        // job and the remembered workspace.
        folder = fs::path(made->path);
    }

    auto tab = co_await sessions::add_tab(manager, group, folder, std::nullopt, std::string(kNewTitle));
    if (reserved) {
        {
            // The tab takes the name before the reservation is dropped. The other way round there
            // would be a moment when neither held it, and a concurrent call could hand it out
            // again.
            auto state = co_await tab->state.write();
            state->agent_name = *reserved;
        }
        sessions::release_agent_name(manager, *reserved);
    }
    std::string key = args.acp_agent ? std::move(*args.acp_agent) : std::string();
    if (!args.acp_agent) key = co_await default_agent(services);
    {
        auto state = co_await tab->state.write();
        if (worktree) services.spawn_db_copy_job(*folder, state->agent_name);
        state->auto_branch = worktree ? branch : std::nullopt;
        state->acp_agent = key;
    }
    co_await sessions::set_active_tab(manager, tab->id);
    // The remembered workspace follows the new tab; a failure there is no failure here.
    (void)(folder ? workspace::save_workspace(*folder) : workspace::clear_workspace());
    co_return co_await announce(services, *tab);
}

json::ordered_json write_agent_list(const std::string& active, const std::vector<sessions::TabInfo>& tabs) {
    json::ordered_json list = json::ordered_json::object();
    list["active"] = active;
    // Made as an array up front, so that no open tabs gives an empty list rather than null.
    json::ordered_json sessions_json = json::ordered_json::array();
    for (const auto& info : tabs) sessions_json.push_back(sessions::tab_info_json(info));
    list["sessions"] = std::move(sessions_json);
    return list;
}

boost::asio::awaitable<json::ordered_json> list_agents(TabServices& services) {
    const std::string active = co_await sessions::active_tab_id(services.manager());
    const auto tabs = co_await sessions::list_tab_infos(services.manager());
    co_return write_agent_list(active, tabs);
}

boost::asio::awaitable<std::expected<void, std::string>> select_agent(TabServices& services, std::string id) {
    SessionsManager& manager = services.manager();
    // This doubles as the check of the id: on failure nothing has been noted, remembered or saved.
    if (!co_await sessions::set_active_tab(manager, id))
        co_return std::expected<void, std::string>(std::unexpect, "No such session.");
    services.note_cross_review_tab(id);
    // If the tab can no longer be found, the remembered workspace stays as it was, but the rail is
    // still saved and the call succeeds. A tab without a folder clears the remembered one.
    if (auto tab = co_await sessions::find_session(manager, id)) {
        std::optional<fs::path> folder;
        {
            auto state = co_await tab->state.read();
            folder = state->space;
        }
        (void)(folder ? workspace::save_workspace(*folder) : workspace::clear_workspace());
    }
    co_await sessions::save_rail(manager);
    co_return std::expected<void, std::string>();
}

boost::asio::awaitable<std::expected<void, std::string>> new_session(TabServices& services,
                                                                     std::optional<std::string> session) {
    auto found = co_await sessions::session_or_active(services.manager(), session);
    if (!found) co_return std::expected<void, std::string>(std::unexpect, std::move(found.error()));
    const SessionPtr tab = std::move(*found);
    {
        // Messages, counters and the markers of streamed rows go together under one lock, so no
        // reader sees an empty conversation that still points at an old row.
        auto conversation = co_await tab->conversation.lock();
        conversation->messages.clear();
        conversation->earlier = 0;
        conversation->id.reset();
        conversation->unsaved = 0;
        conversation->streamed_row.reset();
        conversation->replaces_streamed.reset();
    }
    {
        // The stored conversation's id goes before the rail is saved below; otherwise the saved
        // rail would still tie the tab to the old conversation.
        auto state = co_await tab->state.write();
        state->saved_id.reset();
    }
    // The task host may be absent, and then there are no items to clear.
    if (const auto& tasks = services.hosts().tasks) tasks->clear_tasks(tab->id);
    co_await services.end_tab_workflow(tab->id);
    co_await sessions::save_rail(services.manager());
    // Sent last, so that whoever reacts to it finds the tab already reset and saved.
    co_await sessions::emit_session_event(services.manager(), services.events(), *tab);
    co_return std::expected<void, std::string>();
}

}  // namespace trelvin::app::tabs
