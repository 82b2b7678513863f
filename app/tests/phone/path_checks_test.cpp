// What a phone may approve, judged against real folders: links in and out,
// a dangling link, protected names in any ASCII case and non-ASCII names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "phone/path_checks.hpp"
#include "testing/temp_dir.hpp"

namespace trelvin::app::phone {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;

// Builds a fresh tree for each test: `tab` is the folder being judged, `elsewhere` lies beside it,
// and links cross between the two in both directions.
class PhonePaths : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "src");
        fs::create_directories(root_ / "sub" / ".GIT" / "hooks");
        fs::create_directories(root_ / "\xc3\xbcn\xc3\xaf");                     // "ünï"
        fs::create_directories(root_ / "\xef\xbc\xa7\xef\xbc\xa9\xef\xbc\xb4");  // full-width "GIT"
        fs::create_directories(outside_);
        std::ofstream(root_ / "file.txt") << "x";
        // Two neighbours in `sub` with opposite answers: `opencode.json` is refused as a protected
        // name, while `.gitignore` is accepted although it begins with `.git`.
        std::ofstream(root_ / "sub" / "opencode.json") << "{}";
        std::ofstream(root_ / "sub" / ".gitignore") << "build/";
        fs::create_directory_symlink(outside_, root_ / "out");
        // The target is never created, so the link exists but leads to nothing. It must be
        // refused, unlike `src/new_file.txt`, which is also absent but is a plain new name in a
        // real folder.
        fs::create_symlink(root_ / "nowhere", root_ / "dangling");
        // Shows that the resolved place counts and not the spelling: `elsewhere/into_src/new.txt`
        // starts outside yet lands in `tab/src` and is accepted, while `out/x` starts inside and
        // is refused.
        fs::create_directory_symlink(root_ / "src", outside_ / "into_src");
        // A second name for the root, used below both as the folder and as a working directory.
        fs::create_directory_symlink(root_, dir_.path() / "tab_link");
    }

    std::optional<std::string> check(const char* member, const ordered_json& value,
                                     const std::optional<std::string>& folder) {
        // Wraps the value as an object with one member and asks about that same member, so a table
        // row needs only the bare value.
        return check_phone_path(ordered_json{{member, value}}, folder, member);
    }

    // Must stay declared before the two paths below, because their initialisers call `dir_.path()`
    // and members are initialised in declaration order.
    testing::TempDir dir_;
    fs::path root_ = dir_.path() / "tab";
    fs::path outside_ = dir_.path() / "elsewhere";
};

TEST_F(PhonePaths, TheFirstMatchingRuleDecides) {
    const std::string root = root_.string();
    // Never created. A folder that is named but absent gives the "outside" answer; "not known" is
    // kept for having no folder at all.
    const std::string missing = (dir_.path() / "gone").string();
    const std::string link = (dir_.path() / "tab_link").string();
    // An empty optional means the path is accepted; a refusal carries its reason as text.
    const std::optional<std::string> ok;
    const std::optional<std::string> outside = std::string(kTouchesOutside);
    const std::optional<std::string> unknown = std::string(kFolderNotKnown);
    struct Case {
        const char* member;
        ordered_json value;
        std::optional<std::string> folder;
        std::optional<std::string> expected;
    };
    // Some rows pin an order or a distinction. `src/../file.txt` would resolve inside the folder,
    // yet its `..` is refused for a file. The number 7 without a folder answers "not known", so
    // the missing folder is noticed before the wrong type. The root itself passes as `cwd` but not
    // as `file_path`. The text holding a NUL passes its length, 7, because it would otherwise end
    // at `src/a`.
    const Case cases[] = {
        {"file_path", "src/new_file.txt", root, ok},
        {"file_path", "file.txt", root, ok},
        {"file_path", root + "/src/a.txt", root, ok},
        {"file_path", "src//./deep/er/a.txt", root, ok},
        {"file_path", "sub/.gitignore", root, ok},
        {"file_path", "\xef\xbc\xa7\xef\xbc\xa9\xef\xbc\xb4/config", root, ok},
        {"file_path", "\xc3\xbcn\xc3\xaf/\xe6\x96\xb0.txt", root, ok},
        {"file_path", (outside_ / "into_src" / "new.txt").string(), root, ok},
        {"file_path", "src/a.txt", link, ok},
        {"file_path", "../x", root, outside},
        {"file_path", "src/../file.txt", root, outside},
        {"file_path", "/etc/hosts", root, outside},
        {"file_path", "~/x", root, outside},
        {"file_path", "$HOME/x", root, outside},
        {"file_path", "src/$x", root, outside},
        {"file_path", "   ", root, outside},
        {"file_path", ".git/config", root, outside},
        {"file_path", "sub/.GIT/hooks/pre-commit", root, outside},
        {"file_path", ".trelvin/x", root, outside},
        {"file_path", "sub/opencode.json", root, outside},
        {"file_path", "src/.Claude/settings.json", root, outside},
        {"file_path", "out", root, outside},
        {"file_path", "out/x", root, outside},
        {"file_path", "dangling", root, outside},
        {"file_path", "dangling/x", root, outside},
        {"file_path", "file.txt/x", root, outside},
        {"file_path", root, root, outside},
        {"file_path", ".", root, outside},
        {"file_path", "", root, outside},
        {"file_path", "src/x", missing, outside},
        {"file_path", std::string("src/a\0b", 7), root, outside},
        {"file_path", 7, root, outside},
        {"file_path", 7, std::nullopt, unknown},
        {"file_path", "src/x", std::nullopt, unknown},
        {"notebook_path", "../n.ipynb", root, outside},
        {"cwd", root, root, ok},
        {"cwd", root + "/", root, ok},
        {"cwd", ".", root, ok},
        {"cwd", "", root, ok},
        {"cwd", "src", root, ok},
        {"cwd", link, root, ok},
        {"cwd", "..", root, outside},
        {"cwd", "out", root, outside},
        {"cwd", "~", root, outside},
        {"cwd", "/", root, outside},
        {"cwd", ".", missing, outside},
        {"cwd", nullptr, root, outside},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check(c.member, c.value, c.folder), c.expected)
            << c.member << " = " << c.value.dump() << " in " << c.folder.value_or("<none>");
}

