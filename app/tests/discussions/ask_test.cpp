// ask's checks, which come before anything is pushed or recorded: a call
// from outside a tab is acknowledged without either.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "discussions/ask.hpp"
#include "testing/async_run.hpp"

namespace trelvin::app::discussions {
namespace {

using json::ordered_json;

// Each row calls the same tool with other arguments and compares the error flag and the full text,
// so a change of wording must be made here too.
TEST(AskTool, ChecksTheQuestionAndItsChoices) {
    async::Runtime rt{1, 1};
    auto tool = make_ask_tool({});
    const std::string asked =
        "Asked. The person sees it in this chat as a card with your choices, where they answer it; the "
        "answer "
        "arrives as their message. Do not repeat it in prose or tell them where to find it. Carry on with "
        "what "
        "you can, or end your turn.";
    const std::string bad_choice = "Each choice is a short answer, 1 to 80 characters.";
    // "ß" is two bytes and one character.
    const std::string q500 = std::string(499, 'q') + "\xC3\x9F";
    const std::string c80 = std::string(79, 'c') + "\xC3\x9F";
    struct Case {
        ordered_json args;
        bool error;
        std::string text;
    };
    // The question is trimmed before it is counted, so the first row passes with white space
    // around 500 characters. Choices are counted with their spaces, yet one of spaces only is
    // refused as empty. The last row gives the arguments as an array, read in the order question,
    // choices, replaces_earlier.
    const std::vector<Case> cases = {
        {{{"question", " \n" + q500 + "  "}, {"choices", {c80, "b", "c", "d"}}}, false, asked},
        {{{"question", q500 + "?"}},
         true,
         "Too long for a question (500 characters at most). Put the background in your answer and ask in a "
         "sentence or two."},
        {{{"question", "  "}}, true, "Nothing to ask: say the question."},
        {{{"question", "Ship?"}, {"choices", {"a", "b", "c", "d", "e"}}},
         true,
         "At most 4 choices; the person can always type their own."},
        // 79 characters with two spaces in front are 81 as sent.
        {{{"question", "Ship?"}, {"choices", {"  " + std::string(79, 'c')}}}, true, bad_choice},
        {{{"question", "Ship?"}, {"choices", {"Yes", "   "}}}, true, bad_choice},
        {{{"choices", ordered_json::array()}}, true, "bad input: missing field `question`"},
        {{{"question", "Ship?"}, {"replaces_earlier", "yes"}},
         true,
         "bad input: invalid type: string \"yes\", expected a boolean"},
        {ordered_json::array({"Ship?", {"Yes"}, true}), false, asked},
    };
    for (const auto& c : cases) {
        // Adds the row's arguments to a failure message, since the rows share the same checks.
        SCOPED_TRACE(c.args.dump());
        // The call is asynchronous, and finish runs it to its end on this runtime before the
        // result is read.
        auto out = trelvin::testing::finish(rt, tool->call(c.args, {}));
        EXPECT_EQ(out.is_error, c.error);
        EXPECT_EQ(out.text, c.text);
    }
}

}  // namespace
}  // namespace trelvin::app::discussions
