// The archived list and its look-ups against real git: a repository with
// worktrees under the data folder's worktrees/<repo>/<name> (one detached,
// one with a name outside ASCII, one the person made elsewhere), stored
// entries, and tabs open in some of the folders. A wrapper in front of git
// on PATH logs every call, so what runs can be counted.
#include "archive/listing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "git/worktrees.hpp"
#include "support/sessions_fixture.hpp"
#include "testing/git_repo.hpp"
#include "testing/scoped_env.hpp"

namespace trelvin::app::archive {
namespace {

namespace fs = std::filesystem;

// Builds a real repository with worktrees, stores entries, opens tabs, and compares what the
// look-ups answer with that layout. SetUp() puts the git wrapper on PATH before a test body runs.
// git_calls() empties the log it reads, so a test calls it once after its preparations and again
// after the look-up it counts. make_shop() has to run before stored(), which copies repo_ into the
// entry. The closing test of rows needs neither git nor tabs and works on entries made by hand.
class ArchiveListingTest : public testing::SessionsTest {
protected:
    void SetUp() override {
        const fs::path bin = git_.root() / "bin";
        fs::create_directories(bin);
        const fs::path wrapper = bin / "git";
        // Each call becomes one log line, its arguments joined by spaces. The exec names git by
        // its full path, because a bare name would find this wrapper again through PATH. The
        // temporary stream closes at the end of the statement, so the script is complete before it
        // becomes executable.
        std::ofstream(wrapper) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << log_.string()
                               << "'\nexec /usr/bin/git \"$@\"\n";
        fs::permissions(wrapper, fs::perms::owner_all);
        // The wrapper's folder goes in front so that it is found before the real git. An unset
        // PATH counts as empty, since a std::string cannot be built from a null pointer.
        path_ = std::make_unique<testing::ScopedEnv>(
            "PATH", bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : ""));
    }

    // A repository "shop" with worktrees alpha, beta, gamma and café of our
    // own, a detached one of ours, and one of the person's own.
    void make_shop() {
        repo_ = git_.init("shop");
        // Each branch is named like its folder, which lets the tests expect a branch equal to the
        // last path component.
        for (const char* name : {"alpha", "beta", "gamma", "caf\xc3\xa9"})
            git_.git(repo_, {"worktree", "add", "-q", "-b", name, ours(name).string()});
        // No branch is checked out here, though the folder lies beside the others.
        git_.git(repo_, {"worktree", "add", "-q", "--detach", ours("loose").string()});
        git_.git(repo_, {"worktree", "add", "-q", "-b", "own", (git_.root() / "own-tree").string()});
    }
    // Only computes the path; the folder exists once make_shop() has added that worktree.
    fs::path ours(const std::string& name) const { return git::worktrees_dir() / "shop" / name; }

    // The folder need not exist, and some tests pass one that was never made.
    void tab_in(const fs::path& folder) {
        run(sessions::add_tab(*manager_, "main", folder, std::nullopt, "t"));
    }
    ArchiveEntry stored(const std::string& id, const fs::path& path,
                        ArchiveKind kind = ArchiveKind::Worktree) {
        ArchiveEntry e;
        e.id = id;
        e.archive_kind = kind;
        e.path = path.string();
        e.repo = repo_.string();
        e.branch = "b";
        e.base = "main";
        e.closed = 5;
        e.tab.title = id;
        e.tab.group = "g";
        add_to_archive(archive_, e);
        return e;
    }
    std::vector<ArchiveEntry> list() { return run(list_archived(*manager_, archive_)); }
    // The git calls made since the last look, by their subcommand words.
    std::vector<std::string> git_calls() {
        // When no git has run there is no log file: the stream does not open, the loop is skipped
        // and the answer is an empty vector.
        std::vector<std::string> calls;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) calls.push_back(line);
        // The wrapper appends and so creates the file again at the next call. Removing a log that
        // is not there is no error.
        fs::remove(log_);
        return calls;
    }
    // Counts calls, not occurrences: a line that holds the words twice still adds one.
    static std::size_t count_with(const std::vector<std::string>& calls, const std::string& words) {
        std::size_t n = 0;
        for (const std::string& call : calls) n += call.find(words) != std::string::npos;
        return n;
    }
    // Keeps the order of the entries, so callers that expect no particular order sort the result.
    static std::vector<std::string> paths_of(const std::vector<ArchiveEntry>& entries, bool found) {
        std::vector<std::string> out;
        for (const ArchiveEntry& e : entries)
            if (e.found == found) out.push_back(e.path);
        return out;
    }

