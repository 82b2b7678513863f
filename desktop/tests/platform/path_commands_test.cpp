// The path plugin: POSIX path texts taken apart and joined, and the
// person's standard folders, under a test home of their own.
#include "platform/path_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "support/plugin_calls.hpp"
#include "testing/test_home.hpp"

namespace trelvin::desktop {
namespace {

using json::ordered_json;
namespace fs = std::filesystem;

// Both tests here work on the text alone and touch no file. Normalizing rewrites the path, while
// the other three functions cut pieces out of it as it was given: "//a//b/" normalizes to "/a/b/",
// yet its folder part is still "//a".
TEST(PathTexts, AreTakenApartByPosixRules) {
    struct Case {
        const char* path;
        const char* normalized;
        const char* dirname;
        const char* basename;
        const char* extname;
    };
    // An extension starts at the last dot of the last name, so "archive.tar.gz" gives ".gz" and
    // "name." gives a bare "."; a leading dot, as in ".hidden", starts none. Normalizing keeps one
    // trailing slash ("a/b//" becomes "a/b/"), drops ".." at the root and keeps it at the front of
    // a relative path.
    const Case cases[] = {
        {"", ".", ".", "", ""},
        {"/", "/", "/", "", ""},
        {"//a//b/", "/a/b/", "//a", "b", ""},
        {"/a/b/../c/./d.txt", "/a/c/d.txt", "/a/b/../c/.", "d.txt", ".txt"},
        {"/a//b", "/a/b", "/a", "b", ""},
        {"a/../../b", "../b", "a/../..", "b", ""},
        {"/../x", "/x", "/..", "x", ""},
        {"./", "./", ".", ".", ""},
        {"dir/.hidden", "dir/.hidden", "dir", ".hidden", ""},
        {"archive.tar.gz", "archive.tar.gz", ".", "archive.tar.gz", ".gz"},
        {"name.", "name.", ".", "name.", "."},
        {"..", "..", ".", "..", ""},
        {"a/b//", "a/b/", "a", "b", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_path(c.path), c.normalized) << c.path;
        EXPECT_EQ(dirname_of(c.path), c.dirname) << c.path;
        EXPECT_EQ(basename_of(c.path), c.basename) << c.path;
        EXPECT_EQ(extname_of(c.path), c.extname) << c.path;
    }
    EXPECT_EQ(basename_of("/a/page.html", ".html"), "page");
    // The whole name is not an extension of itself.
    EXPECT_EQ(basename_of("/a/.html", ".html"), ".html");
}

TEST(PathTexts, JoinAndResolveWorkAsAShellWould) {
    using L = std::vector<std::string>;
    // The empty part adds nothing and "../c" takes back "b/", which leaves "/a/c/d".
    EXPECT_EQ(join_paths(L{"/a", "b/", "../c", "", "d"}), "/a/c/d");
    EXPECT_EQ(join_paths(L{"", ""}), ".");
    // Joining treats a later "/b" as one more part, whereas resolving starts afresh from it, as
    // "/y" does below.
    EXPECT_EQ(join_paths(L{"a", "/b"}), "a/b");
    // Resolving starts from the given base folder and, unlike normalizing, drops the trailing
    // slash.
    EXPECT_EQ(resolve_paths(L{"a", "b/../c/"}, "/work"), "/work/a/c");
    EXPECT_EQ(resolve_paths(L{"/x", "/y", "z"}, "/work"), "/y/z");
    EXPECT_EQ(resolve_paths(L{}, "/work/"), "/work");
    // There are more ".." than folders in "/work"; the surplus stops at the root and is no error.
    EXPECT_EQ(resolve_paths(L{"../../.."}, "/work"), "/");
}

class StandardFolders : public testing::HomeTest {
protected:
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // a test looks a folder up. A second call replaces the file.
    void write_user_dirs(const std::string& text) {
        std::ofstream(home_.config() / "user-dirs.dirs") << text;
    }

    // Goes through the command table, so argument reading and the JSON answer are tested too; the
    // tests that call resolve_directory directly skip both.
    CommandResult call(const std::string& command, const ordered_json& args) {
        return calls_.call("main", "path|" + command, args);
    }

