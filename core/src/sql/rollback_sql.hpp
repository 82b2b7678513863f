#pragma once
// SQL that reads and restores the rows of an undo image: the key-column
// query, the after-image query and the statements that put rows back.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/dialect.hpp"
#include "sql/sql_text.hpp"
#include "sql/undo_image.hpp"

namespace trelvin::sql {

// The query listing the table's primary-key columns in key order (first
// value of each row). A qualified name looks in its schema.
std::string key_columns_sql(const TableName& table, Driver driver);
// The same for a table written as SQL (see table_name_from_sql).
std::string key_columns_sql(std::string_view table, Driver driver);

// The query listing what a write of the table runs besides the write: a
// row per trigger (the letter t and the trigger function's name in lower
// case) and per rule (r and its name), on the table, the tables that
// inherit from it and those its deletes and updates cascade into
// (PostgreSQL); a row per trigger on the table (MariaDB, t and its name).
// None for the other drivers.
std::optional<std::string> write_side_effects_sql(std::string_view table, Driver driver);

// The query that re-reads the first `max_rows` captured rows by their key
// values, or none when it cannot be built (no key, no rows or columns, a
// key column missing from the captured columns).
std::optional<std::string> after_image_sql(std::string_view table, const std::vector<std::string>& pk_cols,
                                           const std::vector<std::string>& columns,
                                           const std::vector<std::vector<std::string>>& rows,
                                           std::size_t max_rows, Driver driver);

// One statement per captured row, in row order, that restores it; or the
// reason none can be written. Runs nothing.
std::expected<std::vector<std::string>, std::string> rollback_sql(const Image& image, Driver driver);

// The same statements with every value bound apart from the text ($1… on
// PostgreSQL, ? elsewhere), so that each row is restored exactly whatever
// the server's escaping rules.
struct BoundStatement {
    std::string sql;
    std::vector<ImageValue> values;
    bool operator==(const BoundStatement&) const = default;
};
std::expected<std::vector<BoundStatement>, std::string> rollback_bound(const Image& image, Driver driver);

}  // namespace trelvin::sql
