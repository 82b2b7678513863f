// Trust of a workflow's commands and first-run marks: what the digest
// covers and what it leaves out, trust files that read as nothing, the
// files as written, and the start check in its order; real files in a
// temporary HOME.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "testing/slurp.hpp"
#include "testing/stderr_file.hpp"
#include "testing/test_home.hpp"
#include "workflows/trust.hpp"

namespace trelvin::app::workflows {
namespace {

namespace fs = std::filesystem;
using trelvin::testing::slurp;
using trelvin::testing::spit;

// The fingerprint of a workflow in which no step contributes a byte. It is an ordinary value that
// callers compare and hand out, not a sign of an error.
constexpr std::string_view kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Derives the title from the id and fixes the instructions, so steps differ only in what a test
// passes. An unset check is not the same as an empty one: setting a check to "" brings the step
// into the digest.
Step step(std::string id, StepKind kind, std::optional<std::string> check = std::nullopt,
          Approver approver = Approver::Auto) {
    Step s;
    s.id = std::move(id);
    s.kind = kind;
    s.title = "Title of " + s.id;
    s.instructions = "Do it";
    s.check = std::move(check);
    s.approver = approver;
    return s;
}

// An agent step, a check step and an approval its parent gives.
Workflow reviewed() {
    Workflow w;
    w.id = "ship";
    w.name = "Ship";
    // The path is the key that trust is stored under, so a test that changes only the path gets a
    // new key with the same fingerprint.
    w.path = "/r/.trelvin/workflows/ship.toml";
    w.scope = WorkflowScope::Repo;
    // Only the last two steps are reviewed: "test" for its command and "ask" for its Parent
    // approver. "build" has neither and stays out of both the digest and the review list.
    w.steps = {step("build", StepKind::Agent), step("test", StepKind::Check, "make test"),
               step("ask", StepKind::Approval, std::nullopt, Approver::Parent)};
    return w;
}

// The same workflow and path with nothing to review: no step has a command, and an approval given
// by a person does not count as one given by the parent does.
Workflow agents_only() {
    Workflow w = reviewed();
    w.steps = {step("a", StepKind::Agent), step("b", StepKind::Approval, std::nullopt, Approver::Person)};
    return w;
}

// A reviewed step adds its id, its command and its approver to the hashed bytes, with a missing
// command written as an empty field. The approver Auto is written as "person", which is why the
// edit from Auto to Person below keeps the digest while the edit to Parent changes it.
TEST(Fingerprint, CoversStepIdsCommandsParentApproversAndTheirOrderOnly) {
    // The bytes: "test\0make test\0person\n" then "ask\0\0parent\n".
    EXPECT_EQ(workflow_commands_fingerprint(reviewed()),
              "448f9e27eedaa4b70e3943e2a2ff4cb00b53b9b4f7fbcda498b84e6c33433e6a");
    EXPECT_EQ(workflow_commands_fingerprint(agents_only()), kEmptyDigest);
    // The list a person reviews names the same steps in the same order as the digest. A step that
    // is there for its approver alone shows "approver: parent" where a command would stand.
    EXPECT_EQ(check_commands(reviewed()),
              (std::vector<ReviewEntry>{{"test", "make test"}, {"ask", "approver: parent"}}));
    EXPECT_TRUE(check_commands(agents_only()).empty());

    struct Case {
        const char* what;
        std::function<void(Workflow&)> edit;
        // True where the edit must leave an existing trust record valid, false where it must void
        // it.
        bool same;
    };
    const Case cases[] = {
        {"instructions", [](Workflow& w) { w.steps[0].instructions = "Other"; }, true},
        {"titles", [](Workflow& w) { w.steps[1].title = "Run tests"; }, true},
        {"name, id, icon, message, retries, time-out",
         [](Workflow& w) {
             // The workflow's own id and name stay out of the digest, while the id of a step with
             // a command is part of it, as the renaming case below shows.
             w.name = "N";
             w.id = "other";
             w.icon = "box";
             w.steps[2].message = "Sure?";
             w.steps[1].retries = 5;
             w.steps[1].timeout_secs = 30;
         },
         true},
        {"a check step's approver auto to person",
         [](Workflow& w) { w.steps[1].approver = Approver::Person; }, true},
        {"a trailing space in a command", [](Workflow& w) { w.steps[1].check = "make test "; }, false},
        {"a check step's approver to parent", [](Workflow& w) { w.steps[1].approver = Approver::Parent; },
         false},
        {"the parent approver to person", [](Workflow& w) { w.steps[2].approver = Approver::Person; }, false},
        {"a step with a command renamed", [](Workflow& w) { w.steps[1].id = "tests"; }, false},
        {"an empty command added", [](Workflow& w) { w.steps[0].check = ""; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case edits a fresh copy, so no edit carries over into the next comparison.
        Workflow w = reviewed();
        c.edit(w);
        EXPECT_EQ(workflow_commands_fingerprint(w) == workflow_commands_fingerprint(reviewed()), c.same);
    }

    // Two steps with commands, in the other order.
    Workflow two = reviewed();
    // With a command, "build" contributes too. Swapping it with "test" then feeds in the same two
    // entries in the other order, so only their order can make the digests differ.
    two.steps[0].check = "make lint";
    Workflow swapped = two;
    std::swap(swapped.steps[0], swapped.steps[1]);
    EXPECT_NE(workflow_commands_fingerprint(two), workflow_commands_fingerprint(swapped));
}

class TrustFiles : public trelvin::testing::HomeTest {
protected:
    // Initialised after the base class, so the path is worked out with the temporary HOME in
    // place. The first test checks that it equals trust_file().
    fs::path file_ = paths::config_dir() / "workflow-trust.json";
};

TEST_F(TrustFiles, TrustIsKeptUnderTheFilesPathAndLostWhenItsCommandsChange) {
    EXPECT_EQ(trust_file(), file_);
    // With nothing to review, a workflow counts as trusted without any record, and asking does not
    // create the file.
    EXPECT_TRUE(is_workflow_trusted(file_, agents_only()));
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_FALSE(is_workflow_trusted(file_, reviewed()));

    // This call takes no path and writes to the default trust file, which is file_ here.
    trust_workflow(reviewed());
    EXPECT_TRUE(is_workflow_trusted(file_, reviewed()));
    Workflow edited = reviewed();
    edited.steps[0].instructions = "More";
    EXPECT_TRUE(is_workflow_trusted(file_, edited));
    // The edits add up: the changed instructions kept the trust, so the trailing space in the
    // command is what loses it.
    edited.steps[1].check = "make test ";
    EXPECT_FALSE(is_workflow_trusted(file_, edited));
    Workflow copied = reviewed();
    // The commands are unchanged, but trust given to one file does not extend to a copy of it
    // elsewhere.
    copied.path = "/home/ada/.config/trelvin/workflows/ship.toml";
    EXPECT_FALSE(is_workflow_trusted(file_, copied));

    // A second key; members are one per line, two spaces in, mode 0600.
    trust_workflow(copied);
    // Members are sorted by key, not by when they were recorded: "/home/..." was added second but
    // stands before "/r/...".
    EXPECT_EQ(slurp(file_), "{\n  \"/home/ada/.config/trelvin/workflows/ship.toml\": \"" +
                                workflow_commands_fingerprint(reviewed()) +
                                "\",\n  \"/r/.trelvin/workflows/ship.toml\": \"" +
                                workflow_commands_fingerprint(reviewed()) + "\"\n}");
    EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_TRUE(clear_workflow_trust(file_, "/r/.trelvin/workflows/ship.toml"));
    EXPECT_FALSE(is_workflow_trusted(file_, reviewed()));
    EXPECT_TRUE(is_workflow_trusted(file_, copied));
    // A key it does not hold: the file is not written.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // Moves the modification time back an hour so that any rewrite would show as a newer time.
    // Without this, a rewrite right after the last one might leave a time too close to tell apart.
    fs::last_write_time(file_, old);
    ASSERT_TRUE(clear_workflow_trust(file_, "/nowhere.toml"));
    EXPECT_EQ(fs::last_write_time(file_), old);
}

TEST_F(TrustFiles, AFileThatIsNotOneObjectOfStringsTrustsNothingAndIsSetAsideAtTheNextRecord) {
    // Holds the right fingerprint for reviewed(), so when a case below is not trusted, the cause
    // is the file's shape or a repeated key, not a stale digest.
    const std::string member =
        "\"/r/.trelvin/workflows/ship.toml\": \"" + workflow_commands_fingerprint(reviewed()) + "\"";
    struct Case {
        const char* what;
        std::string text;
        bool trusted;
        // Separate from trusted because a file can read well and still not trust the workflow, as
        // when a later repeat of the key holds "x". The malformed cases leave it at false.
        bool reads = false;
    };
    const Case cases[] = {
        {"the member", "{" + member + "}", true, true},
        {"white space around it", " \t\r\n{" + member + "}\n", true, true},
        {"a later repeat wins", "{" + member + ", \"/r/.trelvin/workflows/ship.toml\": \"x\"}", false, true},
        {"an earlier repeat loses", "{\"/r/.trelvin/workflows/ship.toml\": \"x\", " + member + "}", true,
         true},
        {"an array", "[]", false},
        {"a numeric member", "{" + member + ", \"other\": 1}", false},
        {"trailing text", "{" + member + "} x", false},
        {"torn", "{" + member, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own HOME, so a file set aside by an earlier case cannot satisfy the
        // search below. That is why the path comes from trust_file() again and not from file_.
        trelvin::testing::TestHome home;
        const fs::path file = trust_file();
        fs::create_directories(file.parent_path());
        spit(file, c.text);
        EXPECT_EQ(is_workflow_trusted(file, reviewed()), c.trusted);
        // A workflow with nothing to review stays trusted even when the file cannot be read.
        EXPECT_TRUE(is_workflow_trusted(file, agents_only()));
        if (c.reads) continue;

        Workflow other = reviewed();
        // A path that none of the texts contain. The record must then hold this key alone: the
        // good member beside "other": 1 is not rescued from the malformed file.
        other.path = "/o.toml";
        // Set up before the record is made, so that it catches the warning given when the old file
        // is set aside.
        trelvin::testing::StderrFile err(home.tmp() / "stderr");
        record_workflow_trust(file, other);
        EXPECT_EQ(read_trust_file(file),
                  (std::map<std::string, std::string>{{"/o.toml", workflow_commands_fingerprint(other)}}));
        // The name set aside has a varying ending, so the directory is searched by prefix. The
        // contents must match byte for byte, since this copy is all that remains of the old
        // records.
        bool kept = false;
        for (const auto& entry : fs::directory_iterator(file.parent_path()))
            kept |= entry.path().filename().string().starts_with("workflow-trust.json.unreadable-") &&
                    slurp(entry.path()) == c.text;
        EXPECT_TRUE(kept);
        EXPECT_TRUE(err.text().starts_with("warning: ")) << err.text();
    }
}

// "/z.toml" is added twice and listed once. The order is by byte value, so the path starting with
// the byte c3 comes after "/z.toml", and it is written as raw UTF-8, not as an escape.
TEST_F(TrustFiles, FirstRunMarksAreWrittenSortedBesideTheTrustFile) {
    ASSERT_TRUE(add_first_run_mark(file_, "/z.toml"));
    ASSERT_TRUE(add_first_run_mark(file_, "/a.toml"));
    ASSERT_TRUE(add_first_run_mark(file_, "/z.toml"));
    ASSERT_TRUE(add_first_run_mark(file_, "/\xc3\xa9.toml"));
    const fs::path marks = file_.parent_path() / "workflow-first-run.json";
    EXPECT_EQ(slurp(marks), "[\n  \"/a.toml\",\n  \"/z.toml\",\n  \"/\xc3\xa9.toml\"\n]");
    EXPECT_EQ(fs::status(marks).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(load_first_run_marks(file_), (std::set<std::string>{"/a.toml", "/z.toml", "/\xc3\xa9.toml"}));

    // A malformed marks file reads as none, and is kept aside before the next mark replaces it.
    spit(marks, "[\"/a.toml\", 3]");
    // One member that is not a string voids the whole list; "/a.toml" is not picked out of it.
    EXPECT_TRUE(load_first_run_marks(file_).empty());
    trelvin::testing::StderrFile err(home_.tmp() / "stderr");
    ASSERT_TRUE(add_first_run_mark(file_, "/b.toml"));
    // The new mark starts a fresh list, so "/a.toml" is gone from the live file and survives only
    // in the copy set aside.
    EXPECT_EQ(load_first_run_marks(file_), (std::set<std::string>{"/b.toml"}));
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(file_.parent_path()))
        kept |= entry.path().filename().string().starts_with("workflow-first-run.json.unreadable-") &&
                slurp(entry.path()) == "[\"/a.toml\", 3]";
    EXPECT_TRUE(kept);
}

// The byte ff never occurs in UTF-8. It becomes U+FFFD, encoded as ef bf bd, so the key is valid
// text for a JSON file while the rest of the path is kept.
TEST(TrustKey, InvalidUtf8InThePathIsReplaced) {
    Workflow w = reviewed();
    w.path = "/r/\xff.toml";
    EXPECT_EQ(trust_key(w), "/r/\xef\xbf\xbd.toml");
}

// The cases overlap conditions on purpose to show which one wins: a workflow that is trusted and
// also comes with a matching fingerprint is still blocked by its placeholders.
TEST(StartCheck, BlockedThenPlaceholdersThenTrustedThenTheApprovedFingerprint) {
    Workflow problem;
    problem.issue = "file: larger than 64 KB";
    Workflow trusted_placeholder = reviewed();
    trusted_placeholder.trusted = true;
    trusted_placeholder.name = "Ship {{fill: where}}";
    // The message counts steps from one, so steps[1] is reported as "step 2 check".
    trusted_placeholder.steps[1].check = "make {{fill: target}}";
    Workflow trusted = reviewed();
    trusted.trusted = true;
    Workflow stale = reviewed();
    // Approval was given for "make test", so its fingerprint no longer matches. The answer carries
    // the new commands and the new fingerprint, so that the next approval covers what would really
    // run.
    stale.steps[1].check = "make test && rm -rf /";
    const std::string current = workflow_commands_fingerprint(reviewed());

    struct Case {
        const char* what;
        Workflow workflow;
        std::optional<std::string> approved;
        StartCheck outcome;
    };
    // The last case shows that the start check goes by the workflow's trusted flag: agents_only()
    // would pass is_workflow_trusted(), yet with the flag unset it still needs trust, with an
    // empty list to review.
    const Case cases[] = {
        {"no steps, no issue", Workflow{}, current, StartBlocked{"This workflow has no steps."}},
        {"no steps, its issue", problem, std::nullopt, StartBlocked{"file: larger than 64 KB"}},
        {"placeholders, though trusted", trusted_placeholder, current,
         StartBlocked{"Fill in the placeholders first (Edit): name: {{fill: where}}; step 2 check: {{fill: "
                      "target}}"}},
        {"trusted as listed", trusted, std::nullopt, StartReady{}},
        {"the approved fingerprint", reviewed(), current, StartReady{}},
        {"an approved fingerprint gone stale", stale, current,
         StartNeedsTrust{check_commands(stale), workflow_commands_fingerprint(stale)}},
        {"no approval", reviewed(), std::nullopt, StartNeedsTrust{check_commands(reviewed()), current}},
        {"untrusted with nothing to review", agents_only(), std::nullopt,
         StartNeedsTrust{{}, std::string(kEmptyDigest)}},
    };
    // Keeps trust_file() inside a temporary HOME, so the final check that no file exists does not
    // depend on the real one.
    trelvin::testing::TestHome home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check_workflow_start(c.workflow, c.approved), c.outcome);
    }
    // An approved start records nothing.
    EXPECT_FALSE(fs::exists(trust_file()));
}

}  // namespace
}  // namespace trelvin::app::workflows
