/*
 * Declares the coroutines behind the git rows and the check that holds an agent to the shell's
 * deny rules. A row that takes a CallFor tests its caller before it acts, either by
 * agent_git_allowed or by require_person; the bodies then hand the work to git_commands. The
 * variadic agent_git_allowed only gathers its arguments into a list for the other overload, which
 * decides. The GitHub rows use the same check for a clone, so a change to it reaches beyond the
 * branch commands.
 */
#pragma once
// The bodies of the tab branch and space rows, on the managed application
// state; the rows that take the application handle reach the window
// through the state's events.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/app_handle.hpp"
#include "ipc/command_binding.hpp"
#include "state/app_state.hpp"

namespace trelvin::desktop {

using GitState = Managed<app::state::AppState>;

// An agent's git work meets the deny rules its own terminal would, judged
// on the git command it amounts to; the person's always passes.
std::expected<void, std::string> agent_git_allowed(const CallFor& who, const app::state::AppState& state,
                                                   const std::vector<std::string>& args);
// The same with the arguments one by one; the list is built here, outside
// the coroutine (g++ 12 mishandles braced temporaries in one).
template <typename... Arg>
std::expected<void, std::string> agent_git_allowed(const CallFor& who, const app::state::AppState& state,
                                                   const Arg&... args) {
    // Braces keep the order of the arguments: "stash", "pop" and an id give a list of three in
    // that order. Each argument must be convertible to std::string, so literals and strings can be
    // mixed.
    const std::vector<std::string> list{std::string(args)...};
    // Does not call itself: the template would match a vector equally well, and in such a tie the
    // plain function wins. Without that overload declared above, this line would pick the template
    // again.
    return agent_git_allowed(who, state, list);
}

// The caller, the state and the strings come by value and live in the coroutine's frame. The
// handle is a reference, so whoever starts the command must keep it alive until the awaitable is
// done; this holds for all rows that take one.
boost::asio::awaitable<CommandResult> switch_session_branch_command(const AppHandle& app, CallFor who,
                                                                    GitState state,
                                                                    std::optional<std::string> session,
                                                                    std::string name);
boost::asio::awaitable<CommandResult> create_session_branch_command(const AppHandle& app, CallFor who,
                                                                    GitState state,
                                                                    std::optional<std::string> session,
                                                                    std::string name);
// Carries just the new name; the old one is not asked for, as the branch is found from the
// session.
boost::asio::awaitable<CommandResult> rename_session_branch_command(const AppHandle& app, CallFor who,
                                                                    GitState state,
                                                                    std::optional<std::string> session,
                                                                    std::string name);
boost::asio::awaitable<CommandResult> open_branch_tab_command(const AppHandle& app, GitState state,
                                                              std::optional<std::string> session,
                                                              std::string name);
boost::asio::awaitable<CommandResult> session_branches_command(GitState state,
                                                               std::optional<std::string> session);
// Takes the caller because an agent's fetch can be refused, unlike the listing of branches above.
boost::asio::awaitable<CommandResult> fetch_session_command(CallFor who, GitState state,
                                                            std::optional<std::string> session);
// Answers the draft as JSON; a draft that fails is the command's error.
boost::asio::awaitable<CommandResult> draft_pr_command(GitState state, std::optional<std::string> session,
                                                       std::optional<std::string> agent);

// A changed file's diff against HEAD, by its path in the repository.
boost::asio::awaitable<CommandResult> session_file_diff_command(GitState state,
                                                                std::optional<std::string> session,
                                                                std::string path);
boost::asio::awaitable<CommandResult> session_git_changes_command(GitState state,
                                                                  std::optional<std::string> session);
boost::asio::awaitable<CommandResult> workspace_git_status_command(GitState state);
// For a person: an agent's call is tested by require_person, not by the deny rules, so loosening
// the shell policy does not open it.
boost::asio::awaitable<CommandResult> commit_files_command(CallFor who, GitState state,
                                                           std::optional<std::string> session,
                                                           std::string message,
                                                           std::vector<std::string> paths);
// Held to the same rule as the commit.
boost::asio::awaitable<CommandResult> push_session_branch_command(CallFor who, GitState state,
                                                                  std::optional<std::string> session);
// The id goes into the judged command as given, so it must be the same text that the pop itself
// uses.
boost::asio::awaitable<CommandResult> stash_pop_command(CallFor who, GitState state,
                                                        std::optional<std::string> session, std::string id);

// Skip comes before limit; both have the same type, so a swapped pair compiles without a word.
boost::asio::awaitable<CommandResult> git_log_command(GitState state, std::optional<std::string> session,
                                                      std::uint32_t skip, std::uint32_t limit);
boost::asio::awaitable<CommandResult> git_commit_command(GitState state, std::optional<std::string> session,
                                                         std::string sha);
// The commit comes first and the path second; both are plain strings, so the compiler cannot catch
// them in the wrong order.
boost::asio::awaitable<CommandResult> git_commit_file_diff_command(GitState state,
                                                                   std::optional<std::string> session,
                                                                   std::string sha, std::string path);
// The folder may be absent, and that absence is passed on rather than replaced by a default here.
boost::asio::awaitable<CommandResult> conductor_scan_command(GitState state,
                                                             std::optional<std::string> folder);

boost::asio::awaitable<CommandResult> spaces_command(GitState state);
boost::asio::awaitable<CommandResult> create_space_command(GitState state, std::string name);
// Besides the sessions this uses the state's events, unlike the other space rows.
boost::asio::awaitable<CommandResult> select_space_command(const AppHandle& app, GitState state,
                                                           std::string path);
boost::asio::awaitable<CommandResult> space_status_command(GitState state, std::vector<std::string> paths);

}  // namespace trelvin::desktop
