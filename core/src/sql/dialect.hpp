#pragma once
// The kind of database behind a connection, and the SQL dialect its texts
// are read in. Kept free of the connection record so that the SQL layer can
// be used (and tested) on plain values.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "json/read_error.hpp"

namespace trelvin::json {
class Node;
}  // namespace trelvin::json

namespace trelvin::sql {

// The order is fixed: the position 0 to 3 is also the dialect number.
enum class Driver : std::uint8_t { postgres, mysql, sqlite, duckdb };

// The lexical and grammatical rules a text is read with. `generic` is the
// permissive fallback for texts the driver's own dialect cannot read.
enum class Dialect : std::uint8_t { postgres, mysql, sqlite, duckdb, generic };

Dialect dialect_of(Driver driver);

// The only names read and written (configuration, stored records), in the
// order of the enumeration.
inline constexpr std::array<std::string_view, 4> kDriverNames = {"postgres", "mysql", "sqlite", "duckdb"};

std::string_view driver_name(Driver driver);

// The lower-case word back to a driver; any other text is none.
std::optional<Driver> parse_driver(std::string_view name);

// The JSON form: one of the names, with the record readers' refusals
// ("unknown variant `x`, expected one of `postgres`, …").
json::ReadResult<void> read_value(const json::Node& node, Driver& out);

}  // namespace trelvin::sql
