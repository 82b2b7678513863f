/*
 * Pins down how strings, keys and string lists are spelled in TOML, by exact text and by parsing
 * that text again with toml++. read_back wraps a written value as the value of one key, and both
 * string tests rely on it: the table of cases fixes which of five forms is chosen, while the
 * exhaustive run checks only that the value survives. Keys and lists are then compared with exact
 * texts, and some of them are parsed as well.
 */
#include <gtest/gtest.h>

#include <toml++/toml.h>
#include <string>
#include <vector>

#include "toml/text.hpp"

namespace trelvin::toml {
namespace {

// What a TOML reader makes of `key = <value>`.
std::string read_back(const std::string& value_text) {
    // Malformed text makes the parser throw, and a value that is not a string throws below, so
    // both kinds of bad output reach the caller as exceptions.
    auto table = ::toml::parse("k = " + value_text + "\n");
    auto s = table["k"].value<std::string>();
    if (!s) throw std::runtime_error("not a string: " + value_text);
    return *s;
}

struct StringCase {
    std::string text;
    std::string written;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so a case shows
// as its text with control characters escaped instead of as the bytes of the struct.
void PrintTo(const StringCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class TomlString : public testing::TestWithParam<StringCase> {};

TEST_P(TomlString, TakesThePlainestFormAndReadsBack) {
    const StringCase& c = GetParam();
    std::string written = toml_string(c.text);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(read_back(written), c.text) << written;
}

// TOML drops a newline right after the opening triple quotes, so a text with line breaks gets an
// extra one there: a lone newline is written with two. One or two quotes may touch the closing
// three, which is why ''"" ends in five quotes, while a third quote in a row has to be escaped.
INSTANTIATE_TEST_SUITE_P(
    Forms, TomlString,
    testing::Values(
        // 1. basic
        StringCase{"plain text", R"("plain text")"}, StringCase{"", R"("")"},
        StringCase{"tab\there", R"("tab\there")"}, StringCase{"it's é 😀", R"("it's é 😀")"},
        // 2. literal
        StringCase{R"(say "hi")", R"('say "hi"')"}, StringCase{R"(C:\path\x)", R"('C:\path\x')"},
        StringCase{"\"\t\"", "'\"\t\"'"},
        // 3. multi-line basic
        StringCase{R"(a "quote" and it's)", R"("""a "quote" and it's""")"},
        StringCase{"line one\nline two", "\"\"\"\nline one\nline two\"\"\""},
        StringCase{"\"starts and ends\"", "'\"starts and ends\"'"}, StringCase{"\"'\"", R"(""""'"""")"},
        StringCase{"''\"\"", R"("""''""""")"}, StringCase{"\n", "\"\"\"\n\n\"\"\""},
        StringCase{"\"\"'x", R"("""""'x""")"}, StringCase{"tab\t\"'\n", "\"\"\"\ntab\\t\"'\n\"\"\""},
        // 4. multi-line literal
        StringCase{R"(back\slash "q" it's)", R"('''back\slash "q" it's''')"},
        StringCase{R"(three """ quotes ')", R"('''three """ quotes '''')"},
        StringCase{"a\\b\n'c''", "'''\na\\b\n'c'''''"},
        // 5. escaped basic
        StringCase{"bell\x07", R"("bell\u0007")"}, StringCase{"del\x7f", R"("del\u007F")"},
        StringCase{"cr\r", R"("cr\r")"}, StringCase{"x\b\f\x1b\"\\", R"("x\b\f\u001B\"\\")"},
        StringCase{"crlf\r\nnext", "\"\"\"\ncrlf\\r\nnext\"\"\""},
        StringCase{"q\"\"\"\"'''\\\n\x01", "\"\"\"\nq\"\"\\\"\"'''\\\\\n\\u0001\"\"\""},
        StringCase{"''' \"\"\"\n", "\"\"\"\n''' \"\"\\\"\n\"\"\""},
        StringCase{"\"\"\"\"\"\"\x01", R"("\"\"\"\"\"\"\u0001")"}));

// Nine characters give 1 + 9 + 81 + 729 + 6561 + 59049 = 66430 texts.
TEST(TomlString, EveryShortMixOfAwkwardCharactersReadsBack) {
    // All texts of up to five characters over the characters that steer the
    // choice of form.
    const std::vector<std::string> alphabet = {"\"", "'", "\\", "\n", "\t", "\r", "\x01", "\x7f", "a"};
    std::vector<std::string> texts = {""};
    // The range from begin to end holds the texts of the current length: index 0, then 1 to 9,
    // then 10 to 90. end is taken before anything is appended, and the loop uses indexes because
    // push_back may move the elements.
    for (std::size_t begin = 0, length = 0; length < 5; ++length) {
        std::size_t end = texts.size();
        for (std::size_t i = begin; i < end; ++i)
            for (const auto& c : alphabet) texts.push_back(texts[i] + c);
        begin = end;
    }
    for (const auto& text : texts) {
        std::string written = toml_string(text);
        std::string back;
        // A throw is recorded for this text and the run goes on, so one bad form does not hide the
        // others.
        try {
            back = read_back(written);
        } catch (const std::exception& e) {
            ADD_FAILURE() << testing::PrintToString(text) << " written " << testing::PrintToString(written)
                          << ": " << e.what();
            continue;
        }
        EXPECT_EQ(back, text) << testing::PrintToString(written);
    }
}

// TOML has no multi-line keys, so the key with a newline is escaped on one line. The letter é lies
// outside the ASCII letters, digits, _ and - of a bare key, so it is quoted.
TEST(TomlKey, BareWhenItCanBeQuotedOtherwise) {
    EXPECT_EQ(toml_key("model_name-2"), "model_name-2");
    EXPECT_EQ(toml_key("dotted.key"), R"("dotted.key")");
    EXPECT_EQ(toml_key("with space"), R"("with space")");
    EXPECT_EQ(toml_key(""), R"("")");
    EXPECT_EQ(toml_key("é"), R"("é")");
    EXPECT_EQ(toml_key("q\"\n"), R"("q\"\n")");
    // Without quotes, dotted.key would parse as a table dotted that holds key, and the lookup at
    // the top level would fail.
    for (std::string key : {"dotted.key", "q\"\n", "a'b", "é"}) {
        auto table = ::toml::parse(toml_key(key) + " = 1\n");
        EXPECT_TRUE(table.contains(key)) << key;
    }
}

TEST(TomlList, OneLineLayout) {
    std::vector<std::string> two = {"a", "it's"};
    EXPECT_EQ(toml_string_list({}, Layout::OneLine), "[]");
    EXPECT_EQ(toml_string_list(two, Layout::OneLine), R"(["a", "it's"])");
}

TEST(TomlList, MultiLineLayoutPutsTwoOrMoreOnTheirOwnLines) {
    std::vector<std::string> one = {"only"};
    std::vector<std::string> two = {"a", "b\nc"};
    EXPECT_EQ(toml_string_list({}, Layout::MultiLine), "[]");
    EXPECT_EQ(toml_string_list(one, Layout::MultiLine), R"(["only"])");
    std::string written = toml_string_list(two, Layout::MultiLine);
    // The lines inside the second element are not indented, since the spaces would become part of
    // its value.
    EXPECT_EQ(written, "[\n    \"a\",\n    \"\"\"\nb\nc\"\"\",\n]");

    auto table = ::toml::parse("k = " + written + "\n");
    auto* array = table["k"].as_array();
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(array->size(), 2u);
    EXPECT_EQ(array->at(1).value<std::string>(), "b\nc");
}

// The opening line, one line for each of the two elements and the closing bracket make 1 + 2 + 1 =
// 4.
TEST(TomlList, TwoElementEntryTakesFourLines) {
    std::vector<std::string> days = {"mon", "tue"};
    std::string entry = toml_key("days") + " = " + toml_string_list(days, Layout::MultiLine) + "\n";
    EXPECT_EQ(entry, "days = [\n    \"mon\",\n    \"tue\",\n]\n");
}

}  // namespace
}  // namespace trelvin::toml
