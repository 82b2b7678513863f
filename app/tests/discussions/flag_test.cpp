// flag checks one caveat and acknowledges it; a refusal names what to fix.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "discussions/flag.hpp"
#include "testing/async_run.hpp"

namespace trelvin::app::discussions {
namespace {

using json::ordered_json;

// The tool's whole reply on success. It is compared in full, so a change of wording in the tool
// has to be made here too.
const std::string kFlagged =
    "Flagged. The person sees it on this turn and in their list until they acknowledge it. Carry on.";
// Ends the reply when the arguments cannot be read. The refusals of an empty or too long text come
// after reading and go without it.
const std::string kKinds = ". kind is one of unsure, skipped, assumed, not_tested, disagree, partial, risk.";

TEST(FlagTool, ChecksKindAndLength) {
    async::Runtime rt{1, 1};
    auto tool = make_flag_tool();
    // "é" is two bytes and one character.
    const std::string full(299, 'x');
    struct Case {
        ordered_json args;
        bool error;
        std::string text;
    };
    // Once the blanks around it are trimmed, 299 x's plus "é" make 300 characters in 301 bytes,
    // which passes where a byte count would refuse it; 299 plus "ab" is 301 characters and fails.
    // Kinds are case-sensitive, an unknown field is ignored, and an array fills the fields by
    // position, kind first.
    const std::vector<Case> cases = {
        {{{"kind", "risk"}, {"text", "  " + full + "\xC3\xA9 \n"}}, false, kFlagged},
        {{{"kind", "not_tested"}, {"text", full + "ab"}},
         true,
         "Too long for a flag (300 characters at most): one sentence. Put the detail in your report."},
        {{{"kind", "skipped"}, {"text", " \t\n"}}, true, "Nothing to flag: say what, in one sentence."},
        {{{"kind", "Risk"}, {"text", "a"}},
         true,
         "bad input: unknown variant `Risk`, expected one of `unsure`, `skipped`, `assumed`, `not_tested`, "
         "`disagree`, `partial`, `risk`" +
             kKinds},
        {{{"text", "a"}}, true, "bad input: missing field `kind`" + kKinds},
        {{{"kind", "unsure"}, {"text", 3}},
         true,
         "bad input: invalid type: integer `3`, expected a string" + kKinds},
        {{{"kind", "partial"}, {"text", "Half done."}, {"extra", {1, 2}}}, false, kFlagged},
        {ordered_json::array({"assumed", "The schema is stable."}), false, kFlagged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto out = trelvin::testing::finish(rt, tool->call(c.args, {}));
        EXPECT_EQ(out.is_error, c.error);
        EXPECT_EQ(out.text, c.text);
    }
}

}  // namespace
}  // namespace trelvin::app::discussions
