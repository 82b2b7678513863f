// Saving agents' workflows: the file, who made it, the fingerprint it was
// saved with, and who may change it afterwards, on real files in a private
// home.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "json/reader.hpp"
#include "testing/async_run.hpp"
#include "testing/slurp.hpp"
#include "testing/stderr_file.hpp"
#include "testing/test_home.hpp"
#include "workflows/tab_creator.hpp"
#include "workflows/tools/agent_made.hpp"
#include "workflows/trust.hpp"

namespace trelvin::app::workflows {
namespace {

namespace fs = std::filesystem;
using trelvin::testing::finish;
using trelvin::testing::slurp;

const std::string kDefinition =
    "name = \"Ship\"\n[[step]]\nid = \"build\"\ntitle = \"Build\"\n[[step]]\nid = \"test\"\ntitle = "
    "\"Test\"\nkind = \"check\"\ncheck = \"make test\"\n";
// The first part is the tab's key, a tab id and a process stamp joined by @; the second is the
// agent's name, which the refusals quote.
const TabCreator kMine{"t1@100", "agent-1"};
const TabCreator kOther{"t2@100", "agent-2"};
// The same tab after a restart: its key carries the new process stamp.
const TabCreator kMineRestarted{"t1@200", "agent-1"};

// Finds the copies by prefix alone, whatever follows "unreadable-". The parent folder must exist,
// since directory_iterator throws otherwise, and the order of the result is unspecified.
std::vector<fs::path> set_aside_beside(const fs::path& file) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().starts_with(file.filename().string() + ".unreadable-"))
            out.push_back(entry.path());
    return out;
}

// Points the tests at a repo folder and a config folder inside the private home. Only authors_ is
// handed to the code under test; made_ is where the tests expect the fingerprints, beside it.
class AgentMade : public trelvin::testing::HomeTest {
protected:
    void SetUp() override {
        folder_ = home_.root() / "repo" / ".trelvin" / "workflows";
        authors_ = home_.config() / "trelvin" / "workflow-authors.json";
        made_ = authors_.parent_path() / "workflow-agent-made.json";
        // Creates just the repo folder. The workflows folder and the config folder are left for a
        // save to make, which lets a test prove that a refused save made neither the workflow file
        // nor the config folder.
        fs::create_directories(folder_.parent_path().parent_path());
    }
    std::expected<Workflow, std::string> create(const std::string& id, const TabCreator& creator, bool update,
                                                const std::string& definition = kDefinition) {
        // Runs the coroutine to its end before returning, so the files can be read straight after
        // the call.
        return finish(runtime_, create_agent_workflow(runtime_, folder_, authors_, id, definition, false,
                                                      creator, update));
    }
    // The key used in both records: the full path of the workflow's file, not its bare id.
    std::string member(const std::string& id) const { return (folder_ / (id + ".toml")).string(); }

    async::Runtime runtime_{4, 1, 1};
    fs::path folder_, authors_, made_;
};

