// Schema reading on real databases: SQLite and DuckDB files always, the
// PostgreSQL and MariaDB servers of scripts/test when they run.
#include <duckdb.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "async/runtime.hpp"
#include "db/connection.hpp"
#include "db/schema.hpp"
#include "testing/db_servers.hpp"
#include "testing/test_home.hpp"

namespace trelvin::db {
namespace {

using namespace trelvin::db::testing;

// Holds what one test needs. Call open before exec or describe, as both go through the connection
// it makes. Members are destroyed in reverse order, so the connection goes before the runtime it
// was created with, and the home folder goes last.
struct Fixture {
    trelvin::testing::TestHome home;
    async::Runtime rt;
    Connection connection;

    // File databases pass no secrets. The server tests store their password under the key "app",
    // the same name given to the handle here, so the two must change together.
    void open(config::ConnectionConfig config, std::shared_ptr<secrets::SecretBackend> secrets = nullptr) {
        ConnectionEnv env;
        env.secrets = std::move(secrets);
        connection = new_connection_handle(rt, "app", "app", std::move(config), env);
    }
    // ASSERT_TRUE only returns from this helper, so a failed statement does not stop the test.
    // Read the first failure, with its SQL, before the mismatches that follow it.
    void exec(const std::string& sql) {
        auto r = rt.block_on(connection.handle->query(sql, 100));
        ASSERT_TRUE(r) << sql << ": " << r.error().message();
    }
    // On an error this records a failure and returns an empty list, so callers can compare at
    // once. A truncated listing fails too, which is why the row cap test calls describe_database
    // itself.
    std::vector<sql::SchemaTable> describe() {
        auto r = rt.block_on(describe_database(connection));
        EXPECT_TRUE(r) << r.error().message();
        if (r) EXPECT_FALSE(r->truncated);
        return r ? r->tables : std::vector<sql::SchemaTable>{};
    }
};

// Creates the file first, emptying it if it exists: SQLite takes an empty file as a valid database
// without tables.
config::ConnectionConfig sqlite_file(const std::filesystem::path& path) {
    std::fclose(std::fopen(path.c_str(), "w"));
    config::ConnectionConfig c;
    c.driver = sql::Driver::sqlite;
    c.database = path.string();
    return c;
}

TEST(DbSchema, SqliteListsUserTablesWithDeclaredTypes) {
    Fixture f;
    f.open(sqlite_file(f.home.root() / "app.sqlite"));
    // AUTOINCREMENT makes the internal sqlite_sequence table, which stays out.
    f.exec("CREATE TABLE users(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, misc)");
    // The single quote in this name would end an SQL string literal early, so reading its columns
    // works only if the name is quoted or bound properly.
    f.exec("CREATE TABLE \"it's\"(a INT)");
    f.exec("CREATE VIEW v AS SELECT id FROM users");
    // Gives sqlite_sequence a row of its own, so the internal table is in use when the schema is
    // read.
    f.exec("INSERT INTO users(name) VALUES ('x')");

    // The view v is expected to be absent, and misc, declared without a type, has an empty one.
    // The lists are compared unsorted, so "it's" must come before users although it was created
    // later.
    const std::vector<sql::SchemaTable> want = {
        {"it's", {{"a", "INT", true}}},
        // The key is not declared NOT NULL, so the pragma calls it nullable.
        {"users", {{"id", "INTEGER", true}, {"name", "TEXT", false}, {"misc", "", true}}},
    };
    const auto tables = f.describe();
    EXPECT_EQ(tables, want);
    // The empty type still gets its separating space, hence "misc )". Only NOT NULL is written
    // out; a nullable column has no mark.
    EXPECT_EQ(schema_text(tables), "it's (a INT)\nusers (id INTEGER, name TEXT NOT NULL, misc )\n");
}

TEST(DbSchema, DuckdbListsOnlyTheMainSchema) {
    Fixture f;
    config::ConnectionConfig c;
    c.driver = sql::Driver::duckdb;
    c.database = (f.home.root() / "app.duckdb").string();
    duckdb_database made = nullptr;
    // duckdb_open creates the database file. It is closed again before the connection opens it, so
    // two database instances never hold the same file.
    ASSERT_EQ(duckdb_open(c.database.c_str(), &made), DuckDBSuccess);
    duckdb_close(&made);
    f.open(c);
    f.exec("CREATE TABLE orders(id INTEGER NOT NULL, total DOUBLE, price DECIMAL(12,4), tags VARCHAR[])");
    f.exec("CREATE SCHEMA other");
    f.exec("CREATE TABLE other.hidden(x INTEGER)");
    // Columns keep their declared order, and types keep their parameters: DECIMAL(12,4) and
    // VARCHAR[], not just the base names.
    const std::vector<sql::SchemaTable> want = {{"orders",
                                                 {{"id", "INTEGER", false},
                                                  {"total", "DOUBLE", true},
                                                  {"price", "DECIMAL(12,4)", true},
                                                  {"tags", "VARCHAR[]", true}}}};
    EXPECT_EQ(f.describe(), want);
    // read_columns takes any filter: the other schema's table on its own.
    GuardedDatabase db{sql::Policy{}, "app", f.connection.handle};
    // The table comes back under its bare name, hidden, without its schema. The filter replaces
    // the main schema's condition instead of adding to it, or nothing would match.
    auto other = f.rt.block_on(read_columns(db, "table_schema = 'other'"));
    ASSERT_TRUE(other) << other.error().message();
    EXPECT_EQ(other->tables, (std::vector<sql::SchemaTable>{{"hidden", {{"x", "INTEGER", true}}}}));
}

TEST(DbSchema, PostgresListsOnlyPublic) {
    TRELVIN_REQUIRE_SERVER(server, pg_server, "PostgreSQL");
    // Declared before the fixture, so it is destroyed after the fixture's connection. PostgreSQL
    // refuses to drop a database that still has sessions.
    ScratchDatabase scratch(*server);
    Fixture f;
    f.open(scratch.config(),
           std::make_shared<MapSecrets>(std::map<std::string, std::string>{{"app", server->password}}));
    // In PostgreSQL a primary key implies NOT NULL, so id is expected as not nullable here, unlike
    // in the SQLite test.
    f.exec("CREATE TABLE users(id integer PRIMARY KEY, name text)");
    // Unquoted names fold to lower case in PostgreSQL; the quotes are what make this a second
    // table beside users.
    f.exec("CREATE TABLE \"Users\"(x bigint NOT NULL)");
    // Each column's whole type: two varchars, numerics, arrays or enums
    // differ when their types do.
    f.exec("CREATE TYPE mood AS ENUM ('ok', 'sad')");
    f.exec("CREATE TABLE typed(v varchar(10), n numeric(12,4), a text[], m mood, g integer[])");
    f.exec("CREATE SCHEMA other");
    f.exec("CREATE TABLE other.hidden(y integer)");
    const auto tables = f.describe();
    // Names differing in case are two tables.
    ASSERT_EQ(tables.size(), 3u);
    // The server's order depends on its collation, so a copy is sorted by bytes: "Users", "typed",
    // "users", as capitals come before small letters.
    std::vector<sql::SchemaTable> sorted = tables;
    std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.name < b.name; });
    const std::vector<sql::SchemaTable> want = {
        {"Users", {{"x", "bigint", false}}},
        {"typed",
         {{"v", "character varying(10)", true},
          {"n", "numeric(12,4)", true},
          {"a", "text[]", true},
          {"m", "mood", true},
          {"g", "integer[]", true}}},
        {"users", {{"id", "integer", false}, {"name", "text", true}}},
    };
    EXPECT_EQ(sorted, want);
    // Searches for one line instead of comparing the whole text, because tables is still in the
    // server's order.
    EXPECT_NE(schema_text(tables).find("users (id integer NOT NULL, name text)\n"), std::string::npos);
}

