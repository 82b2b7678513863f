// The JSON form of a workflow: every key written in its order, read back
// to the same workflow; reading refuses form and type faults alike from text
// and from an IPC value, and applies none of a definition's limits.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "workflows/json_form.hpp"

namespace trelvin::app::workflows {
namespace {

// Picked to exercise the writer: quotes, a backslash, a newline, a tab, control characters, a
// two-byte UTF-8 letter and all three step kinds. kSampleJson spells out the bytes expected for
// this value, so a change to either one needs the matching change in the other.
Workflow sample() {
    Workflow w;
    w.id = "ship";
    w.name = "Ship \"it\" \\ é\n";
    w.description = "tab\there\x01\x1f";
    w.icon = "rocket";
    w.scope = WorkflowScope::Repo;
    w.path = "/home/ada/.trelvin/workflows/ship.toml";
    w.trusted = true;
    // Kind, check, on_fail, retries, timeout_secs and approver stay unset, so the expected text
    // shows their defaults: agent, null, ask, 2, 600 and auto.
    Step build;
    build.id = "build";
    build.title = "Build";
    build.icon = "wrench";
    build.instructions = "Make it\b\f\r";
    build.message = "Build?";
    build.loops = 3;
    Step test;
    test.id = "test";
    test.kind = StepKind::Check;
    test.title = "Test";
    test.icon = "flask";
    // Present but empty, which is written as "" where the unset check of the build step is written
    // as null. Reading has to keep the two apart for the round trip to hold.
    test.check = "";
    test.on_fail = OnFail::Retry;
    test.retries = 5;
    test.timeout_secs = 1800;
    Step ask;
    ask.id = "ask";
    ask.kind = StepKind::Approval;
    ask.title = "Ask";
    ask.icon = "hand";
    ask.message = "Ship?";
    ask.on_fail = OnFail::Stop;
    ask.approver = Approver::Parent;
    w.steps = {build, test, ask};
    return w;
}

const std::string kSampleJson =
    R"({"id":"ship","name":"Ship \"it\" \\ é\n","description":"tab\there\u0001\u001f","icon":"rocket","steps":[)"
    R"({"id":"build","kind":"agent","title":"Build","icon":"wrench","instructions":"Make it\b\f\r","check":null,)"
    R"("message":"Build?","on_fail":"ask","retries":2,"timeout_secs":600,"loops":3,"approver":"auto"},)"
    R"({"id":"test","kind":"check","title":"Test","icon":"flask","instructions":"","check":"","message":"",)"
    R"("on_fail":"retry","retries":5,"timeout_secs":1800,"loops":1,"approver":"auto"},)"
    R"({"id":"ask","kind":"approval","title":"Ask","icon":"hand","instructions":"","check":null,"message":"Ship?",)"
    R"("on_fail":"stop","retries":2,"timeout_secs":600,"loops":1,"approver":"parent"}],"scope":"repo",)"
    R"("path":"/home/ada/.trelvin/workflows/ship.toml","issue":null,"trusted":true,"first_run":false,"raw":null})";

TEST(WorkflowJson, WritesEveryKeyInOrderAndReadsBackTheSame) {
    // Starts non-empty to show that the writer appends and leaves earlier text in place.
    std::string out = "x";
    ASSERT_TRUE(write_workflow_json(sample(), out));
    EXPECT_EQ(out, "x" + kSampleJson);
    auto back = read_workflow_json(kSampleJson);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, sample());

