#pragma once
// The text of one value of a DuckDB result: NULL as "NULL", numbers and
// booleans as for the client drivers, every other type in DuckDB's own text
// form (so that a value written back reads as the same value), and none for
// a type DuckDB offers no text for here.
#include <duckdb.h>

#include <optional>
#include <string>

namespace trelvin::db {

std::optional<std::string> render_duck_value(duckdb_vector vector, duckdb_logical_type type, idx_t row);

}  // namespace trelvin::db
