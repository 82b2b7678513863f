// The pinned DuckDB library links and answers a query.
#include <duckdb.h>
#include <gtest/gtest.h>

TEST(DuckDb, InMemorySelect42) {
    // A null path opens the database in memory.
    duckdb_database db;
    duckdb_connection con;
    ASSERT_EQ(duckdb_open(nullptr, &db), DuckDBSuccess);
    ASSERT_EQ(duckdb_connect(db, &con), DuckDBSuccess);
    duckdb_result res;
    ASSERT_EQ(duckdb_query(con, "SELECT 42", &res), DuckDBSuccess);
    EXPECT_EQ(duckdb_value_int64(&res, 0, 0), 42);
    // The result, the connection and the database are released in the reverse of the order they
    // were made in.
    duckdb_destroy_result(&res);
    duckdb_disconnect(&con);
    duckdb_close(&db);
}