    // Has to stay above log_, whose initializer reads git_.root(): members are initialized in the
    // order they are declared.
    testing::GitSandbox git_;
    fs::path log_ = git_.root() / "git.log";
    std::unique_ptr<testing::ScopedEnv> path_;
    sessions::ManagerPtr manager_ = make_manager();
    TabArchive archive_;
    fs::path repo_;
};

TEST_F(ArchiveListingTest, EmptyArchiveWithoutTabsListsNothingAndRunsNoGit) {
    make_shop();
    // Drops the calls make_shop() logged, so the last check sees only the two look-ups.
    git_calls();
    EXPECT_TRUE(list().empty());
    // This path lies outside worktrees_dir(). For the detached worktree inside it, a later test
    // expects kWorktreeNotInArchive instead.
    auto missing = run(find_archived(*manager_, archive_, (git_.root() / "elsewhere").string()));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), kNotInArchive);
    EXPECT_EQ(git_calls(), std::vector<std::string>{});
}

TEST_F(ArchiveListingTest, FoundWorktreesOfStoredRepositoriesSkipDetachedOpenArchivedAndForeign) {
    make_shop();
    // beta drops out because it is stored, gamma because a tab is open in it, loose because it has
    // no branch, and own-tree because it lies elsewhere. That leaves alpha and café.
    stored("one", ours("beta"));
    stored("two", repo_, ArchiveKind::Checkout);
    tab_in(ours("gamma"));
    git_calls();
    const auto entries = list();
    // Stops the test here if entries are missing, since the next lines index the first two.
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, "one");
    EXPECT_EQ(entries[1].id, "two");
    EXPECT_FALSE(entries[0].found);
    auto found = paths_of(entries, true);
    // The order among found worktrees is not part of this check.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{ours("alpha").string(), ours("caf\xc3\xa9").string()}));
    // Two entries name the repository and the open tab's folder lies in it:
    // one listing for the repository, one for the tab's folder.
    const auto calls = git_calls();
    EXPECT_EQ(count_with(calls, "worktree list"), 2u) << ::testing::PrintToString(calls);

    for (const ArchiveEntry& e : entries) {
        if (!e.found) continue;
        SCOPED_TRACE(e.path);
        const std::string name = fs::path(e.path).filename().string();
        // A found worktree has no stored id, so its folder serves as one; find_archived() takes
        // the same string.
        EXPECT_EQ(e.id, e.path);
        EXPECT_EQ(e.archive_kind, ArchiveKind::Worktree);
        // For café this also shows that the name arrives as its plain bytes and not in an escaped
        // form.
        EXPECT_EQ(e.branch, name);
        EXPECT_EQ(e.tab.title, name);
        EXPECT_EQ(e.tab.auto_branch, name);
        EXPECT_EQ(e.tab.group, "shop");
        EXPECT_EQ(e.tab.space, fs::path(e.path));
        EXPECT_EQ(e.repo, repo_.string());
        EXPECT_EQ(e.base, "main");
        EXPECT_GT(e.closed, 0u);
        EXPECT_FALSE(e.tab.agent_name || e.tab.store_id || e.tab.remote || e.tab.acp_agent);
    }
}

TEST_F(ArchiveListingTest, OpenTabsRepositoriesAreScannedWithAnEmptyArchive) {
    make_shop();
    tab_in(repo_);
    // A tab whose folder does not exist must not keep the other tab's repository from being
    // listed.
    tab_in(git_.root() / "no-such-folder");
    auto found = paths_of(list(), true);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{ours("alpha").string(), ours("beta").string(),
                                               ours("caf\xc3\xa9").string(), ours("gamma").string()}));
}

TEST_F(ArchiveListingTest, AWorktreeWhoseFolderIsGoneHasNoTime) {
    make_shop();
    // Deleting the folder directly leaves git's own record of the worktree, so git still lists it.
    fs::remove_all(ours("alpha"));
    tab_in(repo_);
    const auto entries = list();
    const auto gone = std::find_if(entries.begin(), entries.end(),
                                   [&](const ArchiveEntry& e) { return e.path == ours("alpha").string(); });
    ASSERT_NE(gone, entries.end());
    // Zero stands for no known time, and archived_rows() places such an entry last.
    EXPECT_EQ(gone->closed, 0u);
}

