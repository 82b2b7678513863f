#include "commands/github_bodies.hpp"

#include <utility>

#include "git_commands/github.hpp"

namespace trelvin::desktop {

namespace asio = boost::asio;
namespace git_commands = app::git_commands;

asio::awaitable<CommandResult> github_account_command(GithubState state) {
    co_return co_await git_commands::github_account(*state);
}

asio::awaitable<CommandResult> github_repos_command(GithubState state) {
    co_return co_await git_commands::github_repos(*state);
}

asio::awaitable<CommandResult> clone_repo_command(GithubState state, std::string parent,
                                                  std::string clone_url, std::string full_name) {
    co_return co_await git_commands::clone_repo(*state, std::move(parent), std::move(clone_url),
                                                std::move(full_name));
}

asio::awaitable<CommandResult> connect_github_command(GithubState state, std::string token) {
    co_return co_await git_commands::connect_github(*state, std::move(token));
}

// The window shell manages the opener once it is up; without one the code
// is still shown by the event.
asio::awaitable<CommandResult> login_github_command(const AppHandle& app, GithubState state) {
    // Named: g++ 12 destroys a temporary inside a co_await expression twice.
    auto opener = app.state().get<git_commands::LinkOpener>();
    co_return co_await git_commands::login_github(state.value, std::move(opener));
}

asio::awaitable<CommandResult> disconnect_github_command(GithubState state) {
    co_return co_await git_commands::disconnect_github(*state);
}

}  // namespace trelvin::desktop
