// Definitions through the real TOML reader: each refusal is the first
// problem in the checking order, worded exactly; what passes carries the
// trimmed, defaulted fields and its notes in order.
#include <gtest/gtest.h>

#include <string>

#include "util/text.hpp"
#include "workflows/parse.hpp"

namespace trelvin::app::workflows {
namespace {

// n counts copies, not bytes: repeat("é", 81) is 81 characters in 162 bytes, so a case built with
// it can tell a limit in characters from one in bytes.
std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// A named workflow with the given step tables.
std::string with_steps(std::string_view steps) { return "name = \"W\"\n" + std::string(steps); }
std::string one_step(std::string_view keys) {
    return with_steps("[[step]]\nid = \"a\"\ntitle = \"Do it\"\n" + std::string(keys));
}

// `size` bytes exactly: a valid definition padded by a comment.
std::string of_size(std::size_t size) {
    std::string text = one_step("") + "#";
    // The valid part with its # is 46 bytes, so of_size(65536) adds 65490 fillers. A size below 46
    // would wrap the unsigned subtraction round to a huge count, and the string constructor would
    // throw.
    text += std::string(size - text.size(), 'x');
    return text;
}

// Shared by the workflow cases and the parse_timeout tests; the quoted, trimmed text goes before
// it.
const std::string kTimeoutRefusal =
    "is not a string: a number and s or m, between 10s and 30m, like \"90s\" or \"5m\"";

TEST(ParseWorkflow, RefusesTheFirstProblemWithItsSentence) {
    struct Case {
        std::string what, id, text, error;
    };
    const Case cases[] = {
        {"id of 65", std::string(65, 'a'), "[[[",
         "id: \"" + std::string(65, 'a') +
             "\" must be lowercase letters, digits and dashes, 1 to 64 characters"},
        {"empty id", "", one_step(""),
         "id: \"\" must be lowercase letters, digits and dashes, 1 to 64 characters"},
        {"capital", "Ship", "[[[",
         "id: \"Ship\" must be lowercase letters, digits and dashes, 1 to 64 characters"},
        {"underscore", "a_b", "[[[",
         "id: \"a_b\" must be lowercase letters, digits and dashes, 1 to 64 characters"},
        {"id not trimmed", " ab", one_step(""),
         "id: \" ab\" must be lowercase letters, digits and dashes, 1 to 64 characters"},
        {"bad id before size", "A", of_size(65537),
         "id: \"A\" must be lowercase letters, digits and dashes, 1 to 64 characters"},
        {"one byte over", "w", of_size(65537), "file: larger than 64 KB"},
        {"empty text", "w", "", "name: required"},
        {"name of spaces", "w", "name = \"   \"\n", "name: required"},
        {"81 two-byte characters", "w", "name = \"" + repeat("é", 81) + "\"", "name: at most 80 characters"},
        {"long description", "w", "name = \"W\"\ndescription = \"" + std::string(201, 'd') + "\"",
         "description: at most 200 characters"},
        {"no steps", "w", "name = \"W\"\n", "step: a workflow needs at least one step"},
        {"empty step list", "w", "name = \"W\"\nstep = []\n", "step: a workflow needs at least one step"},
        {"misspelt step key", "w", with_steps("[[steps]]\nid = \"a\"\ntitle = \"T\"\n"),
         "step: a workflow needs at least one step"},
        {"31 steps", "w", with_steps(repeat("[[step]]\n", 31)), "step: at most 30 steps"},
        {"a plain table", "w", with_steps("[step]\nid = \"a\"\ntitle = \"T\"\n"),
         "line 2 `[step]`: invalid type: map, expected a sequence"},
        {"retries as a string", "w", with_steps("[[step]]\nretries = \"3\"\n"),
         "line 3 `retries = \"3\"`: invalid type: string \"3\", expected i64; retries takes a whole number "
         "from 1 "
         "to 5"},
        {"loops as a fraction", "w", with_steps("[[step]]\n  loops = 1.5 # passes\n"),
         "line 3 `loops = 1.5 # passes`: invalid type: floating point `1.5`, expected i64; loops takes a "
         "whole "
         "number from 1 to 5"},
        {"timeout as a number", "w", with_steps("[[step]]\ntimeout = 90\n"),
         "line 3 `timeout = 90`: invalid type: integer `90`, expected a string; timeout takes a string: a "
         "number "
         "and s or m, between 10s and 30m, like \"90s\" or \"5m\""},
        {"title as a number", "w", with_steps("[[step]]\r\ntitle = 3\r\n"),
         "line 3 `title = 3`: invalid type: integer `3`, expected a string"},
        {"step id empty", "w", with_steps("[[step]]\ntitle = \"T\"\n"),
         "step 1 id: lowercase letters, digits and dashes, 1 to 32 characters"},
        {"step id of 33", "w", with_steps("[[step]]\nid = \"" + std::string(33, 'a') + "\"\n"),
         "step 1 id: lowercase letters, digits and dashes, 1 to 32 characters"},
        {"ids apart only by spaces", "w",
         with_steps("[[step]]\nid = \"a\"\ntitle = \"T\"\n[[step]]\nid = \" a \"\ntitle = \"U\"\n"),
         "step 2 id: \"a\" is used twice"},
        {"capital kind", "w", one_step("kind = \" Agent \""),
         "step 1 kind: \"Agent\" is not agent, check or approval"},
        {"no title", "w", with_steps("[[step]]\nid = \"a\"\ntitle = \" \"\n"), "step 1 title: required"},
        {"long title", "w", with_steps("[[step]]\nid = \"a\"\ntitle = \"" + repeat("ü", 81) + "\"\n"),
         "step 1 title: at most 80 characters"},
        {"long instructions", "w", one_step("instructions = \"" + std::string(4001, 'i') + "\""),
         "step 1 instructions: at most 4000 characters"},
        {"check of spaces", "w", one_step("kind = \"check\"\ncheck = \"   \""),
         "step 1 check: a check step needs a command"},
        {"long message", "w", one_step("kind = \"approval\"\nmessage = \"" + std::string(401, 'm') + "\""),
         "step 1 message: at most 400 characters"},
        {"on_fail word", "w", one_step("on_fail = \"never\""),
         "step 1 on_fail: \"never\" is not ask, retry or stop"},
        {"retries 0", "w", one_step("on_fail = \"retry\"\nretries = 0"),
         "step 1 retries: 0 is not a whole number from 1 to 5"},
        {"retries 6", "w", one_step("on_fail = \"retry\"\nretries = 6"),
         "step 1 retries: 6 is not a whole number from 1 to 5"},
        {"retries -1", "w", one_step("on_fail = \"retry\"\nretries = -1"),
         "step 1 retries: -1 is not a whole number from 1 to 5"},
        {"nine seconds", "w", one_step("kind = \"check\"\ncheck = \"make\"\ntimeout = \"9s\""),
         "step 1: timeout: \"9s\" " + kTimeoutRefusal},
        {"31 minutes", "w", one_step("kind = \"check\"\ncheck = \"make\"\ntimeout = \" 31m \""),
         "step 1: timeout: \"31m\" " + kTimeoutRefusal},
        {"loops 7 on a check step", "w", one_step("kind = \"check\"\ncheck = \"make\"\nloops = 7"),
         "step 1 loops: 7 is not a whole number from 1 to 5"},
        {"approver auto", "w", one_step("kind = \"approval\"\napprover = \"auto\""),
         "step 1 approver: \"auto\" is not person or parent"},
        {"approver capital", "w", one_step("approver = \"Person\""),
         "step 1 approver: \"Person\" is not person or parent"},
        {"second step's fault", "w",
         with_steps(
             "[[step]]\nid = \"a\"\ntitle = \"T\"\n[[step]]\nid = \"b\"\ntitle = \"U\"\nkind = \"x\"\n"),
         "step 2 kind: \"x\" is not agent, check or approval"},
    };
    for (const Case& c : cases) {
        auto got = parse_workflow(c.id, c.text);
        // Asking an accepted result for its error would be undefined, so an unexpected pass ends
        // the test here.
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), c.error) << c.what;
    }
}

