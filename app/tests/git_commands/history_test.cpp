// The commit graph of a tab's repository on real git: generated histories
// with merges, tags, renames and a subject holding 0x1F, long histories
// paged, an empty repository in English and German.
#include "git_commands/history.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "git/runner.hpp"
#include "json/writer.hpp"
#include "json/written.hpp"
#include "support/sessions_fixture.hpp"
#include "testing/git_repo.hpp"
#include "testing/run_child.hpp"
#include "testing/scoped_env.hpp"
#include "util/text.hpp"

namespace trelvin::app::git_commands {
namespace {

namespace fs = std::filesystem;

class GitHistory : public testing::SessionsTest {
protected:
    std::string tab_in(std::optional<fs::path> folder) {
        return run(sessions::add_tab(*manager_, "main", std::move(folder), std::nullopt, "t"))->id;
    }
    // Makes answers and errors comparable as one string. A log page may hold JSON already written
    // as text, so it is expanded to a tree before it is dumped.
    std::string text(const GitAnswer& answer) {
        return answer ? json::expand_written(*answer).dump() : "error: " + answer.error();
    }
    std::string rev(const fs::path& repo, const std::string& name) {
        return git_.git(repo, {"rev-parse", name});
    }
    // The shas of a page, in the answer's order.
    std::vector<std::string> page(const std::string& tab, std::uint32_t skip, std::uint32_t limit) {
        auto answer = run(git_log(*manager_, tab, skip, limit));
        // EXPECT, not ASSERT, because GoogleTest's fatal checks need a function returning void.
        // After an error the list is simply empty.
        EXPECT_TRUE(answer) << answer.error();
        if (answer) *answer = json::expand_written(std::move(*answer));
        std::vector<std::string> shas;
        if (answer)
            for (const auto& c : *answer) shas.push_back(c["sha"].get<std::string>());
        return shas;
    }

    testing::GitSandbox git_;
    sessions::ManagerPtr manager_ = make_manager();
};

// The page written as text reads as the tree of its records does.
TEST(GitLogPageText, TextIsTheRecordsTreeWritten) {
    const std::string sha(40, 'a'), other(40, 'b');
    // Fields are split by 0x1F in the order sha, parents, author, time, refs, subject, and 0x1E
    // ends a record. Literals are broken after \x1f where a hex digit follows, since the escape
    // would otherwise swallow it, as with the A of "Ann".
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no records", ""},
        {"one root commit", sha + "\x1f\x1f" + "Ann\x1f" + "1600000000\x1f" +
                                "HEAD -> refs/heads/main\x1f"
                                "add a\x1e\n"},
        {"a merge, quotes and a separator in the subject",
         "\n" + sha + "\x1f" + other + " " + sha + "\x1f" +
             "J\xc3\xbcrgen \"J\"\x1f-5\x1f\x1fsub\x1fject\\\x1e"},
        {"a malformed record left out, a bad time read as 0",
         std::string("short\x1fonly\x1e") + other + "\x1f\x1f" + "B\x1fsoon\x1f\x1f\t\x1e"},
    };
    for (const auto& [name, output] : cases) {
        SCOPED_TRACE(name);
        // The expected text comes from the record parser and the tree writer, so the direct writer
        // must agree with them byte for byte, including on escapes, negative times and dropped
        // records.
        json::ordered_json tree = json::ordered_json::array();
        for (auto& commit : git::parse_log_records(output))
            tree.push_back(commit_summary_json(std::move(commit)));
        const auto text = log_page_text(output);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, json::write_compact(tree));
    }
    // Not UTF-8: no text; the page is answered as the tree.
    EXPECT_FALSE(log_page_text(sha + "\x1f\x1f" +
                               "A\xff\x1f"
                               "1\x1f\x1fs\x1e"));
}

