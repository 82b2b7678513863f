// Sharing a workflow with the scrubber's real identifier list: a temporary
// home, the user name and a configured connection whose host and user must
// not travel; what is changed, how ids are replaced, and that the text reads
// back.
#include "workflows/host/share.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sharing/identifiers.hpp"
#include "sharing/share_json.hpp"
#include "testing/scoped_env.hpp"
#include "testing/test_home.hpp"
#include "workflows/parse.hpp"

namespace trelvin::app::sharing {
// GoogleTest finds this by the argument's namespace, so it has to be in sharing and not in the
// tests' own namespace. It makes a failed comparison readable; a finding on the workflow itself
// prints "none" for its step.
void PrintTo(const ScrubFinding& f, std::ostream* os) {
    *os << "{" << (f.step ? std::to_string(*f.step) : "none") << ", " << f.what << ", " << f.field << ", "
        << f.placeholder << "}";
}
}  // namespace trelvin::app::sharing

namespace trelvin::app::workflows {
namespace {

namespace fs = std::filesystem;
using sharing::ScrubFinding;

// A fixed version, so the heading can be compared word for word.
constexpr std::string_view kVersion = "9.8.7";

// Only a check step gets a command; instructions and messages are left for the caller to add.
Step step(std::string id, StepKind kind, std::string title) {
    Step out;
    out.id = std::move(id);
    out.kind = kind;
    out.title = std::move(title);
    out.icon = "wrench";
    if (kind == StepKind::Check) out.check = "make test";
    return out;
}

// One step of each kind and no local name anywhere, so a test that adds one knows where each
// finding comes from.
Workflow ship() {
    Workflow w;
    w.id = "ship";
    w.name = "Ship It";
    w.description = "Build, test and ask";
    w.icon = "rocket";
    w.steps = {step("build", StepKind::Agent, "Build"), step("test", StepKind::Check, "Test"),
               step("ask", StepKind::Approval, "Ask")};
    w.steps[0].instructions = "Build the release.";
    w.steps[2].message = "Ship it?";
    // From here on the fields describe this machine's copy, not the workflow's content: where it
    // lies, whether it is trusted, whether it has run.
    w.scope = WorkflowScope::Repo;
    w.path = "/somewhere/ship.toml";
    w.trusted = true;
    w.first_run = true;
    w.raw = "name = \"Ship It\"";
    return w;
}

class ShareWorkflow : public trelvin::testing::HomeTest {
protected:
    // The connection has to be in the config before share() runs, as its host and user are among
    // the identifiers to be found.
    void SetUp() override {
        const fs::path dir = home_.home() / ".config" / "trelvin";
        fs::create_directories(dir);
        std::ofstream(dir / "config.toml") << "[connections.orders]\ndriver = \"postgres\"\n"
                                              "host = \"db.corp.internal\"\nuser = \"appsvc\"\n"
                                              "database = \"ledger\"\n";
    }
    // The identifiers are gathered anew on each call, after SetUp() has written the config and
    // with the changed user name in place.
    std::expected<sharing::ShareOut, std::string> share(const Workflow& w) {
        return share_workflow(w, kVersion, home_.home().string(), sharing::local_identifiers());
    }
    // A made-up word that appears nowhere else in a shared text, so finding it there means it
    // leaked. As a member it is in force before SetUp() and until the test is over.
    trelvin::testing::ScopedEnv user_{"USER", "zorblat"};
};

TEST_F(ShareWorkflow, NothingFoundKeepsTheIdsAndNamesTheFileAfterTheName) {
    const auto shared = share(ship());
    ASSERT_TRUE(shared) << shared.error();
    EXPECT_TRUE(shared->changes.empty());
    EXPECT_EQ(shared->file, "ship-it.trelvin-workflow.toml");
    // The notes are TOML comments, so the parser skips them; the first real key is the format,
    // followed by the name.
    const std::string heading =
        "# Shared from Trelvin 9.8.7.\n"
        "# Import it from the Workflows panel. Its commands are shown to you before it first runs,\n"
        "# and any {{fill: …}} must be filled in first.\n"
        "format = 1\n\nname = ";
    EXPECT_EQ(shared->text.substr(0, heading.size()), heading) << shared->text;

    // The id is handed to the parser from outside, while the steps carry theirs in the text.
    const auto back = parse_workflow("ship", shared->text);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->steps.size(), 3u);
    EXPECT_EQ(back->steps[0].id, "build");
    EXPECT_EQ(back->steps[1].id, "test");
    EXPECT_EQ(back->steps[2].id, "ask");
    EXPECT_EQ(back->steps[1].check, "make test");
    EXPECT_EQ(back->steps[2].message, "Ship it?");
    EXPECT_EQ(back->icon, "rocket");
    // The original was a Repo workflow; the scope does not travel, and neither does its path.
    EXPECT_EQ(back->scope, WorkflowScope::Personal);
    EXPECT_EQ(shared->text.find("/somewhere"), std::string::npos);
}

TEST_F(ShareWorkflow, OnlyAnApprovalStepKeepsItsMessage) {
    Workflow w = ship();
    // These two messages belong to steps that do not ask anything. They must vanish whole, along
    // with their placeholders.
    w.steps[0].message = "agent note {{fill: secret thing}}";
    w.steps[1].message = "check note {{fill: other}}";
    w.steps[2].message = "Ask zorblat {{fill: whom}}?";
    const auto shared = share(w);
    ASSERT_TRUE(shared) << shared.error();
    // The word is in both dropped messages and nowhere else in the workflow.
    EXPECT_EQ(shared->text.find("note"), std::string::npos) << shared->text;
    // Steps are counted from 1, so the approval step is 3. The placeholder the text already had
    // stays and is no finding.
    EXPECT_EQ(shared->changes, (std::vector<ScrubFinding>{{3, "user name", "message", true}}));
    const auto back = parse_workflow("ship", shared->text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->steps[2].message, "Ask {{fill: user name}} {{fill: whom}}?");
}

TEST_F(ShareWorkflow, AStepIdHoldingALocalNameBecomesItsNumberAvoidingTakenIds) {
    struct Case {
        std::vector<std::string> ids;
        std::vector<std::string> expected;
    };
    // An id holding a local name becomes step-N by its position, with a further number while that
    // is taken. In the third case step-2 and step-2-2 are both in use, the latter by a later step,
    // so the result is step-2-3.
    const std::vector<Case> cases = {
        {{"build", "zorblat-test", "ask"}, {"build", "step-2", "ask"}},
        {{"step-2", "zorblat-test", "ask"}, {"step-2", "step-2-2", "ask"}},
        {{"step-2", "zorblat-test", "step-2-2"}, {"step-2", "step-2-3", "step-2-2"}},
        // An id handed out earlier counts too.
        {{"zorblat", "appsvc", "step-1"}, {"step-1-2", "step-2", "step-1"}},
    };
    for (const auto& c : cases) {
        Workflow w = ship();
        for (std::size_t i = 0; i < 3; ++i) w.steps[i].id = c.ids[i];
        const auto shared = share(w);
        ASSERT_TRUE(shared) << shared.error();
        const auto back = parse_workflow("ship", shared->text);
        ASSERT_TRUE(back) << back.error();
        std::vector<std::string> ids;
        // Read back from the shared text, so the ids are the ones an import would see.
        for (const auto& s : back->steps) ids.push_back(s.id);
        EXPECT_EQ(ids, c.expected) << c.ids[1];
        EXPECT_EQ(shared->text.find("zorblat"), std::string::npos);
    }
    Workflow w = ship();
    w.steps[1].id = "zorblat-test";
    // The last field is false because a new id is complete in itself and leaves nothing to fill
    // in.
    EXPECT_EQ(share(w)->changes, (std::vector<ScrubFinding>{{2, "user name", "id", false}}));
}

TEST_F(ShareWorkflow, TheWorkflowsOwnIdChangesWithNoStepAndLeavesTheFileName) {
    Workflow w = ship();
    w.id = "zorblat-appsvc";
    const auto shared = share(w);
    ASSERT_TRUE(shared) << shared.error();
    // Two local names in one id make two findings. With no step they belong to the workflow
    // itself.
    EXPECT_EQ(shared->changes, (std::vector<ScrubFinding>{{std::nullopt, "user name", "id", false},
                                                          {std::nullopt, "database user", "id", false}}));
    // The file is named after the workflow's name, so a local name in the id cannot reach it.
    EXPECT_EQ(shared->file, "ship-it.trelvin-workflow.toml");
    EXPECT_EQ(shared->text.find("zorblat"), std::string::npos);
}

TEST_F(ShareWorkflow, TextsAreScrubbedWithTheirStepAndField) {
    Workflow w = ship();
    w.name = "Ship for zorblat";
    w.description = "Talks to db.corp.internal";
    // The home folder turns into "~", which still works on another machine, so no placeholder is
    // needed.
    w.steps[0].instructions = "Read " + (home_.home() / "notes.md").string() + " first.";
    // Host, user and password are all inside one URL, which is replaced as a whole; replacing the
    // names one by one would leave the password behind.
    w.steps[1].check = "psql postgres://appsvc:pw@db.corp.internal:5432/orders -c 'select 1'";
    const auto shared = share(w);
    ASSERT_TRUE(shared) << shared.error();
    // The name now ends in a placeholder, and that part is left out of the file name.
    EXPECT_EQ(shared->file, "ship-for.trelvin-workflow.toml");
    const auto back = parse_workflow("ship", shared->text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->name, "Ship for {{fill: user name}}");
    EXPECT_EQ(back->steps[0].instructions, "Read ~/notes.md first.");
    EXPECT_EQ(back->steps[1].check, "psql {{fill: database url}} -c 'select 1'");
    for (const char* local : {"zorblat", "appsvc", "db.corp.internal", "pw@"})
        EXPECT_EQ(shared->text.find(local), std::string::npos) << local;
    // Only a lower bound, since the test leaves open how the host in the description is labelled.
    // The order is fixed: name, description, then the steps.
    ASSERT_GE(shared->changes.size(), 4u);
    EXPECT_EQ(shared->changes[0], (ScrubFinding{std::nullopt, "user name", "name", true}));
    EXPECT_EQ(shared->changes[1].step, std::nullopt);
    EXPECT_EQ(shared->changes[1].field, "description");
    EXPECT_EQ(shared->changes[2], (ScrubFinding{1, "home folder", "instructions", false}));
    EXPECT_EQ(shared->changes.back(), (ScrubFinding{2, "database url", "check", true}));
}

TEST_F(ShareWorkflow, ATextThatWouldNotReadBackIsRefused) {
    Workflow w = ship();
    // Within the name's 80 characters until the placeholder takes the user name's place.
    w.name.assign(70, 'a');
    // 70 + 8 = 78 characters fit. The placeholder has 19 where the user name had 7, which makes
    // 90.
    w.name += " zorblat";
    const auto shared = share(w);
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error(), "The shared file would not import: name: at most 80 characters");
    // Read back under the id as given.
    w = ship();
    // Nothing needs scrubbing here; the id alone makes the text fail when it is read back, so
    // sharing is refused.
    w.id = "Not An Id";
    ASSERT_FALSE(share(w));
    EXPECT_TRUE(share(w).error().starts_with(kShareWouldNotImport));
}

TEST(ScrubResultJson, KeysInTheirOrderAndANullStep) {
    // The struct holds "what" before "field", while the JSON has them the other way round, so
    // swapped values would show. The first finding has no step and must come out as null, not be
    // left out.
    sharing::ShareOut out{
        "text", {{std::nullopt, "user name", "name", true}, {2, "path", "check", false}}, "f"};
    EXPECT_EQ(
        sharing::write_scrub_result_json(std::move(out)).dump(),
        R"({"text":"text","changes":[{"step":null,"field":"name","what":"user name","placeholder":true},)"
        R"({"step":2,"field":"check","what":"path","placeholder":false}],"file":"f"})");
    // With no findings the list is still an empty array, not null.
    EXPECT_EQ(sharing::write_scrub_result_json({}).dump(), R"({"text":"","changes":[],"file":""})");
}

}  // namespace
}  // namespace trelvin::app::workflows
