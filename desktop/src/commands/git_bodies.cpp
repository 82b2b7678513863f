/*
 * Checks who is calling and then forwards the git rows to the application's git_commands, which do
 * the work. Switching, creating or renaming a branch, fetching and popping a stash first pass
 * agent_git_allowed; committing and pushing pass require_person instead; the other rows go
 * straight through. The check comes before the strings are moved into the inner call, because it
 * still has to read them. All rows share the managed AppState: its tabs serve the branch changes,
 * branch tabs, drafts and new spaces, its sessions most of the rest.
 */
#include "commands/git_bodies.hpp"

#include <utility>

#include "git_commands/branches.hpp"
#include "git_commands/changes.hpp"
#include "git_commands/conductor.hpp"
#include "git_commands/draft_pr.hpp"
#include "git_commands/history.hpp"
#include "git_commands/rename.hpp"
#include "git_commands/spaces.hpp"
#include "ipc/person.hpp"
#include "tools/shell/policy.hpp"

namespace trelvin::desktop {

namespace asio = boost::asio;
namespace git_commands = app::git_commands;

// Builds no process itself: it asks the shell policy whether a terminal would refuse the program
// "git" with these arguments, and hands back the policy's own words as the error. An empty success
// means the command may go on.
std::expected<void, std::string> agent_git_allowed(const CallFor& who, const app::state::AppState& state,
                                                   const std::vector<std::string>& args) {
    // A person is let through before the configuration is read, so the deny rules cannot stop the
    // window's own buttons.
    if (who.person()) return {};
    // Taken anew at each check and held in a local while the policy reads its shell part, so that
    // a changed rule counts from the next command on.
    const auto config = state.config->latest();
    if (auto refusal = tools::terminal_refusal(config->shell, "git", args))
        return std::unexpected(std::move(*refusal));
    // No refusal from the policy is a pass; nothing has to be allowed by name here.
    return {};
}

asio::awaitable<CommandResult> switch_session_branch_command(const AppHandle&, CallFor who, GitState state,
                                                             std::optional<std::string> session,
                                                             std::string name) {
    // An agent's switch to "main" is judged as git switch main. The name is copied for the check
    // and moved only on the next line; the other order would judge an emptied string.
    CO_TRY_VOID(agent_git_allowed(who, *state, "switch", name));
    co_return co_await git_commands::switch_session_branch(*state->tabs, std::move(session), std::move(name));
}

asio::awaitable<CommandResult> create_session_branch_command(const AppHandle&, CallFor who, GitState state,
                                                             std::optional<std::string> session,
                                                             std::string name) {
    // Judged with -c, the form of git switch that creates the branch, so a rule can tell it from a
    // plain switch.
    CO_TRY_VOID(agent_git_allowed(who, *state, "switch", "-c", name));
    co_return co_await git_commands::create_session_branch(*state->tabs, std::move(session), std::move(name));
}

asio::awaitable<CommandResult> rename_session_branch_command(const AppHandle&, CallFor who, GitState state,
                                                             std::optional<std::string> session,
                                                             std::string name) {
    // Judged as git branch -m with one name, which in git renames the current branch. The words
    // given here must stay in step with what the command does, as the policy sees nothing else of
    // it.
    CO_TRY_VOID(agent_git_allowed(who, *state, "branch", "-m", name));
    co_return co_await git_commands::rename_session_branch(*state->tabs, std::move(session), std::move(name));
}

asio::awaitable<CommandResult> open_branch_tab_command(const AppHandle&, GitState state,
                                                       std::optional<std::string> session, std::string name) {
    // Works on the tabs rather than the sessions, like the branch changes above; a missing session
    // is handed on as it is for git_commands to settle.
    co_return co_await git_commands::open_branch_tab(*state->tabs, std::move(session), std::move(name));
}

asio::awaitable<CommandResult> session_branches_command(GitState state, std::optional<std::string> session) {
    co_return co_await git_commands::session_branches(*state->sessions, std::move(session));
}

asio::awaitable<CommandResult> fetch_session_command(CallFor who, GitState state,
                                                     std::optional<std::string> session) {
    // The session is not part of the judged command: the rules see a bare git fetch, whichever tab
    // it is for.
    CO_TRY_VOID(agent_git_allowed(who, *state, "fetch"));
    co_return co_await git_commands::fetch_session(*state->sessions, std::move(session));
}

asio::awaitable<CommandResult> draft_pr_command(GitState state, std::optional<std::string> session,
                                                std::optional<std::string> agent) {
    // Gives back a typed draft and not a finished CommandResult, so the error and the value are
    // each converted by hand below.
    auto drafted = co_await git_commands::draft_pr(*state->tabs, std::move(session), std::move(agent));
    // The in-place form builds the error side directly, so the text cannot be taken for a JSON
    // answer.
    if (!drafted) co_return CommandResult(std::unexpect, std::move(drafted.error()));
    co_return CommandResult(git_commands::draft_json(*drafted));
}

asio::awaitable<CommandResult> session_git_changes_command(GitState state,
                                                           std::optional<std::string> session) {
    co_return co_await git_commands::session_git_changes(*state->sessions, std::move(session));
}

asio::awaitable<CommandResult> session_file_diff_command(GitState state, std::optional<std::string> session,
                                                         std::string path) {
    co_return co_await git_commands::session_file_diff(*state->sessions, std::move(session), std::move(path));
}

asio::awaitable<CommandResult> workspace_git_status_command(GitState state) {
    // Takes no session from the caller; git_commands gets the sessions as a whole.
    co_return co_await git_commands::workspace_git_status(*state->sessions);
}

asio::awaitable<CommandResult> commit_files_command(CallFor who, GitState state,
                                                    std::optional<std::string> session, std::string message,
                                                    std::vector<std::string> paths) {
    // Stricter than the deny rules: the shell configuration has no say here, the caller itself is
    // what is tested. It stands first so that a refused call never reaches the repository.
    CO_TRY_VOID(require_person(who));
    co_return co_await git_commands::commit_files(*state->sessions, std::move(session), std::move(message),
                                                  std::move(paths));
}

asio::awaitable<CommandResult> push_session_branch_command(CallFor who, GitState state,
                                                           std::optional<std::string> session) {
    // The same gate as for a commit, and likewise ahead of any work on the session.
    CO_TRY_VOID(require_person(who));
    co_return co_await git_commands::push_session_branch(*state->sessions, std::move(session));
}

asio::awaitable<CommandResult> stash_pop_command(CallFor who, GitState state,
                                                 std::optional<std::string> session, std::string id) {
    // The stash id is judged as part of the command, so the rules see exactly the entry that is
    // then popped.
    CO_TRY_VOID(agent_git_allowed(who, *state, "stash", "pop", id));
    co_return co_await git_commands::stash_pop(*state->sessions, std::move(session), std::move(id));
}

asio::awaitable<CommandResult> git_log_command(GitState state, std::optional<std::string> session,
                                               std::uint32_t skip, std::uint32_t limit) {
    // Both numbers go on unchanged; no bound is set on them at this level.
    co_return co_await git_commands::git_log(*state->sessions, std::move(session), skip, limit);
}

asio::awaitable<CommandResult> git_commit_command(GitState state, std::optional<std::string> session,
                                                  std::string sha) {
    co_return co_await git_commands::git_commit(*state->sessions, std::move(session), std::move(sha));
}

asio::awaitable<CommandResult> git_commit_file_diff_command(GitState state,
                                                            std::optional<std::string> session,
                                                            std::string sha, std::string path) {
    co_return co_await git_commands::git_commit_file_diff(*state->sessions, std::move(session),
                                                          std::move(sha), std::move(path));
}

asio::awaitable<CommandResult> conductor_scan_command(GitState state, std::optional<std::string> folder) {
    co_return co_await git_commands::conductor_scan(*state->sessions, std::move(folder));
}

asio::awaitable<CommandResult> spaces_command(GitState state) {
    co_return co_await git_commands::spaces(*state->sessions);
}

asio::awaitable<CommandResult> create_space_command(GitState state, std::string name) {
    co_return co_await git_commands::create_space(*state->tabs, std::move(name));
}

asio::awaitable<CommandResult> select_space_command(const AppHandle&, GitState state, std::string path) {
    // Also needs the state's events, through which the window is reached; the application handle
    // itself stays unused.
    co_return co_await git_commands::select_space(*state->sessions, *state->events, std::move(path));
}

asio::awaitable<CommandResult> space_status_command(GitState, std::vector<std::string> paths) {
    // Needs nothing but the paths, so the managed state is accepted and left unnamed.
    co_return co_await git_commands::space_status(std::move(paths));
}

}  // namespace trelvin::desktop