TEST_F(GitHistory, ParentsRefsSubjectsAndRenames) {
    const fs::path repo = git_.init("shop");
    git_.commit(repo, "a.txt", "a\n", "add a");
    git_.git(repo, {"checkout", "-q", "-b", "side"});
    git_.commit(repo, "s.txt", "s\n", "side work");
    git_.git(repo, {"checkout", "-q", "main"});
    git_.commit(repo, "m.txt", "m\n", "main work");
    git_.git(repo, {"merge", "-q", "--no-ff", "side", "-m", "merge side"});
    git_.git(repo, {"mv", "a.txt", "b.txt"});
    // The subject holds the log format's own field separator, and the commit does nothing but
    // rename a file, so it is listed as R with the new path alone.
    git_.git(repo, {"commit", "-q", "-m", "sub\x1fject\n\n  body line\n"});
    git_.git(repo, {"tag", "v1"});
    const std::string tab = tab_in(repo);

    // From the top: the rename, the merge, "main work", "add a", and at main~4 the commit that the
    // sandbox's init made, which has no parent.
    const std::string top = rev(repo, "HEAD"), merge = rev(repo, "HEAD~1"), root = rev(repo, "main~4");
    // Read back from git, so the expected text does not depend on the sandbox's identity or the
    // clock.
    const std::string author = git_.git(repo, {"log", "-1", "--format=%an"});
    const std::string email = git_.git(repo, {"log", "-1", "--format=%ae"});
    const std::string time = git_.git(repo, {"log", "-1", "--format=%at"});

    auto log = run(git_log(*manager_, tab, 0, 100));
    ASSERT_TRUE(log) << log.error();
    *log = json::expand_written(std::move(*log));
    // The order has to be git's own for the local branches and HEAD, or pages would not line up
    // with the graph.
    const std::string direct = git_.git(repo, {"log", "--topo-order", "--format=%H", "--branches", "HEAD"});
    std::string ours;
    for (const auto& c : *log) ours += (ours.empty() ? "" : "\n") + c["sha"].get<std::string>();
    EXPECT_EQ(ours, direct);
    EXPECT_EQ((*log)[0].dump(),
              R"({"sha":")" + top + R"(","parents":[")" + merge + R"("],"author":")" + author +
                  R"(","time":)" + time +
                  R"(,"refs":"HEAD -> refs/heads/main, tag: refs/tags/v1","subject":"sub\u001fject"})");
    // The first parent is the branch merged into, the second the one merged; the order must be
    // kept because changes are listed against the first.
    EXPECT_EQ((*log)[1]["parents"].dump(),
              R"([")" + rev(repo, "HEAD~2") + R"(",")" + rev(repo, "side") + R"("])");
    EXPECT_EQ(log->back()["sha"], root);
    EXPECT_EQ(log->back()["parents"].dump(), "[]");

    // Seven characters of the id are enough, and the answer carries the full sha. The message
    // loses its final line break but keeps the indentation of its body.
    EXPECT_EQ(text(run(git_commit(*manager_, tab, top.substr(0, 7)))),
              R"({"sha":")" + top + R"(","parents":[")" + merge + R"("],"author":")" + author +
                  R"(","email":")" + email + R"(","time":)" + time +
                  R"(,"message":"sub\u001fject\n\n  body line","files":[["R","b.txt"]]})");
    // A merge lists its changes against its first parent.
    EXPECT_EQ(run(git_commit(*manager_, tab, merge))->at("files").dump(), R"([["A","s.txt"]])");

    // The merge's file diff is also taken against the first parent, so s.txt appears as new. The
    // text ends right after "+s", without a closing line break.
    const std::string diff = text(run(git_commit_file_diff(*manager_, tab, merge, "s.txt")));
    EXPECT_TRUE(diff.starts_with(R"("diff --git a/s.txt b/s.txt\nnew file mode 100644)")) << diff;
    EXPECT_TRUE(diff.ends_with(R"(+s")")) << diff;
}

TEST_F(GitHistory, PagesAndTheirLimits) {
    const fs::path repo = git_.init("shop");
    // With the commit from init this makes five, so HEAD~4 is the oldest.
    for (int i = 0; i < 4; ++i) git_.commit(repo, "f", std::to_string(i), "c" + std::to_string(i));
    const std::string tab = tab_in(repo);
    // A limit of 0 is raised to 1, so the newest commit still comes back.
    EXPECT_EQ(page(tab, 0, 0), std::vector<std::string>{rev(repo, "HEAD")});
    EXPECT_EQ(page(tab, 1, 2), (std::vector<std::string>{rev(repo, "HEAD~1"), rev(repo, "HEAD~2")}));
    // Skipping past the end gives an empty page, not an error; skipping four of five leaves the
    // one that remains.
    EXPECT_EQ(page(tab, 5, 10), std::vector<std::string>{});
    EXPECT_EQ(page(tab, 4, 10), std::vector<std::string>{rev(repo, "HEAD~4")});
}

TEST_F(GitHistory, FiveThousandCommitsWithMergesComeInPagesOfTwoThousand) {
    const fs::path repo = git_.root() / "big";
    fs::create_directories(repo);
    // Plain git init, because the sandbox's init adds a commit of its own and the total would no
    // longer be 5,000.
    git_.git(repo, {"init", "-q", "-b", "main"});
    // 2,500 merges of a side commit each: 5,000 commits.
    std::string stream;
    for (int k = 1; k <= 2500; ++k) {
        const std::string when = std::to_string(1700000000 + 2 * k);
        // Writes one commit in git's fast-import format. The data line must give the message's
        // exact byte count, and from and merge lines may only follow the message, so the callers
        // append them afterwards.
        const auto commit = [&](const std::string& ref, int mark, const std::string& msg) {
            stream += "commit " + ref + "\nmark :" + std::to_string(mark) + "\nauthor A <a@x> " + when +
                      " +0000\ncommitter A <a@x> " + when + " +0000\ndata " + std::to_string(msg.size()) +
                      "\n" + msg + "\n";
        };
        // Round k uses marks 2k-1 and 2k. For k = 2, side commit 3 starts from main commit 2, and
        // main commit 4 comes from 2 and merges 3. In round 1 there is no earlier main commit, so
        // both from lines are left out.
        commit("refs/heads/side", 2 * k - 1, "side " + std::to_string(k));
        if (k > 1) stream += "from :" + std::to_string(2 * k - 2) + "\n";
        commit("refs/heads/main", 2 * k, "merge " + std::to_string(k));
        if (k > 1) stream += "from :" + std::to_string(2 * k - 2) + "\n";
        stream += "merge :" + std::to_string(2 * k - 1) + "\n";
    }
    testing::ChildOptions feed;
    feed.stdin_data = stream;
    auto imported = testing::run_child("/usr/bin/git", {"-C", repo.string(), "fast-import", "--quiet"}, feed);
    // Stops here if the import failed, as the page counts below would then only hide the cause.
    ASSERT_TRUE(imported && imported->exit_code == 0) << (imported ? imported->err : "");
    const std::string tab = tab_in(repo);

    std::vector<std::string> all;
    // The 5,000 commits split into pages of 2000, 2000 and 1000.
    for (std::uint32_t skip : {0u, 2000u, 4000u}) {
        const auto shas = page(tab, skip, 2000);
        EXPECT_EQ(shas.size(), skip < 4000 ? 2000u : 1000u) << skip;
        all.insert(all.end(), shas.begin(), shas.end());
    }
    const std::string direct = git_.git(repo, {"log", "--topo-order", "--format=%H", "--branches", "HEAD"});
    // Joined, the pages equal git's full list: nothing is lost, repeated or reordered where one
    // page meets the next.
    EXPECT_EQ(all, git::split_lines(direct));
    // A larger limit is cut to 2000 without an error.
    EXPECT_EQ(page(tab, 0, 5000).size(), 2000u);
}

TEST_F(GitHistory, CommitIdsAndPathsAreCheckedWhereTheyMatter) {
    // No tab has been opened yet, so there is nothing a missing id could fall back on.
    EXPECT_EQ(text(run(git_commit(*manager_, std::nullopt, "abc"))), "error: No session is available.");
    const std::string no_repo = tab_in(git_.root());
    // The folder error comes before the id check.
    EXPECT_EQ(text(run(git_commit(*manager_, no_repo, "abc"))), "error: Not a git repository.");
    EXPECT_EQ(text(run(git_log(*manager_, no_repo, 0, 10))), "error: Not a git repository.");

    const fs::path repo = git_.init("shop");
    // A file name that git would read as an option if it were passed without a separator before
    // the paths.
    git_.commit(repo, "-n", "dash\n", "a dashing file");
    const std::string tab = tab_in(repo);
    // In turn: too short, a character that is not hexadecimal, too long at 65, a leading dash, and
    // a name git itself would resolve. Both commands must refuse them with the same message.
    for (const std::string& id :
         std::vector<std::string>{"abc", "abcg", std::string(65, 'a'), "-abc", "HEAD"}) {
        EXPECT_EQ(text(run(git_commit(*manager_, tab, id))), "error: Invalid commit id.") << id;
        EXPECT_EQ(text(run(git_commit_file_diff(*manager_, tab, id, "-n"))), "error: Invalid commit id.")
            << id;
    }
    // Forty zeros have the form of an id, so the check lets them through and the error is git's
    // own.
    const std::string unknown = text(run(git_commit(*manager_, tab, std::string(40, '0'))));
    EXPECT_TRUE(unknown.starts_with("error: fatal: bad object 0000000000000000000000000000000000000000"))
        << unknown;

    const std::string diff = text(run(git_commit_file_diff(*manager_, tab, rev(repo, "HEAD"), "-n")));
    EXPECT_TRUE(diff.starts_with(R"("diff --git a/-n b/-n\nnew file mode)")) << diff;
    // A path the commit did not touch gives an empty diff, not an error.
    EXPECT_EQ(text(run(git_commit_file_diff(*manager_, tab, rev(repo, "HEAD"), "README"))), R"("")");

    // A non-ASCII name comes out as stored and finds its diff.
    const std::string umlaut = "\xc3\xa4rger.txt";
    git_.commit(repo, umlaut, "\xc3\xa4\n", "umlaut");
    // Compared as parsed JSON; the name must be the raw UTF-8 bytes and not git's quoted octal
    // form, or it could not be passed back to ask for the diff.
    EXPECT_EQ(run(git_commit(*manager_, tab, rev(repo, "HEAD")))->at("files"),
              json::ordered_json::parse(R"([["A",")" + umlaut + R"("]])"));
    const std::string umlaut_diff =
        text(run(git_commit_file_diff(*manager_, tab, rev(repo, "HEAD"), umlaut)));
    EXPECT_TRUE(umlaut_diff.ends_with("+\xc3\xa4\"")) << umlaut_diff;
}

TEST_F(GitHistory, AnEmptyRepositoryIsTheEmptyArray) {
    const fs::path empty = git_.root() / "empty";
    fs::create_directories(empty);
    git_.git(empty, {"init", "-q"});
    const std::string tab = tab_in(empty);
    // git log itself fails when there are no commits; here that becomes an empty page.
    EXPECT_EQ(text(run(git_log(*manager_, tab, 0, 10))), "[]");
    // Without its objects folder the repository is damaged, not empty, and that failure must still
    // be reported as an error.
    fs::remove_all(empty / ".git" / "objects");
    const std::string broken = text(run(git_log(*manager_, tab, 0, 10)));
    EXPECT_TRUE(broken.starts_with("error: ")) << broken;
}

TEST_F(GitHistory, AnEmptyRepositoryIsTheEmptyArrayInGerman) {
    const fs::path locales = git_.root() / "locales";
    fs::create_directories(locales);
    // Builds the locale in the sandbox, so the test does not need German installed on the system;
    // where localedef cannot do it, the test is skipped.
    auto made = testing::run_child("/usr/bin/localedef",
                                   {"-i", "de_DE", "-f", "UTF-8", (locales / "de_DE.UTF-8").string()});
    if (!made || made->exit_code != 0 || !fs::exists(locales / "de_DE.UTF-8"))
        GTEST_SKIP() << "the German locale cannot be made here (install the locales package for localedef): "
                     << (made ? made->err : made.error().message());
    // LOCPATH points to the locale just built, LC_ALL selects it and LANGUAGE chooses the
    // messages. The variables stay set to the end of the test, so the git started by git_log
    // inherits them too.
    testing::ScopedEnv locpath("LOCPATH", locales.string());
    testing::ScopedEnv all("LC_ALL", "de_DE.UTF-8");
    testing::ScopedEnv language("LANGUAGE", "de");

    const fs::path empty = git_.root() / "empty";
    fs::create_directories(empty);
    git_.git(empty, {"init", "-q"});
    // git itself answers in German here.
    const auto direct = git_.git_result(empty, {"log"});
    // Confirms that git really speaks German here. If it answered in English, the last check would
    // prove no more than the test before it.
    ASSERT_NE(direct.exit_code, 0);
    EXPECT_EQ(direct.err.find("does not have any commits yet"), std::string::npos) << direct.err;
    EXPECT_NE(direct.err.find("Commits"), std::string::npos) << direct.err;

    // The empty repository is recognised although git's error does not contain the English
    // wording.
    EXPECT_EQ(text(run(git_log(*manager_, tab_in(empty), 0, 10))), "[]");
}

}  // namespace
}  // namespace trelvin::app::git_commands
