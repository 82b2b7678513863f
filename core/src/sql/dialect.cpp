#include "sql/dialect.hpp"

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
    return Dialect::generic;
}

std::string_view driver_name(Driver driver) {
    switch (driver) {
        case Driver::postgres:
            return "postgres";
        case Driver::mysql:
            return "mysql";
        case Driver::sqlite:
            return "sqlite";
        case Driver::duckdb:
            return "duckdb";
    }
    return "";
}

std::optional<Driver> parse_driver(std::string_view name) {
    for (Driver d : {Driver::postgres, Driver::mysql, Driver::sqlite, Driver::duckdb})
        if (driver_name(d) == name) return d;
    return std::nullopt;
}

}  // namespace trelvin::sql
