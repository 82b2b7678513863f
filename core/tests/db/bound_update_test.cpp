// Updates with bound values on one real connection of each client driver:
// a value is stored exactly whatever the session's escaping rules (MariaDB
// with and without NO_BACKSLASH_ESCAPES, PostgreSQL with
// standard_conforming_strings off), and only a change of exactly one row is
// kept.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/client.hpp"
#include "testing/db_servers.hpp"
#include "testing/sqlite_rows.hpp"
#include "testing/temp_dir.hpp"

namespace trelvin::db {
namespace {

using namespace trelvin::db::testing;
using Rows = std::vector<std::vector<std::string>>;

const BoundValues kTricky = {"O'Brien", "a\\b", "x\\", "\xc3\xa9t\xc3\xa9 \xe2\x80\x94 'q'"};

// Stores each tricky value in row 1 of t(id, v) through `update`, and reads it back.
void stores_exactly(ClientConnection& conn, const std::string& update) {
    for (const auto& value : kTricky) {
        auto matched = update_exactly_one(conn, update, {value, std::string("1")});
        ASSERT_TRUE(matched) << matched.error().message();
        EXPECT_EQ(*matched, 1u);
        auto back = conn.fetch("SELECT v FROM t WHERE id = 1", kAllRows);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(rows_to_result(std::move(*back), 10).rows, Rows{{*value}});
    }
}

// A key of no row and a key of two rows change nothing.
void keeps_only_one_row_changes(ClientConnection& conn, const std::string& update_by_k) {
    auto none = update_exactly_one(conn, update_by_k, {std::string("new"), std::string("9")});
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_EQ(*none, 0u);
    auto two = update_exactly_one(conn, update_by_k, {std::string("new"), std::string("2")});
    ASSERT_TRUE(two) << two.error().message();
    EXPECT_EQ(*two, 2u);
    auto left = conn.fetch("SELECT count(*) FROM t WHERE v = 'new'", kAllRows);
    ASSERT_TRUE(left);
    EXPECT_EQ(rows_to_result(std::move(*left), 10).rows, Rows{{"0"}});
    // A NULL goes as a NULL.
    auto null = update_exactly_one(conn, update_by_k, {std::nullopt, std::string("1")});
    ASSERT_TRUE(null) << null.error().message();
    auto is_null = conn.fetch("SELECT count(*) FROM t WHERE v IS NULL", kAllRows);
    ASSERT_TRUE(is_null);
    EXPECT_EQ(rows_to_result(std::move(*is_null), 10).rows, Rows{{"1"}});
}

std::unique_ptr<ClientConnection> connect(const ScratchDatabase& scratch) { return scratch.connect(); }

TEST(BoundUpdate, MariaDbStoresValuesExactlyUnderEitherEscapingMode) {
    auto server = mysql_server();
    if (!server) GTEST_SKIP() << "MariaDB is not running here (scripts/test starts it)";
    ScratchDatabase scratch(*server);
    scratch.exec("CREATE TABLE t (id INT PRIMARY KEY, k INT, v VARCHAR(40)) CHARACTER SET utf8mb4");
    scratch.exec("INSERT INTO t VALUES (1, 1, 'a'), (2, 2, 'b'), (3, 2, 'c')");
    for (const char* mode : {"", "NO_BACKSLASH_ESCAPES"}) {
        SCOPED_TRACE(mode);
        auto conn = connect(scratch);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->command(std::string("SET SESSION sql_mode = '") + mode + "'"));
        ASSERT_NO_FATAL_FAILURE(stores_exactly(*conn, "UPDATE t SET v = ? WHERE id = ?"));
        // Setting the value a row already holds still matches that row.
        auto same =
            update_exactly_one(*conn, "UPDATE t SET v = ? WHERE id = ?", {kTricky.back(), std::string("1")});
        ASSERT_TRUE(same);
        EXPECT_EQ(*same, 1u);
    }
    auto conn = connect(scratch);
    ASSERT_NO_FATAL_FAILURE(keeps_only_one_row_changes(*conn, "UPDATE t SET v = ? WHERE k = ?"));
}

TEST(BoundUpdate, PostgresStoresValuesExactlyWithoutStandardStrings) {
    auto server = pg_server();
    if (!server) GTEST_SKIP() << "PostgreSQL is not running here (scripts/test starts it)";
    ScratchDatabase scratch(*server);
    scratch.exec("CREATE TABLE t (id INT PRIMARY KEY, k INT, v TEXT)");
    scratch.exec("INSERT INTO t VALUES (1, 1, 'a'), (2, 2, 'b'), (3, 2, 'c')");
    auto conn = connect(scratch);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->command("SET standard_conforming_strings = off"));
    ASSERT_NO_FATAL_FAILURE(stores_exactly(*conn, "UPDATE t SET v = $1 WHERE id = $2"));
    ASSERT_NO_FATAL_FAILURE(keeps_only_one_row_changes(*conn, "UPDATE t SET v = $1 WHERE k = $2"));
}

TEST(BoundUpdate, SqliteKeepsOnlyAChangeOfOneRow) {
    trelvin::testing::TempDir dir;
    config::ConnectionConfig config;
    config.driver = sql::Driver::sqlite;
    config.database = (dir.path() / "t.db").string();
    ASSERT_EQ(trelvin::testing::sqlite_exec(config.database,
                                            "CREATE TABLE t (id INTEGER PRIMARY KEY, k INTEGER, v TEXT);"
                                            "INSERT INTO t VALUES (1, 1, 'a'), (2, 2, 'b'), (3, 2, 'c')"),
              "");
    auto conn = connect_client(client_params(config, std::nullopt, std::chrono::seconds(5)));
    ASSERT_TRUE(conn) << conn.error().message();
    ASSERT_NO_FATAL_FAILURE(stores_exactly(**conn, "UPDATE t SET v = ? WHERE id = ?"));
    ASSERT_NO_FATAL_FAILURE(keeps_only_one_row_changes(**conn, "UPDATE t SET v = ? WHERE k = ?"));
}

}  // namespace
}  // namespace trelvin::db
