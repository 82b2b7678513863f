#pragma once
// Reading the tables and columns of a connected database, the same shape
// for every driver, and the short text agents read.
#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "db/runner.hpp"
#include "json/value.hpp"
#include "sql/schema_model.hpp"

namespace trelvin::db {

inline constexpr std::uint64_t kSchemaRowLimit = 10000;

// A listing, and whether a query of it met the row cap (more tables or
// columns exist than it holds).
struct SchemaListing {
    std::vector<sql::SchemaTable> tables;
    bool truncated = false;
};

// The schema of the connection, read under the empty policy; the first
// failing query's error, with nothing partial.
boost::asio::awaitable<Result<SchemaListing>> describe_database(Connection connection);
// The same for any guarded database (its driver chooses the queries).
boost::asio::awaitable<Result<SchemaListing>> describe_guarded(const GuardedDatabase& db);

// information_schema.columns under `filter` (a WHERE fragment), the type
// read from `type_column`.
boost::asio::awaitable<Result<SchemaListing>> read_columns(const GuardedDatabase& db, std::string filter,
                                                           std::string_view type_column = "data_type");
// A query whose rows are table, column, type and is-nullable (YES/NO), in
// table order.
boost::asio::awaitable<Result<SchemaListing>> read_listing(const GuardedDatabase& db, std::string sql);

// One line per table: name (col type[ NOT NULL], …).
std::string schema_text(const std::vector<sql::SchemaTable>& tables);
// The same, with a last line saying so when the listing was cut.
std::string schema_text(const SchemaListing& listing);

// {"tables": [{"name", "columns": [{"name", "data_type", "nullable"}]}]}.
json::ordered_json schema_json(const std::vector<sql::SchemaTable>& tables);
// The same, with "truncated": true added when the listing was cut.
json::ordered_json schema_json(const SchemaListing& listing);

}  // namespace trelvin::db
