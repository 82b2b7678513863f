// Saving definition files: the canonical text, the save's refusals and
// removals in real folders with real links, a link swapped in while saves
// run, and imports that clear trust and mark the first run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "paths/paths.hpp"
#include "testing/slurp.hpp"
#include "testing/test_home.hpp"
#include "workflows/files.hpp"
#include "workflows/parse.hpp"
#include "workflows/trust.hpp"

namespace trelvin::app::workflows {
namespace {

namespace fs = std::filesystem;
using trelvin::testing::slurp;
using trelvin::testing::spit;

// Builds the one-step workflow that the save and import tests share. The step's kind is left at
// its default, which the writer prints as "agent".
Workflow flow(std::string id) {
    Workflow w;
    w.id = std::move(id);
    w.name = "Deploy";
    w.icon = "rocket";
    w.scope = WorkflowScope::Repo;
    Step s;
    s.id = "build";
    s.title = "Build";
    s.icon = "box";
    s.instructions = "Build it";
    w.steps.push_back(s);
    return w;
}

TEST(WorkflowToToml, WritesOnlyWhatDiffersFromTheDefaults) {
    Workflow w = flow("deploy");
    w.description = "Ship it";
    Step check;
    check.id = "test";
    check.kind = StepKind::Check;
    check.title = "Test";
    check.icon = "flask";
    check.check = "make test";
    check.on_fail = OnFail::Retry;
    check.retries = 3;
    // 300 seconds is five whole minutes and is written as "5m". The 90 seconds of the next step is
    // not a whole number of minutes and stays "90s".
    check.timeout_secs = 300;
    w.steps[0].loops = 2;
    Step ask;
    ask.id = "ask";
    ask.kind = StepKind::Approval;
    ask.title = "Ask";
    ask.icon = "hand";
    ask.message = "Go?";
    ask.timeout_secs = 90;
    ask.approver = Approver::Parent;
    // A copy of the approval step with two values changed. Neither Approver::Auto nor 600 seconds
    // appears in the expected text, so this step pins both as the defaults that the writer leaves
    // out.
    Step quiet = ask;
    quiet.id = "quiet";
    quiet.approver = Approver::Auto;
    quiet.timeout_secs = 600;
    w.steps.push_back(check);
    w.steps.push_back(ask);
    w.steps.push_back(quiet);
    const std::string text = workflow_to_toml(w);
    // Comparing the whole text fixes the key order and the blank line before each step table as
    // well as the values. The first step has no timeout line and the approval steps have no
    // on_fail line.
    EXPECT_EQ(
        text,
        "name = \"Deploy\"\ndescription = \"Ship it\"\nicon = \"rocket\"\n\n"
        "[[step]]\nid = \"build\"\nkind = \"agent\"\ntitle = \"Build\"\nicon = \"box\"\n"
        "instructions = \"Build it\"\nloops = 2\n\n"
        "[[step]]\nid = \"test\"\nkind = \"check\"\ntitle = \"Test\"\nicon = \"flask\"\n"
        "check = \"make test\"\non_fail = \"retry\"\nretries = 3\ntimeout = \"5m\"\n\n"
        "[[step]]\nid = \"ask\"\nkind = \"approval\"\ntitle = \"Ask\"\nicon = \"hand\"\nmessage = \"Go?\"\n"
        "timeout = \"90s\"\napprover = \"parent\"\n\n"
        "[[step]]\nid = \"quiet\"\nkind = \"approval\"\ntitle = \"Ask\"\nicon = \"hand\"\nmessage = "
        "\"Go?\"\n");
    // Written, parsed, written again: the same text.
    auto parsed = parse_workflow("deploy", text);
    // ASSERT rather than EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(workflow_to_toml(*parsed), text);
}

TEST(WorkflowToToml, NoStepsIsAnEmptyStepArray) {
    Workflow w;
    w.name = "Empty";
    // An empty icon is still written while an empty description is dropped, so the two fields
    // follow different rules.
    EXPECT_EQ(workflow_to_toml(w), "name = \"Empty\"\nicon = \"\"\nstep = []\n");
    // Whatever string form the writer picks reads back as the same text.
    Workflow odd = flow("odd");
    // Double quotes, a newline, a tab, a single quote, a backslash and a non-ASCII letter together
    // rule out a plain unescaped TOML string.
    odd.name = "Say \"hi\"\n\t'\\ \u00e9";
    // Holds both of TOML's triple-quote delimiters, so neither multi-line form can carry this text
    // without escaping.
    odd.steps[0].instructions = "'''\n\"\"\"\nend";
    auto parsed = parse_workflow("odd", workflow_to_toml(odd));
    ASSERT_TRUE(parsed) << parsed.error();
    // Compares the fields, not the text, so the writer stays free to choose another quoting style.
    EXPECT_EQ(parsed->name, odd.name);
    EXPECT_EQ(parsed->steps[0].instructions, odd.steps[0].instructions);
}

TEST(SupersededWorkflowId, OnlyAWellFormedDifferentId) {
    EXPECT_EQ(superseded_workflow_id(std::nullopt, "ship"), std::nullopt);
    EXPECT_EQ(superseded_workflow_id("ship", "ship"), std::nullopt);
    // The capital letter makes "Deploy" malformed as an id, so no file is named for removal. The
    // empty id below is dropped in the same way.
    EXPECT_EQ(superseded_workflow_id("Deploy", "ship"), std::nullopt);
    EXPECT_EQ(superseded_workflow_id("", "ship"), std::nullopt);
    // The answer is the previous id, the one whose file the save replaces, and not the new one.
    EXPECT_EQ(superseded_workflow_id("deploy", "ship"), "deploy");
}

class SaveTest : public ::testing::Test {
protected:
    // Declared first because the paths below are initialised from its root, and members are built
    // in declaration order.
    trelvin::testing::TestHome home_;
    fs::path repo_ = home_.root() / "repo";
    fs::path folder_ = repo_ / ".trelvin" / "workflows";
    fs::path outside_ = home_.root() / "outside";
    // Leaves folder_ uncreated on purpose: some tests need the save to make it, and others put a
    // link in its place.
    void SetUp() override {
        fs::create_directories(repo_);
        fs::create_directories(outside_);
    }
    // Counts at every depth, so a folder created outside shows up as well as a file. The iterator
    // does not follow directory links by default.
    std::size_t outside_entries() const {
        std::size_t n = 0;
        for (auto it = fs::recursive_directory_iterator(outside_); it != fs::recursive_directory_iterator();
             ++it)
            ++n;
        return n;
    }
};

TEST_F(SaveTest, CreatesTheFolderWritesMode0644AndReadsBack) {
    auto saved = save_workflow_file(folder_, flow("deploy"), std::nullopt);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->path, folder_ / "deploy.toml");
    EXPECT_EQ(saved->scope, WorkflowScope::Repo);
    EXPECT_EQ(saved->name, "Deploy");
    struct stat st {};
    ASSERT_EQ(::stat((folder_ / "deploy.toml").c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits, so the comparison fails if one of those is set
    // too.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(slurp(folder_ / "deploy.toml"), workflow_to_toml(flow("deploy")));
    // No temporary left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(SaveTest, RefusalsAndRemovals) {
    struct Case {
        const char* what;
        std::vector<std::string> existing;
        std::string id;
        std::optional<std::string> previous;
        // A "?" stands for a refusal whose wording is not compared.
        std::string error;  // empty: saved
        std::vector<std::string> after;
    };
    // The pair (id, previous) decides the outcome. With "deploy" on disk, ("ship", "deploy")
    // writes ship.toml and removes deploy.toml. With "ship" there as well, the same pair is
    // refused and both files stay. A malformed previous id removes nothing, so ("ship", "Deploy")
    // leaves two files.
    const std::vector<Case> cases = {
        {"new over existing",
         {"deploy"},
         "deploy",
         std::nullopt,
         "A workflow named \"deploy\" already exists here.",
         {"deploy"}},
        {"edit in place", {"deploy"}, "deploy", "deploy", "", {"deploy"}},
        {"renamed", {"deploy"}, "ship", "deploy", "", {"ship"}},
        {"previous not an id", {"deploy"}, "ship", "Deploy", "", {"deploy", "ship"}},
        {"other previous onto existing",
         {"deploy", "ship"},
         "ship",
         "deploy",
         "A workflow named \"ship\" already exists here.",
         {"deploy", "ship"}},
        {"bad id", {}, "Bad Id", std::nullopt, "?", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // The text "old" differs from anything the writer produces, so a file that was left alone
        // can be told from one that was rewritten.
        for (const auto& id : c.existing) spit(folder_ / (id + ".toml"), "old");
        auto saved = save_workflow_file(folder_, flow(c.id), c.previous);
        if (c.error.empty()) {
            EXPECT_TRUE(saved) << saved.error();
            EXPECT_EQ(slurp(folder_ / (c.id + ".toml")), workflow_to_toml(flow(c.id)));
        } else {
            ASSERT_FALSE(saved);
            if (c.error != "?") {
                EXPECT_EQ(saved.error(), c.error);
            }
        }
        std::vector<std::string> after;
        for (const auto& e : fs::directory_iterator(folder_)) after.push_back(e.path().stem().string());
        // Directory iteration has no defined order, so the names are sorted before they are
        // compared with the list.
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, c.after);
        // A file that survives and was not the target must keep its bytes: a refused or unrelated
        // save may not touch it.
        for (const auto& id : c.existing)
            if (id != c.id && std::find(c.after.begin(), c.after.end(), id) != c.after.end()) {
                EXPECT_EQ(slurp(folder_ / (id + ".toml")), "old");
            }
    }
}

TEST_F(SaveTest, LinksAreNeverWrittenThrough) {
    // A linked .trelvin, a linked workflows folder, a link in the file's place.
    fs::create_symlink(outside_, repo_ / ".trelvin");
    auto saved = save_workflow_file(folder_, flow("deploy"), std::nullopt);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), kFolderLinkText);
    // Removes the link itself and leaves the outside folder, which the next part links to again.
    fs::remove(repo_ / ".trelvin");

