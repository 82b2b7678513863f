// The archived list through the command table, on the state the running
// application builds: stored entries in its archive, real git worktrees
// under the data folder, and tabs of the fake agent open in some of them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/store.hpp"
#include "git/worktrees.hpp"
#include "support/app_commands.hpp"
#include "testing/git_repo.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::shown;

// Lists the archive and checks which rows come back, in what order and with which marks. The setup
// makes two worktrees, alpha and beta, without storing an entry for either, so a test decides
// through its entries and open tabs how each one appears. Rows come from stored entries and also
// from a worktree on disk that neither an entry nor a tab accounts for.
class ArchivedCommand : public trelvin::testing::AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(
            start_with_fake_agent("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
        repo_ = git_.init("shop");
        for (const char* name : {"alpha", "beta"})
            git_.git(repo_, {"worktree", "add", "-q", "-b", name, ours(name).string()});
    }
    fs::path ours(const std::string& name) const { return git::worktrees_dir() / "shop" / name; }
    void store(const std::string& id, const std::string& path, std::uint64_t closed,
               app::archive::ArchiveKind kind = app::archive::ArchiveKind::Worktree) {
        app::archive::ArchiveEntry e;
        e.id = id;
        e.archive_kind = kind;
        e.path = path;
        e.repo = repo_.string();
        e.branch = id;
        e.base = "main";
        e.closed = closed;
        e.tab.title = id;
        e.tab.group = "shop";
        app::archive::add_to_archive(*state_->services->archive, e);
    }
    // Cuts the nanoseconds down to whole milliseconds: 5 s and 1,999,999 ns give 5001. The listed
    // time must match this exactly, so rounding up would break the comparison.
    static std::uint64_t mtime_ms(const fs::path& folder) {
        struct stat st {};
        EXPECT_EQ(::stat(folder.c_str(), &st), 0);
        return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    }

    trelvin::testing::GitSandbox git_;
    fs::path repo_;
};

TEST_F(ArchivedCommand, EmptyArchiveWithoutTabsAnswersAnEmptyList) {
    // Both worktrees exist on disk here, so folders alone produce no rows when there is neither an
    // entry nor a tab.
    EXPECT_EQ(shown(run("archived", ordered_json::object())), "[]");
}

TEST_F(ArchivedCommand, RowsNewestFirstWithTheOnesInUseMarked) {
    // The trailing slash makes the tab's path differ from the stored one as text. The row must be
    // marked in use all the same.
    new_fake_tab(ours("alpha").string() + "/");
    const std::uint64_t beta_time = mtime_ms(ours("beta"));
    store("first-of-two", "/w/old", 10);
    store("checkout-in-use", ours("alpha").string(), 20, app::archive::ArchiveKind::Checkout);
    store("worktree-in-use", ours("alpha").string(), 30);
    store("second-of-two", "/w/old2", 10);
    // Gets the same time as the row for beta's folder, to settle which of the two comes first.
    store("tied", "/w/tied", beta_time);

    auto answer = run("archived", ordered_json::object());
    ASSERT_TRUE(answer) << answer.error();
    std::vector<std::string> ids;
    for (const ordered_json& row : *answer) ids.push_back(row["id"].get<std::string>());
    // Sorted by closing time, latest first. At equal times the stored entry precedes the found
    // folder, and the two entries with 10 keep the order they were stored in.
    EXPECT_EQ(ids, (std::vector<std::string>{"tied", ours("beta").string(), "worktree-in-use",
                                             "checkout-in-use", "first-of-two", "second-of-two"}));
    ASSERT_EQ(answer->size(), 6u);
    // Rows 2 and 3 name the same folder with a tab open in it, but the mark is set for the
    // worktree kind and not for the checkout.
    EXPECT_EQ((*answer)[2]["in_use"], true);
    EXPECT_EQ((*answer)[3]["in_use"], false);

    const ordered_json& found = (*answer)[1];
    // Pins the shape of a found row: a field added or dropped changes the count.
    EXPECT_EQ(found.size(), 28u);
    EXPECT_EQ(found["found"], true);
    EXPECT_EQ(found["in_use"], false);
    EXPECT_EQ(found["archive_kind"], "worktree");
    EXPECT_EQ(found["title"], "beta");
    EXPECT_EQ(found["auto_branch"], "beta");
    EXPECT_EQ(found["branch"], "beta");
    EXPECT_EQ(found["group"], "shop");
    EXPECT_EQ(found["space"], ours("beta").string());
    EXPECT_EQ(found["repo"], repo_.string());
    EXPECT_EQ(found["base"], "main");
    // Nobody closed this folder's tab, so the folder's modification time stands in for the closing
    // time.
    EXPECT_EQ(found["closed"], beta_time);
    EXPECT_EQ(found["kind"], "claudecode");
    EXPECT_EQ(found["store_id"], nullptr);
    EXPECT_EQ(found.back(), false);
}

TEST_F(ArchivedCommand, AFolderNameThatIsNotUtf8FailsTheWholeAnswer) {
    store("fine", "/w/fine", 1);
    // In UTF-8 the byte e9 opens a three-byte sequence, and nothing follows it here. JSON text
    // cannot hold that, and one such path costs the answer its valid row too.
    store("bad", "/w/caf\xe9", 2);
    EXPECT_EQ(shown(run("archived", ordered_json::object())),
              "error: path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace trelvin::desktop
