// The agents' PATH, the program search on it and the sign-in error test.
#include "process/search_path.hpp"
#include "testing/test_home.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace trelvin::process {
namespace {

namespace fs = std::filesystem;

class AcpSearchPathTest : public testing::HomeTest {
protected:
    // The result depends on APPDATA as well as PATH, so a value left over from the environment
    // would add an npm entry that the expected strings below do not have.
    void SetUp() override { ::unsetenv("APPDATA"); }
    std::string home() const { return home_.home().string(); }
};

TEST_F(AcpSearchPathTest, AppendsUserFoldersAndDropsEmptyAndRelativeEntries) {
    // The nvm entry shows up only when a version folder exists, so it is created here; the other
    // home folders are listed without existing.
    fs::create_directories(home_.home() / ".nvm/versions/node/v20");
    ::setenv("PATH", ":/usr/bin::bin:./x:/bin:", 1);
    ::setenv("APPDATA", "/data", 1);
    // Of the PATH entries only /usr/bin and /bin are absolute; the empty ones, bin and ./x are
    // dropped, and APPDATA gives /data/npm.
    EXPECT_EQ(extended_path(), "/usr/bin:/bin:" + home() + "/.nvm/versions/node/v20/bin:" + home() +
                                   "/.volta/bin:" + home() + "/.bun/bin:" + home() + "/.local/bin:" + home() +
                                   "/n/bin:/data/npm:/opt/homebrew/bin:/usr/local/bin");
}

TEST_F(AcpSearchPathTest, WithPathUnsetOnlyTheAddedFoldersRemain) {
    ::unsetenv("PATH");
    EXPECT_EQ(extended_path(), home() + "/.volta/bin:" + home() + "/.bun/bin:" + home() +
                                   "/.local/bin:" + home() + "/n/bin:/opt/homebrew/bin:/usr/local/bin");
}

TEST_F(AcpSearchPathTest, AColonInAnAddedFolderFallsBackToThePlainPath) {
    // Joined into PATH, this name would split at its colon into two wrong entries.
    fs::create_directories(home_.home() / ".nvm/versions/node/bad:name");
    ::setenv("PATH", "/usr/bin::/bin", 1);
    // All added folders are given up, not just the bad one, while the empty PATH entry is still
    // removed.
    EXPECT_EQ(extended_path(), "/usr/bin:/bin");
}

TEST_F(AcpSearchPathTest, FindProgramTakesRegularFilesOnlyAndNeverTheCurrentFolder) {
    fs::path a = home_.root() / "a", b = home_.root() / "b";
    fs::create_directories(a / "tool");  // a folder of the searched name is skipped
    fs::create_directories(b);
    std::ofstream(b / "tool") << "not executable";
    std::ofstream(b / "planted") << "x";
    ::setenv("PATH", fmt::format(":{}:{}", a.string(), b.string()).c_str(), 1);
    // An empty PATH entry conventionally means the current folder, so the leading colon would
    // expose b if it were honoured.
    fs::current_path(b);
    // No execute bit is set on the file, yet it is found: being a regular file is enough.
    EXPECT_EQ(find_program("tool"), (b / "tool").string());
    ::setenv("PATH", fmt::format(":{}", a.string()).c_str(), 1);
    // The file lies in the current folder, but b is no longer on PATH.
    EXPECT_EQ(find_program("planted"), std::nullopt);
}

}  // namespace
}  // namespace trelvin::process
