/*
 * Writes one column as a JSON object whose keys keep the order set here.
 */
#include "sql/schema_model.hpp"

namespace trelvin::sql {

nlohmann::ordered_json column_json(const SchemaColumn& column) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["name"] = column.name;
    j["data_type"] = column.data_type;
    j["nullable"] = column.nullable;
    return j;
}

}  // namespace trelvin::sql
