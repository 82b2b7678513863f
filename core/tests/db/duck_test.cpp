// DuckDB connections: a real database file in a temporary folder, opened
// sandboxed, with statements, limits, previews and value texts.
#include <duckdb.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "async/runtime.hpp"
#include "db/drivers/duck.hpp"
#include "db/open_database.hpp"
#include "testing/test_home.hpp"

namespace trelvin::db {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

// Runs statements on a file without any sandbox, as another program would.
void prepare_file(const fs::path& path, const char* sql) {
    duckdb_database db;
    duckdb_connection conn;
    ASSERT_EQ(duckdb_open(path.c_str(), &db), DuckDBSuccess);
    ASSERT_EQ(duckdb_connect(db, &conn), DuckDBSuccess);
    duckdb_result r;
    EXPECT_EQ(duckdb_query(conn, sql, &r), DuckDBSuccess) << duckdb_result_error(&r);
    duckdb_destroy_result(&r);
    duckdb_disconnect(&conn);
    duckdb_close(&db);
}

class DbDuck : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = home_.root() / "data";
        fs::create_directories(folder_);
        path_ = folder_ / "app.duckdb";
        prepare_file(path_,
                     "CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR);"
                     "INSERT INTO t VALUES (1,'a'),(2,'b'),(3,''),(4,NULL),(5,'e');"
                     "CREATE TABLE two(x INTEGER); INSERT INTO two VALUES (1),(2);");
        std::ofstream(folder_ / "beside.csv") << "a,b\n1,2\n";
    }

    DuckRef open(bool read_only = false) {
        auto db = rt_.block_on(open_duckdb_async(rt_, path_.string(), read_only));
        EXPECT_TRUE(db) << (db ? "" : db.error().message());
        return db ? *db : nullptr;
    }

    Result<sql::QueryResult> run(const DuckRef& db, std::string sql, std::uint64_t max_rows = 100) {
        return rt_.block_on(run_duck_statement(rt_, db, std::move(sql), max_rows));
    }

    trelvin::testing::TestHome home_;
    fs::path folder_;
    fs::path path_;
    async::Runtime rt_;
};

TEST_F(DbDuck, ReadsStopAtTheLimit) {
    auto db = open();
    ASSERT_TRUE(db);
    struct Case {
        const char* sql;
        std::uint64_t max;
        std::uint64_t rows;
        bool truncated;
    };
    for (auto c : {Case{"SELECT id FROM t ORDER BY id", 2, 2, true}, Case{"SELECT x FROM two", 2, 2, false},
                   Case{"SELECT x FROM two", 3, 2, false}, Case{"SELECT id FROM t", 0, 0, true},
                   Case{"SELECT id FROM range(100000) t(id)", 3, 3, true}}) {
        auto r = run(db, c.sql, c.max);
        ASSERT_TRUE(r) << c.sql << ": " << r.error().message();
        EXPECT_EQ(r->row_count, c.rows) << c.sql;
        EXPECT_EQ(r->truncated, c.truncated) << c.sql;
    }
    // Column names come from the result's description, rows or not.
    auto none = run(db, "SELECT id, name FROM t WHERE id > 99");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->columns, (std::vector<std::string>{"id", "name"}));
    EXPECT_FALSE(none->truncated);
    auto all = run(db, "SELECT id, name FROM t ORDER BY id");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->rows, (Rows{{"1", "a"}, {"2", "b"}, {"3", ""}, {"4", "NULL"}, {"5", "e"}}));
}

TEST_F(DbDuck, WritesAndDdlGiveTheirCount) {
    auto db = open();
    ASSERT_TRUE(db);
    auto ins = run(db, "INSERT INTO two VALUES (3), (4), (5)");
    ASSERT_TRUE(ins) << ins.error().message();
    EXPECT_EQ(*ins, sql::rows_affected_result(3));
    auto ddl = run(db, "CREATE TABLE more(x INTEGER)");
    ASSERT_TRUE(ddl) << ddl.error().message();
    EXPECT_EQ(ddl->columns, std::vector<std::string>{"rows_affected"});
    auto count = run(db, "SELECT count(*) FROM two");
    ASSERT_TRUE(count);
    EXPECT_EQ(count->rows, Rows{{"5"}});
}

TEST_F(DbDuck, RefusalsComeFirst) {
    auto db = open();
    ASSERT_TRUE(db);
    auto param = run(db, "SELECT * FROM t WHERE id = ?");
    ASSERT_FALSE(param);
    EXPECT_EQ(param.error(),
              CoreError::database("Wrong number of parameters passed to query. Got 0, needed 1"));
    auto two = run(db, "SELECT 1; DELETE FROM t");
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().kind(), CoreError::Kind::SqlRejected);
    auto ext = run(db, "INSTALL httpfs");
    ASSERT_FALSE(ext);
    EXPECT_EQ(ext.error().kind(), CoreError::Kind::SqlRejected);
    // A read that DuckDB does not take for a query is not run as one.
    DuckDatabase& raw = db->db;
    auto not_query = query_rows(raw, "DELETE FROM t", 10);
    ASSERT_FALSE(not_query);
    EXPECT_EQ(not_query.error().kind(), CoreError::Kind::SqlRejected);
    auto left = run(db, "SELECT count(*) FROM t");
    ASSERT_TRUE(left);
    EXPECT_EQ(left->rows, Rows{{"5"}});
}

