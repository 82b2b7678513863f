// Copying what .worktreeinclude lists into a new worktree: what is copied,
// and what is refused because it would read or write outside the two
// folders or hang on a FIFO.
#include "git/include_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testing/slurp.hpp"
#include "testing/temp_dir.hpp"

namespace trelvin::git {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;

// Fixture with three sibling folders under one temporary directory. Because they are siblings,
// "../outside/secret" taken from repo_ names a file that really exists, so refusing it cannot be
// mistaken for skipping a missing path.
class IncludeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(repo_);
        fs::create_directories(tree_);
        fs::create_directories(outside_);
    }
    void file(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        spit(p, text);
    }
    // Writes the list and copies at once, so files, links and pipes must be in place before the
    // call. A second call in the same test replaces the list but keeps what the first one put into
    // tree_.
    std::vector<std::string> copy(const std::string& list) {
        spit(repo_ / ".worktreeinclude", list);
        return copy_worktree_include(repo_, tree_);
    }

    // Declared before the paths, since members are initialised in declaration order and the three
    // paths are built from dir_.path().
    testing::TempDir dir_;
    fs::path repo_ = dir_.path() / "repo";
    fs::path tree_ = dir_.path() / "tree";
    fs::path outside_ = dir_.path() / "outside";
};

TEST_F(IncludeFiles, ListedFilesAndFoldersAreCopied) {
    file(repo_ / ".env", "SECRET=1\n");
    // Owner read and write alone differs from the usual mode of a new file, so the later
    // permission check shows that the mode was carried over.
    fs::permissions(repo_ / ".env", fs::perms::owner_read | fs::perms::owner_write);
    file(repo_ / "config" / "local.toml", "x = 1\n");
    file(repo_ / "settings" / "a.json", "{}");
    file(repo_ / "settings" / "deep" / "b.json", "[]");
    // One link leads out of the repository and one stays inside it; both are dropped without a
    // warning, unlike a link named in the list itself.
    fs::create_symlink(outside_, repo_ / "settings" / "out");
    fs::create_symlink("a.json", repo_ / "settings" / "near");
    ASSERT_EQ(::mkfifo((repo_ / "settings" / "pipe").c_str(), 0600), 0);
    file(repo_ / "tracked", "from the repository\n");
    file(tree_ / "tracked", "from git\n");

    // The list mixes a comment ending in CRLF, blanks around an entry, an empty line, a whole
    // folder and a path that does not exist. None of these may produce a warning.
    auto warnings = copy("# comment\r\n.env\r\n  config/local.toml  \n\nsettings\ntracked\nmissing/file\n");
    EXPECT_EQ(warnings, std::vector<std::string>{});
    EXPECT_EQ(slurp(tree_ / ".env"), "SECRET=1\n");
    EXPECT_EQ(fs::status(tree_ / ".env").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(slurp(tree_ / "config" / "local.toml"), "x = 1\n");
    EXPECT_EQ(slurp(tree_ / "settings" / "deep" / "b.json"), "[]");
    // Links and special files inside a listed folder are left out.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree_ / "settings" / "out")));
    // symlink_status looks at the link itself, so a copied link would be found even if its target
    // were missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree_ / "settings" / "near")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree_ / "settings" / "pipe")));
    EXPECT_EQ(slurp(tree_ / "tracked"), "from the repository\n");
    // The parent of a missing entry must not be left behind as an empty folder.
    EXPECT_FALSE(fs::exists(tree_ / "missing"));
}

TEST_F(IncludeFiles, EntriesThatLeaveEitherFolderOrAreNoFilesAreRefused) {
    file(outside_ / "secret", "outside\n");
    file(repo_ / "real" / "x", "x\n");
    fs::create_symlink(outside_ / "secret", repo_ / "link-out");
    // The target lies inside the repository, yet the entry is refused: being a link is enough,
    // wherever it points.
    fs::create_symlink("real/x", repo_ / "link-in");
    fs::create_symlink(outside_, repo_ / "dir-out");
    ASSERT_EQ(::mkfifo((repo_ / "pipe").c_str(), 0600), 0);
    // A worktree whose own folder is a link out must not be written through.
    file(repo_ / "conf" / "local", "mine\n");
    // In the repository conf/local is an ordinary file; the link is on the destination side. The
    // expected text carries Linux's error number 40, ELOOP.
    fs::create_symlink(outside_, tree_ / "conf");

    struct Case {
        std::string entry;
        std::string warning;  // empty: copied or skipped silently
    };
    // In the third entry the path enters real, climbs back to the repository, then climbs past it
    // to reach outside/secret. Starting inside the repository does not help an entry that ends
    // outside.
    const std::vector<Case> cases = {
        {"../outside/secret",
         "warning: .worktreeinclude skipping ../outside/secret: it leaves the repository"},
        {"/etc/hosts", "warning: .worktreeinclude skipping /etc/hosts: it leaves the repository"},
        {"real/../../outside/secret",
         "warning: .worktreeinclude skipping real/../../outside/secret: it leaves the repository"},
        {"link-out", "warning: .worktreeinclude skipping link-out: it is a symlink"},
        {"link-in", "warning: .worktreeinclude skipping link-in: it is a symlink"},
        {"dir-out/secret", "warning: .worktreeinclude skipping dir-out/secret: it is a symlink"},
        {"pipe", "warning: .worktreeinclude skipping pipe: it is not a file or a folder"},
        {"conf/local",
         "warning: .worktreeinclude could not copy conf/local: Too many levels of symbolic links (os error "
         "40)"},
        {"real/x", ""},
    };
    for (const Case& c : cases) {
        auto warnings = copy(c.entry + "\n");
        EXPECT_EQ(warnings,
                  c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
            << c.entry;
    }
    EXPECT_EQ(slurp(tree_ / "real" / "x"), "x\n");
    // This is where the file would land if the leading ".." were dropped instead of the entry
    // being refused.
    EXPECT_FALSE(fs::exists(tree_ / "outside"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree_ / "link-out")));
    // Writing through the link at tree_/conf would have created this file.
    EXPECT_FALSE(fs::exists(outside_ / "local"));
    EXPECT_EQ(slurp(outside_ / "secret"), "outside\n");
}

TEST_F(IncludeFiles, AnUnreadableListCopiesNothing) {
    file(repo_ / ".env", "x");
    // Blank lines fill the whole limit and the entry adds five bytes, so a reader that ignored the
    // limit would find .env and copy it.
    std::string too_long(kMaxWorktreeIncludeBytes, '\n');
    too_long += ".env\n";
    // The byte FF never occurs in valid UTF-8. A good entry stands before it, so one bad byte
    // voids the whole list, not just its own line.
    const std::vector<std::string> lists = {".env\n\xFF\n", too_long};
    for (const std::string& list : lists) {
        EXPECT_EQ(copy(list), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(tree_ / ".env"));
    }
    // A FIFO in the list's place is not waited on.
    fs::remove(repo_ / ".worktreeinclude");
    ASSERT_EQ(::mkfifo((repo_ / ".worktreeinclude").c_str(), 0600), 0);
    EXPECT_EQ(copy_worktree_include(repo_, tree_), std::vector<std::string>{});
    // The check reports that something of that name is there, even when it cannot be read as a
    // list.
    EXPECT_TRUE(has_worktree_include(repo_));
}

}  // namespace
}  // namespace trelvin::git
