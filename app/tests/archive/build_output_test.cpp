// Build output against real git worktrees under the data folder's
// worktrees/<repo>/<name>: hand-made CACHEDIR.TAG files, tracked manifests,
// links, a sparse file and a hard link, and util-linux flock holding a
// build lock as a running build does.
#include "archive/build_output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "git/worktrees.hpp"
#include "support/sessions_fixture.hpp"
#include "testing/git_repo.hpp"

// Puts hand-made target folders into real worktrees and checks which of them count as build
// output, what size they are given, and when freeing them is refused or only partly done. SetUp
// gives each test a repository with the worktrees alpha and beta, and report() and free_tab() run
// the code under test against the folder that holds them. Most expected sizes come from
// disk_usage, which one test checks on its own against the block counts of lstat. RunningBuild
// keeps a lock held from another process for as long as the object lives.
extern char** environ;

namespace trelvin::app::archive {
namespace {

namespace fs = std::filesystem;

// The parent folders come first because an ofstream creates no directories. The temporary stream
// is closed at the end of its statement, so a size measured right after the call sees the whole
// text.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A target folder with the tag and some output.
void build_folder(const fs::path& target,
                  const std::string& tag = std::string(kCacheDirSignature) + "\n# x\n") {
    // The default tag has a line break and more text behind the signature, so a match must accept
    // what follows it. Tests pass another tag to spoil just this one condition.
    write(target / "CACHEDIR.TAG", tag);
    write(target / "debug" / "app", std::string(20000, 'x'));
    write(target / "debug" / "deps" / "lib.rlib", std::string(5000, 'y'));
}

// lstat makes a link count as itself and not as what it points to. st_blocks is in units of 512
// bytes whatever the block size of the file system, so 8 blocks are 4096 bytes.
std::uint64_t blocks(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// `flock -x <file> sleep 30` in a process group of its own, ended by the test.
class RunningBuild {
public:
    // Returns only once the lock is seen to be held, so a test can rely on it from the next line
    // on. The wait is bounded at 500 tries of 10 ms, about 5 seconds, after which the test is
    // marked as failed.
    explicit RunningBuild(const fs::path& lock) {
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the child the leader of a new group whose id is its own pid. end() needs
        // that to signal flock and the sleep it started together: sleep inherits the locked
        // descriptor and would keep the lock if flock alone were killed.
        posix_spawnattr_setpgroup(&attr, 0);
        std::string file = lock.string();
        char* argv[] = {const_cast<char*>("flock"), const_cast<char*>("-x"), file.data(),
                        const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
        EXPECT_EQ(posix_spawnp(&pid_, "flock", nullptr, &attr, argv, environ), 0);
        posix_spawnattr_destroy(&attr);
        // Held once our own non-blocking try fails.
        for (int i = 0; i < 500; ++i) {
            // A flock lock belongs to the open file description, so each try opens the file anew.
            // Closing it again gives back a lock the probe won itself, which would otherwise keep
            // the child waiting.
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            if (fd >= 0) ::close(fd);
            // A failed open also leaves free false, so the descriptor is checked too: a file that
            // can't be opened is no proof of a held lock.
            if (!free && fd >= 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "flock never took the lock";
    }
    ~RunningBuild() { end(); }
    void end() {
        // Lets end() be called by hand and again by the destructor. It also keeps a zero pid away
        // from kill, where it would mean the test's own process group.
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
};

class BuildOutputTest : public testing::SessionsTest {
protected:
    void SetUp() override {
        repo_ = git_.init("shop");
        // The manifests are committed before the worktrees are added, so alpha and beta both start
        // with them tracked. docs gets only a file whose name ends in Cargo.toml, which catches a
        // match on the end of the name.
        git_.commit(repo_, "Cargo.toml", "[workspace]\n", "top manifest");
        git_.commit(repo_, "crates/a/Cargo.toml", "[package]\n", "crate a");
        git_.commit(repo_, "crates/a/notCargo.toml", "", "not a manifest");
        git_.commit(repo_, "docs/notCargo.toml", "", "not a manifest either");
        for (const char* name : {"alpha", "beta"})
            git_.git(repo_, {"worktree", "add", "-q", "-b", name, ours(name).string()});
    }
    fs::path root() const { return git::worktrees_dir(); }
    fs::path ours(const std::string& name) const { return root() / "shop" / name; }
    // The set holds the folders of open tabs; by default no tab is open.
    std::vector<BuildOutputEntry> report(FolderSet open = {}) {
        return run(build_output_report(runtime_, root(), std::move(open)));
    }
    std::expected<std::uint64_t, std::string> free_tab(const fs::path& tree, FolderSet open = {}) {
        return run(free_tab_build_output(runtime_, root(), tree, std::move(open)));
    }

    trelvin::testing::GitSandbox git_;
    fs::path repo_;
};

TEST_F(BuildOutputTest, OnlyTaggedUntrackedRealTargetsBesideTrackedManifestsAreBuildOutput) {
    const fs::path w = ours("alpha");
    build_folder(w / "target");
    build_folder(w / "crates/a/target");
    build_folder(w / "docs/target");  // beside notCargo.toml only
    // Each of these crates gets a committed manifest, so what rules it out further down is the
    // state of its target or of its own folder.
    for (const char* crate : {"short", "other", "untagged", "tracked", "linked", "below"})
        git_.commit(w, std::string("crates/") + crate + "/Cargo.toml", "[package]\n", crate);
    // A cut signature must not pass as a prefix match. The next crate has a line of the same form
    // with other digits.
    build_folder(w / "crates/short/target", std::string(kCacheDirSignature).substr(0, 42));
    build_folder(w / "crates/other/target", "Signature: 00000000000000000000000000000000\n");
    write(w / "crates/untagged/target/debug/app", "x");
    // One tracked file is enough to rule the folder out, even though its tag is valid and the rest
    // of it is untracked.
    git_.commit(w, "crates/tracked/target/keep.txt", "kept", "a tracked file in target");
    build_folder(w / "crates/tracked/target");
    build_folder(git_.root() / "elsewhere/target");
    fs::create_directory_symlink(git_.root() / "elsewhere/target", w / "crates/linked/target");
    // The crate folder itself swapped for a link to a folder with output.
    build_folder(git_.root() / "aside/target");
    // The manifest stays in git's index after the folder is gone, so asking git alone would still
    // call it tracked while the path now leads out of the worktree.
    fs::remove_all(w / "crates/below");
    fs::create_directory_symlink(git_.root() / "aside", w / "crates/below");

    auto found = run(find_build_output(root(), w));
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, (std::vector<fs::path>{w / "target", w / "crates/a/target"}));
}

TEST_F(BuildOutputTest, FoldersThatAreNotOurWorktreesAreRefusedAsGiven) {
    const fs::path plain = root() / "shop" / "plain";
    fs::create_directories(plain / ".git");  // a folder, not a linked worktree's file
    fs::create_directories(root() / "shop" / "alpha" / "deeper");
    // The path with ".." does lead to alpha and is refused all the same, so the spelling counts
    // and not just the place it reaches. The error repeats the path as it was passed in.
    for (const fs::path& folder : {repo_, root() / "shop", ours("alpha") / "deeper", plain,
                                   root() / "shop" / ".." / "shop" / "alpha", root() / "shop" / "missing"}) {
        auto found = run(find_build_output(root(), folder));
        ASSERT_FALSE(found) << folder;
        EXPECT_EQ(found.error(), folder.string() + " is not a worktree Trelvin made.");
    }
    // A trailing slash is the one looser spelling accepted here.
    EXPECT_TRUE(resolve_app_worktree(root(), ours("alpha").string() + "/"));
}

TEST_F(BuildOutputTest, DiskUsageCountsAllocatedBlocksOfEveryEntryBelow) {
    const fs::path t = git_.root() / "measured";
    write(t / "a", std::string(10000, 'a'));
    // Both names are counted in full, so the shared blocks enter the sum twice.
    fs::create_hard_link(t / "a", t / "b");
    {
        std::ofstream sparse(t / "sparse", std::ios::binary);
        // Seeking 8 MiB ahead before writing one byte leaves a hole: the length is 8 MiB and one
        // byte, but few blocks are allocated. The check for less than 1 MiB below makes sure the
        // file system kept the hole.
        sparse.seekp(8 << 20);
        sparse << 'z';
    }
    write(t / "d" / "f", "f");
    // The link points to a folder above the measured one, so following it would count outside
    // files and come back round to this tree.
    fs::create_directory_symlink(git_.root(), t / "d" / "link");
    std::uint64_t expected = 0;
    // The measured folder itself is not in the list, as only what lies below it counts.
    for (const char* name : {"a", "b", "sparse", "d", "d/f", "d/link"}) expected += blocks(t / name);
    EXPECT_EQ(disk_usage(t), expected);
    EXPECT_LT(blocks(t / "sparse"), std::uint64_t{1} << 20);
    EXPECT_EQ(disk_usage(git_.root() / "missing"), 0u);
}

TEST_F(BuildOutputTest, ReportListsWorktreesWithBuildOutputSortedWithTheirSizes) {
    EXPECT_EQ(report(), std::vector<BuildOutputEntry>{});
    // beta is filled before alpha, so the expected order can't come from the order of creation.
    build_folder(ours("beta") / "crates/a/target");
    build_folder(ours("alpha") / "target");
    auto rows = report();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (BuildOutputEntry{ours("alpha"), "shop", "alpha", disk_usage(ours("alpha") / "target"),
                                         false}));
    EXPECT_EQ(rows[1].name, "beta");
    EXPECT_EQ(rows[1].bytes, disk_usage(ours("beta") / "crates/a/target"));
    auto text = write_build_output_list({rows[0]});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "[{\"path\":\"" + ours("alpha").string() +
                         "\",\"repo\":\"shop\",\"name\":\"alpha\",\"bytes\":" +
                         std::to_string(rows[0].bytes) + ",\"in_use\":false}]");
}

TEST_F(BuildOutputTest, MissingOrEmptyWorktreesFolderReportsNothing) {
    // A root that doesn't exist gives an empty report and no error.
    EXPECT_EQ(run(build_output_report(runtime_, git_.root() / "none", {})), std::vector<BuildOutputEntry>{});
    auto text = write_build_output_list({});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "[]");
}

TEST_F(BuildOutputTest, HeldBuildLockKeepsThatTargetAndFreesTheOthers) {
    const fs::path w = ours("alpha");
    build_folder(w / "target");
    build_folder(w / "crates/a/target");
    write(w / "target/debug/.cargo-lock", "");
    const std::uint64_t other = disk_usage(w / "crates/a/target");
    {
        RunningBuild build(w / "target/debug/.cargo-lock");
        // While another process has the lock, asking for the locks of this target yields nothing.
        EXPECT_FALSE(hold_build_locks(w / "target"));
        auto rows = report();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_TRUE(rows[0].in_use);
        const std::uint64_t kept = disk_usage(w / "target");
        // A held target does not fail the call: it is skipped, and the result counts only the
        // bytes of the target that went.
        auto freed = free_tab(w);
        ASSERT_TRUE(freed) << freed.error();
        EXPECT_EQ(*freed, other);
        EXPECT_FALSE(fs::exists(w / "crates/a/target"));
        EXPECT_EQ(disk_usage(w / "target"), kept);
    }
    // The build ended with the block above, so the same target is now reported as free and its
    // full listed size can be reclaimed.
    auto rows = report();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].in_use);
    auto freed = free_tab(w);
    ASSERT_TRUE(freed);
    EXPECT_EQ(*freed, rows[0].bytes);
    EXPECT_EQ(report(), std::vector<BuildOutputEntry>{});
}

TEST_F(BuildOutputTest, AnOpenTabKeepsItsWorktreeByEitherSpelling) {
    build_folder(ours("alpha") / "target");
    const std::uint64_t size = disk_usage(ours("alpha") / "target");
    fs::create_directory_symlink(ours("alpha"), git_.root() / "via-link");
    // The same worktree is given as it is, with a trailing slash and through a link, so comparing
    // path text would miss two of the three.
    for (const fs::path& open :
         {ours("alpha"), fs::path(ours("alpha").string() + "/"), git_.root() / "via-link"}) {
        const FolderSet tabs{open};
        EXPECT_TRUE(worktree_in_use(ours("alpha"), tabs)) << open;
        auto rows = report(tabs);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_TRUE(rows[0].in_use);
        auto freed = free_tab(ours("alpha"), tabs);
        ASSERT_FALSE(freed);
        EXPECT_EQ(freed.error(), kTabWorkingHere);
        EXPECT_EQ(disk_usage(ours("alpha") / "target"), size);
    }
    // Another worktree and a folder that doesn't exist must neither match nor cause a failure.
    EXPECT_FALSE(worktree_in_use(ours("alpha"), FolderSet{ours("beta"), git_.root() / "gone"}));
}

TEST_F(BuildOutputTest, FreeingNeverFollowsALinkOutOfTheWorktree) {
    const fs::path outside = git_.root() / "precious";
    write(outside / "keep.txt", "keep");
    write(outside / "sub" / "more.txt", "more");
    build_folder(ours("alpha") / "target");
    fs::create_directory_symlink(outside, ours("alpha") / "target/debug/escape");
    fs::create_symlink(outside / "keep.txt", ours("alpha") / "target/file-link");

    // The listed size has the two links in it as entries of their own, so it equals the freed
    // bytes only if both walks leave the links unfollowed.
    const std::uint64_t listed = report().at(0).bytes;
    auto freed = free_tab(ours("alpha"));
    ASSERT_TRUE(freed) << freed.error();
    EXPECT_EQ(*freed, listed);
    EXPECT_FALSE(fs::exists(ours("alpha") / "target"));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(fs::exists(outside / "sub" / "more.txt"));
}

TEST_F(BuildOutputTest, APartialDeletionCountsOnlyWhatWentAway) {
    if (::geteuid() == 0) GTEST_SKIP() << "root deletes regardless of permissions";
    const fs::path t = git_.root() / "partial";
    build_folder(t);
    write(t / "stuck" / "inside", std::string(9000, 's'));
    const std::uint64_t before = disk_usage(t);
    // Without write permission the folder can still be listed and entered, but the file in it
    // can't be unlinked. Both therefore stay, and their blocks are what is subtracted from the
    // size before.
    fs::permissions(t / "stuck", fs::perms::owner_read | fs::perms::owner_exec);
    const std::uint64_t left = blocks(t / "stuck") + blocks(t / "stuck" / "inside");
    const std::uint64_t freed = free_build_folder(t);
    // Write permission comes back before the checks so that the tree can be removed afterwards.
    fs::permissions(t / "stuck", fs::perms::owner_all);
    EXPECT_EQ(freed, before - left);
    EXPECT_TRUE(fs::exists(t / "stuck" / "inside"));
}

}  // namespace
}  // namespace trelvin::app::archive