TEST(ParseWorkflow, ASyntaxErrorNamesItsLine) {
    auto got = parse_workflow("w", "name = \"W\"\n[[step]]\nid = \"a\ntitle = \"T\"\n");
    ASSERT_FALSE(got);
    // Only the front is compared, since the rest is the TOML reader's own wording.
    EXPECT_TRUE(got.error().starts_with("line 3 `id = \"a`: ")) << got.error();
    EXPECT_FALSE(got.error().ends_with(": ")) << got.error();
}

TEST(ParseWorkflow, AcceptsWithDefaultsTrimmingAndNotes) {
    struct Case {
        std::string what, text;
        Step step;
        std::optional<std::string> issue;
    };
    // What one_step("") must parse to. Fields not set here keep Step's own initial values, so the
    // parser's defaults have to agree with the struct's. The message is the title with a question
    // mark.
    Step base;
    base.id = "a";
    base.title = "Do it";
    base.icon = "wrench";
    base.message = "Do it?";
    // Each case changes a fresh copy, so base stays as it is and a case states just the fields
    // that differ from it.
    const auto with = [&](auto change) {
        Step s = base;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"only id and title", one_step(""), base, std::nullopt},
        {"trimmed everywhere",
         with_steps(
             "[[step]]\nid = \" a \"\ntitle = \"  Do it \"\nkind = \" check \"\ncheck = \" make test \"\n"
             "instructions = \"\\n go \\t\"\non_fail = \" stop\"\nicon = \" rocket \"\ntimeout = \" 5 m "
             "\"\n"),
         with([](Step& s) {
             s.kind = StepKind::Check;
             s.check = "make test";
             // The doubled backslashes leave \n and \t for the TOML reader to decode, so trimming
             // meets a real line break and tab.
             s.instructions = "go";
             s.on_fail = OnFail::Stop;
             s.icon = "rocket";
             s.timeout_secs = 300;
         }),
         std::nullopt},
        {"an agent step's blank check is none", one_step("check = \"  \""), base, std::nullopt},
        {"icons by kind; another case is no icon",
         one_step("kind = \"check\"\ncheck = \"x\"\nicon = \"Flask \""), with([](Step& s) {
             s.kind = StepKind::Check;
             s.check = "x";
             // "Flask " is not taken as a known icon even once trimmed, so the icon falls back to
             // the one a check step gets by default.
             s.icon = "flask";
         }),
         std::nullopt},
        {"approval drops its command and notes the timeout",
         one_step("kind = \"approval\"\ncheck = \"make\"\ntimeout = \"+10 s\"\napprover = \" parent \""),
         with([](Step& s) {
             // No check is set here: the "make" in the text must be gone, since base has none.
             s.kind = StepKind::Approval;
             s.icon = "hand";
             s.timeout_secs = 10;
             s.approver = Approver::Parent;
         }),
         "step 1: timeout only limits a check command, and this step has none"},
        {"approver on an agent step becomes auto", one_step("approver = \"person\""), base, std::nullopt},
        {"retries without retry", one_step("retries = 3"), with([](Step& s) { s.retries = 3; }),
         "step 1: retries does nothing without on_fail = \"retry\""},
        {"loops on a check step", one_step("kind = \"check\"\ncheck = \"x\"\nloops = 3\ntimeout = \"1800s\""),
         with([](Step& s) {
             // loops is not among the changes: the 3 is dropped for the default, unlike retries in
             // the case before, which keeps its 3 beside the note.
             s.kind = StepKind::Check;
             s.check = "x";
             s.icon = "flask";
             s.timeout_secs = 1800;
         }),
         "step 1: loops is ignored on a check step"},
        {"loops kept on an agent step", one_step("loops = 5\nmessage = \" Sure? \""), with([](Step& s) {
             s.loops = 5;
             s.message = "Sure?";
         }),
         std::nullopt},
        {"unknown keys pass", "colour = 3\n" + one_step("[step.extra]\nx = [1, {y = 2}]\n"), base,
         std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = parse_workflow("w", c.text);
        ASSERT_TRUE(got) << c.what << ": " << got.error();
        ASSERT_EQ(got->steps.size(), 1u) << c.what;
        EXPECT_EQ(got->steps[0], c.step) << c.what;
        EXPECT_EQ(got->issue, c.issue) << c.what;
    }
}