TEST_F(AgentMade, CreatingWritesTheFileItsAuthorAndTheFingerprintItWasSavedWith) {
    auto saved = create("ship", kMine, false);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->path, folder_ / "ship.toml");
    EXPECT_EQ(saved->scope, WorkflowScope::Repo);
    EXPECT_TRUE(fs::is_regular_file(folder_ / "ship.toml"));
    // Compares the exact bytes: two-space indents, no newline at the end, and the author as an
    // array of tab key, then agent name.
    EXPECT_EQ(slurp(authors_),
              "{\n  \"" + member("ship") + "\": [\n    \"t1@100\",\n    \"agent-1\"\n  ]\n}");
    struct stat st {};
    ASSERT_EQ(::stat(authors_.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions: read
    // and write for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The expected fingerprint is computed from the workflow the save returned, so the record and
    // the result must agree. A missing entry makes at() throw, which fails the test.
    EXPECT_EQ(read_trust_file(made_).at(member("ship")), workflow_commands_fingerprint(*saved));
    EXPECT_TRUE(is_agent_made(authors_, *saved));
}

TEST_F(AgentMade, OnlyTheTabThatMadeAWorkflowInThisRunMayChangeIt) {
    ASSERT_TRUE(create("ship", kMine, false));
    // A workflow the person wrote: in the folder, with no entry.
    fs::create_directories(folder_);
    std::ofstream(folder_ / "theirs.toml") << kDefinition;
    struct Case {
        const char* name;
        std::string id;
        TabCreator creator;
        std::string refusal;  // empty: the update goes through
    };
    // The cases share the same files and run in order, with the one that succeeds last. The
    // restarted tab has the same agent name as the author, so its refusal must come from the key:
    // t1@200 is not t1@100.
    const std::vector<Case> cases = {
        {"another tab", "ship", kOther,
         "`ship` was made by agent-1's tab, not yours (or before Trelvin restarted); only the person may "
         "change it."},
        {"the same tab after a restart", "ship", kMineRestarted,
         "`ship` was made by agent-1's tab, not yours (or before Trelvin restarted); only the person may "
         "change it."},
        {"the person's", "theirs", kMine,
         "`theirs` is not a workflow you made; only the person may change it."},
        {"its own, again", "ship", kMine, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = slurp(authors_);
        // The extra line makes the new text differ from the saved one, so a wrongly accepted
        // update would show in the file. In TOML it belongs to the last [[step]] table, not to the
        // workflow.
        auto changed = create(c.id, c.creator, true, kDefinition + "description = \"x\"\n");
        if (c.refusal.empty()) {
            ASSERT_TRUE(changed) << changed.error();
            // An update keeps the one entry under its path and does not add a second.
            EXPECT_EQ(read_authors_file(authors_).size(), 1u);
            EXPECT_EQ(read_authors_file(authors_).at(member("ship")).first, "t1@100");
        } else {
            ASSERT_FALSE(changed);
            EXPECT_EQ(changed.error(), c.refusal);
            EXPECT_EQ(slurp(authors_), before);
        }
    }
    EXPECT_EQ(slurp(folder_ / "theirs.toml"), kDefinition);
}

TEST_F(AgentMade, AnExistingFileOrAnInvalidDefinitionChangesNoFile) {
    // Has a name but no step, so it parses and then fails validation. The missing config folder
    // below shows that the refusal comes before anything is created there.
    auto invalid = create("ship", kMine, false, "name = \"Ship\"\n");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), "step: a workflow needs at least one step");
    EXPECT_FALSE(fs::exists(folder_ / "ship.toml"));
    EXPECT_FALSE(fs::exists(authors_.parent_path()));

    ASSERT_TRUE(create("ship", kMine, false));
    const std::string authors = slurp(authors_), made = slurp(made_), file = slurp(folder_ / "ship.toml");
    // Both the creator and the text differ from the first save, so overwriting any of the three
    // files would change its bytes.
    auto again = create("ship", kOther, false, kDefinition + "description = \"x\"\n");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "A workflow named \"ship\" already exists here.");
    EXPECT_EQ(slurp(authors_), authors);
    EXPECT_EQ(slurp(made_), made);
    EXPECT_EQ(slurp(folder_ / "ship.toml"), file);
}

TEST_F(AgentMade, ADamagedAuthorsFileIsKeptAsideBeforeItIsReplaced) {
    fs::create_directories(authors_.parent_path());
    // Cut off after a complete entry: the trailing comma and missing brace make the whole file
    // invalid JSON, though a reader could still make out agent-9's entry.
    const std::string damaged = "{\"/elsewhere/a.toml\": [\"t9@1\", \"agent-9\"], ";
    std::ofstream(authors_) << damaged;

    // An update reads it as empty and writes nothing.
    auto update = create("ship", kMine, true);
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error(), "`ship` is not a workflow you made; only the person may change it.");
    EXPECT_EQ(slurp(authors_), damaged);

    const fs::path log = home_.root() / "stderr.txt";
    {
        // The inner block ends the capture before the log is read below.
        trelvin::testing::StderrFile capture(log);
        ASSERT_TRUE(create("ship", kMine, false));
    }
    const auto aside = set_aside_beside(authors_);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(slurp(aside[0]), damaged);
    EXPECT_TRUE(slurp(log).starts_with("warning: " + authors_.string())) << slurp(log);
    const AuthorsMap now = read_authors_file(authors_);
    // Just the new entry: the one for /elsewhere/a.toml is not rescued into the new file and lives
    // on only in the copy set aside.
    ASSERT_EQ(now.size(), 1u);
    EXPECT_TRUE(now.contains(member("ship")));
}

TEST_F(AgentMade, SavesAtOnceKeepEveryAuthor) {
    constexpr int kSaves = 12;
    // Each save gets a strand from its own make_strand() call, so the saves may overlap. They all
    // add to the same two files, and if two read the same old content, the later write would drop
    // the other's entry.
    std::vector<std::future<std::expected<Workflow, std::string>>> saves;
    for (int i = 0; i < kSaves; ++i)
        saves.push_back(boost::asio::co_spawn(
            runtime_.make_strand(),
            create_agent_workflow(runtime_, folder_, authors_, "w" + std::to_string(i), kDefinition, false,
                                  TabCreator{"t" + std::to_string(i) + "@1", "agent"}, false),
            boost::asio::use_future));
    for (auto& save : saves) {
        // The time limit turns a deadlock between saves into a failure; get() alone would block
        // for good.
        ASSERT_EQ(save.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_TRUE(save.get());
    }
    // The ids w0 to w11 give twelve different paths, so a smaller count means that a save lost
    // another's entry.
    EXPECT_EQ(read_authors_file(authors_).size(), static_cast<std::size_t>(kSaves));
    EXPECT_EQ(read_trust_file(made_).size(), static_cast<std::size_t>(kSaves));
}

}  // namespace
}  // namespace trelvin::app::workflows
