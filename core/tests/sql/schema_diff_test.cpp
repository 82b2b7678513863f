/*
 * Compares two lists of tables by hand-made examples: diff_schemas pairs tables and then the
 * columns inside each pair by name, and returns what is left on either side together with the
 * pairs that differ. Most tests build both sides with col and check the result against whole
 * expected values, so an extra entry fails as surely as a missing one. The last test sends a diff
 * on to schema_diff_json and checks the dumped text. No database is opened, and the tests share no
 * state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/schema_diff.hpp"

namespace trelvin::sql {
namespace {

// Columns are nullable unless a case says otherwise, so a third argument marks the places where
// that matters.
SchemaColumn col(std::string name, std::string type, bool nullable = true) {
    return {std::move(name), std::move(type), nullable};
}

TEST(SchemaDiff, MatchesNamesWithoutCaseAndComparesTypesExactly) {
    std::vector<SchemaTable> a = {
        {"Users",
         {col("id", "integer", false), col("Email", "text"), col("age", "integer"), col("nick", "text")}},
        {"orders", {col("id", "integer", false)}},
    };
    std::vector<SchemaTable> b = {
        {"users",
         {col("email", "text"), col("ID", "integer", false), col("age", "INTEGER"),
          col("nick", "text", false), col("extra", "text")}},
        {"ORDERS", {col("id", "integer", false)}},
    };
    // Passing true comes back as cross_driver and does not loosen the comparison: "integer"
    // against "INTEGER" is still a change.
    SchemaDiff d = diff_schemas(a, b, true);
    EXPECT_TRUE(d.only_in_a.empty());
    EXPECT_TRUE(d.only_in_b.empty());
    EXPECT_TRUE(d.cross_driver);
    ASSERT_EQ(d.changed.size(), 1u);
    const TableDiff& t = d.changed[0];
    // A pair whose two names differ in case is reported with the spelling of side a.
    EXPECT_EQ(t.table, "Users");
    EXPECT_TRUE(t.only_in_a.empty());
    EXPECT_EQ(t.only_in_b, (std::vector<SchemaColumn>{col("extra", "text")}));
    // id and email pair up despite case and position and are equal, so they are absent here. A
    // different type text or a different nullability is enough to list a column.
    EXPECT_EQ(t.changed,
              (std::vector<ColumnChange>{{"age", col("age", "integer"), col("age", "INTEGER")},
                                         {"nick", col("nick", "text"), col("nick", "text", false)}}));
}

// Names that differ only in case are two tables: an exact name pairs first,
// and a lower-cased name pairs only where it is one entry on each side.
TEST(SchemaDiff, ListsInLowerCasedByteOrderAndKeepsNamesThatDifferOnlyInCaseApart) {
    std::vector<SchemaTable> a = {{"zeta", {}},
                                  {"Alpha", {}},
                                  {"omega", {}},
                                  {"Orders", {col("x", "int")}},
                                  {"orders", {col("x", "bigint")}},
                                  {"Mixed Case", {col("v", "text")}},
                                  {"mixed case", {col("v", "int")}}};
    std::vector<SchemaTable> b = {
        {"ORDERS", {col("x", "bigint")}}, {"beta", {}}, {"mixed case", {col("v", "int"), col("W", "int")}}};
    SchemaDiff d = diff_schemas(a, b, false);
    // "Orders" and "orders" both lower to the name of "ORDERS", two entries against one, so none
    // of the three is paired. "mixed case" finds its exact twin first, which leaves "Mixed Case"
    // alone on side a.
    EXPECT_EQ(d.only_in_a,
              (std::vector<std::string>{"Alpha", "Mixed Case", "omega", "Orders", "orders", "zeta"}));
    EXPECT_EQ(d.only_in_b, (std::vector<std::string>{"beta", "ORDERS"}));
    ASSERT_EQ(d.changed.size(), 1u);
    EXPECT_EQ(d.changed[0].table, "mixed case");
    EXPECT_EQ(d.changed[0].only_in_b, (std::vector<SchemaColumn>{col("W", "int")}));
    EXPECT_TRUE(d.changed[0].changed.empty());
}

TEST(SchemaDiff, ColumnOrderAndEmptySchemasMakeNoDifference) {
    std::vector<SchemaTable> a = {{"t", {col("a", "int"), col("b", "text")}}};
    std::vector<SchemaTable> b = {{"t", {col("b", "text"), col("a", "int")}}};
    EXPECT_EQ(diff_schemas(a, b, false), SchemaDiff{});
    EXPECT_EQ(diff_schemas({}, {}, true), (SchemaDiff{{}, {}, {}, true}));
}

TEST(SchemaDiff, UnicodeNamesMatchByTheirLowerCase) {
    std::vector<SchemaTable> a = {{"ÜBER", {col("ΣΟΦΟΣ", "text")}}};
    std::vector<SchemaTable> b = {{"über", {col("σοφος", "text")}}};
    // The last letter of ΣΟΦΟΣ must meet ς, the form used at the end of a word. Lowering every Σ
    // to σ would leave the two columns unpaired.
    EXPECT_EQ(diff_schemas(a, b, false), SchemaDiff{});
}

TEST(SchemaDiff, JsonFormKeepsTheKeyOrder) {
    std::vector<SchemaTable> a = {{"t", {col("a", "int"), col("c", "int")}}, {"only_a", {}}};
    std::vector<SchemaTable> b = {{"t", {col("a", "bigint", false), col("b", "int")}}};
    auto j = schema_diff_json(diff_schemas(a, b, true));
    // The text is compared, not parsed values, because only the text shows the order of the keys.
    EXPECT_EQ(
        j.dump(),
        R"({"only_in_a":["only_a"],"only_in_b":[],"changed":[{"table":"t","only_in_a":[{"name":"c",)"
        R"("data_type":"int","nullable":true}],"only_in_b":[{"name":"b","data_type":"int","nullable":true}],)"
        R"("changed":[{"name":"a","a":{"name":"a","data_type":"int","nullable":true},"b":{"name":"a",)"
        R"("data_type":"bigint","nullable":false}}]}],"cross_driver":true})");
}

}  // namespace
}  // namespace trelvin::sql
