// SQLite through the connection layer: real files in a temporary folder.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "async/runtime.hpp"
#include "db/client.hpp"
#include "db/open_database.hpp"
#include "testing/test_home.hpp"

namespace trelvin::db {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

class DbSqlite : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = home_.root() / "app.sqlite";
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(
            sqlite3_exec(raw,
                         "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, score REAL);"
                         "INSERT INTO t VALUES (1,'a',1.5),(2,'b',NULL),(3,'c',0.1),(4,'d',2.0),(5,'e',-3);"
                         "CREATE TABLE two(x INTEGER); INSERT INTO two VALUES (1),(2);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(raw);
    }

    config::ConnectionConfig config(std::string database) const {
        config::ConnectionConfig c;
        c.driver = sql::Driver::sqlite;
        c.database = std::move(database);
        return c;
    }

    std::shared_ptr<OpenDatabase> open(std::string database) {
        auto db = rt_.block_on(open_connection(rt_, "app", config(std::move(database)), nullptr));
        EXPECT_TRUE(db) << (db ? "" : db.error().message());
        return db ? *db : nullptr;
    }

    Result<sql::QueryResult> query(Database& db, std::string sql, std::uint64_t limit) {
        return rt_.block_on(db.query(std::move(sql), limit));
    }

    trelvin::testing::TestHome home_;
    fs::path path_;
    async::Runtime rt_;
};

TEST_F(DbSqlite, ReadsStopAtTheLimit) {
    auto db = open(path_.string());
    ASSERT_TRUE(db);
    struct Case {
        const char* sql;
        std::uint64_t limit;
        std::uint64_t rows;
        bool truncated;
    };
    for (auto c :
         {Case{"SELECT id FROM t ORDER BY id", 2, 2, true}, Case{"SELECT x FROM two", 2, 2, false},
          Case{"SELECT id FROM t WHERE id > 99", 5, 0, false}, Case{"SELECT id FROM t", 0, 0, true}}) {
        auto r = query(*db, c.sql, c.limit);
        ASSERT_TRUE(r) << c.sql << ": " << r.error().message();
        EXPECT_EQ(r->row_count, c.rows) << c.sql;
        EXPECT_EQ(r->truncated, c.truncated) << c.sql;
        EXPECT_EQ(r->columns.empty(), c.rows == 0) << c.sql;
    }
    auto r = query(*db, "SELECT id, name FROM t ORDER BY id", 2);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->columns, (std::vector<std::string>{"id", "name"}));
    EXPECT_EQ(r->rows, (Rows{{"1", "a"}, {"2", "b"}}));
}

TEST_F(DbSqlite, RendersEachStorageClass) {
    auto db = open(path_.string());
    ASSERT_TRUE(db);
    auto r = query(*db, "SELECT NULL, '', 'héllo', -5, 0.1, 2.0, 1e20, x'41ff00', 9223372036854775807", 10);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->rows.size(), 1u);
    EXPECT_EQ(r->rows[0],
              (std::vector<std::string>{"NULL", "", "héllo", "-5", "0.1", "2", "100000000000000000000",
                                        std::string("A\xff\0", 3), "9223372036854775807"}));
}

TEST_F(DbSqlite, WritesGiveTheirCount) {
    auto db = open(path_.string());
    ASSERT_TRUE(db);
    auto r = query(*db, "UPDATE t SET name = name || '!' WHERE id <= 4", 10);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, sql::rows_affected_result(4));
    EXPECT_EQ(r->columns, std::vector<std::string>{"rows_affected"});
    EXPECT_EQ(r->rows, Rows{{"4"}});
    auto ddl = query(*db, "CREATE TABLE more(x)", 10);
    ASSERT_TRUE(ddl) << ddl.error().message();
    EXPECT_EQ(ddl->rows, Rows{{"0"}});
}

