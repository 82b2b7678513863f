/*
 * Builds and sends the requests that list, open and edit pull requests in one repository, and
 * returns the JSON of the answer. The two body builders touch no network; their result is handed
 * to the coroutine that posts or patches it. The three public coroutines share one sending helper,
 * so a failure to make the client ends each of them the same way.
 */
#include "github/pulls.hpp"

#include <fmt/format.h>

#include "github/client.hpp"
#include "util/percent.hpp"
#include "util/text.hpp"

namespace trelvin::github {

namespace {

namespace asio = boost::asio;
using json::ordered_json;

// `target` and `what` are held by reference across the wait, so the caller must keep both alive
// until it ends. If no client can be made for the token, the error returns before anything is
// sent.
asio::awaitable<Result<ordered_json>> send_pulls(const RepoAccess& target, http::Request request,
                                                 std::string_view what) {
    auto client = github_client(target.token);
    CO_TRY_VOID(client);
    co_return co_await github_request(*client, std::move(request), what);
}

}  // namespace

std::string repo_url(const RepoAccess& target) {
    return fmt::format("{}/repos/{}/{}", target.api_base, util::encode_url_component(target.owner),
                       util::encode_url_component(target.repo));
}

ordered_json opening_body(std::string_view title, std::string body, std::string head, std::string base,
                          bool draft) {
    return ordered_json{{"title", std::string(util::trim(title))},
                        {"body", std::move(body)},
                        {"head", std::move(head)},
                        {"base", std::move(base)},
                        {"draft", draft}};
}

ordered_json editing_body(std::string_view title, std::string body) {
    return ordered_json{{"title", std::string(util::trim(title))}, {"body", std::move(body)}};
}

asio::awaitable<Result<ordered_json>> open_pulls_of_branch(const RepoAccess& target, std::string branch) {
    // The colon between owner and branch is the query's own and stays.
    http::Request request;
    // An & in a branch name is encoded, so it cannot start a new query parameter.
    request.url = fmt::format("{}/pulls?head={}:{}&state=open", repo_url(target),
                              util::encode_url_component(target.owner), util::encode_url_component(branch));
    auto answer = co_await send_pulls(target, std::move(request), "GitHub refused the pull request list");
    auto list = CO_TRY(std::move(answer));
    // An empty array passes: it means the branch has no open pull request.
    if (!list.is_array())
        co_return std::unexpected(
            CoreError::provider("unexpected GitHub response: the pull request list is not an array"));
    co_return list;
}

asio::awaitable<Result<ordered_json>> open_pull_request(const RepoAccess& target, ordered_json body) {
    auto request = json_request("POST", repo_url(target) + "/pulls", body);
    co_return co_await send_pulls(target, std::move(request), "GitHub refused the pull request");
}

asio::awaitable<Result<ordered_json>> edit_pull_request(const RepoAccess& target, std::uint64_t number,
                                                        ordered_json body) {
    auto request = json_request("PATCH", fmt::format("{}/pulls/{}", repo_url(target), number), body);
    co_return co_await send_pulls(target, std::move(request), "GitHub refused the edit");
}

}  // namespace trelvin::github