TEST(ParseWorkflow, AssemblesTheWorkflowAndJoinsItsNotesInOrder) {
    // The trimmed name is exactly 80 characters, 5 for "Ship " and 75 more, in 155 bytes. Counting
    // bytes, or counting before the outer spaces are cut off, would refuse it.
    const std::string text =
        "name = \" Ship " + repeat("é", 75) +
        " \"\ndescription = \" Out {{fill: where}} \"\nicon = \" db \"\n"
        "[[step]]\nid = \"a\"\ntitle = \"Build\"\nretries = 2\n"
        "[[step]]\nid = \"b\"\nkind = \"approval\"\ntitle = \"Ask {{fill: whom}}\"\nloops = 2\n"
        "[[step]]\nid = \"c\"\nkind = \"check\"\ntitle = \"T\"\ncheck = \"x\"\nloops = 4\n";
    auto got = parse_workflow("ship-2", text);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->id, "ship-2");
    EXPECT_EQ(got->name, "Ship " + repeat("é", 75));
    // One of the three placeholders counted at the end of the issue. They do not stop the parse;
    // they only add to the note.
    EXPECT_EQ(got->description, "Out {{fill: where}}");
    EXPECT_EQ(got->icon, "db");
    // Nothing in the text sets the scope or the four fields after it, so they are checked at the
    // values a plain parse leaves.
    EXPECT_EQ(got->scope, WorkflowScope::Personal);
    EXPECT_TRUE(got->path.empty());
    EXPECT_FALSE(got->trusted);
    EXPECT_FALSE(got->first_run);
    EXPECT_FALSE(got->raw);
    EXPECT_EQ(got->steps[1].message, "Ask {{fill: whom}}?");
    // The approval step's title is met twice: in its title and in the
    // message made of it.
    EXPECT_EQ(got->issue,
              "step 1: retries does nothing without on_fail = \"retry\"; step 2: loops is ignored on a "
              "approval step; step 3: loops is ignored on a check step; 3 {{fill: …}} to fill in before "
              "it can run");
}

