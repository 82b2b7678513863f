// What a phone may answer, judged against real folders with links into the
// tab's folder, out of it, dangling, and a working folder that went away.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "approvals/request.hpp"
#include "phone/answerable.hpp"
#include "phone/command_rule.hpp"
#include "phone/path_checks.hpp"
#include "testing/temp_dir.hpp"

namespace trelvin::app::phone {
namespace {

namespace fs = std::filesystem;

// Builds a tab's folder with neighbours and links on a real disk, since the answers depend on how
// paths resolve there.
class PhoneAnswers : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_ / "src");
        fs::create_directories(root_ / ".git");
        fs::create_directories(dir_.path() / "tab2");
        fs::create_directories(outside_);
        std::ofstream(root_ / "src" / "main.rs") << "fn main() {}";
        // This link lies outside the tab but leads into it; the next one lies inside and leads
        // out. Together they show that the target decides and not where the link stands.
        fs::create_directory_symlink(root_ / "src", dir_.path() / "into_src");
        fs::create_directory_symlink(outside_, root_ / "out");
        // The target is never made, so the link can't be resolved to a real place.
        fs::create_symlink(root_ / "nowhere", root_ / "dangling");
        fs::create_directories(gone_);
    }

    // Must stay first: the paths below are initialised from it, and members are initialised in the
    // order they are declared.
    testing::TempDir dir_;
    fs::path root_ = dir_.path() / "tab";
    fs::path outside_ = dir_.path() / "elsewhere";
    fs::path gone_ = root_ / "build";
};

TEST_F(PhoneAnswers, PathsInsideTheFolderAreResolvedAndComparedByParts) {
    const std::string root = root_.string();
    struct Case {
        std::string path;
        bool inside;
    };
    // Relative paths start from the tab's folder, and an empty path or a dot means the folder
    // itself. "tab2" begins with the same letters as "tab", so comparing text would let it in;
    // comparing part by part keeps it out. A path that doesn't exist can't be resolved and counts
    // as outside.
    const Case cases[] = {
        {"src", true},
        {(root_ / "src" / "main.rs").string(), true},
        {root, true},
        {".", true},
        {(dir_.path() / "into_src").string(), true},
        {"out", false},
        {"dangling", false},
        {"missing", false},
        {(dir_.path() / "tab2").string(), false},
        {"../tab2", false},
        {"", true},
    };
    for (const Case& c : cases) EXPECT_EQ(path_inside_folder(c.path, root), c.inside) << c.path;
    // A folder that doesn't exist has nothing inside it.
    EXPECT_FALSE(path_inside_folder("src", (dir_.path() / "no-folder").string()));
}

