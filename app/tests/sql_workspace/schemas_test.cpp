// The schema listing and the schema comparison on real databases of each
// driver.
#include <gtest/gtest.h>

#include <string>

#include "sql_workspace/schemas.hpp"
#include "workspace_fixture.hpp"

namespace trelvin::app::sql_workspace {
namespace {

using json::ordered_json;
using testing::Workspace;

// The two adjacent literals join into one line of JSON. The type names are the lower-case ones
// PostgreSQL reports; the other drivers' spellings differ, so their expected text is written out
// at each check.
const std::string kNullableLast =
    R"j({"tables":[{"name":"t","columns":[{"name":"a","data_type":"integer","nullable":false},)j"
    R"j({"name":"b","data_type":"text","nullable":true}]}]})j";

TEST(DescribeSchema, ListsTheTablesOfSqliteAndDuckdb) {
    Workspace w;
    auto lite = w.add_sqlite("lite");
    auto duck = w.add_duckdb("duck");
    // A database without tables answers with an empty list, not an error.
    EXPECT_EQ(w.answer(describe_schema(w.state, "lite")), R"j({"tables":[]})j");
    EXPECT_EQ(w.answer(describe_schema(w.state, "duck")), R"j({"tables":[]})j");
    w.exec(lite, "CREATE TABLE t (a integer NOT NULL, b text)");
    w.exec(duck, "CREATE TABLE t (a integer NOT NULL, b text)");
    // Both tables are created with the same statement, but the listing keeps the type names of
    // each driver: b is TEXT in SQLite and VARCHAR in DuckDB.
    EXPECT_EQ(w.answer(describe_schema(w.state, "lite")),
              R"j({"tables":[{"name":"t","columns":[{"name":"a","data_type":"INTEGER","nullable":false},)j"
              R"j({"name":"b","data_type":"TEXT","nullable":true}]}]})j");
    EXPECT_EQ(w.answer(describe_schema(w.state, "duck")),
              R"j({"tables":[{"name":"t","columns":[{"name":"a","data_type":"INTEGER","nullable":false},)j"
              R"j({"name":"b","data_type":"VARCHAR","nullable":true}]}]})j");
    EXPECT_EQ(w.answer(describe_schema(w.state, "nope")), "nope is not a configured connection");
}

TEST(DescribeSchema, ListsTheTablesOfPostgresAndMariadb) {
    TRELVIN_REQUIRE_SERVER(pg, db::testing::pg_server, "PostgreSQL");
    TRELVIN_REQUIRE_SERVER(maria, db::testing::mysql_server, "MariaDB");
    // Declared before the workspace, the scratch databases are destroyed after it, so its
    // connection table goes first.
    db::testing::ScratchDatabase pg_db(*pg), maria_db(*maria);
    Workspace w;
    w.add_server("pg", pg_db);
    w.add_server("maria", maria_db);
    EXPECT_EQ(w.answer(describe_schema(w.state, "pg")), R"j({"tables":[]})j");
    EXPECT_EQ(w.answer(describe_schema(w.state, "maria")), R"j({"tables":[]})j");
    pg_db.exec("CREATE TABLE t (a integer NOT NULL, b text)");
    maria_db.exec("CREATE TABLE t (a int NOT NULL, b text)");
    EXPECT_EQ(w.answer(describe_schema(w.state, "pg")), kNullableLast);
    EXPECT_EQ(w.answer(describe_schema(w.state, "maria")),
              R"j({"tables":[{"name":"t","columns":[{"name":"a","data_type":"int(11)","nullable":false},)j"
              R"j({"name":"b","data_type":"text","nullable":true}]}]})j");

    // Across drivers the same rules hold, and the flag says so.
    auto r = w.rt.block_on(compare_schemas(w.state, "pg", "maria"));
    ASSERT_TRUE(r) << r.error();
    // Only column a is listed: integer and int(11) differ as text, though both tables were created
    // with an integer type. Column b is text and nullable on both sides, so it is left out.
    EXPECT_EQ(
        r->dump(),
        R"j({"only_in_a":[],"only_in_b":[],"changed":[{"table":"t","only_in_a":[],"only_in_b":[],"changed":[)j"
        R"j({"name":"a","a":{"name":"a","data_type":"integer","nullable":false},)j"
        R"j("b":{"name":"a","data_type":"int(11)","nullable":false}}]}],"cross_driver":true})j");

    // A type that differs only in letter case is a change.
    auto lite = w.add_sqlite("lite");
    w.exec(lite, "CREATE TABLE T (a integer NOT NULL, b text)");
    // Table T is paired with t and reported under the first connection's spelling. Column b, equal
    // between the two servers above, now counts as changed because text and TEXT are compared
    // exactly.
    EXPECT_EQ(
        w.answer(compare_schemas(w.state, "pg", "lite")),
        R"j({"only_in_a":[],"only_in_b":[],"changed":[{"table":"t","only_in_a":[],"only_in_b":[],"changed":[)j"
        R"j({"name":"a","a":{"name":"a","data_type":"integer","nullable":false},)j"
        R"j("b":{"name":"a","data_type":"INTEGER","nullable":false}},)j"
        R"j({"name":"b","a":{"name":"b","data_type":"text","nullable":true},)j"
        R"j("b":{"name":"b","data_type":"TEXT","nullable":true}}]}],"cross_driver":true})j");
}

TEST(CompareSchemas, MatchesNamesWithoutCaseAndComparesTypesExactly) {
    Workspace w;
    auto a = w.add_sqlite("a");
    auto b = w.add_sqlite("b");
    // The columns cover each outcome: id is on both sides with another type, note differs from
    // NOTE only in case, and gone has no partner. The other table lists id second, so pairing must
    // go by name and not by position.
    w.exec(a, "CREATE TABLE \"Orders\" (id INTEGER, note text, gone int)");
    w.exec(a, "CREATE TABLE only_a (x int)");
    w.exec(b, "CREATE TABLE orders (NOTE text, id bigint, added int)");
    w.exec(b, "CREATE TABLE Only_B (x int)");
    // Orders pairs with orders and takes the spelling of side a, while unpaired tables keep their
    // own. note and NOTE have the same type, so neither appears. cross_driver is false because
    // both sides are SQLite.
    EXPECT_EQ(w.answer(compare_schemas(w.state, "a", "b")),
              R"j({"only_in_a":["only_a"],"only_in_b":["Only_B"],"changed":[{"table":"Orders",)j"
              R"j("only_in_a":[{"name":"gone","data_type":"INT","nullable":true}],)j"
              R"j("only_in_b":[{"name":"added","data_type":"INT","nullable":true}],)j"
              R"j("changed":[{"name":"id","a":{"name":"id","data_type":"INTEGER","nullable":true},)j"
              R"j("b":{"name":"id","data_type":"bigint","nullable":true}}]}],"cross_driver":false})j");
}

// Whole types are compared (lengths, precisions, element and enum types),
// and tables whose names differ only in case stay apart.
TEST(CompareSchemas, ComparesWholeTypesAndKeepsTheCaseOfNames) {
    TRELVIN_REQUIRE_SERVER(pg, db::testing::pg_server, "PostgreSQL");
    db::testing::ScratchDatabase one(*pg), two(*pg);
    Workspace w;
    w.add_server("one", one);
    w.add_server("two", two);
    one.exec("CREATE TYPE mood AS ENUM ('ok')");
    two.exec("CREATE TYPE feeling AS ENUM ('ok')");
    // Four of the five columns differ in a part that a bare type name would hide: length,
    // precision, element type or enum name. `same` is the control and must not be reported.
    one.exec("CREATE TABLE t (v varchar(10), n numeric(10,2), a text[], m mood, same varchar(5))");
    two.exec("CREATE TABLE t (v varchar(200), n numeric(12,4), a integer[], m feeling, same varchar(5))");
    // Side one holds both spellings and side two just the lower-case one. The exact match has to
    // win: if "Mixed Case" took the table of side two, the wrong name would be left over in
    // only_in_a.
    one.exec("CREATE TABLE \"Mixed Case\" (x int)");
    one.exec("CREATE TABLE \"mixed case\" (x int)");
    two.exec("CREATE TABLE \"mixed case\" (x int)");
    auto r = w.rt.block_on(compare_schemas(w.state, "one", "two"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["only_in_a"].dump(), R"(["Mixed Case"])");
    EXPECT_EQ((*r)["only_in_b"].dump(), "[]");
    // This has to stop the test on failure, since the loop below indexes the first entry.
    ASSERT_EQ((*r)["changed"].size(), 1u) << r->dump();
    std::vector<std::string> changed;
    // Flattening each change to "name: a / b" lets one comparison check the set, both types and
    // the order.
    for (const auto& c : (*r)["changed"][0]["changed"])
        changed.push_back(c["name"].get<std::string>() + ": " + c["a"]["data_type"].get<std::string>() +
                          " / " + c["b"]["data_type"].get<std::string>());
    // The changes come sorted by name (a, m, n, v) although the columns were created as v, n, a,
    // m. PostgreSQL spells varchar(10) as character varying(10).
    EXPECT_EQ(changed, (std::vector<std::string>{"a: text[] / integer[]", "m: mood / feeling",
                                                 "n: numeric(10,2) / numeric(12,4)",
                                                 "v: character varying(10) / character varying(200)"}));
}

TEST(CompareSchemas, RefusesInOrder) {
    Workspace w;
    w.add_sqlite("a");
    // Port 1 on the loopback address is expected to refuse, so both connections are configured but
    // cannot be read. add() takes the config by value, which lets one config serve two names.
    config::ConnectionConfig down;
    down.driver = sql::Driver::postgres;
    down.host = "127.0.0.1";
    down.port = 1;
    down.database = "x";
    w.add("down1", down);
    w.add("down2", down);
    // The name is also unknown, so this shows that the check for equal names comes before the
    // lookup.
    EXPECT_EQ(w.answer(compare_schemas(w.state, "nope", "nope")),
              "Pick two different connections to compare.");
    EXPECT_EQ(w.answer(compare_schemas(w.state, "a", "nope")), "nope is not a configured connection");
    EXPECT_EQ(w.answer(compare_schemas(w.state, "nope", "a")), "nope is not a configured connection");
    // Both sides would fail here, and the error names the first argument, even though down1 was
    // added earlier. Just the prefix is compared because the rest is the text of the failure.
    EXPECT_TRUE(w.answer(compare_schemas(w.state, "down2", "down1")).starts_with("down2: "));
    // Side a can be read, so the failure reported is that of the second side.
    EXPECT_TRUE(w.answer(compare_schemas(w.state, "a", "down1")).starts_with("down1: "));
}

}  // namespace
}  // namespace trelvin::app::sql_workspace
