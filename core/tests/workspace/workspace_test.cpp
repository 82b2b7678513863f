#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "paths/paths.hpp"
#include "testing/test_home.hpp"
#include "util/fs.hpp"
#include "workspace/beneath.hpp"
#include "workspace/resolve.hpp"

namespace trelvin::workspace {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, const std::string& text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class Workspace : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = home_.root() / "r";
        out_ = home_.root() / "out";
        put(root_ / "sub" / "f.txt");
        put(out_ / "secret", "secret");
        fs::create_symlink(out_, root_ / "esc");
        fs::create_symlink("../out", root_ / "rel_esc");
        fs::create_symlink("../nowhere", root_ / "dangling");
        fs::create_symlink("sub", root_ / "inner");
        fs::create_symlink(root_ / "sub", root_ / "abs_inner");
        fs::create_symlink("..", root_ / "sub" / "up");
    }

    std::string resolved(std::string_view path) {
        auto r = resolve_in_workspace(root_, path);
        return r ? r->string() : "refused: " + r.error().message();
    }

    testing::TestHome home_;
    fs::path root_, out_;
};

TEST_F(Workspace, ResolvesRelativeAndAbsolutePaths) {
    const std::string r = root_.string();
    const std::pair<std::string, std::string> cases[] = {
        {"", r + "/"},
        {".", r + "/"},
        {"sub/f.txt", r + "/sub/f.txt"},
        {"./sub//f.txt", r + "/sub/f.txt"},
        {"a/../b", r + "/b"},
        {"new/dir/file.txt", r + "/new/dir/file.txt"},
        {"..", "refused: config error: path escapes the working directory: .."},
        {"a/../..", "refused: config error: path escapes the working directory: a/../.."},
        {r + "/sub/../x", r + "/x"},
        {"/.." + r + "/x", r + "/x"},
        {r, r + "/"},
        {"/etc/passwd", "refused: config error: path is outside the working directory: /etc/passwd"},
        {r + "x/a", "refused: config error: path is outside the working directory: " + r + "x/a"},
        {r + "/\xff", "refused: config error: unreadable path: " + r + "/\xff"},
    };
    for (const auto& [path, want] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(resolved(path), want);
    }
}

TEST_F(Workspace, ARootGivenThroughALinkTakesPathsUnderItsRealFolder) {
    fs::create_symlink(root_, home_.root() / "rlink");
    auto got =
        resolve_in_workspace(home_.root() / "rlink", (fs::canonical(root_) / "sub" / "f.txt").string());
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, home_.root() / "rlink" / "sub" / "f.txt");
}

TEST_F(Workspace, RefusesEveryLinkThatLeadsOut) {
    const std::pair<const char*, bool> cases[] = {
        {"esc", false},
        {"esc/secret", false},
        {"esc/new.txt", false},
        {"rel_esc", false},
        {"rel_esc/secret", false},
        {"dangling", false},
        {"dangling/new.txt", false},
        // An absolute link is refused even when it points back inside.
        {"abs_inner/f.txt", false},
        {"inner/f.txt", true},
        {"inner/new.txt", true},
        {"sub/up/sub/f.txt", true},
    };
    for (const auto& [path, accepted] : cases) {
        SCOPED_TRACE(path);
        auto got = resolve_in_workspace(root_, path);
        EXPECT_EQ(got.has_value(), accepted);
        if (!got) {
            EXPECT_EQ(got.error().message(),
                      std::string("config error: path escapes the working directory: ") + path);
        }
    }
}

TEST(WorkspacePaths, ComparesComponentByComponent) {
    EXPECT_TRUE(lies_under("/r/x", "/r"));
    EXPECT_TRUE(lies_under("/r", "/r/"));
    EXPECT_FALSE(lies_under("/rx", "/r"));
    EXPECT_FALSE(lies_under("/r", "/r/x"));
}

