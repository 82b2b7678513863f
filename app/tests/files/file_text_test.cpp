// The editor's files: reading as text or refusing binary and large files,
// saving atomically beneath the folder, and diffs that run nothing a
// repository names.
#include "files/file_text.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "support/files_fixture.hpp"
#include "testing/git_repo.hpp"
#include "testing/slurp.hpp"
#include "testing/temp_dir.hpp"
#include "workspace/beneath.hpp"

namespace trelvin::app::files {
namespace {

namespace fs = std::filesystem;
using testing::shown;
using testing::slurp;
using testing::spit;

// The fixture opens a tab on the folder and leaves the files to each test. Its three helpers send
// a read, a save or a diff through the manager and flatten the answer to one string, so content
// and refusals can be compared in the same way. The editor's path rules are therefore tested
// together with the lookup of the active tab.
class EditorFiles : public testing::FolderTabTest {
protected:
    void SetUp() override { open_tab(); }
    std::string read(const std::string& path) { return shown(run(read_workspace_file(*manager_, path))); }
    std::string write(const std::string& path, const std::string& content) {
        return shown(run(write_workspace_file(*manager_, path, content)));
    }
    std::string diff(const std::string& path) { return shown(run(workspace_file_diff(*manager_, path))); }

    // As a member it exists before SetUp opens the tab and lasts until the test ends. Its root
    // also holds files that have to lie outside the opened folder.
    testing::GitSandbox git_;
};

// Text comes back byte for byte: the byte order mark, the CRLF and the missing final newline of
// crlf.txt are all kept, so saving what was read changes nothing.
TEST_F(EditorFiles, ReadsTextAndRefusesWhatIsNot) {
    spit(root_ / "empty.txt", "");
    spit(root_ / "crlf.txt", "\xEF\xBB\xBFline\r\nno end");
    std::string one_bad(100, 'a');
    // 0xff occurs nowhere in valid UTF-8, and one such byte in the middle of 99 plain letters is
    // enough to make the file binary.
    one_bad[50] = '\xff';
    spit(root_ / "bad.txt", one_bad);
    // 3145728 is 3 times 1048576, which gives the "3.0 MB" in the refusal: a megabyte is counted
    // as 1048576 bytes. The 100 bytes of bad.txt round to 0.0.
    std::string png(3145728, '\0');
    png.replace(0, 4, "\x89PNG");
    spit(root_ / "image.png", png);
    fs::create_directories(root_ / "dir");
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
    // The limit itself is allowed: 10485760 bytes are read, and one more is refused. The refused
    // size still prints as 10.0 MB because of rounding.
    spit(root_ / "exact.txt", std::string(10 << 20, 'x'));
    spit(root_ / "big.txt", std::string((10 << 20) + 1, 'x'));
    fs::create_symlink("crlf.txt", root_ / "link.txt");
    // A link may be read through when its target stays inside, as link.txt does. This one is
    // refused for where it leads, with the same error as a path with "..".
    fs::create_symlink("/etc/hostname", root_ / "out.txt");

    const struct {
        std::string path, want;
    } cases[] = {
        {"empty.txt", ""},
        {"crlf.txt", "\xEF\xBB\xBFline\r\nno end"},
        {"link.txt", "\xEF\xBB\xBFline\r\nno end"},
        {"bad.txt", "error: Binary file, 0.0 MB."},
        {"image.png", "error: Binary file, 3.0 MB."},
        {"dir", "error: dir: Is a directory (os error 21)"},
        {"fifo", "error: fifo: Invalid argument (os error 22)"},
        {"missing.txt", "error: missing.txt: No such file or directory (os error 2)"},
        {"big.txt", "error: big.txt is 10.0 MB; the editor stops at 10 MB."},
        {"out.txt", "error: config error: path escapes the working directory: out.txt"},
        {"../x", "error: config error: path escapes the working directory: ../x"},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.path), c.want) << c.path;
    EXPECT_EQ(read("exact.txt").size(), 10u << 20);

