// Unified diffs of file changes: exact output for small cases, and for larger
// ones the real `patch` program must turn the old text into the new.
#include "util/diff.hpp"
#include "testing/run_child.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace trelvin::util {
namespace {

namespace fs = std::filesystem;

TEST(AcpDiff, SmallCasesRenderExactly) {
    struct Case {
        const char* old_text;
        const char* new_text;
        const char* expected;
    };
    // A count of one is left out of the header, as in "@@ -1 +1 @@", and an empty side is written
    // 0,0. Each change keeps three lines of context, so changes with six equal lines between them
    // share a hunk, while ten between them leave a gap and give two.
    const std::vector<Case> cases = {
        {"same\n", "same\n", ""},
        {"", "a\nb\n", "--- f.txt\n+++ f.txt\n@@ -0,0 +1,2 @@\n+a\n+b\n"},
        {"a\nb\n", "", "--- f.txt\n+++ f.txt\n@@ -1,2 +0,0 @@\n-a\n-b\n"},
        {"a\nb\nc\n", "a\nB\nc\n", "--- f.txt\n+++ f.txt\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
        {"a\nb", "a\nb\n",
         "--- f.txt\n+++ f.txt\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n"},
        {"x\n", "y", "--- f.txt\n+++ f.txt\n@@ -1 +1 @@\n-x\n+y\n\\ No newline at end of file\n"},
        // Changes far apart make two hunks; close ones share one.
        {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n", "X\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\nY\n",
         "--- f.txt\n+++ f.txt\n@@ -1,4 +1,4 @@\n-1\n+X\n 2\n 3\n 4\n@@ -9,4 +9,4 @@\n 9\n 10\n "
         "11\n-12\n+Y\n"},
        {"1\n2\n3\n4\n5\n6\n7\n8\n", "X\n2\n3\n4\n5\n6\n7\nY\n",
         "--- f.txt\n+++ f.txt\n@@ -1,8 +1,8 @@\n-1\n+X\n 2\n 3\n 4\n 5\n 6\n 7\n-8\n+Y\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(diff_texts(Diff{"f.txt", c.old_text, c.new_text}), c.expected) << c.new_text;
}

// Drawing from six different lines makes repeats common, so the diff has many possible matches to
// choose between.
std::string random_text(std::mt19937& rng, int lines) {
    std::string out;
    std::uniform_int_distribution<int> pick(0, 5);
    for (int i = 0; i < lines; ++i) out += "line " + std::to_string(pick(rng)) + "\n";
    return out;
}

// Each line is dropped with a chance of one in four, gets a new line before it with the same
// chance, and is otherwise kept. getline removes the line breaks, so they are put back here.
std::string mutate(std::mt19937& rng, const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::uniform_int_distribution<int> op(0, 3);
    std::string out;
    for (const auto& l : lines) {
        switch (op(rng)) {
            case 0:
                break;  // dropped
            case 1:
                out += "new " + l + "\n" + l + "\n";
                break;
            default:
                out += l + "\n";
        }
    }
    // One text in four ends without a line break, which exercises the "No newline" marker.
    if (op(rng) == 0) out += "tail without break";
    return out;
}

// Applies `patch_text` to `old_text` with the system's patch program.
std::string apply_patch(const std::string& old_text, const std::string& patch_text) {
    // The process id keeps test processes running side by side out of each other's files.
    fs::path dir = fs::temp_directory_path() / ("trelvin-diff-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the file is complete before
    // patch reads it. Binary mode keeps the bytes exact.
    std::ofstream(dir / "f.txt", std::ios::binary) << old_text;
    std::ofstream(dir / "p.diff", std::ios::binary) << patch_text;
    testing::ChildOptions options;
    options.cwd = dir;
    auto r = testing::run_script("patch -s -p0 f.txt < p.diff", options);
    // EXPECT rather than ASSERT, because the fatal form returns without a value and this function
    // returns a string.
    EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->out + r->err : r.error().message()) << patch_text;
    std::ifstream in(dir / "f.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    fs::remove_all(dir);
    return s.str();
}

TEST(AcpDiff, PatchTurnsTheOldTextIntoTheNew) {
    std::mt19937 rng(7);
    for (int round = 0; round < 30; ++round) {
        // Grows from 5 lines to 5 + 29 * 3 = 92.
        std::string old_text = random_text(rng, 5 + round * 3);
        std::string new_text = mutate(rng, old_text);
        std::string patch_text = diff_texts(Diff{"f.txt", old_text, new_text});
        // Equal texts must give an empty diff, which leaves nothing for patch to apply.
        if (old_text == new_text) {
            EXPECT_EQ(patch_text, "");
            continue;
        }
        EXPECT_EQ(apply_patch(old_text, patch_text), new_text) << patch_text;
    }
}

// A limit of 3 is far below what 300 mutated lines need, so the search is cut short. The diff may
// then be longer than necessary, but it still has to produce the new text.
TEST(AcpDiff, TheCostCutOffStillGivesACorrectDiff) {
    std::mt19937 rng(11);
    std::string old_text = random_text(rng, 300);
    std::string new_text = mutate(rng, old_text);
    std::string patch_text = diff_texts(Diff{"f.txt", old_text, new_text}, 3);
    EXPECT_EQ(apply_patch(old_text, patch_text), new_text);
}

}  // namespace
}  // namespace trelvin::util
