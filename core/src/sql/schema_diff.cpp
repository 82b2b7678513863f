#include "sql/schema_diff.hpp"

#include <map>

#include "util/text.hpp"

namespace trelvin::sql {
namespace {

// Lower-cased name to the last entry with that key; std::map orders the
// keys byte-wise.
template <typename T>
std::map<std::string, const T*> by_key(const std::vector<T>& items) {
    std::map<std::string, const T*> out;
    for (const auto& item : items) out.insert_or_assign(util::to_lower(item.name), &item);
    return out;
}

std::vector<ColumnChange> changed_columns(const std::map<std::string, const SchemaColumn*>& a,
                                          const std::map<std::string, const SchemaColumn*>& b) {
    std::vector<ColumnChange> out;
    for (const auto& [key, col] : a) {
        auto it = b.find(key);
        if (it == b.end()) continue;
        if (col->data_type != it->second->data_type || col->nullable != it->second->nullable)
            out.push_back({col->name, *col, *it->second});
    }
    return out;
}

template <typename T>
std::vector<const T*> missing_from(const std::map<std::string, const T*>& from,
                                   const std::map<std::string, const T*>& other) {
    std::vector<const T*> out;
    for (const auto& [key, item] : from)
        if (!other.contains(key)) out.push_back(item);
    return out;
}

}  // namespace

SchemaDiff diff_schemas(const std::vector<SchemaTable>& a, const std::vector<SchemaTable>& b,
                        bool cross_driver) {
    SchemaDiff diff;
    diff.cross_driver = cross_driver;
    const auto ta = by_key(a);
    const auto tb = by_key(b);
    for (const SchemaTable* t : missing_from(ta, tb)) diff.only_in_a.push_back(t->name);
    for (const SchemaTable* t : missing_from(tb, ta)) diff.only_in_b.push_back(t->name);
    for (const auto& [key, table_a] : ta) {
        auto it = tb.find(key);
        if (it == tb.end()) continue;
        const auto ca = by_key(table_a->columns);
        const auto cb = by_key(it->second->columns);
        TableDiff td;
        td.table = table_a->name;
        for (const SchemaColumn* c : missing_from(ca, cb)) td.only_in_a.push_back(*c);
        for (const SchemaColumn* c : missing_from(cb, ca)) td.only_in_b.push_back(*c);
        td.changed = changed_columns(ca, cb);
        if (!td.only_in_a.empty() || !td.only_in_b.empty() || !td.changed.empty())
            diff.changed.push_back(std::move(td));
    }
    return diff;
}

nlohmann::ordered_json schema_diff_json(const SchemaDiff& diff) {
    using nlohmann::ordered_json;
    auto columns = [](const std::vector<SchemaColumn>& cs) {
        ordered_json arr = ordered_json::array();
        for (const auto& c : cs) arr.push_back(column_json(c));
        return arr;
    };
    ordered_json j;
    j["only_in_a"] = diff.only_in_a;
    j["only_in_b"] = diff.only_in_b;
    ordered_json changed = ordered_json::array();
    for (const auto& td : diff.changed) {
        ordered_json t;
        t["table"] = td.table;
        t["only_in_a"] = columns(td.only_in_a);
        t["only_in_b"] = columns(td.only_in_b);
        ordered_json cc = ordered_json::array();
        for (const auto& ch : td.changed) {
            ordered_json c;
            c["name"] = ch.name;
            c["a"] = column_json(ch.a);
            c["b"] = column_json(ch.b);
            cc.push_back(std::move(c));
        }
        t["changed"] = std::move(cc);
        changed.push_back(std::move(t));
    }
    j["changed"] = std::move(changed);
    j["cross_driver"] = diff.cross_driver;
    return j;
}

}  // namespace trelvin::sql
