/*
 * Declares the coroutines of the GitHub rows, which share the managed AppState with the git rows.
 * They answer with a CommandResult, either JSON or an error text, and take their strings by value
 * because they outlive the caller's own copies across a suspension. Rows with a CallFor test who
 * is asking before they act.
 */
#pragma once
// The bodies of the GitHub sign-in, repository, clone and pull-request
// rows, on the managed application state.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "ipc/app_handle.hpp"
#include "ipc/command_binding.hpp"
#include "state/app_state.hpp"

namespace trelvin::desktop {

using GithubState = Managed<app::state::AppState>;

boost::asio::awaitable<CommandResult> github_account_command(GithubState state);
boost::asio::awaitable<CommandResult> github_repos_command(GithubState state);
// Three strings in a row, told apart by position alone: the folder to clone into, the address, and
// the full name whose last part names the new folder.
boost::asio::awaitable<CommandResult> clone_repo_command(CallFor who, GithubState state, std::string parent,
                                                         std::string clone_url, std::string full_name);
boost::asio::awaitable<CommandResult> connect_github_command(GithubState state, std::string token);
// Takes the handle to look up the opener; it is a reference and must outlive the awaitable.
boost::asio::awaitable<CommandResult> login_github_command(const AppHandle& app, GithubState state);
boost::asio::awaitable<CommandResult> disconnect_github_command(GithubState state);
boost::asio::awaitable<CommandResult> pr_status_command(GithubState state,
                                                        std::optional<std::string> session);
boost::asio::awaitable<CommandResult> pr_file_diff_command(GithubState state,
                                                           std::optional<std::string> session,
                                                           std::string path);
// Tested by require_person before anything is sent.
boost::asio::awaitable<CommandResult> create_pr_command(CallFor who, GithubState state,
                                                        std::optional<std::string> session, std::string title,
                                                        std::string body, bool draft);
boost::asio::awaitable<CommandResult> push_pr_command(CallFor who, GithubState state,
                                                      std::optional<std::string> session);
// From here on some rows demand a session where others accept none; the update below still takes
// an optional one.
boost::asio::awaitable<CommandResult> pr_reviews_command(GithubState state, std::string session,
                                                         std::uint64_t number);
boost::asio::awaitable<CommandResult> update_pr_command(GithubState state, std::optional<std::string> session,
                                                        std::uint64_t number, std::string title,
                                                        std::string body);
boost::asio::awaitable<CommandResult> comment_pr_command(GithubState state, std::string session,
                                                         std::uint64_t number, std::string body);
// Path, side and body are all strings around one number, so their order matters and is not checked
// by the compiler.
boost::asio::awaitable<CommandResult> comment_pr_line_command(GithubState state, std::string session,
                                                              std::uint64_t number, std::string path,
                                                              std::uint64_t line, std::string side,
                                                              std::string body);

}  // namespace trelvin::desktop