// 65536 bytes pass here and 65537 are refused above, which fixes the limit from both sides.
TEST(ParseWorkflow, TheSizeLimitIsInclusive) {
    auto got = parse_workflow("w", of_size(65536));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->icon, "flow");
    EXPECT_FALSE(got->issue);
}

TEST(ParseTimeout, ReadsANumberAndALowerCaseUnit) {
    // The ends count as inside: 10s, and 1800s, which equals 30m. Leading zeros and one plus sign
    // are accepted, so "0005m" is 5 times 60, or 300. Spaces may stand around the text and between
    // number and unit.
    const std::pair<std::string, std::uint64_t> accepted[] = {
        {"10s", 10},   {"30m", 1800},  {"1800s", 1800}, {"+10 s", 10},
        {" 90s ", 90}, {"0005m", 300}, {"1 m", 60},
    };
    for (const auto& [text, secs] : accepted) {
        auto got = parse_timeout(text);
        ASSERT_TRUE(got) << text << ": " << got.error();
        EXPECT_EQ(*got, secs) << text;
    }
    // A bare number has no default unit, capital units are not folded, and a space between digits
    // is not skipped. The limits are tight by one second, at 9s and 1801s, and a number past 64
    // bits gets the same sentence as the others instead of wrapping into range.
    const std::string refused[] = {
        "9s", "31m", "1801s", "10S",   "5M",   "1.5m", "-10s", "10",
        "",   "s",   "+s",    "++10s", "1e2s", "10h",  "1 0s", "99999999999999999999999999m"};
    for (const std::string& text : refused) {
        auto got = parse_timeout(text);
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error(), "timeout: \"" + std::string(util::trim(text)) + "\" " + kTimeoutRefusal)
            << text;
    }
}

TEST(WorkflowErrorText, AddsTheLineAndTheHintOfItsKey) {
    struct Case {
        std::string text;
        std::string message;
        std::optional<std::size_t> line;
        std::string expected;
    };
    const std::string text = "name = \"W\"\r\n[[step]]\n  retries= \"x\" \r\nloops=0\ntimeout\n[step]\n";
    const Case cases[] = {
        {text, " bad thing \n", std::nullopt, "bad thing"},
        {text, "m", 1, "line 1 `name = \"W\"`: m"},
        {text, "m", 3, "line 3 `retries= \"x\"`: m; retries takes a whole number from 1 to 5"},
        {text, "m", 4, "line 4 `loops=0`: m; loops takes a whole number from 1 to 5"},
        {text, "m", 5,
         "line 5 `timeout`: m; timeout takes a string: a number and s or m, between 10s and 30m, like "
         "\"90s\" or "
         "\"5m\""},
        {text, "m", 6, "line 6 `[step]`: m"},
        {text, "m", 7, "line 7 ``: m"},
        {text, "m", 40, "line 40 ``: m"},
        {"retriesx = 1", "m", 1, "line 1 `retriesx = 1`: m"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(workflow_error_text(c.text, TomlError{c.message, c.line}), c.expected);
}

}  // namespace
}  // namespace trelvin::app::workflows
