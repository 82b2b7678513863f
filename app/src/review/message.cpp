/*
 * Builds the prompt text of one round from a review it only reads. review_message finds the round
 * by number, puts the person's note ahead of the notes block, picks the header and then walks the
 * round's comment ids; comment_line writes each comment, with location giving its place. Comment
 * texts and code snippets pass through escaped on their way into the block.
 */
#include "review/message.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <string_view>

#include "util/text.hpp"

namespace trelvin::app::review {

namespace {

using sessions::Author;
using sessions::Comment;
using sessions::Reply;

constexpr std::string_view kMinus = "\u2212";
constexpr std::string_view kFirstHeader =
    "Review comments on your changes. (\u2212) is a removed line, (+) an added or unchanged one.\n"
    "Address each one. When you are done with a comment, call review_reply once with its id:\n"
    "state \"fixed\" if you changed the code, \"wont_fix\" with the reason if you did not, \"question\" if "
    "you "
    "need an\n"
    "answer first. Do not resolve comments yourself; the person does that.";
constexpr std::string_view kLaterHeader =
    "Follow-ups on earlier comments, and any new ones. Same rules: one review_reply per id.";

// Only "<" could close or open the notes block.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else
            out += c;
    }
    return out;
}

std::string location(const sessions::Anchor& a) {
    if (a.file_level) return fmt::format("{} (file)", a.path);
    const std::string lines =
        a.end && *a.end > a.line ? fmt::format("{}-{}", a.line, *a.end) : std::to_string(a.line);
    std::string snippet;
    const std::string_view code = util::trim(a.code);
    if (!code.empty()) {
        std::string quoted(code);
        // The snippet is wrapped in backticks, so those inside the code become single quotes and
        // do not end it early.
        std::ranges::replace(quoted, '`', '\'');
        snippet = fmt::format(" `{}`", escaped(quoted));
    }
    const std::string_view side = a.side == sessions::Side::New ? std::string_view("+") : kMinus;
    return fmt::format("{}:{} ({}){}", a.path, lines, side, snippet);
}

// The first thread entry is the comment itself. Alone, it goes on the same line as the id; once
// there are later entries, it is left out and just those are listed. A thread of comment, agent
// question and person's entry gives "you asked: ..." and then "answer: ...".
std::string comment_line(const Comment& c) {
    if (c.thread.size() <= 1) {
        const std::string text = c.thread.empty() ? std::string() : escaped(c.thread.front().text);
        return fmt::format("- [{}] {} \u2014 {}", c.id, location(c.anchor), text);
    }
    std::string out = fmt::format("- [{}] {}", c.id, location(c.anchor));
    bool asked = false;  // the last agent entry was a question
    for (std::size_t i = 1; i < c.thread.size(); ++i) {
        const sessions::Entry& e = c.thread[i];
        std::string label;
        if (e.by == Author::Agent) {
            // An agent entry without a recorded reply is shown as fixed.
            const Reply reply = e.reply.value_or(Reply::Fixed);
            asked = reply == Reply::Question;
            label = asked ? "you asked" : fmt::format("you said ({})", sessions::reply_name(reply));
        } else {
            label = asked ? "answer" : "reply";
        }
        out += fmt::format("\n  {}: {}", label, escaped(e.text));
    }
    return out;
}

}  // namespace

std::string review_message(const sessions::Review& review, std::uint32_t n) {
    auto round = std::ranges::find(review.rounds, n, &sessions::Round::n);
    if (round == review.rounds.end()) return {};
    std::string out;
    if (!round->note.empty()) out += round->note + "\n\n";
    out += fmt::format("<review-notes round=\"{}\">\n", n);
    out += n == 1 ? kFirstHeader : kLaterHeader;
    out += '\n';
    for (const std::string& id : round->comments) {
        auto c = std::ranges::find(review.comments, id, &Comment::id);
        // An id whose comment is no longer in the review is skipped, and the rest of the round
        // still goes out.
        if (c == review.comments.end()) continue;
        out += comment_line(*c);
        out += '\n';
    }
    out += "</review-notes>";
    return out;
}

}  // namespace trelvin::app::review
