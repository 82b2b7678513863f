/*
 * Converts drivers to dialects, names and back; a driver's value is its index in kDriverNames.
 */
#include "sql/dialect.hpp"

#include "json/record.hpp"

namespace trelvin::sql {

Dialect dialect_of(Driver driver) {
    switch (driver) {
        case Driver::postgres:
            return Dialect::postgres;
        case Driver::mysql:
            return Dialect::mysql;
        case Driver::sqlite:
            return Dialect::sqlite;
        case Driver::duckdb:
            return Dialect::duckdb;
    }
    // Reached only by a value outside the enumeration.
    return Dialect::generic;
}

// The index is not checked, so `driver` must be one of the four enumerators.
std::string_view driver_name(Driver driver) { return kDriverNames[static_cast<std::size_t>(driver)]; }

std::optional<Driver> parse_driver(std::string_view name) {
    for (std::size_t i = 0; i < kDriverNames.size(); ++i)
        if (kDriverNames[i] == name) return static_cast<Driver>(i);
    return std::nullopt;
}

// A refused word returns before the assignment and leaves `out` untouched.
json::ReadResult<void> read_value(const json::Node& node, Driver& out) {
    out = static_cast<Driver>(TRY(json::read_word(node, kDriverNames)));
    return {};
}

}  // namespace trelvin::sql
