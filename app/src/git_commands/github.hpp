#pragma once
// The GitHub commands of the window: sign-in (browser, pasted token,
// disconnect, account) and the account's repositories with cloning. Each
// reaches GitHub with the application's secret store and the [github]
// settings in force.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>

#include "account/link_opener.hpp"
#include "git_commands/services.hpp"
#include "github/credentials.hpp"
#include "json/value.hpp"

namespace trelvin::app::git_commands {

using GithubAnswer = std::expected<json::ordered_json, std::string>;

using LinkOpener = account::LinkOpener;

boost::asio::awaitable<github::GithubAccess> github_access(GithubServices& services);

// The browser sign-in; "github-device-code" goes to every window. A null
// opener only means no page opens.
boost::asio::awaitable<GithubAnswer> login_github(std::shared_ptr<GithubServices> services,
                                                  std::shared_ptr<LinkOpener> opener);
boost::asio::awaitable<GithubAnswer> connect_github(GithubServices& services, std::string token);
boost::asio::awaitable<GithubAnswer> disconnect_github(GithubServices& services);
boost::asio::awaitable<GithubAnswer> github_account(GithubServices& services);
boost::asio::awaitable<GithubAnswer> github_repos(GithubServices& services);
// The new clone's path as a JSON string.
boost::asio::awaitable<GithubAnswer> clone_repo(GithubServices& services, std::string parent,
                                                std::string clone_url, std::string full_name);

}  // namespace trelvin::app::git_commands
