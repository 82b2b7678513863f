/*
 * Checks that the config and data folders follow HOME, that the service address follows its
 * variable, that the remembered workspace survives a save and load, and that the start's sweep
 * removes temporaries of dead writers. The first two groups change the environment through
 * ScopedEnv; the others work in a test home, with config_dir() and data_dir() as the starting
 * point for the files they plant and inspect. The workspace tests look at the raw bytes of the
 * file as well as at the loaded value, so its format is held along with the round trip.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "testing/scoped_env.hpp"
#include "testing/slurp.hpp"
#include "testing/test_home.hpp"
#include "util/fs.hpp"
#include "workspace/remembered.hpp"

namespace trelvin::paths {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::slurp;

// An empty optional stands for an unset HOME, which is not the same as an empty string: the first
// gives "./.config/trelvin", the second ".config/trelvin".
struct HomeCase {
    std::optional<std::string> home;
    const char* config;
    const char* data;
};

class Folders : public ::testing::TestWithParam<HomeCase> {};

TEST_P(Folders, FollowHome) {
    ScopedEnv home("HOME", GetParam().home);
    // The native strings are compared because path equality goes element by element and would let
    // a doubled slash after "/home/ada/" pass.
    EXPECT_EQ(config_dir().native(), GetParam().config);
    EXPECT_EQ(data_dir().native(), GetParam().data);
}

// The byte 0xFF cannot occur in UTF-8, so that HOME falls back to "." just as an unset one does.
INSTANTIATE_TEST_SUITE_P(
    Table, Folders,
    ::testing::Values(HomeCase{"/home/ada", "/home/ada/.config/trelvin", "/home/ada/.local/share/trelvin"},
                      HomeCase{"/home/ada/", "/home/ada/.config/trelvin", "/home/ada/.local/share/trelvin"},
                      HomeCase{std::nullopt, "./.config/trelvin", "./.local/share/trelvin"},
                      HomeCase{"/home/\xFF", "./.config/trelvin", "./.local/share/trelvin"},
                      HomeCase{"", ".config/trelvin", ".local/share/trelvin"}));

TEST(ServiceBaseUrl, IsTheVariableWhenSetAndUtf8) {
    {
        ScopedEnv v("TRELVIN_BASE_URL", std::nullopt);
        EXPECT_EQ(service_base_url(), kDefaultServiceBaseUrl);
    }
    {
        // An empty value counts as set and does not bring the default back.
        ScopedEnv v("TRELVIN_BASE_URL", "");
        EXPECT_EQ(service_base_url(), "");
    }
    {
        // The blanks at both ends stay: the value is handed on untrimmed.
        ScopedEnv v("TRELVIN_BASE_URL", " http://127.0.0.1:8080/x ");
        EXPECT_EQ(service_base_url(), " http://127.0.0.1:8080/x ");
    }
    {
        // 0xC3 opens a two-byte character that never ends, so the value is not UTF-8 and the
        // default applies.
        ScopedEnv v("TRELVIN_BASE_URL", "http://\xC3");
        EXPECT_EQ(service_base_url(), kDefaultServiceBaseUrl);
    }
}

class RememberedWorkspace : public testing::HomeTest {
protected:
    fs::path file() const { return config_dir() / "workspace"; }
    fs::path folder(const char* name) const {
        fs::path p = home_.root() / name;
        fs::create_directories(p);
        return p;
    }
    // The folder comes first, since an ofstream does not create parents and would fail without a
    // word. Truncating lets one test write several contents in turn.
    void write(std::string_view text) {
        fs::create_directories(config_dir());
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
    }
};

TEST_F(RememberedWorkspace, FoldersAreNotCreatedByAskingForThem) {
    // The later check means something only if the folder is gone before the two calls.
    fs::remove_all(home_.home() / ".config");
    (void)config_dir();
    (void)data_dir();
    EXPECT_FALSE(fs::exists(home_.home() / ".config"));
}

TEST_F(RememberedWorkspace, SaveCreatesTheFolderAndWritesThePathWithoutLineEnd) {
    // With .config gone, the save has to create the parent folders as well as the file.
    fs::remove_all(home_.home() / ".config");
    fs::path app = folder("src app");
    ASSERT_TRUE(workspace::save_workspace(app));
    // Comparing whole contents makes a trailing line feed, or an escaped blank in "src app", fail
    // the test.
    EXPECT_EQ(slurp(file()), app.native());
    EXPECT_EQ(workspace::load_workspace(), app);
}

TEST_F(RememberedWorkspace, PathBytesThatAreNotUtf8AreSavedAsReplacementCharacters) {
    // The one bad byte becomes the three bytes EF BF BD (U+FFFD), so the file names a different
    // path than the one given, yet the save succeeds.
    ASSERT_TRUE(workspace::save_workspace("/tmp/a\xFF"));
    EXPECT_EQ(slurp(file()), "/tmp/a\xEF\xBF\xBD");
}

TEST_F(RememberedWorkspace, HandEditedFileWithSurroundingWhiteSpaceStillLoads) {
    fs::path app = folder("app");
    write(" \t" + app.native() + "\n");
    EXPECT_EQ(workspace::load_workspace(), app);
}

TEST_F(RememberedWorkspace, LoadGivesNoneForAnythingButAnExistingFolder) {
    EXPECT_EQ(workspace::load_workspace(), std::nullopt);  // no file
    for (std::string text : {"", " \n\t", "/no/such/folder"}) {
        write(text);
        EXPECT_EQ(workspace::load_workspace(), std::nullopt) << text;
    }
    // A path that exists but is a regular file is refused too.
    fs::path regular = home_.root() / "plain.txt";
    std::ofstream(regular) << "x";
    write(regular.native());
    EXPECT_EQ(workspace::load_workspace(), std::nullopt);
    // The folder is there when its path is written and gone at the load, so the check has to
    // happen at load time.
    fs::path gone = folder("gone");
    write(gone.native());
    fs::remove(gone);
    EXPECT_EQ(workspace::load_workspace(), std::nullopt);
    write("/tmp/\xFF");
    EXPECT_EQ(workspace::load_workspace(), std::nullopt);
}

TEST_F(RememberedWorkspace, ClearRemovesTheFileAndAMissingFileIsSuccess) {
    EXPECT_TRUE(workspace::clear_workspace());
    write("/tmp");
    EXPECT_TRUE(workspace::clear_workspace());
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(RememberedWorkspace, FailuresToWriteAreIoErrors) {
    // A regular file in the folder's place makes the creation fail whoever runs the test;
    // permission bits would not stop root.
    fs::remove_all(home_.home() / ".config");
    std::ofstream(home_.home() / ".config") << "a file where a folder should be";
    auto r = workspace::save_workspace("/tmp");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
}

TEST_F(RememberedWorkspace, RestrictToOwnerSetsReadWriteForTheOwnerAlone) {
    fs::path f = home_.root() / "secret";
    std::ofstream(f) << "x";
    ::chmod(f.c_str(), 0644);
    restrict_to_owner(f);
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so those must be clear as
    // well.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    restrict_to_owner(home_.root() / "missing");  // no effect, no error
    EXPECT_FALSE(fs::exists(home_.root() / "missing"));
}

// Writers killed 500 times mid-write leave temporaries; the start's sweep
// removes every one of them and nothing else.
TEST(LeftoverTemporaries, AKillStormLeavesNoneAfterTheSweep) {
    testing::TestHome home;
    const fs::path config = config_dir();
    const fs::path chats = data_dir() / "chats";
    fs::create_directories(config);
    fs::create_directories(chats);
    const std::string content(256 * 1024, 'x');
    constexpr int kKills = 500;
    for (int i = 0; i < kKills; ++i) {
        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        // One name per writer: a writer's own next write would clear its name's leftovers first.
        const fs::path target = (i % 2 ? config : chats) / fmt::format("s{}.json", i);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            // The child leaves this loop by _exit or by the kill, so it never runs the rest of the
            // test or the destructors it inherited.
            for (;;) {
                if (!util::write_atomic_with_mode(target, content, 0600)) ::_exit(1);
                char done = 1;
                if (::write(ready[1], &done, 1) != 1) ::_exit(1);
            }
        }
        ::close(ready[1]);
        // The parent has closed its write end, so a child that dies early makes the read return 0
        // and fail instead of blocking.
        char done = 0;
        // A whole write is down; the kill falls on the next one.
        ASSERT_EQ(::read(ready[0], &done, 1), 1);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(ready[0]);
    }
    // A live writer's temporary stays; so does one deep inside a worktree.
    const fs::path live = config / fmt::format(".t.json.tmp{}.0", ::getpid());
    // The number is above the largest pid Linux hands out (4194304), so no live writer explains
    // why this file stays: its place does.
    const fs::path deep = data_dir() / "worktrees" / "w" / "src" / ".a.rs.tmp999999999.0";
    for (const fs::path& p : {live, deep}) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "partial";
    }

    remove_leftover_temporaries();

    std::vector<std::string> left;
    for (const fs::path& folder : {config, chats})
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().find(".tmp") != std::string::npos && entry.path() != live)
                left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(deep));
    // Each target had one whole write before its kill, so it must still hold the full content
    // after both the interrupted write and the sweep.
    for (int i = 0; i < kKills; ++i)
        EXPECT_EQ(slurp((i % 2 ? config : chats) / fmt::format("s{}.json", i)), content) << i;
}

}  // namespace
}  // namespace trelvin::paths
