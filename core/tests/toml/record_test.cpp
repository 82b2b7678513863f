// Records written as TOML texts of their own: field order, plain values
// before tables, the two list layouts, and a reader getting back every value.
#include <gtest/gtest.h>

#include <toml++/toml.h>

#include <algorithm>
#include <string>

#include "toml/render.hpp"

namespace trelvin::toml {
namespace {

using Table = Value::Table;
using Array = Value::Array;

// What a TOML reader gives back (its tables are in key order).
Value from_toml(const ::toml::node& node) {
    // Recurses through tables and arrays and rebuilds the shape of Value the writer was given, so
    // that the two can be compared with ==.
    if (const auto* t = node.as_table()) {
        Table out;
        for (const auto& [key, child] : *t) out.emplace_back(std::string(key.str()), from_toml(child));
        return out;
    }
    if (const auto* a = node.as_array()) {
        Array out;
        for (const auto& child : *a) out.push_back(from_toml(child));
        return out;
    }
    if (const auto* s = node.as_string()) return s->get();
    if (const auto* b = node.as_boolean()) return b->get();
    if (const auto* i = node.as_integer()) return i->get();
    // Floats, dates and times end here. The records hold none, so meeting one means the text was
    // misread, and the throw fails the test.
    throw std::runtime_error("unexpected TOML value");
}

// The record as a reader sees it: tables in key order.
Value sorted(const Value& value) {
    // Only tables are reordered, at every depth; an array keeps its order because the order is
    // part of its value. Without this step kWorkflow, which starts with name, would differ from
    // its parsed form, which starts with description.
    if (const auto* t = value.as_table()) {
        Table out;
        for (const auto& [key, child] : *t) out.emplace_back(key, sorted(child));
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return out;
    }
    if (const auto* a = value.as_array()) {
        Array out;
        for (const auto& child : *a) out.push_back(sorted(child));
        return out;
    }
    return value;
}

// A workflow-like record: plain fields, a tagged table, a list of records.
const Table kWorkflow = {
    {"name", "Ship it"},
    {"description", "Build, \"test\" and ship.\nThen tell the team."},
    {"scope", "repo"},
    {"trigger", Table{{"kind", "daily"}, {"at", "09:00"}}},
    {"enabled", true},
    {"rounds", 3},
    {"tags", Value::string_list({"release", "it's late"})},
    {"owners", Value::string_list({"me"})},
    {"step",
     Array{Table{{"kind", "agent"}, {"prompt", "Write the notes"}},
           Table{{"kind", "check"}, {"command", "make test"}, {"args", Value::string_list({"-j", "4"})}}}},
};

// The trigger table stands fourth in kWorkflow but is expected after rounds, tags and owners: TOML
// gives a key that follows a [header] to that table, so the record's own fields have to come
// before the first header.
TEST(TomlRecord, PlainFieldsFirstThenTablesInTheLayoutAsked) {
    const std::string plain =
        "name = \"Ship it\"\n"
        "description = \"\"\"\n"
        "Build, \"test\" and ship.\n"
        "Then tell the team.\"\"\"\n"
        "scope = \"repo\"\n"
        "enabled = true\n"
        "rounds = 3\n";
    // The args of the last step are left out here because their spelling depends on the layout;
    // they close the text, so each expectation appends its own.
    const std::string tables =
        "\n[trigger]\n"
        "kind = \"daily\"\n"
        "at = \"09:00\"\n"
        "\n[[step]]\n"
        "kind = \"agent\"\n"
        "prompt = \"Write the notes\"\n"
        "\n[[step]]\n"
        "kind = \"check\"\n"
        "command = \"make test\"\n";
    auto one_line = write_record(kWorkflow, Layout::OneLine);
    ASSERT_TRUE(one_line) << one_line.error().message();
    EXPECT_EQ(*one_line, plain + "tags = [\"release\", \"it's late\"]\nowners = [\"me\"]\n" + tables +
                             "args = [\"-j\", \"4\"]\n");

    auto multi = write_record(kWorkflow, Layout::MultiLine);
    ASSERT_TRUE(multi) << multi.error().message();
    // owners has a single element and stays on one line in this layout too; tags and args have
    // two, so each element takes a line of its own with a trailing comma.
    EXPECT_EQ(*multi, plain + "tags = [\n    \"release\",\n    \"it's late\",\n]\nowners = [\"me\"]\n" +
                          tables + "args = [\n    \"-j\",\n    \"4\",\n]\n");
}

TEST(TomlRecord, AReaderGetsEveryValueBack) {
    for (Layout layout : {Layout::OneLine, Layout::MultiLine}) {
        auto text = write_record(kWorkflow, layout);
        ASSERT_TRUE(text);
        auto parsed = ::toml::parse(*text);
        EXPECT_EQ(from_toml(parsed), sorted(kWorkflow)) << *text;
    }
    const Table odd = {
        {"has key", "a'b\"c"}, {"tab", "a\tb"}, {"ctl", std::string("x\x01y")}, {"empty", Array{}}};
    auto text = write_record(odd, Layout::MultiLine);
    ASSERT_TRUE(text);
    EXPECT_EQ(from_toml(::toml::parse(*text)), sorted(odd)) << *text;
    EXPECT_EQ(*text, "\"has key\" = \"\"\"a'b\"c\"\"\"\ntab = \"a\\tb\"\nctl = \"x\\u0001y\"\nempty = []\n");
}

TEST(TomlRecord, TextThatIsNotUtf8IsRefused) {
    for (Layout layout : {Layout::OneLine, Layout::MultiLine}) {
        // The byte 0xFF occurs in no valid UTF-8 text. In the list it stands behind a good
        // element, so the check has to reach past the first one.
        EXPECT_FALSE(write_record({{"name", std::string("bad \xff")}}, layout));
        EXPECT_FALSE(write_record({{"tags", Value::string_list({"ok", "bad \xff"})}}, layout));
    }
}

}  // namespace
}  // namespace trelvin::toml
