// Changed files, commits, pushes and stashes of a tab's repository, on real
// git with odd file names, a bare origin and planted hooks.
#include "git_commands/changes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/sessions_fixture.hpp"
#include "testing/git_repo.hpp"
#include "testing/slurp.hpp"
#include "util/text.hpp"

namespace trelvin::app::git_commands {
namespace {

namespace fs = std::filesystem;

// Git by default prints such a name in quotes with octal escapes. The tests expect the bytes as
// they are on disk.
const std::string kUmlaut = "\xc3\xa4rger.txt";

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // The stream is a temporary and closes at the end of the statement, so the text is on disk
    // before the next git command runs. Existing contents are replaced.
    std::ofstream(file, std::ios::binary) << text;
}

void plant_hook(const fs::path& repo, const std::string& name, const std::string& body) {
    const fs::path hook = repo / ".git" / "hooks" / name;
    write(hook, "#!/bin/sh\n" + body);
    // Git passes over a hook that is not executable, so without this the hook would silently not
    // run.
    fs::permissions(hook, fs::perms::owner_all);
}

class GitChanges : public testing::SessionsTest {
protected:
    // Adds a tab to the "main" workspace and gives its id. Tests that name no tab in their call
    // add a single one, so there is no doubt which is meant.
    std::string tab_in(std::optional<fs::path> folder) {
        return run(sessions::add_tab(*manager_, "main", std::move(folder), std::nullopt, "t"))->id;
    }
    // The answer's compact JSON, or "error: " and the sentence.
    std::string text(const GitAnswer& answer) { return answer ? answer->dump() : "error: " + answer.error(); }
    // What the last commit changed, as git shows it.
    std::string last_commit_files(const fs::path& repo) {
        // Turning quotePath off makes git print names outside ASCII unescaped, so they compare
        // directly with kUmlaut.
        return git_.git(repo, {"-c", "core.quotePath=false", "show", "--name-status", "--format=%s", "HEAD"});
    }

    // Declared before manager_ and so destroyed after it: the repositories outlast the manager
    // whose tabs point into them.
    testing::GitSandbox git_;
    sessions::ManagerPtr manager_ = make_manager();
};

TEST_F(GitChanges, TheTabsRepositoryWithStatusWordsNamesAsOnDiskAndStashes) {
    const fs::path repo = git_.init("shop");
    git_.commit(repo, "mod.txt", "1\n", "mod");
    git_.commit(repo, "gone.txt", "1\n", "gone");
    git_.commit(repo, "old.txt", "1\n", "old");
    write(repo / "README", "first\n");
    // A stash takes changes to tracked files and puts the old text back, so README is clean again
    // for the second one. The newest stash is always number 0, which is why "second" comes first
    // in the answer.
    git_.git(repo, {"stash", "push", "-q", "-m", "first"});
    write(repo / "README", "second\n");
    git_.git(repo, {"stash", "push", "-q", "-m", "second"});

    write(repo / "mod.txt", "2\n");
    write(repo / "added.txt", "new\n");
    git_.git(repo, {"add", "added.txt"});
    fs::remove(repo / "gone.txt");
    git_.git(repo, {"mv", "old.txt", "new.txt"});
    write(repo / "dir" / "x", "x");
    write(repo / "dir" / "y", "y");
    write(repo / kUmlaut, "x");
    // This name looks like the arrow git prints between the two names of a rename. Reading the
    // file as renamed from "a" to "b" would be wrong.
    write(repo / "a -> b", "x");
    // The tab works in a folder below the top, yet the paths expected are relative to the
    // repository's top. The folder itself is empty, so git has nothing to report for it.
    fs::create_directories(repo / "src");
    tab_in(repo / "src");

    // Tracked changes come first and untracked files after them, each group in byte order, so the
    // name with the umlaut is last. A rename is listed once under its new name, and the files in
    // dir one by one instead of as "dir/".
    EXPECT_EQ(text(run(session_git_changes(*manager_, std::nullopt))),
              R"({"branch":"main","files":[)"
              R"({"path":"added.txt","status":"added"},{"path":"gone.txt","status":"deleted"},)"
              R"({"path":"mod.txt","status":"modified"},{"path":"new.txt","status":"renamed"},)"
              R"({"path":"a -> b","status":"untracked"},{"path":"dir/x","status":"untracked"},)"
              R"({"path":"dir/y","status":"untracked"},{"path":")" +
                  kUmlaut +
                  R"(","status":"untracked"}],)"
                  R"("stashes":[["stash@{0}","On main: second"],["stash@{1}","On main: first"]]})");
}

