/*
 * Parses TOML texts into a Document and checks that rendering gives back the same bytes and that
 * key paths are classified correctly. Fixture files go through both Document and toml++: a
 * recursive walk over the toml++ table asks the document for the kind at the paths it reaches.
 * Short texts held in the tests cover odd layouts, refused input with its reported position, and
 * the exact kind of each sort of entry.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/run_child.hpp"
#include "testing/slurp.hpp"
#include "toml/document.hpp"

namespace {

namespace fs = std::filesystem;
using trelvin::testing::slurp;
using trelvin::toml::Document;
using trelvin::toml::EntryKind;
using trelvin::toml::KeyPath;

fs::path fixtures() { return trelvin::testing::source_path("core/tests/fixtures") / "toml"; }

std::string dotted(const KeyPath& path) {
    std::string out;
    // The dot is added only once something has been written, so the keys a and b give a.b. A key
    // that itself holds a dot looks like two keys here, which is good enough for failure messages.
    for (const auto& key : path) out += (out.empty() ? "" : ".") + key;
    return out;
}

std::vector<fs::path> fixture_files() {
    std::vector<fs::path> out;
    // The search goes into subfolders, so the expected outputs under golden, which the edit tests
    // compare against, must round-trip as well.
    for (const auto& e : fs::recursive_directory_iterator(fixtures()))
        if (e.path().extension() == ".toml") out.push_back(e.path());
    return out;
}

// Every key toml++ sees must be found by the document with a matching kind.
void expect_same_structure(const Document& doc, const toml::table& table, KeyPath& path) {
    for (const auto& [key, node] : table) {
        // One path object is shared by all levels of the recursion. The key is pushed before the
        // lookup and popped at the end of the turn, so the caller gets its path back unchanged.
        path.emplace_back(key.str());
        EntryKind kind = doc.kind(path);
        std::string where = dotted(path);
        if (const auto* t = node.as_table()) {
            // The walk stops at an inline table: its kind is checked, but the keys inside it are
            // not looked up.
            if (t->is_inline()) {
                EXPECT_EQ(kind, EntryKind::InlineTable) << where;
            } else {
                // A table may come from its own header, from a longer header or from a dotted key.
                // The walk accepts all three; KindsOfEntries pins down which is which.
                EXPECT_TRUE(kind == EntryKind::Table || kind == EntryKind::ImplicitTable ||
                            kind == EntryKind::DottedTable)
                    << where;
                expect_same_structure(doc, *t, path);
            }
        } else if (node.is_array()) {
            EXPECT_TRUE(kind == EntryKind::Array || kind == EntryKind::ArrayOfTables) << where;
        } else {
            EXPECT_EQ(kind, EntryKind::Value) << where;
        }
        path.pop_back();
    }
}

TEST(TomlDocument, EveryFixtureRoundTripsByteForByte) {
    auto files = fixture_files();
    // With a wrong or empty folder the loop below would pass without checking anything.
    ASSERT_GE(files.size(), 7u);
    for (const auto& file : files) {
        std::string text = slurp(file);
        auto doc = Document::parse(text);
        ASSERT_TRUE(doc) << file << "\n" << doc.error().description;
        EXPECT_EQ(doc->render(), text) << file;
        KeyPath path;
        expect_same_structure(*doc, toml::parse(text), path);
    }
}

TEST(TomlDocument, TrickyLayoutsRoundTrip) {
    // The byte order mark stands in a literal of its own because a hex escape takes in every hex
    // digit that follows, and the a of the next text is one. In the multi-line strings, five
    // closing quotes mean two quotes of content and then the delimiter, and four mean one.
    const char* cases[] = {
        "",
        "\n",
        "   ",
        "a = 1",
        "a = 1   # no line end after this comment",
        "\xEF\xBB\xBF"
        "a = 1\r\nb = 'x'\r\n",
        "s = \"\"\"\nline \\\n   joined\"\"\"\"\"\nt = 1\n",
        "l = '''it''''\n",
        "d = 1979-05-27 07:32:00Z\nt = 07:32:00\nld = 1979-05-27\n",
        "a = [ # open\n  1, # one\n  [2, [3]], { x = 1 },\n\n]\n",
        "\"quoted key\".'literal'.bare = 1\n",
        "[ a . \"b c\" ]  # header comment\nx=1\n",
        "[[ arr ]]\nx = 1\n[[arr]]\n[arr.sub]\ny = 2\n",
        "\ta\t=\t1\t\n",
        "f = [+inf, -nan, 1e-7, 0x1F, 0o7, 0b1, -0.0, 6.626e-34]\n",
        "i = { a = { b = [1, { c = 'd' }] }, e = \"#not a comment\" }\n",
        "x = 1\n\n\n# trailing comment\n   \n",
        "e = \"tab\\there \\u00e9 \\U0001F600\"\n",
        "k = \"]\" # ] inside\n[t]\nv = \"[x]\"\n",
    };
    for (const char* text : cases) {
        auto doc = Document::parse(text);
        ASSERT_TRUE(doc) << text << "\n" << doc.error().description;
        EXPECT_EQ(doc->render(), text);
    }
}

TEST(TomlDocument, InvalidTextIsRefusedWithItsLineAndColumn) {
    struct Case {
        const char* text;
        std::size_t line;
    } cases[] = {
        {"a = 1\nb = \nc = 3\n", 2},
        {"a = 1\r\n\r\na = 2\r\n", 3},
        {"[t]\nx = 1\n[t]\n", 3},
        {"ok = true\ns = \"never closed\n", 2},
        {"[a]\nb = 1\n[a.b]\n", 3},
        {"x = [1,,2]\n", 1},
        {"\xEF\xBB\xBF\xEF\xBB\xBF"
         "a = 1\n",
         1},
    };
    for (const auto& c : cases) {
        auto doc = Document::parse(c.text);
        ASSERT_FALSE(doc) << c.text;
        const auto& e = doc.error();
        EXPECT_EQ(e.line, c.line) << c.text << "\n" << e.description;
        EXPECT_GE(e.column, 1u);
        EXPECT_FALSE(e.cause.empty());
        EXPECT_NE(e.description.find(fmt::format("line {}, column {}", e.line, e.column)), std::string::npos)
            << e.description;
        EXPECT_NE(e.description.find(e.cause), std::string::npos);
    }
}

TEST(TomlDocument, ErrorShowsTheOffendingLine) {
    auto doc = Document::parse("name = \"x\"\nport = \n");
    ASSERT_FALSE(doc);
    // The excerpt consists of the line number, a bar and the source line, including the blank
    // after the equals sign.
    EXPECT_NE(doc.error().description.find("2 | port = "), std::string::npos) << doc.error().description;
}

TEST(TomlDocument, KindsOfEntries) {
    auto doc = Document::parse(
        "top = 1\n"
        "dot.a.b = 2\n"
        "inl = { x = 1 }\n"
        "arr = [1]\n"
        "[plain]\n"
        "k = 'v'\n"
        "[impl.sub]\n"
        "[[many]]\n"
        "[[many]]\n");
    ASSERT_TRUE(doc);
    // The empty path names the root, which counts as a Table. From dot.a.b = 2 both dot and dot.a
    // are DottedTable, while impl is ImplicitTable because only [impl.sub] mentions it.
    struct Case {
        KeyPath path;
        EntryKind kind;
    } cases[] = {
        {{}, EntryKind::Table},
        {{"top"}, EntryKind::Value},
        {{"dot"}, EntryKind::DottedTable},
        {{"dot", "a"}, EntryKind::DottedTable},
        {{"dot", "a", "b"}, EntryKind::Value},
        {{"inl"}, EntryKind::InlineTable},
        {{"arr"}, EntryKind::Array},
        {{"plain"}, EntryKind::Table},
        {{"plain", "k"}, EntryKind::Value},
        {{"impl"}, EntryKind::ImplicitTable},
        {{"impl", "sub"}, EntryKind::Table},
        {{"many"}, EntryKind::ArrayOfTables},
        {{"nothing"}, EntryKind::Missing},
        {{"plain", "nothing"}, EntryKind::Missing},
    };
    for (const auto& c : cases) EXPECT_EQ(doc->kind(c.path), c.kind) << dotted(c.path);
}

TEST(TomlDocument, QuotedKeysAreMatchedByTheirText) {
    auto doc = Document::parse("[acp.\"my agent\"]\ncommand = 'x'\n['a.b'.\"\\u0063\"]\n");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->kind({"acp", "my agent"}), EntryKind::Table);
    EXPECT_EQ(doc->kind({"a.b", "c"}), EntryKind::Table);
    EXPECT_EQ(doc->kind({"a", "b"}), EntryKind::Missing);
}

}  // namespace
