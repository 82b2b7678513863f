#pragma once
// The tables and columns of a database, in the same shape for every driver.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace trelvin::sql {

struct SchemaColumn {
    std::string name;
    std::string data_type;  // as the database reports it; empty when none
    bool nullable = true;

    bool operator==(const SchemaColumn&) const = default;
};

struct SchemaTable {
    std::string name;
    std::vector<SchemaColumn> columns;  // in the database's column order

    bool operator==(const SchemaTable&) const = default;
};

// {"name", "data_type", "nullable"}: the one JSON form of a column, in the
// schema listing and in schema comparisons alike.
nlohmann::ordered_json column_json(const SchemaColumn& column);

}  // namespace trelvin::sql
