// review_reply as the agents see it: its name, description and input schema
// (a golden file), and how its arguments are read.
#include "review/reply_tool.hpp"

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "json/writer.hpp"
#include "testing/async_run.hpp"
#include "testing/run_child.hpp"
#include "testing/slurp.hpp"

namespace trelvin::app::review {
namespace {

using json::ordered_json;

TEST(ReviewReplyTool, NameDescriptionAndSchemaAreWhatAgentsAreGiven) {
    auto tool = make_review_reply_tool({});
    EXPECT_EQ(tool->name(), "review_reply");
    // Compared as a whole because this text is what tells the agent how to use the tool; a change
    // of wording has to be made here as well.
    EXPECT_EQ(
        tool->description(),
        "Answer one review comment from the person. Call it once per comment id in the <review-notes> "
        "block you were sent, after you have dealt with that comment. Returns \"recorded\". An unknown "
        "id, or a comment that is already resolved, is an error naming the open ids. You cannot resolve "
        "comments; the person does that.");
    const auto golden = trelvin::testing::source_path("app/tests/review/golden/ReplyInput.json");
    // The writer ends its text without a newline and the golden file has one, hence the added
    // "\n". A change to the input's fields has to be made in the golden file too.
    EXPECT_EQ(json::write_pretty(tool->input_schema()).value() + "\n", trelvin::testing::slurp(golden));
}

TEST(ReviewReplyTool, ArgumentsReadAsAReplyInputOrAreRefusedAsBadInput) {
    // The id keeps its spaces, so reading does not trim it, and the unknown field `extra` is
    // ignored instead of refused.
    auto read = json::from_value<ReplyInput>(
        ordered_json{{"id", " c2 "}, {"state", "wont_fix"}, {"text", "No."}, {"extra", 1}});
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->id, " c2 ");
    EXPECT_EQ(read->state, sessions::Reply::WontFix);

    struct Case {
        ordered_json args;
        std::string refusal;
    };
    // Each case has a single fault, so the expected text depends on that fault alone: a field left
    // out, a state outside the three known ones, and a number where a string belongs.
    const std::vector<Case> cases = {
        {{{"id", "c1"}, {"state", "fixed"}}, "bad input: missing field `text`"},
        {{{"id", "c1"}, {"state", "done"}, {"text", "x"}},
         "bad input: unknown variant `done`, expected one of `fixed`, `wont_fix`, `question`"},
        {{{"id", 2}, {"state", "fixed"}, {"text", "x"}},
         "bad input: invalid type: integer `2`, expected a string"},
    };
    async::Runtime runtime{1, 1};
    auto tool = make_review_reply_tool({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto out = trelvin::testing::finish(runtime, tool->call(c.args, calls::CallContext{"7"}));
        // Bad arguments come back as an ordinary result marked as an error, with text that names
        // the fault, so the agent can read it and call again.
        EXPECT_TRUE(out.is_error);
        EXPECT_EQ(out.text, c.refusal);
    }
}

}  // namespace
}  // namespace trelvin::app::review
