/*
 * Renames the git branch of a tab's folder and, where it can, moves the worktree folder along with
 * it. rename_session_branch runs its checks first, then `git branch -m`, and only then
 * follow_branch, which asks renamed_worktree_folder for the target and runs `git worktree move`.
 * The branch rename stands even when the move is refused or fails; the answer then carries the old
 * folder and moved false. The event and the saved rail come last, so they follow the final folder.
 */
#include "git_commands/rename.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "git/branch_names.hpp"
#include "git/facts.hpp"
#include "git/runner.hpp"
#include "git/worktrees.hpp"
#include "git_commands/tab_folder.hpp"
#include "sessions/close_tab.hpp"
#include "sessions/command_helpers.hpp"
#include "sessions/rail.hpp"
#include "tabs/closing.hpp"
#include "tabs/turn_gate.hpp"
#include "workspace/remembered.hpp"

namespace trelvin::app::git_commands {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAgentInfix = "-agent-";

// Empty text is refused, so a folder called just "agent-" does not pass as a numbered one.
bool ascii_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The branch's current name, or why it cannot be renamed.
asio::awaitable<std::expected<std::string, std::string>> renamable_branch(const fs::path& folder) {
    std::vector<std::string> args = {"rev-parse", "--abbrev-ref", "HEAD"};
    auto head = co_await git::run_git(folder, std::move(args));
    if (!head) co_return std::unexpected(std::string("Not a git repository."));
    if (*head == "HEAD") co_return std::unexpected(std::string("Not on a branch (detached HEAD)."));
    if (*head == co_await git::base_branch(folder))
        co_return std::unexpected(
            fmt::format("\"{}\" is the default branch — make a new branch instead.", *head));
    co_return std::move(*head);
}

// Moves an idle tab's worktree after its branch; the tab's new folder, or
// none when it stays. A turn that runs now, or starts meanwhile, keeps it:
// the move holds the tab's gate alone.
asio::awaitable<std::optional<fs::path>> follow_branch(tabs::TabServices& services,
                                                       const sessions::SessionPtr& tab,
                                                       const fs::path& folder, const std::string& current,
                                                       const std::string& renamed) {
    // The hold lives until this coroutine returns, so it covers the status check, the move and the
    // closing of the agent.
    auto hold = tabs::try_exclusive_hold(tab);
    if (!hold) co_return std::nullopt;
    {
        // Scoped so that the read access is given up before git runs and before the write below
        // asks for the same state.
        auto state = co_await tab->state.read();
        if (state->status == sessions::TabStatus::Working) co_return std::nullopt;
    }
    auto target = renamed_worktree_folder(folder, current, renamed);
    if (!target) co_return std::nullopt;
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link at the target counts as taken
    // and the folder stays.
    if (fs::exists(fs::symlink_status(*target, ec))) co_return std::nullopt;
    std::vector<std::string> args = {"worktree", "move", folder.string(), target->string()};
    auto moved = co_await git::run_git(folder, std::move(args));
    // The branch already has its new name here, so a failed move is only a warning and the tab
    // goes on in its old folder.
    if (!moved) {
        std::fprintf(stderr, "warning: could not move the worktree with its branch: %s\n",
                     moved.error().c_str());
        co_return std::nullopt;
    }
    {
        auto state = co_await tab->state.write();
        state->space = *target;
        state->folder = sessions::folder_name(*target).value_or("");
        state->note = moved_note(renamed, *target);
    }
    // Its agent would go on in a folder that no longer exists.
    const sessions::CloseParts parts = tabs::close_parts(services);
    co_await sessions::close_live_agent(*tab, parts);
    // Only the active tab's folder is remembered as the workspace; the result of saving it is
    // ignored, since the move is already done.
    if (co_await sessions::active_tab_id(services.manager()) == tab->id)
        (void)workspace::save_workspace(*target);
    co_return target;
}

}  // namespace

std::optional<fs::path> renamed_worktree_folder(const fs::path& folder, std::string_view old_branch,
                                                std::string_view new_branch) {
    const std::string name = folder.filename().string();
    if (name.empty()) return std::nullopt;
    const std::string old_slug = git::branch_slug(old_branch);
    const std::string new_slug = git::branch_slug(new_branch);
    // One of the app's own folders is replaced by the slug as a whole, with no project prefix:
    // agent-12 leaves the digits 12 after its first six characters and becomes the new slug alone.
    if (git::is_app_worktree(folder)) {
        if (name == old_slug ||
            (name.starts_with("agent-") && ascii_digits(std::string_view(name).substr(6))))
            return folder.parent_path() / new_slug;
        return std::nullopt;
    }
    std::string renamed;
    // For shop-fix-login with old slug fix-login and new slug fix-auth, the ending is -fix-login,
    // the part kept is shop, and the result is shop-fix-auth.
    const std::string ending = "-" + old_slug;
    if (name.size() >= ending.size() && name.ends_with(ending)) {
        renamed = name.substr(0, name.size() - ending.size()) + "-" + new_slug;
    } else if (auto at = name.rfind(kAgentInfix);
               at != std::string::npos &&
               ascii_digits(std::string_view(name).substr(at + kAgentInfix.size()))) {
        // rfind takes the last infix, so shop-agent-x-agent-3 keeps shop-agent-x and gains the new
        // slug.
        renamed = name.substr(0, at) + "-" + new_slug;
    } else {
        return std::nullopt;
    }
    if (!folder.has_parent_path()) return std::nullopt;
    return folder.parent_path() / renamed;
}

asio::awaitable<GitAnswer> rename_session_branch(tabs::TabServices& services,
                                                 std::optional<std::string> session, std::string name) {
    auto found = co_await tab_folder(services.manager(), session, kToBranch);
    if (!found) co_return std::unexpected(std::move(found.error()));
    auto [tab, folder] = std::move(*found);
    auto renamed = git::valid_branch_name(name);
    if (!renamed) co_return std::unexpected(std::move(renamed.error()));
    auto current = co_await renamable_branch(folder);
    if (!current) co_return std::unexpected(std::move(current.error()));
    // The same name is answered without renaming anything, so the tab's state stays as it is and
    // no event is sent.
    if (*renamed == *current)
        co_return branch_move_json(BranchMove{.branch = *current, .path = path_text(folder), .moved = false});

    // Checked, yet renamed by its own name: a local branch called origin/x
    // is not the branch x.
    if (auto checked = git::valid_branch_name(*current); !checked)
        co_return std::unexpected(std::move(checked.error()));
    std::vector<std::string> args = {"branch", "-m", *current, *renamed};
    auto done = co_await git::run_git(folder, std::move(args));
    if (!done) co_return std::unexpected(std::move(done.error()));
    {
        auto state = co_await tab->state.write();
        // auto_branch follows only if it named the branch just renamed; any other value is left
        // alone.
        if (state->auto_branch == *current) state->auto_branch = *renamed;
    }
    auto moved_to = co_await follow_branch(services, tab, folder, *current, *renamed);
    co_await sessions::emit_session_event(services.manager(), services.events(), *tab);
    co_await sessions::save_rail(services.manager());
    co_return branch_move_json(BranchMove{
        .branch = *renamed, .path = path_text(moved_to.value_or(folder)), .moved = moved_to.has_value()});
}

}  // namespace trelvin::app::git_commands
