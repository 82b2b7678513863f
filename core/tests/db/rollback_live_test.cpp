// Rollback SQL against real databases: the rows a write changes are read
// first as the statement runner reads them, the write runs, and the
// generated statements must put every row back exactly. PostgreSQL and
// MariaDB are the servers scripts/test starts; SQLite is a temporary file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "async/runtime.hpp"
#include "db/client.hpp"
#include "db/open_database.hpp"
#include "sql/rollback_sql.hpp"
#include "sql/sql_text.hpp"
#include "sql/statement_kind.hpp"
#include "sql/undo_image.hpp"
#include "sql/write_target.hpp"
#include "testing/db_servers.hpp"
#include "testing/test_home.hpp"

namespace trelvin::db {
namespace {

using namespace trelvin::db::testing;

// Holds the runtime and the database by reference, so both must outlive it; each test declares
// them first. A write_and_undo that passes leaves the table as it found it, which is why the tests
// can chain several writes over the same rows without loading them again.
class Rollback {
public:
    Rollback(async::Runtime& rt, Database& db) : rt_(rt), db_(db) {}

    // Blocks until the query ends. A failure is recorded without stopping the test and gives an
    // empty result, so callers that depend on the rows assert a row count above zero themselves.
    sql::QueryResult rows(const std::string& sql) {
        auto r = rt_.block_on(db_.query(sql, 10000));
        EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message());
        return r ? *r : sql::QueryResult{};
    }

