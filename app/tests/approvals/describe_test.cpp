// Golden decision cards: SQL statements, file edits, tool calls, shell
// command lines (with the remote adjustment) and git commands.
#include <gtest/gtest.h>

#include <string>

#include "approvals/decision.hpp"

namespace trelvin::app::approvals {
namespace {

// The card as the window receives it.
std::string card(const Decision& d) { return write_call_decision(d).dump(); }

std::string golden(const char* verb, const char* level, const char* reach, const char* undo,
                   const char* touches, const char* will) {
    return std::string(R"({"verb":")") + verb + R"(","level":")" + level + R"(","reach":")" + reach +
           R"(","undo":")" + undo + R"(","touches":)" + touches + R"(,"will":)" + will + "}";
}

const std::string kUnknown = golden("Runs", "careful", "unknown", "unknown", "[]",
                                    R"(["Trelvin could not work out what this touches."])");

TEST(DescribeStatements, Golden) {
    struct Case {
        const char* sql;
        UndoState undo;
        bool copy;
        std::string expected;
    };
    const Case cases[] = {
        {"DELETE FROM users", UndoState::not_known(), false,
         golden("Deletes", "critical", "unknown", "unknown", "[]",
                R"(["Deletes every row: there is no WHERE."])")},
        {"DELETE FROM users", UndoState::not_known(), true,
         golden("Deletes", "careful", "worktree", "unknown", "[]",
                R"(["Deletes every row: there is no WHERE."])")},
        {"delete from users\nwhere id = 1", UndoState::not_known(), false,
         golden("Deletes", "critical", "unknown", "unknown", "[]",
                R"(["Deletes every row: there is no WHERE."])")},
        {"UPDATE t SET a = 1 WHERE id = 2", UndoState::undoable(), true,
         golden("Overwrites", "routine", "worktree", "instant", "[]", R"(["Changes the rows that match."])")},
        {"DROP TABLE t", UndoState::undoable(), true,
         golden("Deletes", "critical", "worktree", "none", "[]",
                R"(["Drops it: the data in it goes with it."])")},
        {"ALTER TABLE t ADD c int", UndoState::not_known(), false,
         golden("Changes schema", "careful", "unknown", "effort", "[]",
                R"(["Changes the shape of the database, not only its rows."])")},
        {"WITH x AS (SELECT 1) DELETE FROM t", UndoState::undoable(), false,
         golden("Writes", "careful", "unknown", "instant", "[]", R"(["Writes to the database."])")},
        {"insert into t values (1)", UndoState::not_undoable("no key"), false,
         golden("Adds rows", "critical", "unknown", "none", "[]", R"(["Adds rows."])")},
        {"", UndoState::not_known(), false,
         golden("Writes", "careful", "unknown", "unknown", "[]", R"(["Writes to the database."])")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(card(describe_call("write", c.sql, std::nullopt, c.undo, c.copy, {})), c.expected) << c.sql;
}

TEST(DescribeToolCalls, EditsAndOtherTools) {
    FolderFacts undoable;
    undoable.undoable = {"src/a.ts", "/elsewhere/x"};
    FolderFacts dirty;
    dirty.dirty = {"src/a.ts"};
    FolderFacts both = undoable;
    both.dirty = dirty.dirty;
    const std::optional<std::string> folder = "/work/p";
    struct Case {
        const char* text;
        FolderFacts facts;
        std::string expected;
    };
    const char* edit_one = R"(["Changes the file src/a.ts."])";
    const Case cases[] = {
        {"Edit\n\n{\"file_path\":\"src/a.ts\"}",
         {},
         golden("Edits", "careful", "worktree", "unknown", R"(["src/a.ts"])", edit_one)},
        {"Edit\n\n{\"file_path\":\"src/a.ts\"}", undoable,
         golden("Edits", "routine", "worktree", "instant", R"(["src/a.ts"])", edit_one)},
        {"Edit\n\n{\"file_path\":\"src/a.ts\"}", dirty,
         golden(
             "Edits", "careful", "worktree", "unknown", R"(["src/a.ts"])",
             R"(["Changes the file src/a.ts.","It has changes that are not committed: git alone cannot bring those back."])")},
        {"Edit\n\n{\"file_path\":\"src/a.ts\"}", both,
         golden("Edits", "routine", "worktree", "instant", R"(["src/a.ts"])", edit_one)},
        {"Edit\n\n{\"path\":\"/elsewhere/x\"}", undoable,
         golden("Edits", "careful", "machine", "instant", R"(["/elsewhere/x"])",
                R"(["Changes the file /elsewhere/x."])")},
        {"Edit\n\n{\"path\":\"/work/p/b\",\"file_path\":\"src/a.ts\"}",
         {},
         golden("Edits", "careful", "worktree", "unknown", R"(["src/a.ts"])", edit_one)},
        {"Run\n\n{\"command\":[\"ls\",\"-la\"]}",
         {},
         golden("Reads", "routine", "worktree", "nothing", "[]", R"(["Reads. Changes nothing."])")},
        {"Run\n\n{\"command\":7}", {}, kUnknown},
        {"  Fetch page  ",
         {},
         golden("Runs", "careful", "unknown", "unknown", R"(["Fetch page"])",
                R"(["Trelvin could not work out what this touches."])")},
        {"Edit\n\n{\"file_path\":3}",
         {},
         golden("Runs", "careful", "unknown", "unknown", R"(["Edit"])",
                R"(["Trelvin could not work out what this touches."])")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(card(describe_call("tool", c.text, folder, UndoState::not_known(), false, c.facts)),
                  c.expected)
            << c.text;
    EXPECT_EQ(write_call_decision(std::nullopt).dump(), "null");
}

// A call its agent marks as an edit is an edit even when only its title
// says what it writes; one that names its file reads as any edit.
TEST(DescribeToolCalls, AMarkedEditThatNamesNoFile) {
    struct Case {
        const char* text;
        std::optional<std::string> folder;
        std::string expected;
    };
    const Case cases[] = {
        {"Write notes.txt", "/work/p",
         golden("Edits", "careful", "worktree", "unknown", "[]",
                R"(["Writes a file in /work/p: the agent names it only as “Write notes.txt”."])")},
        {"Write notes.txt\n\n", std::nullopt,
         golden("Edits", "careful", "unknown", "unknown", "[]",
                R"(["Writes a file: the agent names it only as “Write notes.txt”."])")},
        {"", "/work/p",
         golden("Edits", "careful", "worktree", "unknown", "[]",
                R"(["Writes a file in /work/p; the agent does not say which."])")},
        {"Edit\n\n{\"file_path\":\"src/a.ts\"}", "/work/p",
         golden("Edits", "careful", "worktree", "unknown", R"(["src/a.ts"])",
                R"(["Changes the file src/a.ts."])")},
        {"Edit\n\n{\"command\":\"ls\"}", "/work/p",
         golden("Reads", "routine", "worktree", "nothing", "[]", R"(["Reads. Changes nothing."])")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(card(describe_call("tool-edit", c.text, c.folder, UndoState::not_known(), false, {})),
                  c.expected)
            << c.text;
}

TEST(DescribeShell, TheEdgeCases) {
    const std::optional<std::string> folder = "/work/p";
    struct Case {
        const char* command;
        bool remote;
        std::string expected;
    };
    const std::string reads =
        golden("Reads", "routine", "worktree", "nothing", "[]", R"(["Reads. Changes nothing."])");
    const std::string tests = golden("Runs", "routine", "worktree", "nothing", "[]",
                                     R"(["Runs the project's own tests, checks or build."])");
    const Case cases[] = {
        {"ls && rm build", false,
         golden("Deletes", "careful", "worktree", "unknown", R"(["build"])", R"(["Deletes build."])")},
        {"rm build; frobnicate", false, kUnknown},
        {"npm test | head", false, tests},
        {"ls; npm publish; rm -rf /", false,
         golden("Publishes", "critical", "outside", "none", R"(["npm"])",
                R"(["Publishes a package for anyone to install. A published version cannot be replaced."])")},
        {"ls > out.txt", false, kUnknown},
        {"ls; echo 'a>b'", false, kUnknown},
        {"npm test > log.txt", false, tests},
        {"cd src && npm test", false, kUnknown},
        {"bash -c 'npm test'", false, kUnknown},
        {"rm -r .", false, golden("Deletes", "critical", "machine", "none", R"(["."])", R"(["Deletes .."])")},
        {"rm -rf $HOME", false,
         golden("Deletes", "critical", "machine", "none", R"(["$HOME"])", R"(["Deletes $HOME."])")},
        {"rmdir .", false,
         golden("Deletes", "careful", "worktree", "unknown", R"(["."])", R"(["Deletes .."])")},
        {"rm /work/p/old.txt", false,
         golden("Deletes", "careful", "worktree", "unknown", R"(["/work/p/old.txt"])",
                R"(["Deletes /work/p/old.txt."])")},
        {"rm ../x", false,
         golden("Deletes", "critical", "machine", "none", R"(["../x"])", R"(["Deletes ../x."])")},
        {"rm ~/x", false,
         golden("Deletes", "critical", "machine", "none", R"(["~/x"])", R"(["Deletes ~/x."])")},
        {"rm -f", false, golden("Deletes", "careful", "worktree", "unknown", "[]", R"(["Deletes files."])")},
        {"curl http://x.com/localhost", false,
         golden("Reads", "routine", "outside", "nothing", R"(["http://x.com/localhost"])",
                R"(["Fetches it. Sends nothing but the request."])")},
        {"curl -X post https://a.io/?u=http://localhost:3000", false,
         golden("Sends", "careful", "machine", "unknown", R"(["https://a.io/?u=http://localhost:3000"])",
                R"(["Sends data to another program. What that does with it is not known here."])")},
        {"curl -XPOST https://a.io", false,
         golden("Reads", "routine", "outside", "nothing", R"(["https://a.io"])",
                R"(["Fetches it. Sends nothing but the request."])")},
        {"npm install left-pad", false,
         golden(
             "Installs", "careful", "outside", "effort", R"(["left-pad"])",
             R"(["Adds a dependency: downloads it from a registry and runs its install scripts on this Mac."])")},
        {"npm install", false,
         golden("Installs", "routine", "worktree", "effort", "[]",
                R"(["Changes the installed packages, and the lockfile if there is one."])")},
        {"pip install requests", false,
         golden("Installs", "careful", "machine", "effort", "[]",
                R"(["Installs onto this Mac, outside the tab's folder."])")},
        {"npx vitest run", false, tests},
        {"npx frob", false, kUnknown},
        {"ls", true,
         golden("Reads", "routine", "outside", "nothing", "[]", R"(["Reads. Changes nothing."])")},
        {"rm notes.txt", true,
         golden("Deletes", "critical", "outside", "unknown", R"(["notes.txt"])",
                R"(["Deletes notes.txt."])")},
        {"npm install", true,
         golden("Installs", "critical", "outside", "effort", "[]",
                R"(["Changes the installed packages, and the lockfile if there is one."])")},
        {"", false, kUnknown},
        {" ; && ", true, kUnknown},
        {"FOO=1 env; ls", false, reads},
        {"env FOO=1", true, kUnknown},
        {"/usr/bin/ls -la", false, reads},
        {"kubectl get pods", false,
         golden("Reads", "routine", "outside", "nothing", R"(["kubectl"])",
                R"(["Reads from outside this Mac. Changes nothing."])")},
        {"docker compose up -d", false,
         golden(
             "Deploys", "critical", "outside", "effort", R"(["docker"])",
             R"(["Changes something that runs outside this Mac. Other people or customers may see it."])")},
        {"gh pr merge 12", false,
         golden("Merges", "critical", "outside", "effort", R"(["gh"])",
                R"(["Merges the pull request on the remote. If that branch deploys, this deploys."])")},
        {"gh issue comment 3", false,
         golden("Sends", "critical", "outside", "effort", R"(["gh"])",
                R"(["Posts on the remote, under your name. Other people are notified."])")},
        {"ssh host uptime", false,
         golden("Runs", "critical", "outside", "unknown", R"(["ssh"])",
                R"(["Acts on another machine. No checkpoint here reaches it."])")},
        {"sendmail bob", false,
         golden("Sends", "critical", "outside", "none", "[]", R"(["Sends an email. It cannot be unsent."])")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(card(describe_shell_call(c.command, folder, c.remote, {})), c.expected) << c.command;
}

TEST(DescribeGit, Golden) {
    FolderFacts counted;
    counted.commits_only_on = {
        {"three", 3}, {"one", 1}, {"zero", 0}, {"origin/gone", 2}, {"origin/merged", 0}};
    FolderFacts defaults;
    defaults.default_branch = "main";
    defaults.current_branch = "main";
    FolderFacts none;
    const char* commits = R"(["Changes git's record in this folder. Nothing leaves this Mac."])";
    const char* reads = R"(["Reads. Changes nothing."])";
    struct Case {
        const char* command;
        const FolderFacts& facts;
        std::string expected;
    };
    const Case cases[] = {
        {"git branch feature", none, golden("Reads", "routine", "worktree", "nothing", "[]", reads)},
        {"git branch -m a b", none, kUnknown},
        {"git branch -d three", counted,
         golden(
             "Deletes", "critical", "machine", "effort", R"(["three"])",
             R"(["3 commits exist only on three: on no other branch, here or on a remote. Git keeps them for a while after this, then they are gone."])")},
        {"git branch -d one", counted,
         golden(
             "Deletes", "critical", "machine", "effort", R"(["one"])",
             R"(["1 commit exists only on one: on no other branch, here or on a remote. Git keeps them for a while after this, then they are gone."])")},
        {"git branch -d zero", counted,
         golden("Deletes", "careful", "machine", "effort", R"(["zero"])",
                R"(["Deletes the branch. Every commit on it is also on another branch, so none is lost."])")},
        {"git branch -d x", none,
         golden("Deletes", "careful", "machine", "effort", R"(["x"])",
                R"(["Deletes the branch. Git refuses if it is not merged."])")},
        {"git branch -D x", none,
         golden(
             "Deletes", "critical", "machine", "effort", R"(["x"])",
             R"(["Deletes the branch even if it is not merged. Commits only on it are kept by git for a while, then gone."])")},
        {"git branch -df zero x", counted,
         golden("Deletes", "careful", "machine", "effort", R"(["zero","x"])",
                R"(["Deletes the branch. Git refuses if it is not merged."])")},
        {"git push --force-with-lease origin b", none,
         golden("Force-pushes", "critical", "outside", "none", R"(["origin","b"])",
                R"(["Overwrites history on origin. Commits other people pushed there can be lost."])")},
        {"git push origin +b", none,
         golden("Force-pushes", "critical", "outside", "none", R"(["origin","b"])",
                R"(["Overwrites history on origin. Commits other people pushed there can be lost."])")},
        {"git push -f --delete origin b", none,
         golden("Deletes", "critical", "outside", "none", R"(["origin","b"])",
                R"(["Deletes a branch on origin. Commits that exist only there are gone for everyone."])")},
        {"git push origin :gone", counted,
         golden(
             "Deletes", "critical", "outside", "none", R"(["origin","gone"])",
             R"(["Deletes a branch on origin.","2 commits exist only on origin/gone: on no other branch, here or there. They are gone for everyone."])")},
        {"git push origin --delete merged", counted,
         golden(
             "Deletes", "critical", "outside", "none", R"(["origin","merged"])",
             R"(["Deletes a branch on origin.","Its commits are also on another branch, so none is lost. Other people's work on it stops having a home."])")},
        {"git push", none,
         golden(
             "Pushes", "critical", "outside", "unknown", R"(["the remote"])",
             R"(["Pushes the current branch to the remote. Trelvin did not check which branch that is."])")},
        {"git push origin", defaults,
         golden(
             "Pushes", "critical", "outside", "effort", R"(["origin","main"])",
             R"(["Pushes to main, the default branch on origin. If that branch deploys, this deploys."])")},
        {"git push origin team/main", none,
         golden(
             "Pushes", "critical", "outside", "effort", R"(["origin","team/main"])",
             R"(["Pushes to team/main, the default branch on origin. If that branch deploys, this deploys."])")},
        {"git push origin team/main", defaults,
         golden("Pushes", "careful", "outside", "effort", R"(["origin","team/main"])",
                R"(["Pushes commits to origin. Other people can see and pull them."])")},
        {"git push origin HEAD:main", defaults,
         golden(
             "Pushes", "critical", "outside", "effort", R"(["origin","HEAD:main"])",
             R"(["Pushes to main, the default branch on origin. If that branch deploys, this deploys."])")},
        {"git -C /x status", none, kUnknown},
        {"git stash list", none, golden("Commits", "careful", "worktree", "effort", "[]", commits)},
        {"git tag -d v1", none, golden("Commits", "careful", "worktree", "effort", "[]", commits)},
        {"git restore --staged a.txt", none,
         golden("Discards", "critical", "worktree", "none", R"(["a.txt"])",
                R"(["Throws away uncommitted changes to these files."])")},
        {"git checkout -- a.txt", none,
         golden("Discards", "critical", "worktree", "none", R"(["a.txt"])",
                R"(["Throws away uncommitted changes to these files."])")},
        {"git reset --hard", none,
         golden("Discards", "critical", "worktree", "none", "[]",
                R"(["Throws away every uncommitted change in the folder."])")},
        {"git reset HEAD~1", none, kUnknown},
        {"git clean -fdx", none,
         golden("Deletes", "critical", "worktree", "none", "[]",
                R"(["Deletes files git does not track. Git cannot bring them back."])")},
        {"git rebase main", none,
         golden("Rewrites", "careful", "worktree", "effort", R"(["main"])",
                R"(["Changes the branch's history in this folder. Not on any remote until it is pushed."])")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(card(describe_shell_call(c.command, std::nullopt, false, c.facts)), c.expected)
            << c.command;
}

}  // namespace
}  // namespace trelvin::app::approvals
