#pragma once
// The pull requests of one repository on GitHub: the open ones of a branch,
// opening one and editing its title and description. Each call builds its
// own client for the token and answers GitHub's JSON as it came; what a
// pull request is, is read by the caller.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "json/value.hpp"

namespace trelvin::github {

// A repository on GitHub and the token that reaches it.
struct RepoAccess {
    std::string api_base;
    std::string token;
    std::string owner;
    std::string repo;
};

// API base + "/repos/{owner}/{repo}", owner and name each percent-encoded.
std::string repo_url(const RepoAccess& target);

// {"title" (trimmed), "body" (as typed), "head", "base", "draft"}.
json::ordered_json opening_body(std::string_view title, std::string body, std::string head, std::string base,
                                bool draft);
// {"title" (trimmed), "body" (as typed: an empty one clears the description)}.
json::ordered_json editing_body(std::string_view title, std::string body);

// GET pulls?head={owner}:{branch}&state=open; the answer must be an array.
boost::asio::awaitable<Result<json::ordered_json>> open_pulls_of_branch(const RepoAccess& target,
                                                                        std::string branch);
// POST pulls with an opening body.
boost::asio::awaitable<Result<json::ordered_json>> open_pull_request(const RepoAccess& target,
                                                                     json::ordered_json body);
// PATCH pulls/{number} with an editing body.
boost::asio::awaitable<Result<json::ordered_json>> edit_pull_request(const RepoAccess& target,
                                                                     std::uint64_t number,
                                                                     json::ordered_json body);

}  // namespace trelvin::github
