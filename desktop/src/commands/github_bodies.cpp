/*
 * Forwards the GitHub account, clone and pull-request rows to git_commands on the shared AppState.
 * Rows that read or change a pull request on GitHub first await github_access and then pass the
 * result along with the sessions; the file diff and the push need the sessions alone. Creating and
 * pushing a pull request are tested by require_person, while an agent's clone meets the git deny
 * rules and a further check on its target folder.
 */
#include "commands/github_bodies.hpp"

#include <utility>

#include "app_control/call_reach.hpp"
#include "commands/git_bodies.hpp"
#include "git_commands/github.hpp"
#include "git_commands/pr_conversation.hpp"
#include "git_commands/pull_requests.hpp"
#include "ipc/person.hpp"

namespace trelvin::desktop {

namespace asio = boost::asio;
namespace git_commands = app::git_commands;

asio::awaitable<CommandResult> github_account_command(GithubState state) {
    co_return co_await git_commands::github_account(*state->github);
}

asio::awaitable<CommandResult> github_repos_command(GithubState state) {
    co_return co_await git_commands::github_repos(*state->github);
}

asio::awaitable<CommandResult> clone_repo_command(CallFor who, GithubState state, std::string parent,
                                                  std::string clone_url, std::string full_name) {
    // First of two checks for an agent: the clone as a git command. The "--" ends git's options,
    // so in the judged command the address and the folder can only be read as plain arguments.
    CO_TRY_VOID(agent_git_allowed(who, *state, "clone", "--", clone_url, parent));
    // Second check, on the folder the clone would create; a person chooses freely and skips it.
    if (!who.person()) {
        // The folder is named after the last part of the full name: "octo/tools" has its slash at
        // 4, so the name is "tools", and with the parent /home/me/src the tested path is
        // /home/me/src/tools. A name without a slash is used whole.
        const auto slash = full_name.rfind('/');
        const std::string name = slash == std::string::npos ? full_name : full_name.substr(slash + 1);
        // Must run before the clone starts and before parent is moved away below.
        if (auto refusal = app::app_control::clone_target_refusal(std::filesystem::path(parent) / name))
            co_return std::unexpected(std::move(*refusal));
    }
    co_return co_await git_commands::clone_repo(*state->github, std::move(parent), std::move(clone_url),
                                                std::move(full_name));
}

asio::awaitable<CommandResult> connect_github_command(GithubState state, std::string token) {
    co_return co_await git_commands::connect_github(*state->github, std::move(token));
}

// The window shell manages the opener once it is up; without one the code
// is still shown by the event.
asio::awaitable<CommandResult> login_github_command(const AppHandle& app, GithubState state) {
    // Named: g++ 12 destroys a temporary inside a co_await expression twice.
    auto opener = app.state().get<git_commands::LinkOpener>();
    // Passes the shared handle of the GitHub state itself, where the other rows pass the object
    // behind it. The opener may be empty.
    co_return co_await git_commands::login_github(state->github, std::move(opener));
}

asio::awaitable<CommandResult> disconnect_github_command(GithubState state) {
    co_return co_await git_commands::disconnect_github(*state->github);
}

asio::awaitable<CommandResult> pr_status_command(GithubState state, std::optional<std::string> session) {
    // Asked for on each call and kept in a local, so it stays alive in the coroutine's frame for
    // as long as the inner command runs.
    auto access = co_await git_commands::github_access(*state->github);
    co_return co_await git_commands::pr_status(*state->sessions, access, std::move(session));
}

asio::awaitable<CommandResult> pr_file_diff_command(GithubState state, std::optional<std::string> session,
                                                    std::string path) {
    // Compares by way of the session alone, so no GitHub access is asked for.
    co_return co_await git_commands::pr_file_diff(*state->sessions, std::move(session), std::move(path));
}

asio::awaitable<CommandResult> create_pr_command(CallFor who, GithubState state,
                                                 std::optional<std::string> session, std::string title,
                                                 std::string body, bool draft) {
    // Ahead of the access, so a refused caller causes no work on the GitHub side.
    CO_TRY_VOID(require_person(who));
    auto access = co_await git_commands::github_access(*state->github);
    co_return co_await git_commands::create_pr(*state->sessions, access, std::move(session), std::move(title),
                                               std::move(body), draft);
}

asio::awaitable<CommandResult> push_pr_command(CallFor who, GithubState state,
                                               std::optional<std::string> session) {
    CO_TRY_VOID(require_person(who));
    // A push goes through the session's repository and takes no access object, unlike the creation
    // above.
    co_return co_await git_commands::push_pr(*state->sessions, std::move(session));
}

asio::awaitable<CommandResult> pr_reviews_command(GithubState state, std::string session,
                                                  std::uint64_t number) {
    // The session is a plain string here: the caller has to name one, and no fallback to a current
    // tab is possible.
    auto access = co_await git_commands::github_access(*state->github);
    co_return co_await git_commands::pr_reviews(*state->sessions, access, std::move(session), number);
}

asio::awaitable<CommandResult> update_pr_command(GithubState state, std::optional<std::string> session,
                                                 std::uint64_t number, std::string title, std::string body) {
    // The number picks the pull request; title and body are both handed over, so a caller changing
    // one must send the other as well.
    auto access = co_await git_commands::github_access(*state->github);
    co_return co_await git_commands::update_pr(*state->sessions, access, std::move(session), number,
                                               std::move(title), std::move(body));
}

asio::awaitable<CommandResult> comment_pr_command(GithubState state, std::string session,
                                                  std::uint64_t number, std::string body) {
    auto access = co_await git_commands::github_access(*state->github);
    co_return co_await git_commands::comment_pr(*state->sessions, access, std::move(session), number,
                                                std::move(body));
}

asio::awaitable<CommandResult> comment_pr_line_command(GithubState state, std::string session,
                                                       std::uint64_t number, std::string path,
                                                       std::uint64_t line, std::string side,
                                                       std::string body) {
    auto access = co_await git_commands::github_access(*state->github);
    // Line and side go on as given; neither is tested at this level, so a bad pair has to be
    // answered by git_commands.
    co_return co_await git_commands::comment_pr_line(*state->sessions, access, std::move(session), number,
                                                     std::move(path), line, std::move(side), std::move(body));
}

}  // namespace trelvin::desktop