// A listing that meets the row cap says so, in the agents' text and the
// page's form, instead of passing for the whole schema.
TEST(DbSchema, AListingCutAtTheRowCapSaysSo) {
    TRELVIN_REQUIRE_SERVER(server, pg_server, "PostgreSQL");
    ScratchDatabase scratch(*server);
    Fixture f;
    f.open(scratch.config(),
           std::make_shared<MapSecrets>(std::map<std::string, std::string>{{"app", server->password}}));
    // Seven tables of 1,600 columns: 11,200 rows against a cap of 10,000.
    for (int t = 0; t < 7; ++t) {
        std::string sql = "CREATE TABLE wide" + std::to_string(t) + " (";
        // Only c0 goes without a leading comma, giving "c0 int, c1 int" and so on to c1599.
        // PostgreSQL allows at most 1,600 columns in a table, so passing the cap takes several:
        // six would give 9,600 rows, still under it.
        for (int c = 0; c < 1600; ++c) sql += (c ? ", c" : "c") + std::to_string(c) + " int";
        f.exec(sql + ")");
    }
    auto r = f.rt.block_on(describe_database(f.connection));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->truncated);
    // Each row is one column, so the cap is checked against the sum over the tables. As 10,000 is
    // not a multiple of 1,600, at least one table is listed with only part of its columns.
    std::size_t columns = 0;
    for (const auto& t : r->tables) columns += t.columns.size();
    EXPECT_EQ(columns, kSchemaRowLimit);
    // The number is written out here, so a change to kSchemaRowLimit needs a change to this text
    // too.
    EXPECT_TRUE(schema_text(*r).ends_with(
        "\n(cut at 10000 rows: the database has more tables or columns than listed)\n"));
    EXPECT_EQ(schema_json(*r)["truncated"], true);
    // A bare list of tables cannot tell whether it was cut, so its JSON leaves the key out instead
    // of saying false.
    EXPECT_FALSE(schema_json(r->tables).contains("truncated"));
}