TEST_F(DbDuck, PreviewRollsBack) {
    auto db = open();
    ASSERT_TRUE(db);
    auto after = rt_.block_on(preview_duck_write(rt_, db, "UPDATE t SET name = 'z' WHERE id <= 2",
                                                 "SELECT id, name FROM t WHERE id <= 2 ORDER BY id", 41));
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_EQ(after->rows, (Rows{{"1", "z"}, {"2", "z"}}));
    auto failed = rt_.block_on(preview_duck_write(rt_, db, "UPDATE t SET id = 1", "SELECT 1", 41));
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().text().find("PRIMARY KEY"), std::string::npos) << failed.error().text();
    auto table = run(db, "SELECT id, name FROM t ORDER BY id");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->rows, (Rows{{"1", "a"}, {"2", "b"}, {"3", ""}, {"4", "NULL"}, {"5", "e"}}));
}

// Statements classified read run in a read-only transaction: a write that
// gets through as a read (here a sequence step inside a macro) fails and
// changes nothing,
// and the connection is usable afterwards.
TEST_F(DbDuck, ReadsCannotWrite) {
    auto db = open();
    ASSERT_TRUE(db);
    ASSERT_TRUE(run(db, "CREATE SEQUENCE s"));
    ASSERT_TRUE(run(db, "CREATE MACRO step() AS nextval('s')"));
    auto step = run(db, "SELECT step()");
    ASSERT_FALSE(step);
    EXPECT_NE(step.error().text().find("read-only"), std::string::npos) << step.error().text();
    // Had the read stepped the sequence, this would insert 12.
    auto insert = run(db, "INSERT INTO two VALUES (nextval('s') + 10)");
    ASSERT_TRUE(insert) << insert.error().message();
    auto max = run(db, "SELECT max(x) FROM two");
    ASSERT_TRUE(max) << max.error().message();
    EXPECT_EQ(max->rows, (Rows{{"11"}}));
}

TEST_F(DbDuck, ReadOnlyFileRefusesWrites) {
    auto db = open(true);
    ASSERT_TRUE(db);
    auto r = run(db, "INSERT INTO two VALUES (9)");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Database);
    EXPECT_NE(r.error().text().find("read-only"), std::string::npos) << r.error().text();
}

TEST_F(DbDuck, FileDatabaseReachesNoOtherFile) {
    auto db = open();
    ASSERT_TRUE(db);
    // Not even a file beside the database: the sandbox is the file itself.
    for (std::string sql : {"SELECT * FROM read_csv_auto('" + (folder_ / "beside.csv").string() + "')",
                            std::string("SELECT * FROM read_csv_auto('/etc/passwd')"),
                            "COPY t TO '" + (folder_ / "out.csv").string() + "'"}) {
        auto r = run(db, sql);
        ASSERT_FALSE(r) << sql;
        EXPECT_EQ(r.error().kind(), CoreError::Kind::Database) << sql;
    }
    EXPECT_FALSE(fs::exists(folder_ / "out.csv"));
    // The sandbox cannot be lifted from inside.
    for (const char* sql : {"SET enable_external_access = true", "SET allowed_directories = ['/']",
                            "SET autoload_known_extensions = true"}) {
        auto r = run(db, sql);
        ASSERT_FALSE(r) << sql;
        EXPECT_NE(r.error().text().find("lock"), std::string::npos) << r.error().text();
    }
    auto still = run(db, "SELECT current_setting('enable_external_access')");
    ASSERT_TRUE(still);
    EXPECT_EQ(still->rows, Rows{{"false"}});
    // Writing to the database itself still works, and lasts.
    ASSERT_TRUE(run(db, "INSERT INTO two VALUES (3)"));
    db.reset();
    auto reopened = open();
    ASSERT_TRUE(reopened);
    auto count = run(reopened, "SELECT count(*) FROM two");
    ASSERT_TRUE(count);
    EXPECT_EQ(count->rows, Rows{{"3"}});
}

