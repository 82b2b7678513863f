// Listing workflows from a real repository and a temporary HOME: which
// entries give records, problem records and what they keep, the repository
// hiding a personal id, the name order, links never followed, and the
// trust and first-run flags read from the real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "testing/slurp.hpp"
#include "testing/test_home.hpp"
#include "workflows/files.hpp"
#include "workflows/listing.hpp"
#include "workflows/runs.hpp"
#include "workflows/trust.hpp"

namespace trelvin::app::workflows {
namespace {

namespace fs = std::filesystem;
using trelvin::testing::spit;

// One agent step with no command. The trust test appends a check step to this, because a
// definition without a command would not show whether trust was given.
std::string definition(std::string_view name) {
    return "name = \"" + std::string(name) + "\"\n\n[[step]]\nid = \"a\"\nkind = \"agent\"\ntitle = \"A\"\n";
}

class ListingTest : public ::testing::Test {
protected:
    // Must stay the first member. Members are initialised in declaration order, and both repo_ and
    // personal_ are worked out from the temporary home this sets up.
    trelvin::testing::TestHome home_;
    fs::path repo_ = home_.root() / "repo";
    fs::path repo_folder_ = repo_ / ".trelvin" / "workflows";
    fs::path personal_ = paths::config_dir() / "workflows";
    void SetUp() override {
        fs::create_directories(repo_folder_);
        fs::create_directories(personal_);
    }
    // Joins name and scope into one string, so a single comparison checks the order of a list and
    // which folder each record came from.
    static std::vector<std::string> names(const std::vector<Workflow>& list) {
        std::vector<std::string> out;
        for (const auto& w : list)
            out.push_back(w.name + (w.scope == WorkflowScope::Repo ? "@repo" : "@personal"));
        return out;
    }
};

TEST_F(ListingTest, RepositoryHidesPersonalAndNamesSortByLowerCase) {
    // The id comes from the file name, not from the name inside. This file and the repository's
    // deploy.toml below therefore collide, although they are called "Deploy mine" and "Deploy".
    spit(personal_ / "deploy.toml", definition("Deploy mine"));
    spit(personal_ / "solo.toml", definition("solo"));
    EXPECT_EQ(names(list_workflows(std::nullopt)),
              (std::vector<std::string>{"Deploy mine@personal", "solo@personal"}));
    // A repository without a workflows folder adds nothing.
    fs::remove_all(repo_ / ".trelvin");
    EXPECT_EQ(names(list_workflows(repo_)),
              (std::vector<std::string>{"Deploy mine@personal", "solo@personal"}));
    fs::create_directories(repo_folder_);
    spit(repo_folder_ / "deploy.toml", definition("Deploy"));
    spit(repo_folder_ / "b.toml", definition("beta"));
    spit(repo_folder_ / "upper.toml", definition("Alpha"));
    spit(personal_ / "lower.toml", definition("alpha"));
    // Compared byte by byte, Deploy would come before alpha and beta, since capitals sort first;
    // in lower case it falls between beta and solo. Alpha and alpha are then equal, and the
    // repository's stands first.
    EXPECT_EQ(names(list_workflows(repo_)),
              (std::vector<std::string>{"Alpha@repo", "alpha@personal", "beta@repo", "Deploy@repo",
                                        "solo@personal"}));
}

TEST_F(ListingTest, EntriesAndProblemRecords) {
    const fs::path outside = home_.root() / "outside.toml";
    spit(outside, definition("Outside"));
    ::chmod(outside.c_str(), 0);  // read it and the record would carry its error
    spit(repo_folder_ / "notes.txt", definition("notes"));
    spit(repo_folder_ / ".toml", definition("dot"));
    spit(repo_folder_ / "flow.TOML", definition("upper"));
    fs::create_directories(repo_folder_ / "x.toml");
    // Opening a pipe for reading can block until a writer appears, so the listing has to judge the
    // entry by its type before opening it.
    ASSERT_EQ(::mkfifo((repo_folder_ / "pipe.toml").c_str(), 0644), 0);
    fs::create_symlink(outside, repo_folder_ / "a.toml");
    spit(repo_folder_ / "My Flow.toml", definition("Mine"));
    spit(repo_folder_ / "broken.toml", "name = [");
    spit(repo_folder_ / "closed.toml", definition("Closed"));
    ::chmod((repo_folder_ / "closed.toml").c_str(), 0);
    // Nothing but '#' is one long TOML comment, so the text has no syntax fault, and the issue
    // checked below has to be the one about size.
    spit(repo_folder_ / "big.toml", std::string(70000, '#'));
    spit(repo_folder_ / "a.b.toml", definition("dotted"));
    spit(repo_folder_ / "good.toml", definition("Good"));

    std::map<std::string, Workflow> by_id;
    // Reads the folder directly, without the hiding and name order of list_workflows. The map then
    // sorts by id, which makes the result independent of directory order.
    for (auto& w : read_workflows_folder(repo_folder_, WorkflowScope::Repo, paths::config_dir() / kTrustFile))
        by_id.emplace(w.id, w);
    std::vector<std::string> ids;
    for (const auto& [id, w] : by_id) ids.push_back(id);
    // The text file, the bare .toml, the upper-case extension, the directory and the pipe give no
    // record at all. An unusable regular file or a link with the right extension gives one.
    EXPECT_EQ(ids, (std::vector<std::string>{"My Flow", "a", "a.b", "big", "broken", "closed", "good"}));

    const Workflow& link = by_id["a"];
    // With nothing read from the link, the name falls back to the file's stem and the icon to
    // "flow".
    EXPECT_EQ(link.name, "a");
    EXPECT_EQ(link.icon, "flow");
    EXPECT_TRUE(link.steps.empty());
    EXPECT_EQ(link.issue, kLinkedFileIssue);
    EXPECT_EQ(link.raw, std::nullopt);
    EXPECT_EQ(link.path, repo_folder_ / "a.toml");

    // A file that was read but not accepted keeps its text in raw. The linked, oversized and
    // closed files have none.
    EXPECT_EQ(by_id["My Flow"].raw, definition("Mine"));
    EXPECT_TRUE(by_id["My Flow"].issue.has_value());
    EXPECT_EQ(by_id["broken"].raw, "name = [");
    EXPECT_TRUE(by_id["broken"].issue.has_value());
    EXPECT_EQ(by_id["big"].issue, kTooLargeIssue);
    EXPECT_EQ(by_id["big"].raw, std::nullopt);
    // Root can read a file whatever its mode bits say, so the closed file would list normally
    // there.
    if (::geteuid() != 0) {
        EXPECT_TRUE(by_id["closed"].issue.has_value());
        EXPECT_EQ(by_id["closed"].raw, std::nullopt);
    }
    EXPECT_TRUE(by_id["a.b"].issue.has_value());  // "a.b" is not an id
    EXPECT_EQ(by_id["good"].name, "Good");
    EXPECT_EQ(by_id["good"].issue, std::nullopt);
    EXPECT_EQ(by_id["good"].scope, WorkflowScope::Repo);
}

TEST_F(ListingTest, LinkedFoldersListNothing) {
    spit(repo_folder_ / "good.toml", definition("Good"));
    const fs::path elsewhere = home_.root() / "elsewhere";
    // Moving the real folder and linking to it keeps good.toml reachable through the old path. An
    // empty list therefore shows that the link was refused, not that the file was gone.
    fs::rename(repo_ / ".trelvin", elsewhere);
    fs::create_symlink(elsewhere, repo_ / ".trelvin");
    EXPECT_TRUE(list_workflows(repo_).empty());
    fs::remove(repo_ / ".trelvin");
    fs::create_directories(repo_ / ".trelvin");
    // Now .trelvin is a real directory and the link is one level further down, so both levels need
    // their own look.
    fs::create_symlink(elsewhere / "workflows", repo_folder_);
    EXPECT_TRUE(list_workflows(repo_).empty());
}

TEST_F(ListingTest, TrustAndFirstRunFlagsComeFromTheFiles) {
    // With a command, so trust is not given for nothing.
    const std::string check = "\n[[step]]\nid = \"t\"\nkind = \"check\"\ntitle = \"T\"\ncheck = \"make\"\n";
    spit(repo_folder_ / "good.toml", definition("Good") + check);
    spit(repo_folder_ / "other.toml", definition("Other") + check);
    auto listed = list_workflows(repo_);
    ASSERT_EQ(listed.size(), 2u);
    // The name order puts Good at 0 and Other at 1. One gets trust and the other the first-run
    // mark, so a mix-up of the two flags would show.
    trust_workflow(listed[0]);
    {
        // The mark is added with the workflow files lock held, and the inner scope lets go of it
        // before the folder is listed again.
        std::lock_guard guard(workflow_files_lock());
        ASSERT_TRUE(add_first_run_mark(trust_file(), trust_key(listed[1])));
    }
    // The records from the first listing are snapshots, so the flags show up only after reading
    // again.
    listed = list_workflows(repo_);
    EXPECT_TRUE(listed[0].trusted);
    EXPECT_FALSE(listed[0].first_run);
    EXPECT_FALSE(listed[1].trusted);
    EXPECT_TRUE(listed[1].first_run);
}

}  // namespace
}  // namespace trelvin::app::workflows