TEST(DbSchema, MariaDbListsTheCurrentDatabase) {
    TRELVIN_REQUIRE_SERVER(server, mysql_server, "MariaDB");
    ScratchDatabase scratch(*server);
    Fixture f;
    f.open(scratch.config(),
           std::make_shared<MapSecrets>(std::map<std::string, std::string>{{"app", server->password}}));
    f.exec(
        "CREATE TABLE items(id INT PRIMARY KEY, label VARCHAR(20), kind ENUM('a','b'), price DECIMAL(10,2))");
    f.exec("CREATE VIEW item_ids AS SELECT id FROM items");
    // Views have columns too, so information_schema lists them beside tables.
    const std::vector<sql::SchemaTable> want = {
        {"item_ids", {{"id", "int(11)", false}}},
        {"items",
         {{"id", "int(11)", false},
          {"label", "varchar(20)", true},
          {"kind", "enum('a','b')", true},
          {"price", "decimal(10,2)", true}}},
    };
    // Tables come in the server's collation order; compare them by name.
    auto tables = f.describe();
    std::sort(tables.begin(), tables.end(), [](auto& a, auto& b) { return a.name < b.name; });
    EXPECT_EQ(tables, want);
}

TEST(DbSchema, FailedConnectionGivesItsErrorAndNoTables) {
    Fixture f;
    config::ConnectionConfig c;
    c.driver = sql::Driver::sqlite;
    // SQLite can create a missing file but not a missing folder, so this path cannot be opened.
    // The failure is read from describe_database, as open itself returns nothing.
    c.database = (f.home.root() / "missing" / "nowhere.sqlite").string();
    f.open(c);
    auto r = f.rt.block_on(describe_database(f.connection));
    EXPECT_FALSE(r);
}

TEST(DbSchema, SchemaTextAndJson) {
    const std::vector<sql::SchemaTable> tables = {
        {"users", {{"id", "integer", false}, {"name", "text", true}}},
        {"empty", {}},
    };
    EXPECT_EQ(schema_text(tables), "users (id integer NOT NULL, name text)\nempty ()\n");
    // The type is spelled out because schema_text also takes a whole listing, and bare braces
    // would not say which is meant.
    EXPECT_EQ(schema_text(std::vector<sql::SchemaTable>{}), "");
    // Comparing the dumped string also fixes the order of the keys, and shows that a table without
    // columns keeps an empty array.
    EXPECT_EQ(schema_json(tables).dump(),
              R"({"tables":[{"name":"users","columns":[{"name":"id","data_type":"integer","nullable":false},)"
              R"({"name":"name","data_type":"text","nullable":true}]},{"name":"empty","columns":[]}]})");
}

}  // namespace
}  // namespace trelvin::db