TEST_F(DbSqlite, OneStatementOnly) {
    auto db = open(path_.string());
    ASSERT_TRUE(db);
    auto r = query(*db, "SELECT 1; DELETE FROM t", 10);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::SqlRejected);

    // The driver refuses a second statement on its own too, before running
    // the first.
    auto conn = connect_client(client_params(config(path_.string()), std::nullopt, std::chrono::seconds(5)));
    ASSERT_TRUE(conn);
    auto two = (*conn)->execute("DELETE FROM two; DELETE FROM t");
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().kind(), CoreError::Kind::SqlRejected);
    EXPECT_TRUE((*conn)->execute("SELECT 1; -- only a comment after it"));
    auto left = query(*db, "SELECT count(*) FROM two", 10);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->rows, Rows{{"2"}});
}

TEST_F(DbSqlite, ReadOfAWriteIsRefusedBySqlite) {
    auto conn = connect_client(client_params(config(path_.string()), std::nullopt, std::chrono::seconds(5)));
    ASSERT_TRUE(conn);
    auto r = read_statement(**conn, "DELETE FROM two RETURNING x", 10);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::SqlRejected);
    auto left = (*conn)->fetch("SELECT count(*) FROM two", kAllRows);
    ASSERT_TRUE(left);
    EXPECT_EQ(render_value(left->rows.at(0), 0), "2");
}

TEST_F(DbSqlite, MissingFileIsNotCreated) {
    auto missing = home_.root() / "typo.sqlite";
    auto db = rt_.block_on(open_connection(rt_, "app", config(missing.string()), nullptr));
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind(), CoreError::Kind::Database);
    EXPECT_EQ(db.error().text(), "unable to open database file");
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(DbSqlite, InMemoryDatabaseIsOneConnection) {
    auto db = open(":memory:");
    ASSERT_TRUE(db);
    ASSERT_TRUE(query(*db, "CREATE TABLE m(x)", 1));
    ASSERT_TRUE(query(*db, "INSERT INTO m VALUES (7)", 1));
    auto r = query(*db, "SELECT x FROM m", 5);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->rows, Rows{{"7"}});
    auto& pool = std::get<std::shared_ptr<ClientPool>>(db->kind());
    EXPECT_EQ(pool->size(), 1u);
}

TEST_F(DbSqlite, PreviewLeavesTheTableAsItWas) {
    auto db = open(path_.string());
    ASSERT_TRUE(db);
    auto after = rt_.block_on(db->preview_write("UPDATE t SET name = 'z' WHERE id IN (1, 2)",
                                                "SELECT id, name FROM t WHERE id IN (1, 2) ORDER BY id", 41));
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_EQ(after->rows, (Rows{{"1", "z"}, {"2", "z"}}));
    auto gone =
        rt_.block_on(db->preview_write("DELETE FROM t WHERE id = 3", "SELECT * FROM t WHERE id = 3", 41));
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->row_count, 0u);
    auto failed = rt_.block_on(db->preview_write("UPDATE nope SET x = 1", "SELECT 1", 41));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "no such table: nope");
    auto table = query(*db, "SELECT id, name FROM t ORDER BY id", 10);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->rows, (Rows{{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}, {"5", "e"}}));
}

TEST_F(DbSqlite, TransactionLeftOpenIsRolledBackWhenTheConnectionComesBack) {
    auto db = open(path_.string());
    ASSERT_TRUE(db);
    // BEGIN IMMEDIATE takes the write lock; a pooled connection must not
    // keep it for the next borrower.
    ASSERT_TRUE(query(*db, "BEGIN IMMEDIATE", 1));
    ASSERT_TRUE(query(*db, "INSERT INTO two VALUES (3)", 1));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, "INSERT INTO two VALUES (4)", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(other);
    sqlite3_close(other);
    auto r = query(*db, "SELECT x FROM two ORDER BY x", 10);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rows, (Rows{{"1"}, {"2"}, {"3"}, {"4"}}));
}

}  // namespace
}  // namespace trelvin::db
