/*
 * Reads the conversation, description and head commit of a pull request, and posts comments to it.
 * The conversation comes from three lists fetched in turn; the items of each become entries of one
 * common shape, which are joined and then sorted by time. Description and head commit are both
 * picked out of the pull request object, fetched by a shared helper. Both posting functions refuse
 * a blank text before any request goes out, and a comment on a line needs the head commit first.
 */
#include "github/reviews.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "github/client.hpp"
#include "json/member.hpp"
#include "util/text.hpp"

namespace trelvin::github {

namespace {

namespace asio = boost::asio;
using json::ordered_json;

// "/{parent}/{number}/{leaf}" below the repository.
struct ConversationList {
    // GitHub treats a pull request as an issue with the same number, so its discussion comments
    // sit under "issues" and the inline ones under "pulls".
    std::string_view parent;
    std::string_view leaf;
    // Becomes the entry's kind, and "review" also makes the item's state count.
    std::string_view label;
};

// Fetched in this order; equal times keep it.
constexpr std::array<ConversationList, 3> kLists = {{
    {"pulls", "reviews", "review"},
    {"pulls", "comments", "comment"},
    {"issues", "comments", "comment"},
}};

std::string pull_url(const RepoAccess& target, std::uint64_t number) {
    return fmt::format("{}/pulls/{}", repo_url(target), number);
}

// A missing member and one that is not a string both read as empty; GitHub sends null for a
// description nobody wrote.
std::string string_or_empty(const ordered_json& item, std::string_view key) {
    const std::string* text = json::find_string_member(item, key);
    return text ? *text : std::string();
}

// Only the test trims. A body of spaces and line feeds is refused, while any other is sent with
// its outer white space as typed.
Result<void> refuse_empty_comment(std::string_view body) {
    if (util::trim(body).empty()) return std::unexpected(CoreError::config(std::string(kEmptyComment)));
    return {};
}

// The pull request itself, read whole.
asio::awaitable<Result<ordered_json>> get_pull(const RepoAccess& target, std::uint64_t number,
                                               std::string_view what, std::string_view not_json) {
    auto client = github_client(target.token);
    CO_TRY_VOID(client);
    http::Request request;
    request.url = pull_url(target, number);
    co_return co_await github_request(*client, std::move(request), what, not_json);
}

}  // namespace

ordered_json pr_comment_json(const PrComment& comment) {
    return ordered_json{{"author", comment.author},
                        {"kind", comment.kind},
                        {"body", comment.body},
                        {"path", json::or_null(comment.path)},
                        {"created_at", comment.created_at}};
}

ordered_json pr_conversation_json(const PrConversation& conversation) {
    ordered_json comments = ordered_json::array();
    for (const auto& comment : conversation.comments) comments.push_back(pr_comment_json(comment));
    return ordered_json{{"body", conversation.body}, {"comments", std::move(comments)}};
}

// A review with state "APPROVED" and no text is kept with kind "approved"; a review with text but
// no state gets kind "review". A plain comment without text is dropped, and a state on it is
// ignored.
std::vector<PrComment> conversation_entries(const ordered_json& list, std::string_view label) {
    std::vector<PrComment> entries;
    if (!list.is_array()) return entries;
    const bool review = label == "review";
    for (const auto& item : list) {
        std::string body(util::trim(string_or_empty(item, "body")));
        std::string state = util::to_lower(string_or_empty(item, "state"));
        const bool stated = review && !state.empty();
        if (body.empty() && !stated) continue;
        PrComment entry;
        const ordered_json* user = json::find_member(item, "user");
        const std::string* login = user ? json::find_string_member(*user, "login") : nullptr;
        // An item that names no login still needs an author to show.
        entry.author = login ? *login : "someone";
        // This may empty `state`, so nothing below can read it; `stated` was worked out
        // beforehand.
        entry.kind = stated ? std::move(state) : std::string(label);
        entry.body = std::move(body);
        entry.path = json::string_member(item, "path");
        // Reviews carry their time in "submitted_at", comments in "created_at". An item with
        // neither gets an empty time and sorts to the front.
        if (const std::string* submitted = json::find_string_member(item, "submitted_at"))
            entry.created_at = *submitted;
        else
            entry.created_at = string_or_empty(item, "created_at");
        entries.push_back(std::move(entry));
    }
    return entries;
}

void sort_conversation(std::vector<PrComment>& entries) {
    // std::string orders its bytes as unsigned char, a prefix first.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const PrComment& a, const PrComment& b) { return a.created_at < b.created_at; });
}

asio::awaitable<Result<std::vector<PrComment>>> read_pr_conversation(const RepoAccess& target,
                                                                     std::uint64_t number) {
    // One client serves all three requests, so a token that is refused fails before the first.
    auto client = github_client(target.token);
    CO_TRY_VOID(client);
    std::vector<PrComment> entries;
    for (const auto& list : kLists) {
        // The page size asked for is the same constant that caps the answer below, so the two
        // cannot drift apart.
        std::string url = fmt::format("{}/{}/{}/{}?per_page={}", repo_url(target), list.parent, number,
                                      list.leaf, kConversationPage);
        auto answer = co_await github_get(*client, std::move(url), "GitHub refused the review");
        auto items = CO_TRY(std::move(answer));
        if (!items.is_array())
            co_return std::unexpected(
                CoreError::provider("unexpected GitHub response: the review list is not an array"));
        // One page, even from a server that sends more.
        if (items.size() > kConversationPage) items.erase(items.begin() + kConversationPage, items.end());
        // Blank items are dropped only after the cap: of 120 items the first 100 are kept, and if
        // 10 of those are blank, 90 entries remain. The label travels along because the JSON
        // itself does not say which list it came from.
        for (auto& entry : conversation_entries(items, list.label)) entries.push_back(std::move(entry));
    }
    sort_conversation(entries);
    co_return entries;
}

asio::awaitable<Result<std::string>> read_pr_body(const RepoAccess& target, std::uint64_t number) {
    auto got = co_await get_pull(target, number, "GitHub would not show the pull request",
                                 "unexpected GitHub response");
    auto pull = CO_TRY(std::move(got));
    // A pull request without a description is a success with empty text, not an error.
    co_return string_or_empty(pull, "body");
}

asio::awaitable<Result<void>> post_pr_comment(const RepoAccess& target, std::uint64_t number,
                                              std::string body) {
    // Comes before the client is made, so a blank comment is reported as such even when the token
    // is unusable.
    CO_TRY_VOID(refuse_empty_comment(body));
    auto client = github_client(target.token);
    CO_TRY_VOID(client);
    // Posted to the place the third list is read from, so the comment turns up there on a later
    // read.
    auto request = json_request("POST", fmt::format("{}/issues/{}/comments", repo_url(target), number),
                                ordered_json{{"body", std::move(body)}});
    auto sent = co_await github_send(*client, std::move(request), "GitHub refused the comment");
    CO_TRY_VOID(sent);
    co_return Result<void>{};
}

asio::awaitable<Result<std::string>> read_pr_head_sha(const RepoAccess& target, std::uint64_t number) {
    auto got = co_await get_pull(target, number, "GitHub would not show the pull request",
                                 "GitHub sent a strange answer");
    auto pull = CO_TRY(std::move(got));
    const ordered_json* head = json::find_member(pull, "head");
    const std::string* sha = head ? json::find_string_member(*head, "sha") : nullptr;
    // Unlike an empty description, a missing commit is an error, since a line comment cannot be
    // attached without one.
    if (!sha)
        co_return std::unexpected(CoreError::provider("GitHub did not say which commit the pull is at."));
    co_return *sha;
}

asio::awaitable<Result<void>> post_pr_line_comment(const RepoAccess& target, std::uint64_t number,
                                                   std::string path, std::uint64_t line, std::string side,
                                                   std::string body) {
    CO_TRY_VOID(refuse_empty_comment(body));
    // The comparison is exact: "left" in lower case becomes "RIGHT". LEFT is the diff's old side,
    // where deleted lines are, and RIGHT the new one.
    const std::string settled = side == "LEFT" ? "LEFT" : "RIGHT";
    // Read anew on each call, so the commit is not one the caller remembered from before a push.
    // If this read fails, nothing is posted.
    auto read = co_await read_pr_head_sha(target, number);
    auto sha = CO_TRY(std::move(read));
    auto client = github_client(target.token);
    CO_TRY_VOID(client);
    // `line` counts lines of the file on the chosen side, so the number and `side` must come from
    // the same view of the diff.
    ordered_json comment{{"body", std::move(body)},
                         {"commit_id", std::move(sha)},
                         {"path", std::move(path)},
                         {"line", line},
                         {"side", settled}};
    auto request = json_request("POST", pull_url(target, number) + "/comments", comment);
    auto sent = co_await github_send(*client, std::move(request), "GitHub refused the line comment");
    CO_TRY_VOID(sent);
    co_return Result<void>{};
}

}  // namespace trelvin::github