TEST_F(DbDuck, RendersValuesAsDuckDbWritesThem) {
    auto db = open();
    ASSERT_TRUE(db);
    ASSERT_TRUE(run(db, "CREATE TYPE mood AS ENUM ('sad', 'ok', 'happy')"));
    ASSERT_TRUE(run(db, "CREATE TABLE un(u UNION(num INTEGER, str VARCHAR))"));
    ASSERT_TRUE(run(db, "INSERT INTO un VALUES (2)"));
    // DuckDB's own text of each value is the oracle.
    const char* exprs[] = {"123456789012345678901234567890::HUGEINT",
                           "340282366920938463463374607431768211455::UHUGEINT",
                           "18446744073709551615::UBIGINT",
                           "(-128)::TINYINT",
                           "12.345::DECIMAL(5,3)",
                           "-1234567.89::DECIMAL(18,2)",
                           "-12345678901234567890.123::DECIMAL(38,3)",
                           "DATE '2024-02-29'",
                           "TIME '12:34:56.789'",
                           "TIMETZ '12:34:56+02'",
                           "TIMESTAMP '2024-02-29 12:34:56.123456'",
                           "TIMESTAMP_S '2024-02-29 12:34:56'",
                           "TIMESTAMP_MS '2024-02-29 12:34:56.123'",
                           "TIMESTAMP_NS '2024-02-29 12:34:56.123456789'",
                           "TIMESTAMPTZ '2024-02-29 12:34:56+00'",
                           "INTERVAL 1 YEAR + INTERVAL 3 DAY + INTERVAL 5 SECOND",
                           "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::UUID",
                           "'ffffffff-ffff-ffff-ffff-ffffffffffff'::UUID",
                           "'happy'::mood",
                           "[1, NULL, 3]",
                           "[]::INTEGER[]",
                           "MAP {}::MAP(VARCHAR, INTEGER)",
                           "[['a'], []]",
                           "{'x': 1, 'y': 'two'}",
                           "MAP {'k': 1, 'l': NULL}",
                           "[1, 2, 3]::INTEGER[3]",
                           "(SELECT u FROM un)",
                           "'\\xAA\\x00hello'::BLOB",
                           "'101'::BIT",
                           "[{'a': DATE '2020-01-01'}]"};
    for (const char* expr : exprs) {
        auto got = run(db, std::string("SELECT ") + expr);
        auto want = run(db, std::string("SELECT CAST((") + expr + ") AS VARCHAR)");
        ASSERT_TRUE(got) << expr << ": " << got.error().message();
        ASSERT_TRUE(want) << expr << ": " << want.error().message();
        EXPECT_EQ(got->rows, want->rows) << expr;
    }
    struct Case {
        const char* expr;
        const char* text;
    };
    for (auto c : {Case{"NULL", "NULL"}, Case{"''", ""}, Case{"true", "true"}, Case{"0.1::DOUBLE", "0.1"},
                   Case{"1e20::DOUBLE", "100000000000000000000"}, Case{"'NaN'::DOUBLE", "NaN"},
                   Case{"'-inf'::DOUBLE", "-inf"}, Case{"0.1::FLOAT", "0.1"}, Case{"2::DOUBLE", "2"},
                   Case{"NULL::INTEGER[]", "NULL"}}) {
        auto r = run(db, std::string("SELECT ") + c.expr);
        ASSERT_TRUE(r) << c.expr << ": " << r.error().message();
        EXPECT_EQ(r->rows, Rows{{c.text}}) << c.expr;
    }
}

TEST_F(DbDuck, OpenFailuresAndProbes) {
    auto missing = (home_.root() / "missing.duckdb").string();
    config::ConnectionConfig c;
    c.driver = sql::Driver::duckdb;
    c.database = missing;
    auto opened = rt_.block_on(open_connection(rt_, "my \"db\"", c, nullptr));
    ASSERT_FALSE(opened);
    const std::string cause = "database error: " + missing + ": No such file or directory (os error 2)";
    EXPECT_EQ(opened.error(), CoreError::database("connecting to \"my \\\"db\\\"\": " + cause));
    // The probe reports the open failure as it comes.
    auto probed = rt_.block_on(probe_connection(rt_, c, std::nullopt));
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error(), CoreError::database(missing + ": No such file or directory (os error 2)"));
    EXPECT_FALSE(fs::exists(missing));
    c.database = path_.string();
    EXPECT_TRUE(rt_.block_on(probe_connection(rt_, c, std::nullopt)));
    c.database = folder_.string();
    EXPECT_TRUE(rt_.block_on(probe_connection(rt_, c, std::nullopt)));

    // Through the connection's query interface.
    c.database = path_.string();
    auto db = rt_.block_on(open_connection(rt_, "app", c, nullptr));
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_EQ((*db)->driver(), sql::Driver::duckdb);
    auto r = rt_.block_on((*db)->query("SELECT count(*) FROM t", 10));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rows, Rows{{"5"}});
    auto preview = rt_.block_on((*db)->preview_write("DELETE FROM t", "SELECT * FROM t", 41));
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->row_count, 0u);
    rt_.block_on((*db)->close());
}

}  // namespace
}  // namespace trelvin::db
