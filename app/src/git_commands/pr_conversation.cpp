/*
 * Reads and posts the comments of a pull request on behalf of a session. The three commands start
 * with pull_target, which turns the session into API access for its repository, and stop with its
 * error before any conversation request is made. Reading makes two requests and joins them into
 * one JSON object, while posting answers with null or the error text. The pull request number
 * comes from the caller and is passed on as it is.
 */
#include "git_commands/pr_conversation.hpp"

#include <utility>

#include "github/reviews.hpp"

namespace trelvin::app::git_commands {

namespace asio = boost::asio;
using json::ordered_json;

namespace {

// Goes through github_target_of_tab, so it also fails when the tab's origin is not on GitHub or no
// account token is stored.
asio::awaitable<std::expected<github::RepoAccess, std::string>> pull_target(
    sessions::SessionsManager& manager, const github::GithubAccess& access, std::string session) {
    auto found = co_await github_target_of_tab(manager, access, std::move(session));
    if (!found) co_return std::unexpected(std::move(found.error()));
    co_return repo_access(access, std::move(*found));
}

// Success carries no data, so the caller gets JSON null and reads the conversation again if it
// wants to see the new comment.
PullAnswer null_or_error(const Result<void>& posted) {
    if (!posted) return std::unexpected(posted.error().message());
    return ordered_json(nullptr);
}

}  // namespace

asio::awaitable<PullAnswer> pr_reviews(sessions::SessionsManager& manager, const github::GithubAccess& access,
                                       std::string session, std::uint64_t number) {
    auto target = co_await pull_target(manager, access, std::move(session));
    if (!target) co_return std::unexpected(std::move(target.error()));
    // Comments are read first: without them the command fails, and the description is not asked
    // for.
    auto comments = co_await github::read_pr_conversation(*target, number);
    if (!comments) co_return std::unexpected(comments.error().message());
    // The conversation is shown even when the description cannot be read.
    auto body = co_await github::read_pr_body(*target, number);
    github::PrConversation conversation{body.value_or(std::string()), std::move(*comments)};
    co_return github::pr_conversation_json(conversation);
}

asio::awaitable<PullAnswer> comment_pr(sessions::SessionsManager& manager, const github::GithubAccess& access,
                                       std::string session, std::uint64_t number, std::string body) {
    auto target = co_await pull_target(manager, access, std::move(session));
    if (!target) co_return std::unexpected(std::move(target.error()));
    auto posted = co_await github::post_pr_comment(*target, number, std::move(body));
    co_return null_or_error(posted);
}

asio::awaitable<PullAnswer> comment_pr_line(sessions::SessionsManager& manager,
                                            const github::GithubAccess& access, std::string session,
                                            std::uint64_t number, std::string path, std::uint64_t line,
                                            std::string side, std::string body) {
    // Path, line and side go to GitHub unchecked by this function; a refusal comes back as the
    // error text.
    auto target = co_await pull_target(manager, access, std::move(session));
    if (!target) co_return std::unexpected(std::move(target.error()));
    auto posted = co_await github::post_pr_line_comment(*target, number, std::move(path), line,
                                                        std::move(side), std::move(body));
    co_return null_or_error(posted);
}

}  // namespace trelvin::app::git_commands
