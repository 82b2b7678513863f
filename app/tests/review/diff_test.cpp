// Following comments across snapshots of a real repository: the diff git
// writes between two snapshot trees, read and applied to anchors, and the
// hunk ranges.
#include "review/diff.hpp"

#include "review/commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "git/checkpoint_tree.hpp"
#include "secrets/secret_store.hpp"
#include "state/app_end.hpp"
#include "state/app_state.hpp"
#include "support/sessions_fixture.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/slurp.hpp"

namespace trelvin::app::review {
namespace {

namespace fs = std::filesystem;
using sessions::Anchor;
using sessions::Side;
using testing::finish;
using testing::spit;

// Both ends are included, and `from` above `to` gives an empty text. Each line ends in a newline,
// so pieces join cleanly: numbered(1, 4) + "new1\n" + numbered(5, 20) keeps the texts line5 to
// line20 but moves them down by one.
std::string numbered(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += "line" + std::to_string(i) + "\n";
    return text;
}

// `end` stays unset, so the anchor stands for a single line until a test assigns `end` itself.
Anchor anchor(std::string path, std::uint32_t line, std::string code = "", Side side = Side::New) {
    Anchor a;
    a.path = std::move(path);
    a.line = line;
    a.code = std::move(code);
    a.side = side;
    return a;
}

// GoogleTest builds a new fixture for each test, so no repository, work tree or runtime state
// passes from one test to the next.
class ReviewDiff : public ::testing::Test {
protected:
    // A failed snapshot is recorded as a test failure but does not stop the test, which goes on
    // with an empty tree id.
    std::string snapshot() {
        auto tree = finish(rt_, review_snapshot(rt_, repo_));
        EXPECT_TRUE(tree) << tree.error();
        return tree.value_or("");
    }
    // The whole work tree staged afresh, nothing of an earlier look kept.
    std::string whole_snapshot() {
        // Goes to git::snapshot_tree directly instead of through review_snapshot, which makes it
        // an independent reference for the tree id that review_range_diff reports.
        auto tree = finish(rt_, git::snapshot_tree(repo_));
        EXPECT_TRUE(tree) << tree.error();
        return tree.value_or("");
    }
    // The files of the diff from the first snapshot to the work tree now.
    std::vector<DiffFile> changed_since(const std::string& from) {
        // The second tree is taken at the moment of the call, so a test has to finish its writes
        // before calling this, and `from` has to be an id taken before them.
        auto files = finish(rt_, review_diff_text(repo_, from, snapshot()));
        EXPECT_TRUE(files) << files.error();
        return files.value_or(std::vector<DiffFile>{});
    }
    // Snapshots and diffs again on each call. Tests that check several anchors against one change
    // call changed_since once and carry_anchor directly.
    std::optional<CarriedAnchor> carried(const std::string& before, const Anchor& a) {
        return carry_anchor(a, changed_since(before));
    }
    void write(const std::string& file, const std::string& text) { spit(repo_ / file, text); }

