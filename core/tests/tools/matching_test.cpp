/*
 * Checks how the text to replace is found in a file and what the edit tool then does with it. The
 * table tests call the matching functions directly on strings, while the fixture runs the edit
 * tool on real files and looks at both its answer and the file left behind. Matching goes through
 * tiers from exact to looser ones, and an edit needs a single place unless it asks for all of
 * them. The fixture's read and edit tools share one table of read times, so an edit after a change
 * on disk can be tested.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "testing/test_home.hpp"
#include "tools/files/fs_tools.hpp"
#include "tools/files/local_fs.hpp"
#include "tools/files/matching.hpp"
#include "util/fs.hpp"

namespace trelvin::tools {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;

// A match outcome as one line, for tables.
std::string shown(const MatchOutcome& outcome) {
    if (std::holds_alternative<NoMatch>(outcome)) return "none";
    if (auto* s = std::get_if<SeveralMatches>(&outcome)) return "several " + std::to_string(s->count);
    const auto& m = std::get<EditMatch>(outcome);
    // Start and end are byte offsets with the end excluded: "foo()" after four spaces gives 4-9.
    // The brackets hold the indentation to add to the replacement.
    return m.tier + " " + std::to_string(m.start) + "-" + std::to_string(m.end) + " [" + m.extra_indent + "]";
}

TEST(EditMatching, TiersInOrder) {
    struct Case {
        const char* text;
        const char* needle;
        const char* outcome;
    };
    // Overlapping places count, so "aa" is found twice in "aaa". Offsets are in bytes, and "é"
    // takes two, hence 1-4. In the 9-36 case the first line with its line feed takes 9 bytes, the
    // next 14, and the last 13 without its line feed. The file has four spaces more than the
    // needle, which become the extra indentation; where it has fewer, nothing is added. With
    // "\r\n" endings the range includes the last "\r" but not the line feed.
    const Case cases[] = {
        {"aaa", "aa", "several 2"},
        {"xéy", "éy", "exact 1-4 []"},
        {"ééé", "éé", "several 2"},
        {"    foo()\n", "foo()", "exact 4-9 []"},
        // Copied at four spaces where the file has eight.
        {"def f():\n        a = 1\n        b = 2\n", "    a = 1\n    b = 2", "indentation 9-36 [    ]"},
        // Indented less than the needle asks, relative to its first line.
        {"x\n  y\n", "x\n    y", "whitespace 0-5 []"},
        // Lines that match two places once trimmed.
        {"\ta\n\tb\n\ta\n\tb\n", "  a\n  b", "several 2"},
        // Blank needle lines match blank file lines of any white space.
        {"a\n   \nb\n", "a\n\nb", "indentation 0-7 []"},
        {"  x = 1\n", "    x = 1", "indentation 0-7 []"},
        {"\tx = 1\n", "    x = 1", "indentation 0-6 []"},
        {"a\r\nb\r\n", "a\nb", "indentation 0-5 []"},
        {"abc", "", "none"},
        {"abc", "zzz", "none"},
        {"a\n", "a\nb\nc", "none"},
        // The first tier with places decides, even when a looser one finds fewer.
        {"k\nk\n", "k", "several 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.needle);
        EXPECT_EQ(shown(find_match(c.text, c.needle)), c.outcome);
    }
}

TEST(EditMatching, ReindentAndLineSpans) {
    // Lines that are empty or hold just white space are left as they are, so no trailing blanks
    // are added.
    EXPECT_EQ(reindent("a\n\n  \nb\n", "  "), "  a\n\n  \n  b\n");
    EXPECT_EQ(reindent("a", ""), "a");
    EXPECT_EQ(leading_whitespace("\t \u3000x y"), "\t \u3000");
    // A span leaves out the line feed but keeps a "\r" before it. Text that ends in a line feed
    // has one more, empty span at its end, and empty text has one empty span.
    EXPECT_EQ(line_spans("a\r\nb\n"), (std::vector<Span>{{0, 2}, {3, 4}, {5, 5}}));
    EXPECT_EQ(line_spans(""), (std::vector<Span>{{0, 0}}));
}

class EditFile : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = home_.root() / "work";
        fs::create_directories(root_);
        auto fs = std::make_shared<LocalWorkspaceFs>(rt_, root_);
        auto times = std::make_shared<ReadTimes>();
        // The null is the audit sink: edits here go through without one. The same times object
        // goes to both tools, or the edit would not know of an earlier read.
        edit_ = make_edit_file_tool(fs, times, nullptr);
        read_ = make_read_file_tool(fs, times);
    }
    void put(const std::string& rel, const std::string& text) {
        // Does not create folders, so names must lie directly in the work folder.
        std::ofstream(root_ / rel, std::ios::binary) << text;
    }
    std::string file(const std::string& rel) { return util::read_file(root_ / rel).value(); }
    ToolOutput edit(ordered_json args) {
        return rt_.block_on(edit_->call(std::move(args), calls::CallContext{}));
    }

    testing::TestHome home_;
    async::Runtime rt_;
    fs::path root_;
    std::shared_ptr<AgentTool> edit_, read_;
};

TEST_F(EditFile, TheIndentationTierReindentsTheReplacement) {
    put("f.py", "def f():\n        a = 1\n        b = 2\n    return a\n");
    // The old text has four spaces where the file has eight, so the missing four are added to each
    // new line as well.
    ToolOutput out = edit(
        {{"path", "f.py"}, {"old_string", "    a = 1\n    b = 2"}, {"new_string", "    a = 10\n    b = 20"}});
    ASSERT_FALSE(out.is_error) << out.text;
    EXPECT_EQ(file("f.py"), "def f():\n        a = 10\n        b = 20\n    return a\n");
    const std::string diff =
        "--- f.py\n+++ f.py\n@@ -1,4 +1,4 @@\n def f():\n-        a = 1\n-        b = 2\n+        a = 10\n+  "
        "      b = "
        "20\n     return a\n";
    // A match found by a looser tier is announced before the diff, so that the agent checks the
    // result.
    EXPECT_EQ(out.text, "(matched ignoring indentation; check the diff)\n" + diff);
    EXPECT_EQ(*out.structured,
              (ordered_json{{"path", "f.py"},
                            {"diff", diff},
                            {"before", "def f():\n        a = 1\n        b = 2\n    return a\n"}}));
}

TEST_F(EditFile, RefusalsLeaveTheFileAsItWas) {
    put("f.txt", "aaa");
    struct Case {
        ordered_json args;
        const char* text;
    };
    // Identical strings are refused before the file is opened: with the same missing file, equal
    // strings give that message and different ones the io error. With replace_all only exact text
    // counts, so its messages differ, and an empty old_string has one of its own.
    const Case cases[] = {
        {{{"path", "f.txt"}, {"old_string", "aa"}, {"new_string", "b"}},
         "f.txt: old_string matches 2 places. Include more surrounding context so it matches one, or set "
         "replace_all."},
        {{{"path", "f.txt"}, {"old_string", "zz"}, {"new_string", "b"}},
         "f.txt: old_string was not found, even allowing for indentation and whitespace. Read the file and "
         "copy the "
         "text exactly."},
        {{{"path", "f.txt"}, {"old_string", ""}, {"new_string", "b"}},
         "f.txt: old_string was not found, even allowing for indentation and whitespace. Read the file and "
         "copy the "
         "text exactly."},
        {{{"path", "f.txt"}, {"old_string", "zz"}, {"new_string", "b"}, {"replace_all", true}},
         "f.txt: old_string was not found. It must match exactly, including indentation."},
        {{{"path", "f.txt"}, {"old_string", ""}, {"new_string", "b"}, {"replace_all", true}},
         "f.txt: old_string is empty. Give the exact text to replace, including its indentation."},
        {{{"path", "missing.txt"}, {"old_string", "x"}, {"new_string", "x"}},
         "old_string and new_string are identical"},
        {{{"path", "missing.txt"}, {"old_string", "x"}, {"new_string", "y"}},
         "io error: missing.txt: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        ToolOutput out = edit(c.args);
        EXPECT_TRUE(out.is_error);
        EXPECT_EQ(out.text, c.text);
        EXPECT_EQ(file("f.txt"), "aaa");
    }
    // The failed edits of a missing file must not have created it.
    EXPECT_FALSE(fs::exists(root_ / "missing.txt"));
}

TEST_F(EditFile, ReplaceAllReplacesEveryExactOccurrence) {
    put("f.txt", "aaa");
    ToolOutput out =
        edit({{"path", "f.txt"}, {"old_string", "aa"}, {"new_string", "b"}, {"replace_all", true}});
    ASSERT_FALSE(out.is_error) << out.text;
    // Replacing all goes from left to right without overlap: the first two letters become "b" and
    // the third stays. Without replace_all the same text counts as two places and is refused.
    EXPECT_EQ(file("f.txt"), "ba");
    EXPECT_TRUE(out.text.starts_with("--- f.txt\n"));
}

TEST_F(EditFile, CarriageReturnsAndTrailingLineFeeds) {
    put("crlf.txt", "a\r\nb\r\nc\r\n");
    // The match covers bytes 0 to 5, "a\r\nb\r". The replacement goes in with its own line
    // endings, and the line feed left behind the range makes the empty line.
    ASSERT_FALSE(edit({{"path", "crlf.txt"}, {"old_string", "a\nb"}, {"new_string", "x\ny\n"}}).is_error);
    // The matched range ends before the last line's line feed.
    EXPECT_EQ(file("crlf.txt"), "x\ny\n\nc\r\n");
}

TEST_F(EditFile, AnEditAfterAChangeOnDiskIsRefused) {
    put("f.txt", "one\n");
    ASSERT_FALSE(rt_.block_on(read_->call({{"path", "f.txt"}}, calls::CallContext{})).is_error);
    put("f.txt", "two\n");
    // Moves the time stamp away from the one recorded at the read, even if both writes fell within
    // the same clock step.
    fs::last_write_time(root_ / "f.txt", fs::last_write_time(root_ / "f.txt") + std::chrono::seconds(5));
    // The old text is present in the new content, so the edit would match; the refusal comes from
    // the time stamp alone.
    ToolOutput out = edit({{"path", "f.txt"}, {"old_string", "two"}, {"new_string", "three"}});
    EXPECT_TRUE(out.is_error);
    EXPECT_TRUE(out.text.starts_with("f.txt: the file changed on disk after you last read it."));
    EXPECT_EQ(file("f.txt"), "two\n");
}

}  // namespace
}  // namespace trelvin::tools
