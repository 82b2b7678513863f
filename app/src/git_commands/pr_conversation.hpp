#pragma once
// The conversation on the pull request of a tab's branch: reading it, and
// posting a discussion comment or a comment on one line of the diff.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

#include "git_commands/pull_requests.hpp"

namespace trelvin::app::git_commands {

// {"body","comments"}; a description that cannot be read is "".
boost::asio::awaitable<PullAnswer> pr_reviews(sessions::SessionsManager& manager,
                                              const github::GithubAccess& access, std::string session,
                                              std::uint64_t number);
boost::asio::awaitable<PullAnswer> comment_pr(sessions::SessionsManager& manager,
                                              const github::GithubAccess& access, std::string session,
                                              std::uint64_t number, std::string body);
boost::asio::awaitable<PullAnswer> comment_pr_line(sessions::SessionsManager& manager,
                                                   const github::GithubAccess& access, std::string session,
                                                   std::uint64_t number, std::string path, std::uint64_t line,
                                                   std::string side, std::string body);

}  // namespace trelvin::app::git_commands