    // Takes the values the sample leaves out: no steps, personal scope, the first-run flag set,
    // and text in issue and raw where the sample writes null.
    Workflow noted = sample();
    noted.steps.clear();
    noted.scope = WorkflowScope::Personal;
    noted.issue = "step 1: a note";
    noted.raw = "name = 3";
    noted.first_run = true;
    std::string text;
    ASSERT_TRUE(write_workflow_json(noted, text));
    EXPECT_NE(text.find(R"("steps":[],"scope":"personal",)"), std::string::npos) << text;
    EXPECT_TRUE(
        text.ends_with(R"("issue":"step 1: a note","trusted":true,"first_run":true,"raw":"name = 3"})"))
        << text;
    EXPECT_EQ(read_workflow_json(text).value(), noted);
}

TEST(WorkflowJson, TheRunsFileFormIsTheSameValuePretty) {
    // Sets just enough for one step, so the expected text below also records the defaults a stored
    // workflow gets, such as loops 1 and an untrusted personal scope.
    Workflow w;
    w.id = "w";
    w.name = "W";
    Step s;
    s.id = "a";
    s.title = "A";
    s.icon = "wrench";
    w.steps = {s};
    auto value = workflow_value(w);
    ASSERT_TRUE(value);
    const std::string pretty = json::write_pretty(*value).value();
    // Line breaks and indentation inside the raw string are part of the expected text, so
    // re-indenting this literal with the code around it breaks the test. The text ends at the
    // closing brace, with no newline after it.
    EXPECT_EQ(pretty, R"({
  "id": "w",
  "name": "W",
  "description": "",
  "icon": "",
  "steps": [
    {
      "id": "a",
      "kind": "agent",
      "title": "A",
      "icon": "wrench",
      "instructions": "",
      "check": null,
      "message": "",
      "on_fail": "ask",
      "retries": 2,
      "timeout_secs": 600,
      "loops": 1,
      "approver": "auto"
    }
  ],
  "scope": "personal",
  "path": "",
  "issue": null,
  "trusted": false,
  "first_run": false,
  "raw": null
})");
    // Whitespace between tokens has no effect on reading, so the pretty form goes through the same
    // reader as the compact one.
    EXPECT_EQ(read_workflow_json(pretty).value(), w);
}