    // Captures, writes, restores; the table must read as before.
    void write_and_undo(const std::string& write, const std::string& whole_table) {
        // Several writes run in one test, so the trace names the one that failed.
        SCOPED_TRACE(write);
        const sql::Driver driver = db_.driver();
        const sql::QueryResult before = rows(whole_table);
        // An empty table would compare equal at the end whatever the restore did.
        ASSERT_GT(before.row_count, 0u);

        // The plan comes from the text of the write alone: it names the table, says whether the
        // write is a delete, and gives the SELECT that reads the rows about to change.
        auto plan = sql::undo_plan(write, driver, sql::StatementKind::write, std::nullopt);
        ASSERT_TRUE(plan) << plan.error();
        sql::Image image;
        image.table = plan->image_table;
        image.is_delete = plan->is_delete;
        // The first cell of each row is the name of a key column. Without key columns the restore
        // could not tell which row a statement is for, hence the assertion after the loop.
        for (const auto& row : rows(sql::key_columns_sql(plan->image_table, driver)).rows)
            if (!row.empty()) image.pk_cols.push_back(row[0]);
        ASSERT_FALSE(image.pk_cols.empty());
        // Must come before the write, because the old values are gone once it has run. Zero rows
        // here would make an image that restores nothing.
        auto pre = rows(plan->select);
        ASSERT_GT(pre.row_count, 0u);
        image.columns = pre.columns;
        image.rows = sql::image_rows(pre);
        // An empty optional means the image can be written back; otherwise it holds the reason why
        // not.
        ASSERT_EQ(sql::capture_viable(image), std::nullopt);

        auto written = rt_.block_on(db_.query(write, 10));
        ASSERT_TRUE(written) << written.error().message();
        // Shows that the write really changed the table. If it had not, the last comparison would
        // pass without any restore.
        ASSERT_NE(rows(whole_table), before);

        // As the undo runs them: values bound, each statement one row.
        auto restore = sql::rollback_bound(image, driver);
        ASSERT_TRUE(restore) << restore.error();
        for (const auto& statement : *restore) {
            auto r = rt_.block_on(db_.update_one_row(statement.sql, statement.values));
            ASSERT_TRUE(r) << statement.sql << ": " << r.error().message();
            // Zero would mean the row was not found by its key, and more than one that the key did
            // not single it out.
            EXPECT_EQ(*r, 1u) << statement.sql;
        }
        // Results compare their null marks as well as their texts, so a NULL brought back as the
        // four letters NULL fails here.
        EXPECT_EQ(rows(whole_table), before);
    }

private:
    async::Runtime& rt_;
    Database& db_;
};

TEST(DbRollbackLive, PostgresRestoresTheRows) {
    TRELVIN_REQUIRE_SERVER(server, pg_server, "PostgreSQL");
    ScratchDatabase scratch(*server);
    scratch.exec("CREATE SCHEMA app");
    // The space and the capitals in the names survive only when quoted, so the generated
    // statements have to quote both the table and its columns.
    scratch.exec(
        "CREATE TABLE app.\"My Table\"(id int PRIMARY KEY, \"Name\" text, note text, score numeric(8,2), "
        "data bytea, flag boolean, seen timestamptz, tags text[])");
    // Look-alike values sit side by side: note is a real NULL in row 1, the text NULL in row 2 and
    // an empty string in row 3, while data is empty bytes in row 3 and NULL in row 2.
    scratch.exec(
        "INSERT INTO app.\"My Table\" VALUES "
        "(1, 'O''Brien', NULL, 12.50, '\\x00ff', true, '2024-01-02 03:04:05+00', '{a,\"b c\"}'),"
        "(2, 'back\\slash', 'NULL', -1, NULL, false, NULL, '{}'),"
        "(3, 'é \"q\"', '', 0, '\\x', NULL, '2000-02-29 00:00:00+00', NULL)");
    async::Runtime rt;
    // The key of the map is the connection name given to open_connection below.
    auto secrets = std::make_shared<MapSecrets>(std::map<std::string, std::string>{{"pg", server->password}});
    auto db = rt.block_on(open_connection(rt, "pg", scratch.config(), secrets));
    ASSERT_TRUE(db) << db.error().message();
    Rollback r(rt, **db);
    const std::string all = "SELECT * FROM app.\"My Table\" ORDER BY id";
    // Sets every column but the key, so each type in the table has to make the trip into the image
    // and back.
    r.write_and_undo(
        "UPDATE app.\"My Table\" SET \"Name\" = 'x', note = NULL, data = NULL, flag = NULL, "
        "score = 99, seen = now(), tags = '{z}' WHERE id IN (1, 2, 3)",
        all);
    // Removes rows 1 and 3 and keeps row 2, so the restore inserts around a row that is still
    // there. The ORDER BY in `all` makes the result independent of where the new rows are stored.
    r.write_and_undo("DELETE FROM app.\"My Table\" WHERE id <> 2", all);
    // PostgreSQL folds the unquoted App to app, so this is the same table in another spelling, and
    // the key columns must be found under it too.
    r.write_and_undo("DELETE FROM App.\"My Table\"", all);
}

TEST(DbRollbackLive, MariaDbRestoresTheRows) {
    TRELVIN_REQUIRE_SERVER(server, mysql_server, "MariaDB");
    ScratchDatabase scratch(*server);
    // The doubled backtick stands for one, so the table is named odd`name and generated statements
    // must double it again.
    scratch.exec(
        "CREATE TABLE `odd``name`(id INT PRIMARY KEY, name VARCHAR(40), note TEXT, score DECIMAL(8,2), "
        "data VARBINARY(8), seen DATETIME, amount DOUBLE)");
    // After C++ unescaping the server receives back\\slash, which its default mode stores with one
    // backslash. The DOUBLE values 0.1 and 1e20 check that numbers come back without loss.
    scratch.exec(
        "INSERT INTO `odd``name` VALUES (1, 'O''Brien', NULL, 12.50, x'4142', '2024-01-02 03:04:05', 0.1),"
        "(2, 'back\\\\slash', 'NULL', -1, NULL, NULL, 1e20), (3, 'é \"q\"', '', 0, '', '2000-02-29', -2.5)");
    async::Runtime rt;
    auto secrets = std::make_shared<MapSecrets>(std::map<std::string, std::string>{{"my", server->password}});
    auto db = rt.block_on(open_connection(rt, "my", scratch.config(), secrets));
    ASSERT_TRUE(db) << db.error().message();
    Rollback r(rt, **db);
    const std::string all = "SELECT * FROM `odd``name` ORDER BY id";
    // Leaves the data column and row 1 alone; both must still read as before after the restore.
    r.write_and_undo(
        "UPDATE `odd``name` SET name = 'x', note = NULL, score = 99, seen = NOW(), amount = 3 "
        "WHERE id IN (2, 3)",
        all);
    // Names the database as well as the table, so the plan and the restore must handle a two-part
    // name.
    r.write_and_undo("DELETE FROM `" + scratch.name() + "`.`odd``name` WHERE id <> 2", all);
    r.write_and_undo("DELETE FROM `odd``name`", all);
}

// The session reads a backslash in '…' as an escape or as itself: the
// bound restore puts every row back exactly either way, and the literal the
// preview shows reads back as the value in that session.
TEST(DbRollbackLive, BoundRestoresAndLiteralsHoldUnderEitherQuoting) {
    // `mode` and `modes` describe the same setting twice, once for the server and once for
    // sql_literal, and have to agree.
    struct Case {
        std::optional<Server> server;
        std::string mode;  // run first on the session
        sql::QuoteModes modes;
    };
    // The first flag is true just in the two cases where the session reads a backslash in a plain
    // literal as an escape.
    const Case cases[] = {
        {mysql_server(), "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'", {false, false}},
        {mysql_server(), "SET SESSION sql_mode = ''", {true, true}},
        {pg_server(), "SET standard_conforming_strings = off", {true, false}},
        {pg_server(), "SET standard_conforming_strings = on", {false, false}},
    };
    // The value ending in a backslash is the hard one: read as an escape, that backslash would
    // swallow the closing quote of a careless literal. The text NULL stands next to a real null so
    // that the two cannot be confused.
    const std::vector<sql::ImageValue> tricky = {"a\\b", "x\\",        "O'Brien \\' q",    "\\\\n",
                                                 "NULL", std::nullopt, "\xc3\xa9t\xc3\xa9"};
    bool ran = false;
    for (const auto& c : cases) {
        // A server that is not running leaves its optional empty and only its own cases are passed
        // over; the test is skipped as a whole when neither answers.
        if (!c.server) continue;
        ran = true;
        SCOPED_TRACE(c.mode);
        const sql::Driver driver = c.server->driver;
        ScratchDatabase scratch(*c.server);
        scratch.exec("CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(40))");
        auto conn = scratch.connect();
        ASSERT_TRUE(conn);
        // The setting belongs to this session, so everything that depends on quoting below goes
        // through `conn` and not through `scratch`.
        ASSERT_TRUE(conn->command(c.mode));
        // Bound values are not parsed as literals, so the table holds the exact bytes in either
        // mode. The keys run from 1 to 7.
        for (std::size_t k = 0; k < tricky.size(); ++k)
            ASSERT_TRUE(update_exactly_one(*conn,
                                           driver == sql::Driver::postgres ? "INSERT INTO t VALUES ($1, $2)"
                                                                           : "INSERT INTO t VALUES (?, ?)",
                                           {std::to_string(k + 1), tricky[k]}));
        auto read = [&] {
            auto rows = conn->fetch("SELECT id, v FROM t ORDER BY id", kAllRows);
            EXPECT_TRUE(rows) << rows.error().message();
            return rows ? rows_to_result(std::move(*rows), 100) : sql::QueryResult{};
        };
        const sql::QueryResult before = read();
        // The delete round can use the same `before` because the update round has just put the
        // rows back.
        for (const bool is_delete : {false, true}) {
            SCOPED_TRACE(is_delete ? "delete" : "update");
            sql::Image image;
            image.table = "t";
            image.is_delete = is_delete;
            image.pk_cols = {"id"};
            image.columns = before.columns;
            image.rows = sql::image_rows(before);
            // Without a WHERE it hits all seven rows, the one holding NULL included.
            ASSERT_TRUE(conn->command(is_delete ? "DELETE FROM t" : "UPDATE t SET v = 'gone'"));
            auto restore = sql::rollback_bound(image, driver);
            ASSERT_TRUE(restore) << restore.error();
            for (const auto& statement : *restore) {
                auto matched = update_exactly_one(*conn, statement.sql, statement.values);
                ASSERT_TRUE(matched) << statement.sql << ": " << matched.error().message();
                EXPECT_EQ(*matched, 1u) << statement.sql;
            }
            EXPECT_EQ(read(), before);
        }
        for (const auto& value : tricky) {
            const std::string literal = sql::sql_literal(value, driver, c.modes);
            auto back = conn->fetch("SELECT " + literal, kAllRows);
            ASSERT_TRUE(back) << literal << ": " << back.error().message();
            const auto result = rows_to_result(std::move(*back), 10);
            // The null mark has to be asked first: a NULL is shown with the text NULL, so the text
            // alone would make the null value and the string "NULL" look the same.
            EXPECT_EQ(result.is_null(0, 0) ? sql::ImageValue{} : sql::ImageValue{result.rows[0][0]}, value)
                << literal;
        }
    }
    if (!ran) GTEST_SKIP() << "PostgreSQL and MariaDB are not running here (scripts/test starts them)";
}

TEST(DbRollbackLive, SqliteRestoresTheRows) {
    trelvin::testing::TestHome home;
    auto path = home.root() / "app.sqlite";
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(raw,
                     "CREATE TABLE \"my t\"(id INTEGER PRIMARY KEY, name TEXT, note TEXT, score REAL, n INT);"
                     "INSERT INTO \"my t\" VALUES (1, 'O''Brien', NULL, 0.1, 5), (2, 'NULL', '', -2.5, NULL),"
                     "(3, 'é \"q\"', 'x', 1e20, -7);",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    // Closed before the connection below opens the file, so that connection is the only one at
    // work on it.
    sqlite3_close(raw);
    config::ConnectionConfig c;
    c.driver = sql::Driver::sqlite;
    c.database = path.string();
    async::Runtime rt;
    // A SQLite file needs no password, so no secrets are passed.
    auto db = rt.block_on(open_connection(rt, "lite", c, nullptr));
    ASSERT_TRUE(db) << db.error().message();
    Rollback r(rt, **db);
    const std::string all = "SELECT * FROM \"my t\" ORDER BY id";
    // Changes rows 2 and 3. The integer 3 goes into a REAL column, and the restore has to bring
    // back -2.5 and 1e20.
    r.write_and_undo("UPDATE \"my t\" SET name = 'x', note = NULL, score = 3 WHERE id >= 2", all);
    r.write_and_undo("DELETE FROM main.\"my t\" WHERE id <> 2", all);
    // SQLite also accepts brackets as identifier quotes, so the plan must see the same table in
    // this spelling.
    r.write_and_undo("DELETE FROM [my t]", all);
}

}  // namespace
}  // namespace trelvin::db
