// Porcelain -z status records and stash lists, as tables and from real git.
#include "git/changes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/git_repo.hpp"

namespace trelvin::git {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(StatusChanges, RecordsGiveTheirWordsInGitsOrder) {
    struct Case {
        std::string output;
        std::string prefix;
        std::vector<GitChange> expected;
    };
    const Case cases[] = {
        {""s, "", {}},
        {" M a.txt\0"s, "", {{"a.txt", "modified"}}},
        // No trailing NUL after the last record.
        {" M a.txt"s, "", {{"a.txt", "modified"}}},
        {"?? new/x\0A  b\0 D c\0 T d\0"s,
         "",
         {{"new/x", "untracked"}, {"b", "added"}, {"c", "deleted"}, {"d", "modified"}}},
        // The deletion rule comes before the modification rule, added before modified.
        {"MD a\0AM b\0AU c\0UA d\0DU e\0UD f\0"s,
         "",
         {{"a", "deleted"},
          {"b", "added"},
          {"c", "added"},
          {"d", "added"},
          {"e", "deleted"},
          {"f", "deleted"}}},
        // Unmerged and unknown entries are not listed.
        {"UU a\0!! b\0 M c\0"s, "", {{"c", "modified"}}},
        // A rename carries its old path as the next record, which is never an entry.
        {"R  new.txt\0old.txt\0 M z\0"s, "", {{"new.txt", "renamed"}, {"z", "modified"}}},
        // A copy is not listed, and its old path is not read as an entry either.
        {"C  copy\0 M orig\0 M z\0"s, "", {{"z", "modified"}}},
        {"RM a -> b\0\"q\"\0"s, "", {{"a -> b", "renamed"}}},
        // Names exactly as on disk: quotes, spaces at the ends, non-ASCII letters, newlines.
        {" M \"quoted\"\0 M  lead \0?? \xc3\xa4rger.txt\0?? two\nlines\0"s,
         "",
         {{"\"quoted\"", "modified"},
          {" lead ", "modified"},
          {"\xc3\xa4rger.txt", "untracked"},
          {"two\nlines", "untracked"}}},
        // Too short to hold a path.
        {" M\0M \0 M x\0"s, "", {{"x", "modified"}}},
        // The prefix keeps its own folder and drops itself.
        {" M app/a\0 M apple\0?? app/sub/b\0 M other/c\0R  app/n\0old\0"s,
         "app/",
         {{"a", "modified"}, {"sub/b", "untracked"}, {"n", "renamed"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_status_changes(c.output, c.prefix), c.expected) << c.output;
}

TEST(StatusChanges, RenameEntriesKeepTheirOldPath) {
    const auto entries = parse_status_entries("R  n\0o\0 R x\0y\0M  m\0"s);
    const std::vector<StatusEntry> expected = {
        {'R', ' ', "n", "o"}, {' ', 'R', "x", "y"}, {'M', ' ', "m", std::nullopt}};
    EXPECT_EQ(entries, expected);
    // A rename cut short of its old path.
    EXPECT_EQ(parse_status_entries("R  n\0"s), (std::vector<StatusEntry>{{'R', ' ', "n", std::nullopt}}));
}

TEST(StatusChanges, RealGitNamesComeOutAsOnDisk) {
    testing::GitSandbox git;
    const fs::path repo = git.init("shop");
    git.commit(repo, "old.txt", "old\n", "old");
    git.commit(repo, "gone.txt", "gone\n", "gone");
    git.git(repo, {"mv", "old.txt", "new \"name\".txt"});
    fs::remove(repo / "gone.txt");
    std::ofstream(repo / "README") << "changed\n";
    fs::create_directories(repo / "dir");
    std::ofstream(repo / "dir" / "\xc3\xa4 -> b") << "x";
    std::ofstream(repo / "added") << "x";
    git.git(repo, {"add", "--", "added"});
    const std::string out =
        git.git_result(repo, {"status", "--porcelain", "-z", "--untracked-files=all"}).out;
    const std::vector<GitChange> expected = {
        {"README", "modified"},
        {"added", "added"},
        {"gone.txt", "deleted"},
        {"new \"name\".txt", "renamed"},
        {"dir/\xc3\xa4 -> b", "untracked"},
    };
    EXPECT_EQ(parse_status_changes(out), expected);
}

TEST(StashList, PairsSplitAtTheFirstSeparator) {
    EXPECT_EQ(stash_list_format(), "--format=%gd\x1f%s");
    struct Case {
        std::string output;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    const Case cases[] = {
        {"", {}},
        {"stash@{0}\x1fWIP on main: abc x\nstash@{1}\x1fOn main: y",
         {{"stash@{0}", "WIP on main: abc x"}, {"stash@{1}", "On main: y"}}},
        {"stash@{0}\x1f"
         "a\x1f"
         "b\r\n",
         {{"stash@{0}",
           "a\x1f"
           "b"}}},
        {"stash@{0} no separator\nstash@{1}\x1f", {{"stash@{1}", ""}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_stash_list(c.output), c.expected) << c.output;
}

}  // namespace
}  // namespace trelvin::git