    fs::create_directories(repo_ / ".trelvin");
    fs::create_symlink(outside_, folder_);
    saved = save_workflow_file(folder_, flow("deploy"), std::nullopt);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), kFolderLinkText);
    fs::remove(folder_);

    fs::create_directories(folder_);
    spit(outside_ / "target", "outside");
    fs::create_symlink(outside_ / "target", folder_ / "deploy.toml");
    // Passing "deploy" as the previous id makes this an edit in place, so the refusal comes from
    // the link and not from the rule against existing names.
    saved = save_workflow_file(folder_, flow("deploy"), "deploy");
    ASSERT_FALSE(saved);
    // The message carries the folder's resolved path, so the expectation resolves it too. The two
    // spellings differ when the temporary root is itself reached through a link.
    EXPECT_EQ(saved.error(), fs::canonical(folder_).string() +
                                 "/deploy.toml is a symlink; Trelvin will not write "
                                 "through it.");
    // A linked old file is not removed.
    fs::create_symlink(outside_ / "target", folder_ / "old.toml");
    // The save succeeds although the old entry is kept: a link at the previous id does not make
    // the rename fail.
    ASSERT_TRUE(save_workflow_file(folder_, flow("ship"), "old"));
    EXPECT_TRUE(fs::is_symlink(folder_ / "old.toml"));
    EXPECT_EQ(slurp(outside_ / "target"), "outside");
    // The one entry is the target file made above. A second would mean that a save had put
    // something outside.
    EXPECT_EQ(outside_entries(), 1u);
}