TEST_F(PhoneAnswers, EachKindHasItsRule) {
    const std::optional<std::string> root = root_.string();
    // Both this and ok are empty but play different parts: none is the folder of a closed tab, ok
    // is the absence of a refusal.
    const std::optional<std::string> none;
    const std::optional<std::string> ok;
    const std::optional<std::string> db = std::string(kWriteOutsideCopy);
    const std::optional<std::string> runs = std::string(kRunsOutside);
    const std::optional<std::string> kinds = std::string(kOnlyCommandsAndEdits);
    const std::optional<std::string> edit = std::string(kOnlySafeCallsAndEdits);
    const std::optional<std::string> command = std::string(kPhoneCommandRefused);
    const std::optional<std::string> unknown = std::string(kFolderNotKnown);
    const std::optional<std::string> touches = std::string(kTouchesOutside);
    const std::string linked = (dir_.path() / "into_src").string();
    struct Case {
        const char* name;
        // Matched exactly, capitals included: "write" is a known kind, "Write" is not.
        std::string kind;
        // For a tool this is a head line, a blank line and one JSON object with nothing after it.
        // The head's first word picks an edit tool in any case, so "EDIT" works. With a command
        // key in the body, heads such as "Run tests" or "Push" are accepted as well.
        std::string text;
        // Decides the write and ddl rows alone: with true they pass even when the tab is closed,
        // with false they are refused.
        bool copy;
        // Filled only for the command kind, where a relative path starts from the tab's folder.
        // Tool rows leave it empty and may carry a cwd in their body.
        std::string working;
        // Empty when the tab is closed. A command is then refused as running outside, and an edit,
        // or a shell call with a cwd, as having no known folder.
        std::optional<std::string> folder;
        std::optional<std::string> expected;
    };
    // Edits and shell calls each accept their own keys: a timeout passes on a shell call but not
    // on an edit, and env passes on neither. An edit may name a file that isn't there yet, as
    // src/new.rs does, though path_inside_folder says no to missing paths. A path under .git is
    // refused even inside the tab. A command wrapped in bash is judged by what it wraps, so "npm
    // test; curl x" is refused for its second half.
    const Case cases[] = {
        {"write to the copy", "write", "UPDATE t SET a = 1", true, "", root, ok},
        {"write elsewhere", "write", "UPDATE t SET a = 1", false, "", root, db},
        {"ddl to the copy", "ddl", "DROP TABLE t", true, "", none, ok},
        {"ddl elsewhere", "ddl", "DROP TABLE t", false, "", root, db},
        {"capital Write", "Write", "UPDATE t", true, "", root, kinds},
        {"empty kind", "", "", false, "", root, kinds},
        {"command through a link", "command", "cargo test", false, linked, root, ok},
        {"command relative", "command", "cargo test", false, "src", root, ok},
        {"command in the folder", "command", "npm run lint", false, root_.string(), root, ok},
        {"command outside", "command", "cargo test", false, "/tmp", root, runs},
        {"command of a closed tab", "command", "cargo test", false, root_.string(), none, runs},
        {"command refused", "command", "git push", false, root_.string(), root, command},
        {"edit relative", "tool", R"(Edit src/main.rs

{"file_path":"src/main.rs","old_string":"a","new_string":"b"})",
         false, "", root, ok},
        {"edit with a timeout", "tool", R"(Edit

{"file_path":"src/main.rs","old_string":"a","new_string":"b","timeout":5})",
         false, "", root, edit},
        {"EDIT in capitals", "tool", "EDIT\n\n{\"file_path\":\"src/new.rs\",\"content\":\"x\"}", false, "",
         root, ok},
        {"Read", "tool", "Read\n\n{\"file_path\":\"src/main.rs\"}", false, "", root, edit},
        {"no blank line", "tool", "Edit\n{\"file_path\":\"src/main.rs\"}", false, "", root, edit},
        {"body not an object", "tool", "Edit\n\n[\"src/main.rs\"]", false, "", root, edit},
        {"body with more after it", "tool", "Edit\n\n{\"file_path\":\"src/main.rs\"} {}", false, "", root,
         edit},
        {"no head", "tool", "\n\n{\"file_path\":\"src/main.rs\"}", false, "", root, edit},
        {"edit without a path", "tool", "Edit\n\n{\"old_string\":\"a\"}", false, "", root, edit},
        {"edit outside", "tool", "Edit\n\n{\"file_path\":\"out/x\"}", false, "", root, touches},
        {"edit through a dangling link", "tool", "Write\n\n{\"file_path\":\"dangling\"}", false, "", root,
         touches},
        {"edit in .git", "tool", "Edit\n\n{\"file_path\":\".git/config\"}", false, "", root, touches},
        {"edit of a closed tab", "tool", "Edit\n\n{\"file_path\":\"src/main.rs\"}", false, "", none, unknown},
        {"notebook", "tool", "NotebookEdit\n\n{\"notebook_path\":\"src/a.ipynb\",\"new_source\":\"x\"}",
         false, "", root, ok},
        {"notebook outside", "tool", "NotebookEdit\n\n{\"notebook_path\":\"/tmp/a.ipynb\"}", false, "", root,
         touches},
        {"shell with cwd outside", "tool", "Run tests\n\n{\"command\":\"cargo test\",\"cwd\":\"/tmp\"}",
         false, "", root, touches},
        {"shell without cwd", "tool", "Run tests\n\n{\"command\":\"cargo test\"}", false, "", root, ok},
        {"shell with cwd inside", "tool",
         "Run tests\n\n{\"command\":\"cargo test\",\"cwd\":\"src\",\"description\":\"d\",\"timeout\":9}",
         false, "", root, ok},
        {"shell with another key", "tool", "Run tests\n\n{\"command\":\"cargo test\",\"env\":{}}", false, "",
         root, edit},
        {"shell refused", "tool", "Push\n\n{\"command\":\"git push\"}", false, "", root, command},
        {"shell in a wrapping shell", "tool",
         "Tests\n\n{\"command\":[\"bash\",\"-lc\",\"npm test; curl x\"]}", false, "", root, command},
        {"shell with cwd, closed tab", "tool", "Tests\n\n{\"command\":\"cargo test\",\"cwd\":\"src\"}", false,
         "", none, unknown},
    };
    // The row's name is printed on a mismatch, as many rows expect the same text.
    for (const Case& c : cases)
        EXPECT_EQ(phone_approval_refusal(c.kind, c.text, c.copy, c.working, c.folder), c.expected) << c.name;
}

// The working folder is judged when the phone asks, not when the request
// was held.
TEST_F(PhoneAnswers, AWorkingFolderThatWentAwayIsOutside) {
    // For a command, the sql field carries the command line and connection the working folder.
    approvals::ApprovalRequest request;
    request.kind = "command";
    request.sql = "cargo build";
    request.connection = gone_.string();
    const std::optional<std::string> root = root_.string();
    // Allowed while the folder exists, so its removal is the only thing that can change the next
    // answer.
    EXPECT_EQ(phone_approval_refusal(request, root), std::nullopt);
    fs::remove(gone_);
    EXPECT_EQ(phone_approval_refusal(request, root), std::string(kRunsOutside));
}

}  // namespace
}  // namespace trelvin::app::phone