    async::Runtime rt_;
    testing::GitSandbox git_;
    // Built from `git_`, so it has to be declared after it: members are initialised in the order
    // of their declaration.
    fs::path repo_ = git_.init("work");
};

TEST_F(ReviewDiff, AnInsertionAboveMovesTheLineAndOneBelowDoesNot) {
    write("a.txt", numbered(1, 20));
    const std::string t1 = snapshot();
    write("a.txt", numbered(1, 4) + "new1\nnew2\n" + numbered(5, 20));
    auto a = anchor("a.txt", 10, "line10");
    a.end = 11;
    EXPECT_EQ(carried(t1, a), (CarriedAnchor{"a.txt", 12, 13}));

    // Here the new lines land between the two lines of the range. The start has nothing inserted
    // above it and stays at 10, and the end keeps its distance from the start: the result is 10 to
    // 11, although the text line11 now stands at 13.
    write("a.txt", numbered(1, 10) + "new1\nnew2\n" + numbered(11, 20));
    EXPECT_EQ(carried(t1, a), (CarriedAnchor{"a.txt", 10, 11}));
}

TEST_F(ReviewDiff, AReplacedLineIsFoundByItsCodeElseLost) {
    write("a.c", numbered(1, 9) + "    foo(1);\n" + numbered(11, 20));
    const std::string t1 = snapshot();
    write("a.c", numbered(1, 9) + "a = 1;\nb = 2;\n\tfoo(1);\n" + numbered(11, 20));
    // The stored code has a space at both ends and the new line a leading tab, so the match has to
    // ignore white space around the code. The hunk's new lines start at 10 and the match is two
    // further on, which gives 12.
    EXPECT_EQ(carried(t1, anchor("a.c", 10, " foo(1); ")), (CarriedAnchor{"a.c", 12, std::nullopt}));
    EXPECT_EQ(carried(t1, anchor("a.c", 10, "bar(2);")), std::nullopt);
    // With no code stored there is nothing to look for among the added lines, so the anchor is
    // lost instead of being put on one of them by guess.
    EXPECT_EQ(carried(t1, anchor("a.c", 10, "")), std::nullopt);
}

TEST_F(ReviewDiff, DeletedFilesGiveNothingOldSidesStayRenamesFollow) {
    write("gone.txt", numbered(1, 5));
    write("kept.txt", numbered(1, 20));
    // Committed, unlike the two files above, because `git mv` below refuses a file that git does
    // not track.
    git_.commit(repo_, "moved.txt", numbered(1, 30), "add");
    const std::string t1 = snapshot();
    fs::remove(repo_ / "gone.txt");
    write("kept.txt", "top\n" + numbered(1, 20));
    git_.git(repo_, {"mv", "moved.txt", "now here.txt"});

    const auto files = changed_since(t1);
    EXPECT_EQ(carry_anchor(anchor("gone.txt", 2), files), std::nullopt);
    // An old-side anchor counts lines in the base of the review, which the work tree cannot
    // change, so the line added at the top does not move it. The new-side anchor on the same line
    // goes from 7 to 8.
    EXPECT_EQ(carry_anchor(anchor("kept.txt", 7, "", Side::Old), files), (CarriedAnchor{"kept.txt", 7, {}}));
    EXPECT_EQ(carry_anchor(anchor("kept.txt", 7), files), (CarriedAnchor{"kept.txt", 8, {}}));
    // A pure rename has no hunks: the path changes and the line number stays.
    EXPECT_EQ(carry_anchor(anchor("moved.txt", 12), files), (CarriedAnchor{"now here.txt", 12, {}}));
    // A file that the diff does not name has not changed, so its anchor comes back as it was.
    EXPECT_EQ(carry_anchor(anchor("other.txt", 3), files), (CarriedAnchor{"other.txt", 3, {}}));
}

TEST_F(ReviewDiff, ARemovedSqlCommentAndAPathWithASpaceReadRight) {
    write("my query.sql", "select 1;\n-- note\nselect 2;\nselect 3;\n");
    const std::string t1 = snapshot();
    // In the diff the removed "-- note" is written as "--- note" and the added "++ added" as "+++
    // added", both shaped like file headers. A reader that goes by the look of a line, and not by
    // its place inside a hunk, would take them for paths.
    write("my query.sql", "select 1;\nselect 2;\n++ added\nselect 3;\n");
    const auto files = changed_since(t1);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].old, "my query.sql");
    EXPECT_EQ(files[0].new_, "my query.sql");
    // The unchanged "select 2;" separates the removal from the addition. They come as two hunks
    // because the diff carries no context lines that would join them.
    ASSERT_EQ(files[0].hunks.size(), 2u);
    EXPECT_EQ(files[0].hunks[1].added, (std::vector<std::string>{"++ added"}));
    // One line removed above and one added above cancel out: 4 - 1 + 1 = 4.
    EXPECT_EQ(carry_anchor(anchor("my query.sql", 4), files), (CarriedAnchor{"my query.sql", 4, {}}));
    EXPECT_EQ(carry_anchor(anchor("my query.sql", 3), files), (CarriedAnchor{"my query.sql", 2, {}}));
}