    // This function takes a full path and a label, with no tab involved. The label appears in the
    // system errors but not in the binary refusal.
    EXPECT_EQ(read_file_text(root_ / "bad.txt", "label").error(), "Binary file, 0.0 MB.");
    EXPECT_EQ(read_file_text(root_ / "nope", "shown").error(),
              "shown: No such file or directory (os error 2)");
    EXPECT_EQ(*read_file_text(root_ / "link.txt", "l"), "\xEF\xBB\xBFline\r\nno end");
}

TEST_F(EditorFiles, WritesBeneathTheFolderKeepingModeAndLinks) {
    // Saving creates the missing parents new and dir, unlike the file tree's create action, which
    // fails without its parent.
    EXPECT_EQ(write("new/dir/notes.md", "# notes\n"), "null");
    EXPECT_EQ(slurp(root_ / "new/dir/notes.md"), "# notes\n");

    spit(root_ / "run.sh", "old old old\n");
    fs::permissions(root_ / "run.sh", fs::perms(0750));
    // The new text is shorter than the old one, so leftover bytes at the end would show. The mode
    // has to survive as well, which does not come by itself when a save puts a new file in place
    // of the old.
    EXPECT_EQ(write("run.sh", "new"), "null");
    EXPECT_EQ(slurp(root_ / "run.sh"), "new");
    EXPECT_EQ(fs::status(root_ / "run.sh").permissions(), fs::perms(0750));

    fs::create_symlink("run.sh", root_ / "alias.sh");
    // The save must reach run.sh and leave alias.sh a link. Putting a new file in place of the
    // name as given would turn the link into a regular file and leave run.sh unchanged.
    EXPECT_EQ(write("alias.sh", "through"), "null");
    EXPECT_TRUE(fs::is_symlink(root_ / "alias.sh"));
    EXPECT_EQ(slurp(root_ / "run.sh"), "through");

    spit(root_ / "locked.txt", "keep");
    // Replacing a file by a rename needs write permission on its folder only, so a read-only file
    // has to be refused on account of its own mode.
    fs::permissions(root_ / "locked.txt", fs::perms(0444));
    EXPECT_TRUE(write("locked.txt", "x").starts_with("error: locked.txt: ")) << write("locked.txt", "x");
    EXPECT_EQ(slurp(root_ / "locked.txt"), "keep");

    fs::create_directories(root_ / ".git");
    // Path resolution accepts .git/config, so the save needs this refusal of its own. The check
    // after it shows that no file was created on the way.
    EXPECT_EQ(write(".git/config", "[core]\n"),
              "error: .git/config: " + std::string(workspace::kGitFolderText));
    EXPECT_FALSE(fs::exists(root_ / ".git/config"));
    EXPECT_EQ(write("/etc/x", "x"), "error: config error: path is outside the working directory: /etc/x");
}

// A tracked file is compared with the last commit and an untracked one with /dev/null, so a new
// file shows up as all added lines.
TEST_F(EditorFiles, DiffsTrackedUntrackedAndOutsideARepository) {
    git_.git(git_.root(), {"init", "-q", "-b", "main", root_.string()});
    git_.commit(root_, "a.txt", "one\n", "a");
    EXPECT_EQ(diff("a.txt"), "");
    spit(root_ / "a.txt", "one\ntwo\n");
    const std::string tracked = diff("a.txt");
    EXPECT_NE(tracked.find("+two"), std::string::npos) << tracked;
    // The two kinds of diff end differently: the tracked one has no final newline, the untracked
    // one keeps it.
    EXPECT_FALSE(tracked.ends_with('\n'));

    spit(root_ / "new.txt", "fresh\n");
    const std::string untracked = diff("new.txt");
    EXPECT_NE(untracked.find("--- /dev/null"), std::string::npos) << untracked;
    EXPECT_NE(untracked.find("+fresh"), std::string::npos);
    EXPECT_TRUE(untracked.ends_with('\n'));

    // The same file in a folder that is no repository.
    const fs::path plain = git_.root() / "plain";
    fs::create_directories(plain);
    spit(plain / "new.txt", "fresh\n");
    auto other = run(sessions::add_tab(*manager_, "main", plain, std::nullopt, "p"));
    // The fixture's tab is already open, so the new one has to be made active, or the diff would
    // be taken in root_ again.
    ASSERT_TRUE(run(sessions::set_active_tab(*manager_, other->id)));
    // Same name and same content must give the same text, whether or not the folder is a
    // repository.
    EXPECT_EQ(diff("new.txt"), untracked);
}

// The path becomes part of a git command, so a name like --cached, which git would read as an
// option, is refused first. The test for ".." looks at the text and not at path parts, so a..b is
// refused too, although it is a legal file name.
TEST_F(EditorFiles, DiffRefusesPathsOutsideAndOptions) {
    git_.git(git_.root(), {"init", "-q", "-b", "main", root_.string()});
    const fs::path secret = git_.root() / "id_rsa";
    spit(secret, "PRIVATE\n");
    const struct {
        std::string path, want;
    } cases[] = {
        {"--cached", "error: Invalid path."},
        {"../notes", "error: Invalid path."},
        {"a..b", "error: Invalid path."},
        {secret.string(), "error: config error: path is outside the working directory: " + secret.string()},
    };
    for (const auto& c : cases) EXPECT_EQ(diff(c.path), c.want) << c.path;
    spit(root_ / "staged.txt", "x\n");
    git_.git(root_, {"add", "staged.txt"});
    // Nothing has been committed, so HEAD names no commit yet. The answer for the staged file has
    // to mention HEAD instead of coming back empty as if nothing had changed.
    EXPECT_NE(diff("staged.txt").find("HEAD"), std::string::npos) << diff("staged.txt");
}

// The commit comes before the settings are planted, because adding a file with them in place could
// run the program and create the marker too early.
TEST_F(EditorFiles, APlantedRepositoryConfigRunsNothing) {
    git_.git(git_.root(), {"init", "-q", "-b", "main", root_.string()});
    git_.commit(root_, "a.txt", "one\n", "a");
    const fs::path marker = git_.root() / "ran";
    const fs::path program = git_.root() / "planted.sh";
    // The program's only effect is to create the marker file, so a single run by whichever route
    // leaves a trace that can be checked at the end.
    spit(program, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    // Git can start a program named by each of these keys: to ask which files changed, to produce
    // the diff, or to page the output.
    for (const char* key : {"core.fsmonitor", "diff.external", "core.pager"})
        git_.git(root_, {"config", key, program.string()});
    git_.git(root_, {"config", "diff.text.textconv", program.string()});
    git_.git(root_, {"config", "filter.evil.clean", program.string()});
    git_.git(root_, {"config", "filter.evil.smudge", program.string()});
    // The text conversion and the filter apply only to files whose attributes name them. Without
    // this line those settings would stay idle and the test would prove nothing about them.
    spit(root_ / ".gitattributes", "* diff=text filter=evil\n");
    spit(root_ / "a.txt", "two\n");
    spit(root_ / "b.txt", "new\n");
    // One diff of a tracked file and one of an untracked file cover both ways a diff is made. Both
    // must still show the change, so a diff that simply failed would not pass.
    EXPECT_NE(diff("a.txt").find("+two"), std::string::npos);
    EXPECT_NE(diff("b.txt").find("+new"), std::string::npos);
    EXPECT_FALSE(fs::exists(marker));
}

// This manager has no tab, so all three calls stop at the folder lookup with the same sentence.
TEST_F(EditorFiles, ANonGitTabOrNoTabHasNoFolder) {
    auto manager = make_manager();
    EXPECT_EQ(shown(run(read_workspace_file(*manager, "a"))), "error: No workspace folder is open.");
    EXPECT_EQ(shown(run(write_workspace_file(*manager, "a", ""))), "error: No workspace folder is open.");
    EXPECT_EQ(shown(run(workspace_file_diff(*manager, "a"))), "error: No workspace folder is open.");
}

// A save killed at any moment leaves the old or the new content whole.
TEST(EditorSave, KillsDuringASaveNeverLeaveATruncatedFile) {
    testing::TempDir dir;
    // The two contents differ in their letter and in their length, 262144 and 307200 bytes, so a
    // cut-off file or a mixture of both equals neither.
    const std::string a(256 << 10, 'a'), b(300 << 10, 'b');
    // The file is whole before the first round, so a child killed before it has saved anything
    // still leaves valid content.
    spit(dir.path() / "f.txt", a);
    auto folder = workspace::open_folder(dir.path());
    ASSERT_TRUE(folder);
    // The fixed seed gives the same row of delays in each run, though where a kill lands within a
    // save still depends on timing.
    std::mt19937 random(7);
    for (int i = 0; i < 500; ++i) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child writes b, then a, and so on until it is killed. The loop has no end on
            // purpose: a child that left it would go on running the test as a second process.
            for (int n = 0;; ++n) (void)workspace::write_beneath(folder->get(), "f.txt", n % 2 ? a : b);
        }
        ::usleep(std::uniform_int_distribution<unsigned>(0, 1500)(random));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // The child has been waited for, so nothing writes while the file is read. SIGKILL cannot
        // be caught, so the child had no chance to finish or tidy up its save.
        const std::string now = slurp(dir.path() / "f.txt");
        ASSERT_TRUE(now == a || now == b) << "after kill " << i << ": " << now.size() << " bytes";
    }
}

}  // namespace
}  // namespace trelvin::app::files