    testing::PluginCalls calls_{{{"path", path_command_table()}}};
};

TEST_F(StandardFolders, AreFoundByTheirXdgPlaces) {
    // Covers a place under $HOME, an absolute one, $HOME itself and a relative one, which must
    // count as not named at all.
    write_user_dirs(
        "# written by xdg-user-dirs-update\n"
        "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
        "XDG_DOCUMENTS_DIR=\"/srv/papers\"\n"
        "XDG_DESKTOP_DIR=\"$HOME\"\n"
        "XDG_MUSIC_DIR=\"relative/not/taken\"\n");
    const fs::path home = home_.home();
    struct Case {
        const char* name;
        fs::path where;
    };
    const Case cases[] = {
        {"home", home},
        {"config", home_.config()},
        {"data", home_.data()},
        {"cache", home_.cache()},
        {"runtime", home_.runtime()},
        {"temp", home_.tmp()},
        {"font", home_.data() / "fonts"},
        {"download", home / "Downloads"},
        {"document", "/srv/papers"},
        {"desktop", home},
        {"appConfig", paths::config_dir()},
        {"appData", paths::data_dir()},
        {"appCache", home_.cache() / "trelvin"},
    };
    for (const auto& c : cases) {
        auto found = resolve_directory(c.name, std::nullopt);
        ASSERT_TRUE(found) << c.name << ": " << found.error();
        EXPECT_EQ(*found, c.where) << c.name;
    }
    // The path is normalized before it is added to the folder: "a/./b.zip" ends as "a/b.zip".
    EXPECT_EQ(call("resolve_directory", {{"directory", "download"}, {"path", "a/./b.zip"}}),
              ordered_json((home / "Downloads/a/b.zip").string()));

    // Named nowhere, or not as an absolute path.
    EXPECT_EQ(
        resolve_directory("audio", std::nullopt).error(),
        "This computer names no music folder (in " + (home_.config() / "user-dirs.dirs").string() + ").");
    ::unsetenv("XDG_RUNTIME_DIR");
    // The variables are changed only after the table above, whose runtime and cache rows need the
    // values of the test home.
    EXPECT_EQ(resolve_directory("runtime", std::nullopt).error(),
              "XDG_RUNTIME_DIR is not set to an absolute path.");
    // A relative XDG variable is not taken: the place under HOME is.
    ::setenv("XDG_CACHE_HOME", "not/absolute", 1);
    EXPECT_EQ(resolve_directory("cache", std::nullopt).value(), home / ".cache");
}

TEST_F(StandardFolders, APathBelowAFolderStaysInsideIt) {
    // "a/../../x" begins inside the folder and leaves it only once normalized, so a check of the
    // first part alone would miss it.
    for (const char* outside : {"..", "../x", "a/../../x"}) {
        auto r = call("resolve_directory", {{"directory", "home"}, {"path", outside}});
        ASSERT_FALSE(r) << outside;
        EXPECT_TRUE(r.error().ends_with("leads out of the folder.")) << r.error();
    }
    // An absolute path is refused with its own message; it neither replaces the folder nor is
    // added below it.
    EXPECT_EQ(call("resolve_directory", {{"directory", "home"}, {"path", "/etc/passwd"}}).error(),
              "\"/etc/passwd\" is not a path inside a folder.");
    // Ending at the folder itself still counts as inside.
    EXPECT_EQ(call("resolve_directory", {{"directory", "home"}, {"path", "a/.."}}),
              ordered_json(home_.home().string()));
    // Folder names are matched by case. Only the start of the message is compared, so the rest of
    // the list may change without breaking this test.
    auto unknown = call("resolve_directory", {{"directory", "Home"}});
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(
        unknown.error().starts_with("There is no standard folder \"Home\"; the folders are home, config"))
        << unknown.error();
    EXPECT_EQ(call("resolve_directory", {{"directory", "resource"}}).error(),
              "Trelvin has no resource folder: its front-end is built into the program.");
}

TEST_F(StandardFolders, CommandsReadTheirArgumentsWithinBounds) {
    EXPECT_EQ(call("basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}), ordered_json("b"));
    EXPECT_EQ(call("is_absolute", {{"path", "/x"}}), ordered_json(true));
    EXPECT_EQ(call("is_absolute", {{"path", "x"}}), ordered_json(false));
    EXPECT_EQ(call("join", {{"paths", {"a", "b"}}}), ordered_json("a/b"));
    // One byte over the limit, so the text is refused for its length alone.
    EXPECT_EQ(call("normalize", {{"path", std::string(kMaxPathText + 1, 'a')}}).error(),
              "A path is at most 32768 bytes long.");
    EXPECT_EQ(call("join", {{"paths", std::vector<std::string>(kMaxPathParts + 1, "a")}}).error(),
              "At most 256 paths can be joined at once.");
    // The explicit length 3 keeps the NUL in the string; without it the text would end after "a".
    EXPECT_EQ(call("dirname", {{"path", std::string("a\0b", 3)}}).error(),
              "A path cannot hold a NUL character.");
    auto resolved = call("resolve", {{"paths", {"x", "../y"}}});
    ASSERT_TRUE(resolved) << resolved.error();
    // The command takes the process's current folder as its base, and "../y" cancels the "x"
    // before it.
    EXPECT_EQ(*resolved, ordered_json((fs::current_path() / "y").string()));
}

}  // namespace
}  // namespace trelvin::desktop