TEST_F(ReviewDiff, TreeIdsNeverReadAsOptions) {
    const std::string t1 = snapshot();
    // `git diff` has an --output option that writes the diff to a file. If the id were read as
    // that option, the call could succeed and `out` would appear in the repository, so both are
    // checked.
    auto files = finish(rt_, review_diff_text(repo_, "--output=" + (repo_ / "out").string(), t1));
    EXPECT_FALSE(files);
    EXPECT_FALSE(fs::exists(repo_ / "out"));
}

TEST(ReviewDiffText, HeadersRangesAndPaths) {
    // Hand-written input for cases that are awkward to get from a repository: text before the
    // first header, a carriage return, a range without a count, and a rename whose "diff --git a
    // b" line does not tell where one path ends and the next begins.
    const std::string text =
        "noise\n"
        "diff --git new.txt new.txt\nnew file mode 100644\n--- /dev/null\n+++ new.txt\n@@ -0,0 +1,4 "
        "@@\n+a\r\n+b\n"
        "diff --git old.txt old.txt\ndeleted file mode 100644\n--- old.txt\n+++ /dev/null\n@@ -3 +2,0 "
        "@@\n-x\n"
        "diff --git a b\nsimilarity index 100%\nrename from a b\nrename to c d\n";
    const auto files = parse_review_diff(text);
    ASSERT_EQ(files.size(), 3u);
    // The carriage return is dropped from "a". The count of 4 comes from the hunk header although
    // two added lines follow, so ranges are taken from the header and not counted from the text.
    // /dev/null becomes an absent path.
    EXPECT_EQ(files[0], (DiffFile{{Hunk{{"a", "b"}, 0, 0, 1, 4}}, std::nullopt, "new.txt"}));
    // "-3" without a count means one line, while "+2,0" says outright that there are none.
    EXPECT_EQ(files[1], (DiffFile{{Hunk{{}, 3, 1, 2, 0}}, "old.txt", std::nullopt}));
    // Both paths come from the "rename from" and "rename to" lines, which hold a path with a space
    // whole.
    EXPECT_EQ(files[2], (DiffFile{{}, "a b", "c d"}));

    // A missing or unreadable count reads as 1 and an unreadable start as 0. 99999999999 is above
    // 4294967295, the largest 32-bit value, so that start gives 0 while its count of 2 is still
    // read. A leading plus sign is skipped.
    const std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> ranges = {
        {"12,3", 12, 3},         {"7", 7, 1}, {"0,0", 0, 0}, {"+5,x", 5, 1}, {"", 0, 1},
        {"99999999999,2", 0, 2}, {"+", 0, 1},
    };
    for (const auto& [range, start, count] : ranges)
        EXPECT_EQ(parse_hunk_range(range), std::make_pair(start, count)) << range;
}

TEST(ReviewDiffText, ShiftsStopAtLineOne) {
    const std::vector<DiffFile> files = {DiffFile{{Hunk{{}, 1, 9, 0, 0}}, "f", "f"}};
    auto a = anchor("f", 5);
    EXPECT_EQ(carry_anchor(a, files), std::nullopt);  // the line itself was removed
    a.line = 12;
    a.end = 14;
    EXPECT_EQ(carry_anchor(a, files), (CarriedAnchor{"f", 3, 5}));
}

