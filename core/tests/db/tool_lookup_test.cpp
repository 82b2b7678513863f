/*
 * Checks how database programs are found: along PATH first, then in a fixed list of folders, then
 * in Debian's PostgreSQL release folders, newest first. The fixture builds small folder trees
 * under a temporary home, points PATH at them and puts the old value back afterwards. Looking up a
 * PostgreSQL program for a given server adds a version rule, which can pass over an earlier folder
 * for a later one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "db/tool_lookup.hpp"
#include "testing/test_home.hpp"

namespace trelvin::db {
namespace {

namespace fs = std::filesystem;

// Names no real folder of this machine holds.
constexpr const char* kTool = "trelvin-probe-tool";
// The search also visits real folders such as /usr/bin, where a plain pg_dump may be installed and
// would change the result.
constexpr const char* kPgTool = "trelvin-probe-pg_dump";

// PATH belongs to the whole process, so it is saved before a test body runs and restored after it,
// even when an assertion ends the test early.
class ToolLookup : public testing::HomeTest {
protected:
    ToolLookup() {
        const char* path = std::getenv("PATH");
        // Copied into a string because a later setenv may invalidate the pointer from getenv. An
        // unset PATH is kept apart from an empty one.
        saved_path_ = path ? std::optional<std::string>(path) : std::nullopt;
    }
    ~ToolLookup() override {
        if (saved_path_)
            setenv("PATH", saved_path_->c_str(), 1);
        else
            unsetenv("PATH");
    }

    fs::path folder(const std::string& relative) {
        fs::path p = home_.root() / relative;
        fs::create_directories(p);
        return p;
    }
    // Makes the folder if needed and returns the full path, ready to compare with a lookup result.
    // The temporary stream closes at the end of its statement, so the file is complete before any
    // lookup.
    static std::string file(const fs::path& dir, const char* name) {
        fs::create_directories(dir);
        std::ofstream(dir / name) << "#!/bin/sh\n";  // no execute bit: not looked at
        return (dir / name).string();
    }
    // Replaces the whole PATH, so the machine's own entries are not searched through it. Folders
    // are joined with colons in the given order, which is the order of preference.
    static void set_path(const std::vector<fs::path>& dirs) {
        std::string value;
        for (const auto& d : dirs) {
            if (!value.empty()) value += ':';
            value += d.string();
        }
        setenv("PATH", value.c_str(), 1);
    }

    // A fake /usr/lib/postgresql with the given releases, each holding kPgTool.
    fs::path pg_root(const std::vector<std::string>& releases) {
        fs::path root = folder("postgresql");
        // Every name gets a bin folder with the tool in it, even one like "common", so a folder
        // that is skipped is skipped for its name and not for being empty.
        for (const auto& r : releases) file(root / r / "bin", kPgTool);
        return root;
    }

private:
    std::optional<std::string> saved_path_;
};

TEST_F(ToolLookup, TakesTheFirstRegularFileAlongTheSearchPath) {
    fs::path a = folder("a"), b = folder("b"), c = folder("c");
    fs::create_directories(a / kTool);  // a folder of that name does not count
    fs::create_symlink(home_.root() / "missing", c / kTool);
    std::string in_b = file(b, kTool);
    // The folder in a and the dangling link in c both come before b, so b's file is found only if
    // the search passes over both.
    set_path({a, c, b});
    EXPECT_EQ(find_db_tool(kTool), in_b);

    // A link to a file counts, and is given as the link's own path.
    fs::remove(c / kTool);
    fs::create_symlink(in_b, c / kTool);
    EXPECT_EQ(find_db_tool(kTool), (c / kTool).string());
}

TEST_F(ToolLookup, LooksInDockersHomeFolderAfterThePath) {
    fs::path a = folder("a");
    set_path({a});
    // The same name is looked up three times while files appear in between, so a remembered
    // result, even a miss, would break this test.
    EXPECT_EQ(find_db_tool(kTool), std::nullopt);
    std::string in_home = file(home_.home() / ".docker" / "bin", kTool);
    EXPECT_EQ(find_db_tool(kTool), in_home);
    std::string in_path = file(a, kTool);
    EXPECT_EQ(find_db_tool(kTool), in_path);
}

TEST_F(ToolLookup, SearchesTheKnownPlacesInOrder) {
    fs::path a = folder("a");
    set_path({a});
    fs::path root = pg_root({"16", "9.6", "13", "common", "15beta"});
    auto folders = db_tool_folders(root);
    // Only the first entry and the last eight are compared. Releases run from newest to oldest by
    // number, 16, 13, 9.6; sorted as text, 9.6 would come out as the newest. The names common and
    // 15beta give no folder.
    std::vector<std::string> tail(folders.end() - 8, folders.end());
    EXPECT_EQ(folders.front(), a.string());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "/Applications/Postgres.app/Contents/Versions/latest/bin",
                        "/Applications/Docker.app/Contents/Resources/bin",
                        "/opt/homebrew/opt/libpq/bin",
                        (home_.home() / ".docker" / "bin").string(),
                        "/usr/bin",
                        (root / "16" / "bin").string(),
                        (root / "13" / "bin").string(),
                        (root / "9.6" / "bin").string(),
                    }));
    // Without anything earlier, Debian's newest release wins.
    EXPECT_EQ(find_db_tool(kPgTool, root), (root / "16" / "bin" / kPgTool).string());
}

TEST_F(ToolLookup, ReadsDebiansReleaseFolders) {
    fs::path root = pg_root({"16", "9.6", "13", "10", "common", "15beta", "1.2.3"});
    std::vector<std::pair<int, std::string>> seen;
    for (const auto& f : postgres_bin_folders(root)) seen.emplace_back(f.version, f.path);
    // Versions use the server's numbering: 9.6 becomes 9 * 10000 + 6 * 100 = 90600, and 16 becomes
    // 160000. The order here is oldest first, the reverse of the search order, and names that are
    // not a release, such as 1.2.3, are dropped.
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{90600, (root / "9.6" / "bin").string()},
                                                              {100000, (root / "10" / "bin").string()},
                                                              {130000, (root / "13" / "bin").string()},
                                                              {160000, (root / "16" / "bin").string()}}));
    // A missing root, as on a system without Debian's layout, gives an empty list and no error.
    EXPECT_TRUE(postgres_bin_folders(home_.root() / "absent").empty());
}

// A dump made by a pg_dump older than the server is refused by it, or
// misses what the newer server has.
TEST_F(ToolLookup, ChoosesAPostgresProgramNotOlderThanTheServer) {
    fs::path root = pg_root({"13", "15", "16", "9.6"});
    fs::path on_path = folder("on-path");
    std::string path_tool = file(on_path, kPgTool);
    // The search path names an old release's folder first.
    set_path({root / "13" / "bin", on_path});

    struct Case {
        int server_version;
        std::string expected;
    };
    // The oldest release that is new enough wins: server 140011 is 14.11, no 14 is installed, so
    // 15 is taken and not 16. Only the release counts, not the minor version: 90624 is 9.6.24 and
    // still matches the 9.6 folder, although 90600 is the smaller number. The 13 folder on PATH is
    // passed over for newer servers.
    const std::vector<Case> cases = {
        {150004, (root / "15" / "bin" / kPgTool).string()},
        {140011, (root / "15" / "bin" / kPgTool).string()},
        {160000, (root / "16" / "bin" / kPgTool).string()},
        {90624, (root / "9.6" / "bin" / kPgTool).string()},
        {130000, (root / "13" / "bin" / kPgTool).string()},
        // Newer than every Debian release: only folders of unknown version.
        {170002, path_tool},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_pg_tool(kPgTool, c.server_version, root), c.expected) << c.server_version;

    // With the file of unknown version gone, only releases known to be too old remain. The result
    // is then nothing, not the newest of them.
    fs::remove(on_path / kPgTool);
    EXPECT_EQ(find_pg_tool(kPgTool, 170002, root), std::nullopt);
}

TEST_F(ToolLookup, TakesOnlyPlainFileNames) {
    fs::path a = folder("a");
    // The file does exist below a, so the lookup of "sub/" plus the name can fail only because a
    // name with a slash is refused.
    file(a / "sub", kTool);
    set_path({a});
    EXPECT_EQ(find_db_tool(std::string("sub/") + kTool), std::nullopt);
    EXPECT_EQ(find_db_tool(""), std::nullopt);
}

}  // namespace
}  // namespace trelvin::db