TEST_F(GitChanges, FolderErrorsAndTheRepositoryWithoutCommits) {
    EXPECT_EQ(text(run(session_git_changes(*manager_, std::nullopt))), "error: No session is available.");
    // A tab without a folder and a tab whose folder lies in no repository are different errors,
    // each with its own sentence.
    const std::string bare = tab_in(std::nullopt);
    EXPECT_EQ(text(run(session_git_changes(*manager_, bare))), "error: This agent has no folder to use git.");
    EXPECT_EQ(text(run(session_git_changes(*manager_, tab_in(git_.root())))), "error: Not a git repository.");

    // The branch cannot be told; the files are still listed.
    const fs::path empty = git_.root() / "empty";
    fs::create_directories(empty);
    git_.git(empty, {"init", "-q"});
    write(empty / "f", "x");
    EXPECT_EQ(text(run(session_git_changes(*manager_, tab_in(empty)))),
              R"({"branch":null,"files":[{"path":"f","status":"untracked"}],"stashes":[]})");
}

TEST_F(GitChanges, DetachedHeadHasNoBranchAndRefusesToPush) {
    const fs::path repo = git_.init("shop");
    git_.git(repo, {"checkout", "-q", "--detach"});
    const std::string tab = tab_in(repo);
    EXPECT_EQ(text(run(session_git_changes(*manager_, tab))), R"({"branch":null,"files":[],"stashes":[]})");
    // This repository has no remote either. Getting this sentence instead of git's complaint about
    // "origin" shows that the branch is checked before a push is tried.
    EXPECT_EQ(text(run(push_session_branch(*manager_, tab))), "error: Not on a branch (detached HEAD).");
}

TEST_F(GitChanges, TheWorkspaceFolderListsOnlyItsOwnFiles) {
    // With no tab at all the answer is an empty array, where the changes list reports an error.
    EXPECT_EQ(run(workspace_git_status(*manager_)).dump(), "[]");
    const fs::path repo = git_.init("shop");
    write(repo / "app" / "main.cpp", "x");
    write(repo / "app" / "sub" / "a b", "x");
    // "apple" starts with the letters of "app" but lies outside that folder, so the comparison has
    // to end at a slash. Paths are cut to the tab's folder: app/sub/a b becomes sub/a b.
    write(repo / "apple", "x");
    write(repo / "other" / "c", "x");
    tab_in(repo / "app");
    EXPECT_EQ(run(workspace_git_status(*manager_)).dump(),
              R"([{"path":"main.cpp","status":"untracked"},{"path":"sub/a b","status":"untracked"}])");

    // Outside any repository: the empty array, no failure.
    auto other = testing::SessionsTest::make_manager();
    run(sessions::add_tab(*other, "main", git_.root(), std::nullopt, "t"));
    EXPECT_EQ(run(workspace_git_status(*other)).dump(), "[]");
}

