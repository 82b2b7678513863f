#pragma once
// Comparing two schemas: tables on one side only, and for tables on both
// sides the columns on one side only and those whose type or nullability
// differ. Names match exactly, and else without regard to case where that
// names one entry on each side.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "sql/schema_model.hpp"

namespace trelvin::sql {

struct ColumnChange {
    std::string name;  // as side a writes it
    SchemaColumn a;
    SchemaColumn b;

    bool operator==(const ColumnChange&) const = default;
};

struct TableDiff {
    std::string table;  // as side a writes it
    std::vector<SchemaColumn> only_in_a;
    std::vector<SchemaColumn> only_in_b;
    std::vector<ColumnChange> changed;

    bool operator==(const TableDiff&) const = default;
};

struct SchemaDiff {
    std::vector<std::string> only_in_a;
    std::vector<std::string> only_in_b;
    std::vector<TableDiff> changed;
    bool cross_driver = false;  // handed in by the caller; changes nothing

    bool operator==(const SchemaDiff&) const = default;
};

// Entries come in the byte order of the lower-cased names, then of the
// names. Tables (or columns) on one side whose names differ only in case
// are each their own entry.
SchemaDiff diff_schemas(const std::vector<SchemaTable>& a, const std::vector<SchemaTable>& b,
                        bool cross_driver);

// The JSON form sent to the front-end.
nlohmann::ordered_json schema_diff_json(const SchemaDiff& diff);

}  // namespace trelvin::sql
