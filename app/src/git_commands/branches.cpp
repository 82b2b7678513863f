/*
 * Moves tabs onto branches through git worktrees, and lists and fetches branches. The commands
 * start by resolving the session to its tab and folder with tab_folder, and hand any error back as
 * text before the tab's state is written. Switching and creating both end in tell_tab_moved, which
 * rewrites the tab's state under its write lock, then closes the agent, announces the tab and
 * saves the rail. Opening a second tab shares the worktree lookup with switching but only reads
 * the invoking tab. Listing and fetching use nothing of the tab but its folder.
 */
#include "git_commands/branches.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "git/branch_names.hpp"
#include "git/create_worktree.hpp"
#include "git/facts.hpp"
#include "git/runner.hpp"
#include "git/worktrees.hpp"
#include "git_commands/tab_folder.hpp"
#include "sessions/close_tab.hpp"
#include "sessions/command_helpers.hpp"
#include "sessions/rail.hpp"
#include "sessions/tab_info.hpp"
#include "tabs/agent_list.hpp"
#include "tabs/closing.hpp"
#include "util/utf8.hpp"
#include "workspace/remembered.hpp"
#include "workspace/resolve.hpp"

namespace trelvin::app::git_commands {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// The worktree of the folder's repository that has `branch` checked out,
// else a new one made from the name as given (origin/x makes the local x).
asio::awaitable<std::expected<std::string, std::string>> worktree_with(const fs::path& folder,
                                                                       const std::string& branch,
                                                                       std::string name) {
    // The lookup comes first because git by default refuses to check out one branch in two
    // worktrees, so making a new one for a branch already in use would fail.
    if (auto there = co_await git::find_branch_worktree(folder, branch)) co_return std::move(*there);
    auto made = co_await git::create_branch_worktree(folder, std::move(name));
    if (!made) co_return std::unexpected(std::move(made.error()));
    co_return made->string();
}

}  // namespace

json::ordered_json branch_move_json(const BranchMove& move) {
    json::ordered_json out = json::ordered_json::object();
    out["branch"] = move.branch;
    out["path"] = move.path;
    out["moved"] = move.moved;
    return out;
}

// A path's native bytes need not be UTF-8, while notes and JSON need text. The result is for
// reading: once bytes were replaced it no longer names the folder, so keep the fs::path for file
// access.
std::string path_text(const fs::path& path) { return util::from_utf8_lossy(path.native()); }

std::string moved_note(std::string_view branch, const fs::path& folder) {
    return fmt::format(
        "[Trelvin: this tab moved to branch `{}`, in its own worktree at {}. Work only there from now "
        "on.]",
        branch, path_text(folder));
}

// `folder` and `branch` are taken by value so that they live in the coroutine across its awaits.
// `services` and `tab` are references, so the caller must keep both alive until this finishes.
asio::awaitable<BranchMove> tell_tab_moved(tabs::TabServices& services, sessions::Session& tab,
                                           fs::path folder, std::string branch, bool made_for_tab) {
    {
        // One guard covers the fields below, so no reader sees the new folder with the old label.
        // The block ends it before the agent is closed, which keeps the lock from being held
        // across that wait.
        auto state = co_await tab.state.write();
        // create_session_branch passes true and the mark becomes the new branch;
        // switch_session_branch leaves the default false, so a tab that had a branch of its own
        // loses the mark.
        if (made_for_tab)
            state->auto_branch = branch;
        else
            state->auto_branch.reset();
        // Copied, not moved: `folder` is still needed for the note, the remembered workspace and
        // the answer.
        state->space = folder;
        // A tab in a worktree is labelled with its branch.
        state->folder = branch;
        // Replaces a note not yet delivered: a tab moved to `a` and then to `b` before its next
        // turn tells the agent of `b` alone.
        state->note = moved_note(branch, folder);
    }
    // The agent still works in the old folder; the next turn starts one here.
    const sessions::CloseParts parts = tabs::close_parts(services);
    co_await sessions::close_live_agent(tab, parts);
    // The tab has moved and its agent is closed whatever the file says, so
    // the window and tabs.json still follow.
    if (auto saved = workspace::save_workspace(folder); !saved)
        std::fprintf(stderr, "warning: could not remember the workspace folder: %s\n",
                     saved.error().message().c_str());
    // Both steps come after the state was written, so the window and the saved rail get the tab's
    // new folder and label.
    co_await sessions::emit_session_event(services.manager(), services.events(), tab);
    co_await sessions::save_rail(services.manager());
    co_return BranchMove{.branch = std::move(branch), .path = path_text(folder), .moved = true};
}