TEST(WorkflowJson, APathThatIsNotUtf8WritesNothing) {
    Workflow bad = sample();
    // The byte 0xff cannot occur anywhere in UTF-8, yet a POSIX path may hold it. JSON text cannot
    // carry it, so writing has to refuse the path.
    bad.path = "/tmp/\xff.toml";
    // The bracket stands for output the caller already has. A refusal must leave it exactly as it
    // was, without half a record behind it.
    std::string out = "[";
    EXPECT_EQ(write_workflow_json(bad, out).error(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(out, "[");
    EXPECT_EQ(workflow_value(bad).error().message(), "path contains invalid UTF-8 characters");

    // The valid workflow comes first, so the fault turns up after a record that could already have
    // been written. The output must still be the lone brace.
    const Workflow list[] = {sample(), bad};
    std::string all = "{";
    EXPECT_EQ(write_workflows_json(list, all).error(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(all, "{");
    // A span of length 1 covers the valid workflow alone. It also shows that the same string is
    // still usable after the refusal.
    ASSERT_TRUE(write_workflows_json(std::span(list, 1), all));
    EXPECT_EQ(all, "{[" + kSampleJson + "]");
    std::string none;
    ASSERT_TRUE(write_workflows_json({}, none));
    EXPECT_EQ(none, "[]");
}

// A workflow whose only step is `step`, given as JSON members.
std::string with_step(std::string_view step) {
    // fmt turns doubled braces into literal ones, so the inner {{{}}} is an opening brace, the
    // inserted members and a closing brace: "id":"a" gives "steps":[{"id":"a"}].
    return fmt::format(R"({{"id":"w","name":"W","steps":[{{{}}}]}})", step);
}
// These members alone make a step that reads, as the first case shows. The other cases append to
// them, so their additions begin with a comma.
constexpr std::string_view kFour = R"("id":"a","kind":"agent","title":"T","icon":"wrench")";

TEST(WorkflowJson, ReadsFormAndTypesFromTextAndFromValues) {
    struct Case {
        std::string what, text;
        // The refusal without its place; empty when the text reads.
        std::string error;
        // Runs just for cases that should read. The null default lets refusal cases leave it out,
        // and the loop tests it before calling.
        std::function<void(const Workflow&)> check = nullptr;
    };
    // Number faults come in two kinds. 300 is an integer too big for a u8 (at most 255), so its
    // value is refused. 18446744073709551616 is 2^64, one past the largest u64, so it is held as a
    // floating point number and refused by type, as 2.5 is.
    const Case cases[] = {
        {"four step keys", with_step(kFour), "",
         [](const Workflow& w) {
             // Kind is not set although the text names it, because agent is the default of a Step.
             Step s;
             s.id = "a";
             s.title = "T";
             s.icon = "wrench";
             EXPECT_EQ(w.steps.at(0), s);
         }},
        {"only id and name", R"({"id":"w","name":"W"})", "",
         [](const Workflow& w) {
             Workflow expected;
             expected.id = "w";
             expected.name = "W";
             EXPECT_EQ(w, expected);
             EXPECT_EQ(w.scope, WorkflowScope::Personal);
         }},
        {"no step icon", with_step(R"("id":"a","kind":"agent","title":"T")"), "missing field `icon`"},
        {"no id and no name", R"({"description":"d"})", "missing field `id`"},
        {"no name", R"({"id":"w"})", "missing field `name`"},
        {"capital kind", with_step(R"("id":"a","kind":"Agent","title":"T","icon":"x")"),
         "unknown variant `Agent`, expected one of `agent`, `check`, `approval`"},
        {"scope shared", R"({"id":"w","name":"W","scope":"shared"})",
         "unknown variant `shared`, expected `repo` or `personal`"},
        {"on_fail word", with_step(std::string(kFour) + R"(,"on_fail":"Retry")"),
         "unknown variant `Retry`, expected one of `ask`, `retry`, `stop`"},
        {"approver auto reads", with_step(std::string(kFour) + R"(,"approver":"auto")"), "",
         [](const Workflow& w) { EXPECT_EQ(w.steps.at(0).approver, Approver::Auto); }},
        {"retries 300", with_step(std::string(kFour) + R"(,"retries":300)"),
         "invalid value: integer `300`, expected u8"},
        {"retries -1", with_step(std::string(kFour) + R"(,"retries":-1)"),
         "invalid value: integer `-1`, expected u8"},
        {"retries 2.5", with_step(std::string(kFour) + R"(,"retries":2.5)"),
         "invalid type: floating point `2.5`, expected u8"},
        {"retries as text", with_step(std::string(kFour) + R"(,"retries":"2")"),
         "invalid type: string \"2\", expected u8"},
        {"timeout past u64", with_step(std::string(kFour) + R"(,"timeout_secs":18446744073709551616)"),
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {"no limits applied", with_step(std::string(kFour) + R"(,"retries":0,"loops":200,"timeout_secs":1)"),
         "",
         [](const Workflow& w) {
             // Reading asks only that numbers fit their types: 200 loops is below the u8 maximum
             // of 255, unlike the 300 refused above, and 0 and 1 pass as well.
             EXPECT_EQ(w.steps.at(0).retries, 0);
             EXPECT_EQ(w.steps.at(0).loops, 200);
             EXPECT_EQ(w.steps.at(0).timeout_secs, 1u);
         }},
        {"nothing trimmed", R"({"id":" Bad_Id ","name":"  ","icon":" nope "})", "",
         [](const Workflow& w) {
             // Blanks, capitals and a name made of spaces come through untouched, so whoever needs
             // a well-formed id or name must check it after reading.
             EXPECT_EQ(w.id, " Bad_Id ");
             EXPECT_EQ(w.name, "  ");
             EXPECT_EQ(w.icon, " nope ");
         }},
        {"check null", with_step(std::string(kFour) + R"(,"check":null)"), "",
         [](const Workflow& w) { EXPECT_EQ(w.steps.at(0).check, std::nullopt); }},
        {"check empty", with_step(std::string(kFour) + R"(,"check":"")"), "",
         [](const Workflow& w) { EXPECT_EQ(w.steps.at(0).check, std::optional<std::string>("")); }},
        {"null where no null goes", with_step(std::string(kFour) + R"(,"message":null)"),
         "invalid type: null, expected a string"},
        {"path null", R"({"id":"w","name":"W","path":null})", "invalid type: null, expected a string"},
        {"issue and raw null", R"({"id":"w","name":"W","issue":null,"raw":null,"path":"/p"})", "",
         [](const Workflow& w) {
             // Null means unset for issue and raw. For path and message it is a type fault, as the
             // cases above show.
             EXPECT_FALSE(w.issue);
             EXPECT_FALSE(w.raw);
             EXPECT_EQ(w.path, "/p");
         }},
        {"extra keys",
         R"({"x":{"a":[1,{"b":null}]},"id":"w","Name":3,"name":"W","steps":[{"y":[],)" + std::string(kFour) +
             "}]}",
         "", [](const Workflow& w) { EXPECT_EQ(w.steps.size(), 1u); }},
        {"a record as an array", R"(["w","W"])", "invalid type: sequence, expected struct Workflow"},
        {"a step as an array", R"({"id":"w","name":"W","steps":[["a","agent","T","x"]]})",
         "invalid type: sequence, expected struct Step"},
        {"steps not a list", R"({"id":"w","name":"W","steps":{}})", "invalid type: map, expected a sequence"},
        {"trusted as text", R"({"id":"w","name":"W","trusted":"yes"})",
         "invalid type: string \"yes\", expected a boolean"},
    };
    for (const Case& c : cases) {
        auto from_text = read_workflow_json(c.text);
        // The texts are all sound JSON, including those to be refused, so this parse must succeed.
        // What gets refused is the shape or type of a value, which both roads have to notice.
        auto parsed = json::read(c.text);
        ASSERT_TRUE(parsed) << c.what;
        auto from_value = read_workflow_json_value(*parsed);
        if (c.error.empty()) {
            ASSERT_TRUE(from_text) << c.what << ": " << from_text.error();
            ASSERT_TRUE(from_value) << c.what << ": " << from_value.error();
            // The two readers must agree on the whole workflow, so the case's own check needs to
            // look at one result only.
            EXPECT_EQ(*from_text, *from_value) << c.what;
            if (c.check) c.check(*from_text);
        } else {
            ASSERT_FALSE(from_text) << c.what;
            EXPECT_TRUE(from_text.error().starts_with(c.error + " at line 1 column ")) << from_text.error();
            ASSERT_FALSE(from_value) << c.what;
            // A parsed value no longer knows where it stood in the text, so here the message must
            // match exactly, with no place after it.
            EXPECT_EQ(from_value.error(), c.error) << c.what;
        }
    }
}

TEST(WorkflowJson, AKeyTwiceFailsEvenWithTheSameValue) {
    // Each repeat carries the value the key already had, so comparing values would not reveal it.
    // One repeat sits inside a step and the other at the top level, so both records must track the
    // keys they have seen.
    const std::pair<std::string, std::string> cases[] = {
        {with_step(std::string(kFour) + R"(,"title":"T")"), "duplicate field `title` at line 1 column "},
        {R"({"id":"w","name":"W","name":"W"})", "duplicate field `name` at line 1 column "},
    };
    for (const auto& [text, error] : cases) {
        auto got = read_workflow_json(text);
        ASSERT_FALSE(got) << text;
        EXPECT_TRUE(got.error().starts_with(error)) << got.error();
    }
    // The text stops after a comma, which is a syntax fault and not a form fault. The check covers
    // its place alone and leaves the wording to the parser.
    auto broken = read_workflow_json(R"({"id":"w",)");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find(" at line 1 column "), std::string::npos) << broken.error();
}

}  // namespace
}  // namespace trelvin::app::workflows