// A changed file's diff by the path the changes list names it with, from
// the repository's top even when the tab works in a folder beneath it.
TEST_F(GitChanges, AChangedFilesDiffIsByItsPathInTheRepository) {
    const fs::path repo = git_.init("shop");
    git_.commit(repo, "top.txt", "one\n", "top");
    git_.commit(repo, "gone.txt", "old\n", "gone");
    write(repo / "top.txt", "two\n");
    fs::remove(repo / "gone.txt");
    write(repo / "new.txt", "fresh\n");
    fs::create_directories(repo / "src");
    const std::string tab = tab_in(repo / "src");
    // Gives the diff as plain text, or the error marked as such, so that one search serves both
    // kinds of case below.
    const auto diff = [&](const std::string& path) -> std::string {
        const GitAnswer got = run(session_file_diff(*manager_, tab, path));
        return got ? got->get<std::string>() : "error: " + got.error();
    };

    // A deleted file still has a diff, and an untracked one shows as all new lines. "-p" could be
    // read as an option of git and "../x" points out of the repository: both must be errors,
    // whatever their words.
    const struct {
        std::string path, holds;
    } cases[] = {
        {"top.txt", "diff --git a/top.txt b/top.txt\n"},
        {"top.txt", "-one\n+two"},
        {"gone.txt", "-old"},
        {"new.txt", "+fresh"},
        {"-p", "error: "},
        {"../x", "error: "},
    };
    for (const auto& c : cases)
        EXPECT_NE(diff(c.path).find(c.holds), std::string::npos) << c.path << ": " << diff(c.path);
    // A tab id that is given but unknown is an error; no other tab is used in its place.
    EXPECT_EQ(text(run(session_file_diff(*manager_, std::string("nope"), "top.txt"))),
              "error: No session is available.");
}

TEST_F(GitChanges, CommitsExactlyTheSelectedFiles) {
    const fs::path repo = git_.init("shop");
    git_.commit(repo, "old.txt", "rename me\n", "old");
    git_.commit(repo, "notes.md", "1\n", "notes");
    git_.commit(repo, "keep.txt", "1\n", "keep");
    const std::string tab = tab_in(repo);

    git_.git(repo, {"mv", "old.txt", "new.txt"});
    // As a git pattern this name would also match notes.md. That file is changed but not selected,
    // so it shows whether the name is taken literally.
    write(repo / "*.md", "literal\n");
    write(repo / "notes.md", "2\n");
    write(repo / kUmlaut, "x");
    write(repo / "keep.txt", "2\n");
    write(repo / "staged.txt", "x");
    git_.git(repo, {"add", "staged.txt"});

    // The message is checked first, then the selection, both before the tab.
    EXPECT_EQ(text(run(commit_files(*manager_, "nope", " \n\t", {}))),
              "error: Write a commit message first.");
    EXPECT_EQ(text(run(commit_files(*manager_, "nope", "msg", {}))), "error: Select at least one file.");
    // The message is stored without its outer spaces. Selecting new.txt alone has to commit the
    // removal of old.txt as well, or the commit would show an added file and not the rename R100.
    EXPECT_EQ(text(run(commit_files(*manager_, tab, "  pick three \n", {"new.txt", "*.md", kUmlaut}))),
              "null");

    EXPECT_EQ(last_commit_files(repo), "pick three\n\nA\t*.md\nR100\told.txt\tnew.txt\nA\t" + kUmlaut);
    // The rest stays as it was: the other file staged, the others changed.
    EXPECT_EQ(git_.git(repo, {"status", "--porcelain"}), "M keep.txt\n M notes.md\nA  staged.txt");
}

