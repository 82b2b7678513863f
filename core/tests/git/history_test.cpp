// Log records, commit headers, name-status lines and commit ids as tables.
#include "git/history.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace trelvin::git {
namespace {

using namespace std::string_literals;

// A record is sha, parents, author, time, refs and subject with \x1f between them and \x1e at the
// end, which the last record may lack. The subject takes all that is left, so "x\x1fy\x1fz" stays
// one field.
TEST(LogRecords, FieldsAndMalformedRecords) {
    const std::string a(40, 'a'), b(40, 'b'), c(40, 'c');
    struct Case {
        std::string output;
        std::vector<CommitSummary> expected;
    };
    // The literals are split after `\x1f` because a hex escape takes in every hex digit that
    // follows it: in "\x1fAnn" the A would become part of the escape.
    const Case cases[] = {
        {"", {}},
        {a + "\x1f\x1f"
             "Ann\x1f"
             "100\x1fHEAD -> refs/heads/main, tag: refs/tags/v1\x1froot\x1e",
         {{a, {}, "Ann", 100, "HEAD -> refs/heads/main, tag: refs/tags/v1", "root"}}},
        // Leading newlines before a record, merge parents first parent first,
        // and a subject that keeps its own separators.
        {"\n\n" + c + "\x1f" + a + " " + b +
             "\x1f"
             "Bo\x1f"
             "7\x1f\x1f"
             "x\x1fy\x1fz\x1e\n" +
             b + "\x1f" + a +
             "\x1f"
             "Cy\x1f"
             "-5\x1f\x1f"
             "s",
         {{c, {a, b}, "Bo", 7, "", "x\x1fy\x1fz"}, {b, {a}, "Cy", -5, "", "s"}}},
        // No sha, or fewer than six fields: left out.
        {"\x1f\x1f"
         "A\x1f"
         "1\x1f\x1fs\x1e" +
             a +
             "\x1f\x1f"
             "A\x1f"
             "1\x1f"
             "refs\x1e",
         {}},
        // A time that is not a number.
        {a + "\x1f\x1f"
             "A\x1f"
             "1x\x1f\x1fs",
         {{a, {}, "A", 0, "", "s"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_log_records(c.output), c.expected) << c.output;
}

TEST(LogRecords, EpochSecondsAreStrictDecimal) {
    struct Case {
        std::string text;
        std::int64_t expected;
    };
    // One sign may stand before the digits, and nothing after them. Overflow gives 0 and not the
    // nearest limit, so a caller cannot tell a bad text from a true 0.
    const Case cases[] = {
        {"0", 0},
        {"1700000000", 1700000000},
        {"+12", 12},
        {"-12", -12},
        {"", 0},
        {"+", 0},
        {"-", 0},
        {" 12", 0},
        {"12 ", 0},
        {"1e3", 0},
        {"0x10", 0},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", 0},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"-9223372036854775809", 0},
        {"99999999999999999999999", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_epoch_seconds(c.text), c.expected) << c.text;
}

TEST(CommitHeader, SixFieldsWithTheMessageTrimmed) {
    // The two spaces between p1 and p2 make no empty parent. The message is trimmed at its ends
    // only, so the blank line and the \x1f inside it stay.
    const CommitDetails full = parse_commit_header(
        "abc\x1fp1  p2\x1f"
        "Ann\x1f"
        "a@x\x1f"
        "42\x1f\n  Subject\n\nBody\x1fkept\n\n");
    EXPECT_EQ(full, (CommitDetails{"abc", {"p1", "p2"}, "Ann", "a@x", 42, "Subject\n\nBody\x1fkept", {}}));
    // Fields the text ends before keep their defaults, here an empty address, time 0 and an empty
    // message.
    EXPECT_EQ(parse_commit_header("abc\x1f\x1f"
                                  "Ann"),
              (CommitDetails{"abc", {}, "Ann", "", 0, "", {}}));
    EXPECT_EQ(parse_commit_header(""), CommitDetails{});
}

TEST(CollectLines, StatusLetterAndLastPath) {
    struct Case {
        std::string output;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // The score after R or C is dropped, so "R100" becomes "R". The path is what follows the last
    // tab, which for a rename is the new name. A status that starts with a byte outside ASCII is
    // skipped.
    const Case cases[] = {
        {"", {}},
        {"M\ta.txt\nA\tdir/b c\nD\tgone", {{"M", "a.txt"}, {"A", "dir/b c"}, {"D", "gone"}}},
        {"R100\told.txt\tnew.txt\nC075\ta\tb", {{"R", "new.txt"}, {"C", "b"}}},
        // No tab, nothing before the tab, an empty line: nothing.
        {"M a\n\tb\n\nM\tc\n", {{"M", "c"}}},
        // A trailing tab gives the empty path; a carriage return stays part of the path.
        {"M\ta\t\nM\tb\r", {{"M", ""}, {"M", "b\r"}}},
        {"\xc3\xa4\tx", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(collect_lines(c.output), c.expected) << c.output;
}

TEST(CommitIds, FourToSixtyFourHexDigits) {
    struct Case {
        std::string id;
        bool valid;
    };
    // Both ends of the range are tried with their neighbours, 3 and 4, 64 and 65. The `s` suffix
    // keeps the NUL and what follows it; a plain literal would end at "ab" and be refused for its
    // length instead.
    const Case cases[] = {
        {"abc", false},
        {"abcd", true},
        {"ABCDEF0123", true},
        {std::string(64, 'f'), true},
        {std::string(65, 'f'), false},
        {"abcg", false},
        {"-abc", false},
        {"HEAD", false},
        {"", false},
        {"abcd ", false},
        {"ab\0cd"s, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_commit_id(c.id), c.valid) << c.id;
}

}  // namespace
}  // namespace trelvin::git