TEST_F(PhonePaths, OnlyTheNamedMemberIsJudged) {
    const ordered_json input = {{"file_path", "src/a.txt"}, {"notebook_path", "../n.ipynb"}};
    // Accepted even though `notebook_path` in the same input leads outside: a caller must ask
    // about each member it cares about.
    EXPECT_EQ(check_phone_path(input, root_.string(), "file_path"), std::nullopt);
    EXPECT_EQ(check_phone_path(input, root_.string(), "notebook_path"), std::string(kTouchesOutside));
    // Nothing to judge needs no folder.
    EXPECT_EQ(check_phone_path(input, std::nullopt, "cwd"), std::nullopt);
    // An array that contains the text "cwd" has no member of that name, so there is nothing to
    // judge.
    EXPECT_EQ(check_phone_path(ordered_json::array({"cwd"}), std::nullopt, "cwd"), std::nullopt);
}

TEST_F(PhonePaths, TheFolderItselfCountsOnlyForTheWorkingDirectory) {
    struct Case {
        std::string cwd;
        std::string folder;
        bool same;
    };
    const std::string root = root_.string();
    // Both sides are compared after resolving, so `src/..` and the link count as the root itself.
    // The row with the absent folder `gone` is false even though `.` names that very folder: a
    // place that does not exist equals nothing.
    const Case cases[] = {
        {root, root, true},
        {".", root, true},
        {"", root, true},
        {"src/..", root, true},
        {(dir_.path() / "tab_link").string(), root, true},
        {"src", root, false},
        {"missing", root, false},
        {".", (dir_.path() / "gone").string(), false},
        {"out", root, false},
    };
    for (const Case& c : cases) EXPECT_EQ(cwd_is_tab_folder(c.cwd, c.folder), c.same) << c.cwd;
}

TEST(ProtectedParts, AsciiCaseIsIgnoredAndNothingElse) {
    struct Case {
        const char* part;
        bool protected_name;
    };
    // The whole part must match, so `.gitignore` and `git` are free. Only the letters A to Z are
    // folded: the full-width and dotless-i spellings look similar but are other bytes, and they
    // stay unprotected.
    const Case cases[] = {
        {".git", true},
        {".GIT", true},
        {".Trelvin", true},
        {".idea", true},
        {".codex", true},
        {".VSCode", true},
        {".gemini", true},
        {".claude", true},
        {".MCP.JSON", true},
        {".opencode", true},
        {"OpenCode.json", true},
        {".gitignore", false},
        {"git", false},
        {".mcp_json", false},
        {"\xef\xbc\x8e\xef\xbc\xa7\xef\xbc\xa9\xef\xbc\xb4", false},  // full-width ".GIT"
        {".g\xc4\xb1t", false},                                       // dotless i
        {"", false},
        {".agents", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_protected_part(c.part), c.protected_name) << c.part;
}

}  // namespace
}  // namespace trelvin::app::phone