TEST_F(ArchiveListingTest, FindsStoredEntriesAndFoundWorktreesByFolder) {
    make_shop();
    stored("one", ours("beta"));
    const auto by_id = run(find_archived(*manager_, archive_, "one"));
    ASSERT_TRUE(by_id);
    EXPECT_FALSE(by_id->found);
    // A stored entry comes first, so its folder finds it too.
    const auto by_folder = run(find_archived(*manager_, archive_, ours("beta").string()));
    ASSERT_TRUE(by_folder);
    EXPECT_EQ(by_folder->id, "one");
    // No entry is stored for alpha. Its repository is known through the repo field of the entry
    // "one".
    const auto found = run(find_archived(*manager_, archive_, ours("alpha").string()));
    // The streamed part is evaluated only when the assertion fails, so error() is not called on an
    // answer that holds a value.
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(found->found);
    EXPECT_EQ(found->branch, "alpha");
    const auto detached = run(find_archived(*manager_, archive_, ours("loose").string()));
    ASSERT_FALSE(detached);
    EXPECT_EQ(detached.error(), kWorktreeNotInArchive);
}

TEST_F(ArchiveListingTest, OpenFoldersAreComparedByComponents) {
    tab_in("/w/a//b/");
    tab_in("/w/c");
    // The path looks like a local one, but the tab is remote and must not mark a local folder as
    // open.
    run(sessions::add_tab(*manager_, "main", fs::path("/w/r"), sessions::RemoteSpace{"h", "/w/r"}, "t"));
    const FolderSet open = run(open_tab_folders(*manager_));
    EXPECT_TRUE(open.contains("/w/a/b"));
    EXPECT_TRUE(open.contains("/w/./c/"));
    // The parent of an open folder is not itself open.
    EXPECT_FALSE(open.contains("/w/a"));
    EXPECT_FALSE(open.contains("/w/r"));
    EXPECT_EQ(open.size(), 2u);
}

TEST_F(ArchiveListingTest, DeletableOnlyForOurWorktreesNoTabWorksIn) {
    make_shop();
    // The link is written as a folder of ours but leads to git_.root(), so comparing the written
    // path alone would accept it.
    fs::create_symlink(git_.root(), git::worktrees_dir() / "shop" / "link");
    // The doubled slash spells gamma's folder differently from ours("gamma") and must still match
    // it.
    const FolderSet open{git::worktrees_dir().string() + "/shop//gamma"};
    struct Case {
        fs::path folder;
        // Empty means the folder may be deleted; otherwise this is the exact sentence expected.
        std::optional<std::string_view> refusal;
    };
    // shop/.. begins like one of our worktrees but leads back to worktrees_dir() itself, which
    // must be refused.
    const std::vector<Case> cases = {
        {ours("alpha"), std::nullopt},
        {ours("gamma"), kTabInWorktree},
        {repo_, kNotOurWorktree},
        {git_.root() / "own-tree", kNotOurWorktree},
        {git::worktrees_dir() / "shop" / "..", kNotOurWorktree},
        {git::worktrees_dir() / "shop" / "link", kNotOurWorktree},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.string());
        const auto refusal = check_deletable(c.folder, open);
        EXPECT_EQ(refusal, c.refusal ? std::optional<std::string>(*c.refusal) : std::nullopt);
    }
}

// The folder follows from the id: row_entry("old", 5) lies at /w/old, so an open folder can pick
// out one entry.
ArchiveEntry row_entry(std::string id, std::uint64_t closed, ArchiveKind kind = ArchiveKind::Worktree,
                       bool found = false) {
    ArchiveEntry e;
    e.id = id;
    e.path = "/w/" + id;
    e.closed = closed;
    e.archive_kind = kind;
    e.found = found;
    return e;
}

TEST(ArchivedRows, InUseOnlyForWorktreesAndNewestFirstKeepingOrder) {
    // By closed time the order is 12, 9, 9, 9, 7, 5, 0. The three nines keep the order they have
    // here, whether stored or found.
    const std::vector<ArchiveEntry> entries = {
        row_entry("old", 5),
        row_entry("same-1", 9),
        row_entry("checkout", 7, ArchiveKind::Checkout),
        row_entry("same-2", 9),
        row_entry("found-same", 9, ArchiveKind::Worktree, true),
        row_entry("found-untimed", 0, ArchiveKind::Worktree, true),
        row_entry("found-new", 12, ArchiveKind::Worktree, true),
    };
    // Both folders are open, but /w/checkout belongs to a Checkout entry, so only same-2 counts as
    // in use. Its extra slashes do not matter.
    const FolderSet open{"/w//same-2/", "/w/checkout"};
    const auto rows = archived_rows(entries, open);
    std::vector<std::string> order;
    std::vector<std::string> used;
    for (const ArchivedRow& row : rows) {
        order.push_back(row.entry.id);
        if (row.in_use) used.push_back(row.entry.id);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"found-new", "same-1", "same-2", "found-same", "checkout",
                                               "old", "found-untimed"}));
    EXPECT_EQ(used, std::vector<std::string>{"same-2"});
}

}  // namespace
}  // namespace trelvin::app::archive