// Two results are possible: the branch is already checked out in the tab's own folder and the
// agent keeps running, or the tab moves and the agent is closed.
asio::awaitable<GitAnswer> switch_session_branch(tabs::TabServices& services,
                                                 std::optional<std::string> session, std::string name) {
    auto found = co_await tab_folder(services.manager(), session, kToBranch);
    if (!found) co_return std::unexpected(std::move(found.error()));
    auto [tab, folder] = std::move(*found);
    // `name` is checked before any worktree is looked up or made. The checked form serves the
    // lookup and the label, the given form only the making of a worktree.
    auto branch = git::valid_branch_name(name);
    if (!branch) co_return std::unexpected(std::move(branch.error()));

    auto there = co_await worktree_with(folder, *branch, std::move(name));
    if (!there) co_return std::unexpected(std::move(there.error()));
    // A tab in /w/x asked for the branch that /w/x has checked out stays there: the answer has
    // moved=false and no note is queued. The own-branch mark is still dropped, as it is in a real
    // move.
    if (workspace::same_folder(*there, folder)) {
        {
            // The inner block releases the write guard before save_rail is awaited.
            auto state = co_await tab->state.write();
            state->auto_branch.reset();
        }
        co_await sessions::save_rail(services.manager());
        co_return branch_move_json(BranchMove{.branch = *branch, .path = path_text(folder), .moved = false});
    }
    auto move = co_await tell_tab_moved(services, *tab, fs::path(*there), std::move(*branch));
    co_return branch_move_json(move);
}

asio::awaitable<GitAnswer> create_session_branch(tabs::TabServices& services,
                                                 std::optional<std::string> session, std::string name) {
    auto found = co_await tab_folder(services.manager(), session, kToBranch);
    if (!found) co_return std::unexpected(std::move(found.error()));
    auto [tab, folder] = std::move(*found);
    // The name goes to create_tab_worktree as given. From here on the branch is the one it reports
    // in `made->branch`, so label and note follow what was really made, not what was typed.
    auto made = co_await git::create_tab_worktree(services.manager().runtime(), folder, std::move(name),
                                                  services.background_reporter());
    if (!made) co_return std::unexpected(std::move(made.error()));
    // The branch was made for this tab, as a new tab's own branch is.
    auto move = co_await tell_tab_moved(services, *tab, fs::path(made->path), std::move(made->branch), true);
    co_return branch_move_json(move);
}

asio::awaitable<GitAnswer> open_branch_tab(tabs::TabServices& services, std::optional<std::string> session,
                                           std::string name) {
    auto found = co_await tab_folder(services.manager(), session, kToBranch);
    if (!found) co_return std::unexpected(std::move(found.error()));
    auto [from, folder] = std::move(*found);
    std::string group;
    {
        // The group is copied under a short read lock, so the lock is not held through the git
        // work below.
        auto state = co_await from->state.read();
        group = state->group;
    }
    auto branch = git::valid_branch_name(name);
    if (!branch) co_return std::unexpected(std::move(branch.error()));
    auto there = co_await worktree_with(folder, *branch, std::move(name));
    if (!there) co_return std::unexpected(std::move(there.error()));

    sessions::SessionsManager& manager = services.manager();
    const fs::path space(*there);
    // The tab is added only once the worktree exists, so a failed lookup or creation leaves no tab
    // behind.
    auto tab = co_await sessions::add_tab(manager, std::move(group), space, std::nullopt, std::move(*branch));
    // Awaited before the write lock is taken, so the lock is held for the assignment alone.
    std::string agent = co_await tabs::default_agent(services);
    {
        auto state = co_await tab->state.write();
        // An agent the tab already has is kept; the default only fills an empty place.
        if (!state->acp_agent) state->acp_agent = std::move(agent);
    }
    (void)co_await sessions::set_active_tab(manager, tab->id);
    // The remembered folder follows the new tab; a failure there is no failure here.
    (void)workspace::save_workspace(space);
    // Read after the agent is set and the tab made active, so the event and the answer, which
    // share this one value, show both.
    const sessions::TabInfo info = co_await sessions::tab_info(manager, *tab);
    json::ordered_json shown = sessions::tab_info_json(info);
    services.events().emit(std::string(sessions::kSessionEvent), shown);
    co_await sessions::save_rail(manager);
    co_return shown;
}

asio::awaitable<GitAnswer> session_branches(sessions::SessionsManager& manager,
                                            std::optional<std::string> session) {
    auto found = co_await tab_folder(manager, session, kToBranch);
    if (!found) co_return std::unexpected(std::move(found.error()));
    auto listed = co_await git::list_branches(std::move(found->folder));
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    json::ordered_json out = json::ordered_json::object();
    out["current"] = listed->current;
    out["local"] = listed->local;
    out["remote"] = listed->remote;
    co_return out;
}

asio::awaitable<GitAnswer> fetch_session(sessions::SessionsManager& manager,
                                         std::optional<std::string> session) {
    auto found = co_await tab_folder(manager, session, kToBranch);
    if (!found) co_return std::unexpected(std::move(found.error()));
    // Pruning drops remote-tracking branches that are gone from their remote, so a remote name
    // from an earlier session_branches answer may no longer exist afterwards.
    std::vector<std::string> args = {"fetch", "--all", "--prune"};
    auto fetched = co_await git::run_git(std::move(found->folder), std::move(args));
    if (!fetched) co_return std::unexpected(std::move(fetched.error()));
    // Git's output is dropped; null only says that the fetch succeeded.
    co_return json::ordered_json(nullptr);
}

}  // namespace trelvin::app::git_commands