TEST_F(SaveTest, ALinkSwappedInDuringSavesNeverLetsAByteOut) {
    fs::create_directories(repo_ / ".trelvin");
    std::atomic<bool> stop{false};
    // Flips `workflows` between a real folder and a link to the outside.
    std::thread swapper([&] {
        bool linked = false;
        while (!stop.load()) {
            // Errors are collected and ignored, since saves work on the same paths and a step here
            // can fail at any moment.
            std::error_code ec;
            const fs::path next = repo_ / ".trelvin" / "next";
            // Clears what a failed rename left behind. A save can recreate the folder in the gap
            // below, and a link cannot be renamed over a real folder.
            fs::remove(next, ec);
            if (linked)
                fs::create_directory(next, ec);
            else
                fs::create_directory_symlink(outside_, next, ec);
            // The old entry has to go first, as a folder cannot be renamed over a link nor over a
            // folder with files in it. For a link, remove_all deletes the link and not what it
            // points to. Until the rename, folder_ does not exist.
            fs::remove_all(folder_, ec);
            ::rename(next.c_str(), folder_.c_str());
            linked = !linked;
            // Long enough for some saves to see each state.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    int saved = 0;
    // Past the first thousand only until one has landed: under load the
    // swapper can hold every save of a short run in a gap.
    for (int i = 0; i < 1000 || (saved == 0 && i < 100000); ++i) {
        // The previous id is the same as the new one, so a file left by an earlier round does not
        // cause a refusal. Failures are expected here and just not counted.
        auto r = save_workflow_file(folder_, flow("deploy"), "deploy");
        if (r) ++saved;
    }
    stop = true;
    // Joined before counting, so nothing changes during the count. A fatal assertion between the
    // thread's start and this line would destroy a joinable thread and end the process.
    swapper.join();
    EXPECT_EQ(outside_entries(), 0u);
    // Some saves land in the real folder, so the race was run.
    EXPECT_GT(saved, 0);
}

class ImportTest : public SaveTest {
protected:
    // Base members are built before these, so home_ already exists when config_dir() is called.
    fs::path trust_ = paths::config_dir() / "workflow-trust.json";
    fs::path marks_ = paths::config_dir() / "workflow-first-run.json";
};

TEST_F(ImportTest, KeyWithoutTrustLeavesTheTrustFileAndMarksInByteOrder) {
    fs::create_directories(trust_.parent_path());
    spit(trust_, "{\n  \"/x/other.toml\": \"ab\"\n}");
    // The text alone would not reveal a rewrite with identical content; the modification time
    // does.
    const auto before = fs::last_write_time(trust_);
    const std::string trust_text = slurp(trust_);
    // Imported as "b" and then "a", so marks kept in order of arrival would fail the comparison at
    // the end.
    ASSERT_TRUE(import_workflow(folder_, flow("b")));
    ASSERT_TRUE(import_workflow(folder_, flow("a")));
    EXPECT_EQ(slurp(trust_), trust_text);
    EXPECT_EQ(fs::last_write_time(trust_), before);
    const std::string marks = slurp(marks_);
    const auto a = marks.find((folder_ / "a.toml").string());
    const auto b = marks.find((folder_ / "b.toml").string());
    // Both searches must have succeeded before the positions are compared: npos is the largest
    // value, so a missing "b" would pass the less-than check.
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(a, b);
}

TEST_F(ImportTest, ExistingIdFailsYetLosesItsTrustAndIsMarked) {
    fs::create_directories(folder_);
    spit(folder_ / "deploy.toml", "old");
    const std::string key = (folder_ / "deploy.toml").string();
    fs::create_directories(trust_.parent_path());
    // Two entries, so the test can tell removing one key from emptying the file.
    spit(trust_, "{\n  \"" + key + "\": \"ab\",\n  \"/x/other.toml\": \"cd\"\n}");
    auto imported = import_workflow(folder_, flow("deploy"));
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(), "A workflow named \"deploy\" already exists here.");
    EXPECT_EQ(slurp(folder_ / "deploy.toml"), "old");
    const auto trust = read_trust_file(trust_);
    // The trust goes even though the import failed and the file on disk is unchanged. The entry
    // for the other path is kept.
    EXPECT_FALSE(trust.contains(key));
    EXPECT_TRUE(trust.contains("/x/other.toml"));
    // The marks are asked for with the trust file's path, not with marks_.
    EXPECT_TRUE(load_first_run_marks(trust_).contains(key));
}

}  // namespace
}  // namespace trelvin::app::workflows
