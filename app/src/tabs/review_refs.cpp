/*
 * Turns a review's key into one ref name component and deletes the refs below that name, listing
 * them with git first and then removing them one at a time.
 */
#include "tabs/review_refs.hpp"

#include <vector>

#include "git/runner.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::tabs {

namespace {

bool ref_safe(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::string ref_safe_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    // A malformed sequence is stepped over by the length its error carries and gives one
    // underscore, as a multi-byte character does: "a/é1" becomes "a__1".
    while (i < text.size()) {
        auto c = util::decode_utf8(text, i);
        const std::size_t length = c ? c->length : c.error().length;
        const char b = text[i];
        const bool keep = length == 1 && ref_safe(b);
        out += keep ? b : '_';
        i += length;
    }
    return out;
}

boost::asio::awaitable<void> drop_review_refs(std::filesystem::path folder, std::string key) {
    // The trailing slash keeps the match to this key: 12 does not list the refs of 123.
    std::vector<std::string> list = {"for-each-ref", "--format=%(refname)",
                                     std::string(kReviewRefs) + ref_safe_name(key) + "/"};
    auto listed = co_await git::run_git(folder, std::move(list));
    if (!listed) co_return;
    for (const std::string& ref : git::split_lines(*listed)) {
        std::vector<std::string> args = {"update-ref", "-d", ref};
        co_await git::run_git(folder, std::move(args));
    }
}

}  // namespace trelvin::app::tabs
