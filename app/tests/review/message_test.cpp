// The round message, compared whole against the text the agent must get.
#include "review/message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace trelvin::app::review {
namespace {

using namespace sessions;

// Expected in the first round; a later round gets a shorter line instead. The minus is U+2212 and
// not the ASCII hyphen, the same character that marks old-side comments in the list.
constexpr std::string_view kLongHeader =
    "Review comments on your changes. (\u2212) is a removed line, (+) an added or unchanged one.\n"
    "Address each one. When you are done with a comment, call review_reply once with its id:\n"
    "state \"fixed\" if you changed the code, \"wont_fix\" with the reason if you did not, \"question\" if "
    "you "
    "need an\n"
    "answer first. Do not resolve comments yourself; the person does that.\n";

// An agent entry may be made without a reply state. The message then shows it as "fixed", as the
// "done" entry further down does.
Entry said(Author by, std::string text, std::optional<Reply> reply = std::nullopt) {
    Entry e;
    e.by = by;
    e.text = std::move(text);
    e.reply = reply;
    return e;
}

Comment comment(std::string id, Anchor anchor, std::vector<Entry> thread) {
    Comment c;
    c.id = std::move(id);
    c.anchor = std::move(anchor);
    c.thread = std::move(thread);
    return c;
}

Anchor at(std::string path, std::uint32_t line, std::string code, Side side = Side::New) {
    Anchor a;
    a.path = std::move(path);
    a.line = line;
    a.code = std::move(code);
    a.side = side;
    return a;
}

// Makes rounds 1 to n, with the note and the comment ids in the last one. The earlier rounds are
// empty and serve to make the last one a later round, which changes the header.
Review with_round(std::uint32_t n, std::string note, std::vector<Comment> comments) {
    Review r;
    for (std::uint32_t k = 1; k <= n; ++k) {
        Round round;
        round.n = k;
        if (k == n) {
            round.note = note;
            for (const Comment& c : comments) round.comments.push_back(c.id);
        }
        r.rounds.push_back(round);
    }
    // Has to come after the loop, which still reads the ids from `comments`; moving it earlier
    // would leave the last round without any.
    r.comments = std::move(comments);
    return r;
}

TEST(ReviewMessage, FirstRoundWithNoteAndCode) {
    const Review r = with_round(
        1, "Please tidy up.",
        {comment("c1", at("src/app.c", 12, "  return x + 1;  "), {said(Author::Person, "Off by one?")})});
    // The code is trimmed before it goes between backticks. The note stands outside the block,
    // followed by an empty line.
    EXPECT_EQ(review_message(r, 1), std::string("Please tidy up.\n\n<review-notes round=\"1\">\n") +
                                        std::string(kLongHeader) +
                                        "- [c1] src/app.c:12 (+) `return x + 1;` \u2014 Off by one?\n"
                                        "</review-notes>");
    // A round number that the review does not have gives an empty message.
    EXPECT_EQ(review_message(r, 2), "");
}

TEST(ReviewMessage, LaterRoundsRangesThreadsAndEscaping) {
    Anchor range = at("lib/old.py", 3, "");
    range.side = Side::Old;
    range.end = 5;
    // The backtick would end the code span early, so it is written as a plain quote. "<" becomes
    // "&lt;", which keeps quoted text from forming a tag such as the closing one of the block; "&"
    // and ">" stay as they are.
    Anchor same = at("b.h", 7, "a`b < c");
    // An end equal to the line is shown as one line, "b.h:7" and not "b.h:7-7".
    same.end = 7;
    Anchor file = at("docs/README.md", 0, "");
    file.file_level = true;
    // In c3 the opening entry is left out and the thread starts at the agent's question. What the
    // person says right after a question is labelled "answer", and elsewhere "reply". The code of
    // c4 is blank once trimmed, so no empty pair of backticks is printed.
    const Review r = with_round(
        2, "",
        {comment("c1", range, {said(Author::Person, "why removed?")}),
         comment("c2", same, {said(Author::Person, "x<y & z>w")}),
         comment("c3", file,
                 {said(Author::Person, "first"), said(Author::Agent, "which one?", Reply::Question),
                  said(Author::Person, "the <b> one"), said(Author::Agent, "done"),
                  said(Author::Person, "thanks"), said(Author::Agent, "no", Reply::WontFix)}),
         comment("c4", at("blank.c", 9, " \t "), {said(Author::Person, "hm")})});
    Review with_gone = r;
    // c9 is listed in the round but has no comment behind it. Placed between two real ids, it
    // shows that such an id is skipped without a gap and without cutting off the rest.
    with_gone.rounds.back().comments.insert(with_gone.rounds.back().comments.begin() + 1, "c9");
    EXPECT_EQ(review_message(with_gone, 2),
              "<review-notes round=\"2\">\n"
              "Follow-ups on earlier comments, and any new ones. Same rules: one review_reply per id.\n"
              "- [c1] lib/old.py:3-5 (\u2212) \u2014 why removed?\n"
              "- [c2] b.h:7 (+) `a'b &lt; c` \u2014 x&lt;y & z>w\n"
              "- [c3] docs/README.md (file)\n"
              "  you asked: which one?\n"
              "  answer: the &lt;b> one\n"
              "  you said (fixed): done\n"
              "  reply: thanks\n"
              "  you said (wont_fix): no\n"
              "- [c4] blank.c:9 (+) \u2014 hm\n"
              "</review-notes>");
}

}  // namespace
}  // namespace trelvin::app::review
