// The lenient reader of agent-made definitions: each repair with its exact
// note, the notes' order, syntax errors without notes, and a second pass
// that changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workflows/draft_reader.hpp"
#include "workflows/parse.hpp"

namespace trelvin::app::workflows {
namespace {

// A table of drafts and two single drafts are put through read_workflow_draft(), which gives
// either an error text or cleaned text with a list of notes. Each table row states the notes it
// expects in full, plus an optional fragment that the cleaned text must hold and one it must lack.
// The cleaned text then goes through the reader again, so each repair has to end in a form the
// reader accepts as it is. The last two tests pin a whole cleaned text, hand it on to
// parse_workflow(), and check how a syntax error is worded.
struct Case {
    const char* what;
    std::string text;
    // Compared whole and in order, so an empty list says that the reader must stay silent, even
    // where it changes the text.
    std::vector<std::string> notes;
    std::string contains;  // in the cleaned text; empty: not checked
    std::string lacks;     // not in the cleaned text
};

// Gives a step without a title, so the reader fills the title in from the id "a" and writes no
// note about it. `line` may hold several lines: they all fall under this [[step]], and a further
// [[step]] appended by the caller becomes step 2.
std::string step_with(const std::string& line) {
    return "[[step]]\nid = \"a\"\nkind = \"agent\"\n" + line + "\n";
}

TEST(ReadWorkflowDraft, Repairs) {
    // Numbers are clamped first and then written in the largest fitting unit: 600 is 10 whole
    // minutes and becomes "10m", 90 is not and stays "90s", 5 rises to "10s" and 7200 falls to
    // "30m". The row with 9000000000000000000h would overflow 64 bits when turned into seconds,
    // and must still land on the upper limit. Values that cannot be read, such as "1h30m" or true,
    // lose their key altogether. In the row with a string item, "x" takes no number, so the table
    // after it is step 1.
    const std::vector<Case> cases = {
        {"steps alias",
         "name = \"N\"\n[[steps]]\nid = \"a\"\n",
         {"`steps` read as `step`"},
         "[[step]]",
         "steps"},
        {"both step and steps",
         "step = []\nsteps = []\n",
         {"dropped `steps`, not a workflow key"},
         "step = []",
         "steps"},
        {"title alias, id and other keys dropped",
         "title = \"T\"\nid = \"x\"\nzeta = 1\nalpha = 2\n",
         {"`title` read as `name`", "dropped `alpha`, not a workflow key", "dropped `id`, not a workflow key",
          "dropped `zeta`, not a workflow key"},
         "name = \"T\"",
         "alpha"},
        {"command in step 2",
         step_with("") + "[[step]]\nid = \"b\"\ncommand = \"make\"\n",
         {"step 2 `command` read as `check`"},
         "check = \"make\"",
         "command"},
        {"two time-out aliases",
         step_with("timeout_secs = 90\ntimeout_seconds = 30"),
         {"step 1 `timeout_secs` read as `timeout`", "step 1 dropped `timeout_seconds`, not a step key",
          "step 1 timeout 90 saved as \"90s\" (10s to 30m)"},
         "timeout = \"90s\"",
         "timeout_se"},
        {"name as title",
         step_with("name = \"Build\""),
         {"step 1 `name` read as `title`"},
         "title = \"Build\"",
         ""},
        {"id as title", step_with(""), {}, "title = \"a\"", ""},
        {"600 to 10m",
         step_with("timeout = 600"),
         {"step 1 timeout 600 saved as \"10m\" (10s to 30m)"},
         "\"10m\"",
         ""},
        {"5 to 10s",
         step_with("timeout = 5"),
         {"step 1 timeout 5 saved as \"10s\" (10s to 30m)"},
         "\"10s\"",
         ""},
        {"7200 to 30m",
         step_with("timeout = 7200"),
         {"step 1 timeout 7200 saved as \"30m\" (10s to 30m)"},
         "\"30m\"",
         ""},
        {"10m unchanged", step_with("timeout = \"10m\""), {}, "\"10m\"", ""},
        {"text 90",
         step_with("timeout = \"90\""),
         {"step 1 timeout \"90\" saved as \"90s\" (10s to 30m)"},
         "\"90s\"",
         ""},
        {"5 Minutes",
         step_with("timeout = \"5 Minutes\""),
         {"step 1 timeout \"5 Minutes\" saved as \"5m\" (10s to 30m)"},
         "\"5m\"",
         ""},
        {"spaced 2h",
         step_with("timeout = \" 2h \""),
         {"step 1 timeout \" 2h \" saved as \"30m\" (10s to 30m)"},
         "\"30m\"",
         ""},
        {"hours past the range",
         step_with("timeout = \"9000000000000000000h\""),
         {"step 1 timeout \"9000000000000000000h\" saved as \"30m\" (10s to 30m)"},
         "\"30m\"",
         ""},
        {"1.5m",
         step_with("timeout = \"1.5m\""),
         {"step 1 timeout \"1.5m\" not understood: left at the default, 10m"},
         "",
         "timeout"},
        {"1h30m",
         step_with("timeout = \"1h30m\""),
         {"step 1 timeout \"1h30m\" not understood: left at the default, 10m"},
         "",
         "timeout"},
        {"a word",
         step_with("timeout = \"soon\""),
         {"step 1 timeout \"soon\" not understood: left at the default, 10m"},
         "",
         "timeout"},
        {"true",
         step_with("timeout = true"),
         {"step 1 timeout true not understood: left at the default, 10m"},
         "",
         "timeout"},
        {"retries 9", step_with("retries = 9"), {"step 1 retries 9 saved as 5 (1 to 5)"}, "retries = 5", ""},
        {"retries 0", step_with("retries = 0"), {"step 1 retries 0 saved as 1 (1 to 5)"}, "retries = 1", ""},
        {"retries 3", step_with("retries = 3"), {}, "retries = 3", ""},
        {"max_retries",
         step_with("max_retries = 3"),
         {"step 1 `max_retries` read as `retries`"},
         "retries = 3",
         ""},
        {"loops text",
         step_with("loops = \"2\""),
         {"step 1 loops \"2\" saved as 2 (1 to 5)"},
         "loops = 2",
         ""},
        {"loops word",
         step_with("loops = \"twice\""),
         {"step 1 loops \"twice\" not understood: left at the default"},
         "",
         "loops"},
        {"loops fraction",
         step_with("loops = 2.5"),
         {"step 1 loops 2.5 not understood: left at the default"},
         "",
         "loops"},
        {"string item not counted",
         "step = [\"x\", { id = \"a\", retries = 7 }]\n",
         {"step 1 retries 7 saved as 5 (1 to 5)"},
         "",
         ""},
        {"order of notes",
         "title = \"T\"\nb = 1\na = 1\n" + step_with("zz = 1\nyy = 1\nname = \"S\"\ntimeout = 5\n"
                                                     "retries = 9\nloops = 0"),
         {"`title` read as `name`", "dropped `a`, not a workflow key", "dropped `b`, not a workflow key",
          "step 1 `name` read as `title`", "step 1 dropped `yy`, not a step key",
          "step 1 dropped `zz`, not a step key", "step 1 timeout 5 saved as \"10s\" (10s to 30m)",
          "step 1 retries 9 saved as 5 (1 to 5)", "step 1 loops 0 saved as 1 (1 to 5)"},
         "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto draft = read_workflow_draft(c.text);
        // A failed assertion leaves the whole test, so the rows after a draft that is refused are
        // not run.
        ASSERT_TRUE(draft) << draft.error();
        // Whole-list equality also catches a surplus note or two notes that changed places.
        EXPECT_EQ(draft->notes, c.notes);
        if (!c.contains.empty()) {
            EXPECT_NE(draft->text.find(c.contains), std::string::npos) << draft->text;
        }
        // The guard is needed: find() with an empty string matches at position 0, so a row without
        // `lacks` would fail each time.
        if (!c.lacks.empty()) {
            EXPECT_EQ(draft->text.find(c.lacks), std::string::npos) << draft->text;
        }
        // A second pass keeps the text and has nothing to say.
        auto again = read_workflow_draft(draft->text);
        // The first pass must give text that the reader itself accepts, or the next two checks
        // have nothing to look at.
        ASSERT_TRUE(again) << again.error();
        // For example, a timeout of 5 became "10s", which lies in the range, so the second pass
        // has no reason to touch it.
        EXPECT_EQ(again->text, draft->text);
        EXPECT_TRUE(again->notes.empty());
    }
}

// Follows one draft with several faults from the agent's text to the parsed workflow. The leading
// comment is lost, keys come out in alphabetical order at the top and within each step, and the
// steps keep their own order.
TEST(ReadWorkflowDraft, CleanedTextIsCanonicalAndParses) {
    auto draft = read_workflow_draft(
        "# made by an agent\ntitle = \"Ship\"\nicon = \"rocket\"\n\n[[steps]]\nname = \"Build\"\nkind = "
        "\"agent\"\n"
        "id = \"build\"\n\n[[steps]]\nid = \"test\"\nkind = \"check\"\ncommand = \"make test\"\ntimeout_secs "
        "= 120\n");
    ASSERT_TRUE(draft) << draft.error();
    // The first step gets its title from `name`, while the second has neither key and takes its
    // id, "test". The 120 seconds become "2m".
    EXPECT_EQ(draft->text,
              "icon = \"rocket\"\nname = \"Ship\"\n\n[[step]]\nid = \"build\"\nkind = \"agent\"\ntitle = "
              "\"Build\"\n\n"
              "[[step]]\ncheck = \"make test\"\nid = \"test\"\nkind = \"check\"\ntimeout = \"2m\"\ntitle = "
              "\"test\"\n");
    auto parsed = parse_workflow("ship", draft->text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->steps.size(), 2u);
    // Closes the circle for the time-out: 120 in the draft, "2m" in the cleaned text, 120 seconds
    // again after parsing.
    EXPECT_EQ(parsed->steps[1].timeout_secs, 120u);
}

// Here the error takes the place of the draft, so there is no cleaned text and no list of notes to
// look at.
TEST(ReadWorkflowDraft, SyntaxErrorGivesTheParserTextOnly) {
    const std::string text = "name = \"x\"\nretries = = 3\n";
    auto draft = read_workflow_draft(text);
    ASSERT_FALSE(draft);
    // rfind() with position 0 can match only at the very start, so this is a prefix check. The
    // line number and the quoted line are fixed, while the parser's own words after them may vary.
    EXPECT_EQ(draft.error().rfind("line 2 `retries = = 3`: ", 0), 0u) << draft.error();
}

}  // namespace
}  // namespace trelvin::app::workflows
