#pragma once
// The bodies of the GitHub sign-in, repository and clone rows, on the
// managed application state.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "ipc/app_handle.hpp"
#include "ipc/command_binding.hpp"
#include "state/app_state.hpp"

namespace trelvin::desktop {

using GithubState = Managed<app::state::AppState>;

boost::asio::awaitable<CommandResult> github_account_command(GithubState state);
boost::asio::awaitable<CommandResult> github_repos_command(GithubState state);
boost::asio::awaitable<CommandResult> clone_repo_command(GithubState state, std::string parent,
                                                         std::string clone_url, std::string full_name);
boost::asio::awaitable<CommandResult> connect_github_command(GithubState state, std::string token);
boost::asio::awaitable<CommandResult> login_github_command(const AppHandle& app, GithubState state);
boost::asio::awaitable<CommandResult> disconnect_github_command(GithubState state);

}  // namespace trelvin::desktop
