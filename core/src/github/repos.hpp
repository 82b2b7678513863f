#pragma once
// The signed-in account's repositories, and cloning one into a folder with
// the GitHub token, so that private repositories clone too.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "github/credentials.hpp"
#include "json/value.hpp"
#include "process/environment.hpp"

namespace trelvin::github {

struct GithubRepo {
    std::string full_name;
    std::string clone_url;
    std::string default_branch = "main";
    bool is_private = false;
    std::optional<std::string> description;
    std::int64_t pushed_at = 0;
};

// The digits of `text` read as one decimal number: "2024-05-01T10:20:30Z"
// gives 20240501102030. None without digits or past the signed 64-bit range.
std::optional<std::int64_t> digits_number(std::string_view text);

// The repository objects of one page, in order; an entry without a string
// "full_name" and "clone_url" is left out.
std::vector<GithubRepo> read_repos(const json::ordered_json& answer);
json::ordered_json repo_json(const GithubRepo& repo);

// The first page of 100 repositories, by last push; an empty array without
// a token, and then nothing is sent.
boost::asio::awaitable<Result<json::ordered_json>> github_repos(const GithubAccess& access);

// The variables that hand `token` to one git child as Basic credentials
// for the web host alone; none when the token cannot travel there.
std::vector<process::EnvChange> clone_credential_env(const GithubSite& site, std::string_view token);

// Clones `clone_url` into parent/<name of full_name>; the new clone's path,
// or the sentence for the person.
boost::asio::awaitable<std::expected<std::string, std::string>> clone_repo(const GithubAccess& access,
                                                                           std::string parent,
                                                                           std::string clone_url,
                                                                           std::string full_name);

}  // namespace trelvin::github