TEST_F(GitChanges, TheRepositorysHooksRunForCommitAndPush) {
    const fs::path origin = git_.init_bare("origin.git");
    const fs::path repo = git_.init("shop");
    git_.git(repo, {"remote", "add", "origin", origin.string()});
    git_.git(repo, {"checkout", "-q", "-b", "feature"});
    const std::string tab = tab_in(repo);
    const fs::path marks = git_.root() / "marks";
    // Each hook appends to the same file outside the repository, so the file shows which hooks ran
    // and in what order without itself turning up as a change.
    plant_hook(repo, "pre-commit", "echo pre-commit >> '" + marks.string() + "'\n");
    plant_hook(repo, "pre-push", "echo pre-push \"$1\" >> '" + marks.string() + "'\n");

    write(repo / "a.txt", "a");
    EXPECT_EQ(text(run(commit_files(*manager_, tab, "a", {"a.txt"}))), "null");
    EXPECT_EQ(text(run(push_session_branch(*manager_, tab))), "null");
    // Git hands the remote's name to pre-push as its first argument, so the second line also shows
    // that the push went to origin by name.
    EXPECT_EQ(testing::slurp(marks), "pre-commit\npre-push origin\n");
    // The branch had no upstream before, so the push must have set it. The next check compares the
    // commit that arrived with the local one.
    EXPECT_EQ(git_.git(repo, {"rev-parse", "--abbrev-ref", "feature@{upstream}"}), "origin/feature");
    EXPECT_EQ(git_.git(origin, {"rev-parse", "feature"}), git_.git(repo, {"rev-parse", "HEAD"}));

    // A refusing hook fails the commit with its own words; the file stays staged.
    plant_hook(repo, "pre-commit", "echo 'no commits on Fridays' >&2\nexit 1\n");
    write(repo / "b.txt", "b");
    EXPECT_EQ(text(run(commit_files(*manager_, tab, "b", {"b.txt"}))), "error: no commits on Fridays");
    // The file was staged before the hook refused and is not unstaged again, so a second attempt
    // finds it ready.
    EXPECT_EQ(git_.git(repo, {"status", "--porcelain"}), "A  b.txt");
}

TEST_F(GitChanges, PushFailuresAreGitsText) {
    const fs::path repo = git_.init("shop");
    const std::string tab = tab_in(repo);
    const std::string failed = text(run(push_session_branch(*manager_, tab)));
    // Only the beginning is compared, as git adds more lines of advice after it.
    EXPECT_TRUE(failed.starts_with("error: fatal: 'origin' does not appear to be a git repository"))
        << failed;
    EXPECT_EQ(text(run(push_session_branch(*manager_, tab_in(std::nullopt)))),
              "error: This agent has no folder to push.");
}

// Only the form stash@{N} is let through. "0" is a short form git itself would accept, and
// "--index" would reach git as an option instead of a stash. The tab named in these calls does not
// exist, so the sentence about the id shows that it is checked first.
TEST_F(GitChanges, StashPopRefusesOtherIdsAndPassesGitsConflictText) {
    // Refused before the tab is even looked at.
    for (const char* id : {"0", "--index", "", "stash@", "refs/stash"})
        EXPECT_EQ(text(run(stash_pop(*manager_, "no-such-tab", id))), "error: Invalid stash id.") << id;

    const fs::path repo = git_.init("shop");
    const std::string tab = tab_in(repo);
    write(repo / "README", "popped\n");
    git_.git(repo, {"stash", "push", "-q"});
    EXPECT_EQ(text(run(stash_pop(*manager_, tab, "stash@{0}"))), "null");
    EXPECT_EQ(testing::slurp(repo / "README"), "popped\n");

    write(repo / "README", "stashed\n");
    git_.git(repo, {"stash", "push", "-q"});
    // The stash and this commit change the same line of README in different ways, so the pop
    // cannot merge them.
    git_.commit(repo, "README", "committed\n", "conflicting");
    // Taken on a copy and before the real pop, since popping changes the working tree and a second
    // pop would then fail for another reason. The expected text thus comes from the installed git
    // and need not be written out here.
    const testing::ChildResult direct = [&] {
        // The text git itself gives for the same pop, on a copy.
        const fs::path copy = git_.root() / "copy";
        fs::copy(repo, copy, fs::copy_options::recursive);
        return git_.git_result(copy, {"stash", "pop", "stash@{0}"});
    }();
    ASSERT_NE(direct.exit_code, 0);
    EXPECT_EQ(text(run(stash_pop(*manager_, tab, "stash@{0}"))),
              "error: " + std::string(util::trim(direct.err)));
    // This id has the right form and passes the check, but there is no such stash, so the error
    // comes from later on. The seven characters compared are the mark "error: " alone.
    EXPECT_EQ(text(run(stash_pop(*manager_, tab, "stash@{7}"))).substr(0, 7), "error: ");
}

}  // namespace
}  // namespace trelvin::app::git_commands
