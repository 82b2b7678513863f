// Statements kept by their connection: given back reset and unbound, never
// shared by two holders, and safe when the connection goes first.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "sqlite/sqlite.hpp"
#include "testing/test_home.hpp"

namespace trelvin::sqlite {
namespace {

int open_statements(const Connection& conn) {
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(conn.handle(), nullptr); s; s = sqlite3_next_stmt(conn.handle(), s))
        ++n;
    return n;
}

class StatementCache : public testing::HomeTest {
protected:
    Connection open() {
        auto conn = Connection::open(home_.tmp() / "cache.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        EXPECT_TRUE(conn) << conn.error().message();
        return std::move(*conn);
    }
};

TEST_F(StatementCache, ComesBackResetWithoutBindingsAndIsPreparedOnce) {
    Connection conn = open();
    ASSERT_TRUE(conn.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2), (3)"));
    constexpr std::string_view kSql = "SELECT ?1, x FROM t ORDER BY x";
    {
        auto stmt = conn.prepare_cached(kSql);
        ASSERT_TRUE(stmt);
        ASSERT_TRUE(stmt->bind(1, std::int64_t{7}));
        ASSERT_TRUE(*stmt->step());  // left with rows to come
        EXPECT_EQ(stmt->column_int64(0), 7);
    }
    // Reset when given back: its read no longer holds the table.
    ASSERT_TRUE(conn.exec("DROP TABLE t; CREATE TABLE t (x); INSERT INTO t VALUES (9)"));
    auto again = conn.prepare_cached(kSql);
    ASSERT_TRUE(again);
    ASSERT_TRUE(*again->step());
    EXPECT_TRUE(again->is_null(0));  // the binding did not stay
    EXPECT_EQ(again->column_int64(1), 9);  // prepared again for the new table
    EXPECT_EQ(open_statements(conn), 1);
}

TEST_F(StatementCache, TwoHoldersOfOneTextGetTwoStatements) {
    Connection conn = open();
    constexpr std::string_view kSql = "SELECT ?1";
    auto first = conn.prepare_cached(kSql);
    auto second = conn.prepare_cached(kSql);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->bind(1, std::int64_t{1}));
    ASSERT_TRUE(second->bind(1, std::int64_t{2}));
    ASSERT_TRUE(*first->step() && *second->step());
    EXPECT_EQ(first->column_int64(0), 1);
    EXPECT_EQ(second->column_int64(0), 2);
    EXPECT_EQ(open_statements(conn), 2);
    // Moved, a held statement stays held.
    Statement moved = std::move(*first);
    EXPECT_EQ(conn.prepare_cached(kSql).has_value(), true);
    EXPECT_EQ(open_statements(conn), 3);
}

TEST_F(StatementCache, AStatementHeldPastItsConnectionIsFinalizedByItsHolder) {
    std::optional<Statement> held;
    {
        Connection conn = open();
        auto stmt = conn.prepare_cached("SELECT 1");
        ASSERT_TRUE(stmt);
        held.emplace(std::move(*stmt));
    }
    held.reset();  // under the sanitizers, a use after free would show here
}

}  // namespace
}  // namespace trelvin::sqlite