// The review's file diffs come from one git process; each must be what git
// gives for that file asked on its own, whatever its name or kind of change.
TEST_F(ReviewDiff, EachFilesDiffIsWhatGitGivesForItAlone) {
    // The names are picked for what they do to git's output and arguments: non-ASCII bytes, a tab,
    // quotes and backslashes are escaped in its headers by default, a leading dash looks like an
    // option, and " b/" inside a path looks like the start of the second path in a "diff --git"
    // line.
    const std::vector<std::string> names = {"plain.txt", "gone.txt",        "moved.txt", "kind.txt",
                                            "mode.sh",   "caf\xc3\xa9.txt", "tab\tname", "q\"uote\\d",
                                            "-dash.txt", "dir b/x b/y.txt", "bin.dat"};
    fs::create_directories(repo_ / "dir b/x b");
    for (const auto& name : names) write(name, name + "\n" + numbered(1, 5));
    // The length is given because the text starts with a zero byte, where a plain C string would
    // end. That byte also makes git treat the file as binary.
    spit(repo_ / "bin.dat", std::string("\0\1\2", 3));
    git_.git(repo_, {"add", "-A"});
    git_.git(repo_, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "base"});
    const std::string base = snapshot();
    for (const auto& name :
         {"plain.txt", "caf\xc3\xa9.txt", "tab\tname", "q\"uote\\d", "-dash.txt", "dir b/x b/y.txt"})
        write(name, std::string(name) + "\n" + numbered(1, 3) + "changed\n" + numbered(5, 6));
    fs::remove(repo_ / "gone.txt");
    fs::rename(repo_ / "moved.txt", repo_ / "moved-to.txt");
    fs::remove(repo_ / "kind.txt");
    // Turning a file into a symlink is a change of type, which git writes as a deletion followed
    // by a creation: two "diff --git" sections that belong to one path.
    fs::create_symlink("plain.txt", repo_ / "kind.txt");
    // The content stays the same, so this diff has mode lines and no hunks. It still has to be
    // listed with a text that is not empty.
    fs::permissions(repo_ / "mode.sh", fs::perms::owner_exec, fs::perm_options::add);
    spit(repo_ / "bin.dat", std::string("\0\1\3", 3));
    write("new.txt", "new\n");
    const std::string now = snapshot();

    auto diffs = finish(rt_, review_file_diffs(repo_, base, now));
    ASSERT_TRUE(diffs) << diffs.error();
    std::vector<std::string> listed;
    for (const auto& [path, diff] : *diffs) {
        listed.push_back(path);
        // The reference run names one path, taken literally and placed after "--" so that no name
        // reads as a pattern or an option. For moved-to.txt this leaves moved.txt out of git's
        // sight, so the expected text is that of a wholly added file.
        const std::string alone =
            git_.git(repo_, {"--literal-pathspecs", "diff", "-M", "--end-of-options", base, now, "--", path});
        EXPECT_EQ(diff, alone) << path;
        EXPECT_FALSE(diff.empty()) << path;
    }
    // Six files with changed text, plus gone.txt, moved-to.txt, kind.txt, mode.sh, bin.dat and
    // new.txt. The old name of the moved file is not an entry of its own.
    EXPECT_EQ(listed.size(), 12u) << ::testing::PrintToString(listed);
    EXPECT_EQ(std::ranges::count(listed, "gone.txt"), 1);
    EXPECT_EQ(std::ranges::count(listed, "moved.txt"), 0);
    EXPECT_EQ(std::ranges::count(listed, "moved-to.txt"), 1);
}