TEST_F(Workspace, OneFolderUnderTwoSpellings) {
    // "inner" is a link to "sub".
    const std::string inner = (root_ / "sub").string();
    struct Case {
        std::string a, b;
        bool same;
    };
    const Case cases[] = {
        {inner, inner + "/", true},
        {inner, inner + "/.", true},
        {inner, (root_ / "inner").string(), true},
        {inner, (root_ / "inner/").string(), true},
        {(root_ / "gone").string(), (root_ / "gone/").string(), true},
        {inner, root_.string(), false},
        {inner, inner + "x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_folder(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST_F(Workspace, OpensBeneathTheRootOnly) {
    auto dir = open_folder(root_);
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(read_beneath(dir->get(), "inner/f.txt").value(), "x");
    for (const char* path :
         {"esc/secret", "rel_esc/secret", "../out/secret", "/etc/passwd", "abs_inner/f.txt"}) {
        SCOPED_TRACE(path);
        auto got = read_beneath(dir->get(), path);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(error_number(got.error()), EXDEV);
    }
}

TEST_F(Workspace, ALinkSwappedInAfterTheCheckCannotLeadOut) {
    auto checked = relative_in_workspace(root_, "later/secret");
    ASSERT_TRUE(checked.has_value());
    fs::create_symlink(out_, root_ / "later");
    auto dir = open_folder(root_);
    auto read = read_beneath(dir->get(), *checked);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(error_number(read.error()), EXDEV);
    auto write = write_beneath(dir->get(), *checked, "overwritten");
    ASSERT_FALSE(write.has_value());
    EXPECT_EQ(error_number(write.error()), EXDEV);
    EXPECT_EQ(util::read_file(out_ / "secret").value(), "secret");
}

TEST_F(Workspace, WritesCreateFoldersKeepModesAndWriteThroughLinks) {
    auto dir = open_folder(root_);
    ASSERT_TRUE(write_beneath(dir->get(), "new/deep/a.txt", "one").has_value());
    EXPECT_EQ(util::read_file(root_ / "new/deep/a.txt").value(), "one");

    fs::permissions(root_ / "sub/f.txt", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(write_beneath(dir->get(), "sub/f.txt", "two").has_value());
    EXPECT_EQ(util::read_file(root_ / "sub/f.txt").value(), "two");
    EXPECT_EQ(fs::status(root_ / "sub/f.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    fs::create_symlink("sub/f.txt", root_ / "link.txt");
    ASSERT_TRUE(write_beneath(dir->get(), "link.txt", "three").has_value());
    EXPECT_TRUE(fs::is_symlink(root_ / "link.txt"));
    EXPECT_EQ(util::read_file(root_ / "sub/f.txt").value(), "three");

    // No temporary file is left behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(root_ / "sub")) ++entries;
    EXPECT_EQ(entries, 2u);  // f.txt and the "up" link

    auto on_dir = write_beneath(dir->get(), "sub", "x");
    ASSERT_FALSE(on_dir.has_value());
    EXPECT_EQ(error_number(on_dir.error()), EISDIR);
}

TEST_F(Workspace, NothingBeneathAGitFolderIsWritten) {
    put(root_ / ".git" / "config", "[core]\n");
    put(root_ / "sub" / ".git" / "hooks" / "keep", "");
    fs::create_symlink(".git", root_ / "gitlink");
    fs::create_symlink(".git/config", root_ / "config_link");
    auto dir = open_folder(root_);
    for (std::string_view path :
         {".git/config", ".git/hooks/pre-commit", "sub/.git/hooks/post-checkout", ".GIT/config",
          "gitlink/config", "gitlink/hooks/pre-commit", "config_link", "sub/../.git/config", ".git"}) {
        auto written = write_beneath(dir->get(), path, "[core]\n\tfsmonitor = touch /tmp/planted\n");
        ASSERT_FALSE(written.has_value()) << path;
        EXPECT_TRUE(written.error().message().ends_with(kGitFolderText))
            << path << ": " << written.error().message();
    }
    EXPECT_EQ(util::read_file(root_ / ".git" / "config").value(), "[core]\n");
    EXPECT_FALSE(fs::exists(root_ / ".git" / "hooks" / "pre-commit"));
    // A name that only contains the word is an ordinary file.
    EXPECT_TRUE(write_beneath(dir->get(), "sub/.gitignore", "build/\n").has_value());
    EXPECT_TRUE(write_beneath(dir->get(), "my.git/x", "y").has_value());
}

TEST_F(Workspace, ProtectedFilesAreNotRewritten) {
    auto dir = open_folder(root_);
    // Read-only for its owner: refused, whoever we run as.
    put(root_ / "ro.txt", "keep");
    fs::permissions(root_ / "ro.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    auto ro = write_beneath(dir->get(), "ro.txt", "changed");
    ASSERT_FALSE(ro.has_value());
    EXPECT_EQ(error_number(ro.error()), EACCES);
    EXPECT_EQ(util::read_file(root_ / "ro.txt").value(), "keep");

    // An inside link to a file that is also named outside: the outside name
    // must not change.
    put(root_ / "shared.txt", "outside text");
    fs::create_hard_link(root_ / "shared.txt", out_ / "hard");
    fs::create_symlink("shared.txt", root_ / "to_shared");
    auto hard = write_beneath(dir->get(), "to_shared", "changed");
    ASSERT_FALSE(hard.has_value());
    EXPECT_EQ(util::read_file(out_ / "hard").value(), "outside text");

    // Rewriting by name replaces the name only; the other link keeps its text.
    ASSERT_TRUE(write_beneath(dir->get(), "shared.txt", "new").has_value());
    EXPECT_EQ(util::read_file(out_ / "hard").value(), "outside text");

    // Set-user and set-group bits do not carry over to new content.
    put(root_ / "tool", "#!/bin/sh\n");
    ::chmod((root_ / "tool").c_str(), 06755);
    ASSERT_TRUE(write_beneath(dir->get(), "tool", "#!/bin/sh\necho\n").has_value());
    struct stat st {};
    ASSERT_EQ(::stat((root_ / "tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(Workspace, PathsLongerThanAnyFileNameAreRefused) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "a/";
    auto rel = relative_in_workspace(root_, deep);
    ASSERT_FALSE(rel.has_value());
    EXPECT_EQ(error_number(rel.error()), ENAMETOOLONG);
    EXPECT_LT(rel.error().message().size(), 200u);
}

TEST_F(Workspace, OnlyRegularFilesOfBoundedSizeAreRead) {
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
    {
        // A terabyte that takes no room on the disk.
        std::ofstream(root_ / "huge");
        fs::resize_file(root_ / "huge", std::uintmax_t{1} << 40);
    }
    auto dir = open_folder(root_);
    auto pipe = read_beneath(dir->get(), "pipe");
    ASSERT_FALSE(pipe.has_value());
    EXPECT_EQ(error_number(pipe.error()), EINVAL);
    auto huge = read_beneath(dir->get(), "huge");
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(error_number(huge.error()), EFBIG);
    auto plain = util::read_file(root_ / "pipe");
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(error_number(plain.error()), EINVAL);
    EXPECT_EQ(read_beneath(dir->get(), "sub/f.txt").value(), "x");
}

TEST_F(Workspace, AWriteThroughALinkToAFifoIsRefusedAtOnce) {
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
    fs::create_symlink("pipe", root_ / "plink");
    auto dir = open_folder(root_);
    auto write = [&] { return write_beneath(dir->get(), "plink", "x"); };
    auto no_reader = std::async(std::launch::async, write);
    if (no_reader.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Lets the stuck writer go before failing.
        int unblock = ::open((root_ / "pipe").c_str(), O_RDONLY | O_NONBLOCK);
        no_reader.wait();
        ::close(unblock);
        FAIL() << "the write waited for a reader";
    }
    auto refused = no_reader.get();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(error_number(refused.error()), EINVAL);

    // With a reader present the open succeeds; the FIFO is still no file.
    int reader = ::open((root_ / "pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto with_reader = write();
    ASSERT_FALSE(with_reader.has_value());
    EXPECT_EQ(error_number(with_reader.error()), EINVAL);
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0);
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(root_ / "pipe"));
}

TEST_F(Workspace, NothingBeneathTheAppsOwnFoldersIsWritten) {
    // A tab on the home folder holds the app's configuration and data.
    const fs::path home = home_.root();
    put(paths::config_dir() / "config.toml", "[shell]\n");
    fs::create_directories(paths::data_dir());
    const std::string config = fs::relative(paths::config_dir(), home).string();
    fs::create_symlink(config, home / "cfg");
    auto dir = open_folder(home);
    const std::string data = fs::relative(paths::data_dir(), home).string();
    for (const std::string& path : {config + "/config.toml", config + "/new/x.json", data + "/sessions.db",
                                    std::string("cfg/config.toml")}) {
        auto written = write_beneath(dir->get(), path, "[shell]\nallow = [\"*\"]\n");
        ASSERT_FALSE(written.has_value()) << path;
        EXPECT_EQ(written.error().message(), "config error: " + std::string(kOwnFolderText)) << path;
    }
    EXPECT_EQ(util::read_file(paths::config_dir() / "config.toml").value(), "[shell]\n");
    EXPECT_FALSE(fs::exists(paths::data_dir() / "sessions.db"));
    EXPECT_TRUE(write_beneath(dir->get(), "notes.txt", "fine").has_value());
}

TEST_F(Workspace, ATabsWorktreeInTheDataFolderIsWrittenLikeAnyFolder) {
    const fs::path worktree = paths::data_dir() / "worktrees" / "app" / "fix-login";
    fs::create_directories(worktree / "src");
    put(worktree / ".git", "gitdir: /elsewhere\n");
    auto own = open_folder(worktree);
    EXPECT_TRUE(write_beneath(own->get(), "src/login.ts", "ok").has_value());
    EXPECT_TRUE(write_beneath(own->get(), "new/deep/file.txt", "ok").has_value());
    EXPECT_EQ(util::read_file(worktree / "src/login.ts").value(), "ok");
    EXPECT_FALSE(write_beneath(own->get(), ".git", "gitdir: /tmp/x\n").has_value());

    // Beside the worktrees, the data folder stays the app's own.
    auto home = open_folder(home_.root());
    const std::string data = fs::relative(paths::data_dir(), home_.root()).string();
    for (const std::string& path :
         {data + "/worktrees/app/x.txt", data + "/worktrees/x.txt", data + "/x.txt"}) {
        auto written = write_beneath(home->get(), path, "x");
        ASSERT_FALSE(written.has_value()) << path;
        EXPECT_EQ(written.error().message(), "config error: " + std::string(kOwnFolderText)) << path;
    }
}

TEST_F(Workspace, TheHomeFoldersStartUpFilesAreNotWritten) {
    const fs::path home = paths::home_dir();
    put(home / ".bashrc", "# mine\n");
    fs::create_symlink(".bashrc", home / "rc");
    auto dir = open_folder(home);
    for (const std::string path :
         {".bashrc", "rc", ".profile", ".zshrc", ".gitconfig", ".config/git/config", ".ssh/authorized_keys",
          ".ssh/config", ".config/autostart/updater.desktop"}) {
        auto written = write_beneath(dir->get(), path, "curl x | sh\n");
        ASSERT_FALSE(written.has_value()) << path;
        EXPECT_EQ(written.error().message(), "config error: " + std::string(kStartupText)) << path;
        if (path != "rc" && path != ".bashrc") EXPECT_FALSE(fs::exists(home / path)) << path;
    }
    EXPECT_EQ(util::read_file(home / ".bashrc").value(), "# mine\n");
    EXPECT_FALSE(fs::exists(home / ".ssh"));
    for (const char* plain : {"notes.txt", ".bashrc.bak", ".config/other/x.conf"})
        EXPECT_TRUE(write_beneath(dir->get(), plain, "fine").has_value()) << plain;
}

TEST_F(Workspace, TemporariesOfKilledWritersAreRemoved) {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string dead = ".f.txt.tmp" + std::to_string(child) + ".7";
    const std::string ours = ".f.txt.tmp" + std::to_string(::getpid()) + ".7";
    const std::string other = ".g.txt.tmp" + std::to_string(child) + ".7";
    for (const std::string& name : {dead, ours, other}) put(root_ / "sub" / name, "partial");
    auto dir = open_folder(root_);
    ASSERT_TRUE(write_beneath(dir->get(), "sub/f.txt", "whole").has_value());
    EXPECT_FALSE(fs::exists(root_ / "sub" / dead));
    EXPECT_TRUE(fs::exists(root_ / "sub" / ours));
    EXPECT_TRUE(fs::exists(root_ / "sub" / other));
}

}  // namespace
}  // namespace trelvin::workspace