// review_diff stages only what changed since its last look: each range
// must answer what the diffs between the base and the whole work tree's
// snapshot give, file for file and in git's order, whatever the name or the
// kind of change, untracked files included, and a change made right after
// a look is in the next.
TEST_F(ReviewDiff, TheRangeDiffIsTheDiffOfTheTwoTrees) {
    state::AppStart start;
    start.runtime = &rt_;
    start.events = std::make_shared<trelvin::testing::RecordingEvents>();
    // The secrets live in memory, and the connection environment below shares this same store.
    start.secrets = std::make_shared<secrets::SecretStore>(std::make_unique<secrets::MemoryBackend>());
    start.connection_env.secrets = start.secrets;
    start.services = std::make_shared<state::AppServices>();
    auto started = finish(rt_, state::start_app_state(std::move(start)));
    ASSERT_TRUE(started) << started.error().message();
    const auto app = *started;

    const std::vector<std::string> names = {"plain.txt",         "gone.txt", "moved.txt",
                                            "caf\xc3\xa9 x.txt", "q\"uote",  "-dash.txt",
                                            "dir b/x b/y.txt",   "bin.dat",  "staged.txt"};
    fs::create_directories(repo_ / "dir b/x b");
    for (const auto& name : names) write(name, name + "\n" + numbered(1, 5));
    spit(repo_ / "bin.dat", std::string("\0\1\2", 3));
    git_.git(repo_, {"add", "-A"});
    git_.git(repo_, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "base"});
    // `main` stays at the base commit while `topic` moves on, so the merge base with HEAD differs
    // from HEAD and the two ranges give different answers.
    git_.git(repo_, {"checkout", "-qb", "topic"});
    write("plain.txt", "committed on the branch\n");
    git_.git(repo_, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qam", "on topic"});
    for (const auto& name : {"caf\xc3\xa9 x.txt", "q\"uote", "-dash.txt", "dir b/x b/y.txt"})
        write(name, std::string(name) + "\n" + numbered(1, 3) + "changed\n");
    write("staged.txt", "staged\n");
    git_.git(repo_, {"add", "staged.txt"});
    // The index and the work tree now hold different texts for this file. The snapshot has to
    // carry the work tree's, so copying the index as it stands would give another tree id.
    write("staged.txt", "staged, then changed in the work tree only\n");
    fs::remove(repo_ / "gone.txt");
    fs::rename(repo_ / "moved.txt", repo_ / "moved-to.txt");
    spit(repo_ / "bin.dat", std::string("\0\1\3", 3));
    write("untracked.txt", "new\n");

    const std::string main_base = git_.git(repo_, {"merge-base", "main", "HEAD"});
    struct Case {
        ReviewRange range;
        std::string base;
        std::size_t files;
    };
    // The range against main has ten files: plain.txt, the four rewritten in the loop, staged.txt,
    // gone.txt, moved-to.txt, bin.dat and untracked.txt. Against HEAD plain.txt drops out, as its
    // change is already committed on `topic`, which leaves nine.
    for (const auto& c : {Case{{ReviewRange::Kind::Main, 0}, main_base, 10},
                          Case{{ReviewRange::Kind::Uncommitted, 0}, "HEAD", 9}}) {
        auto diff = finish(rt_, review_range_diff(*app->review, repo_, "key", c.range));
        ASSERT_TRUE(diff) << diff.error();
        // A tree id is a hash of the names, modes and contents below it, so equal ids mean that
        // the partial staging ended in exactly the tree that a full one gives.
        EXPECT_EQ(diff->now, whole_snapshot());
        auto trees = finish(rt_, review_file_diffs(repo_, c.base, diff->now));
        ASSERT_TRUE(trees) << trees.error();
        // Compares paths, texts and order at once, since both sides are sequences of path and diff
        // pairs.
        EXPECT_EQ(diff->files, *trees) << c.base;
        EXPECT_EQ(diff->files.size(), c.files) << c.base;
        for (const auto& [path, text] : diff->files) EXPECT_FALSE(text.empty()) << path;
    }
    // The same size within the same clock tick as the look before.
    write("untracked.txt", "NEW\n");
    auto again =
        finish(rt_, review_range_diff(*app->review, repo_, "key", {ReviewRange::Kind::Uncommitted, 0}));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->now, whole_snapshot());
    auto untracked =
        std::ranges::find(again->files, std::string("untracked.txt"), [](const auto& f) { return f.first; });
    ASSERT_NE(untracked, again->files.end());
    // "new" and "NEW" have the same length, so a check by size and time alone could miss the
    // rewrite. The old text would then still be in the diff.
    EXPECT_NE(untracked->second.find("+NEW"), std::string::npos) << untracked->second;

    // No base branch: the anchors are still carried, the answer says why.
    git_.git(repo_, {"branch", "-m", "main", "old"});
    // After the rename just `topic` and `old` are left, and neither is accepted as a base.
    auto none = finish(rt_, review_range_diff(*app->review, repo_, "key", {ReviewRange::Kind::Main, 0}));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), kNoBaseBranch);
    finish(rt_, state::end_app(*app));
}

}  // namespace
}  // namespace trelvin::app::review
