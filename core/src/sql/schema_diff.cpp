#include "sql/schema_diff.hpp"

#include <algorithm>
#include <map>

#include "util/text.hpp"

namespace trelvin::sql {
namespace {

// One entry of either side, or of both when their names match.
template <typename T>
struct Pair {
    const T* a = nullptr;
    const T* b = nullptr;
};

// Of several entries with one exact name on a side, the last one listed.
template <typename T>
std::map<std::string, const T*> by_name(const std::vector<T>& items) {
    std::map<std::string, const T*> out;
    for (const auto& item : items) out.insert_or_assign(item.name, &item);
    return out;
}

// Names pair exactly first: "Mixed Case" and "mixed case" are two tables
// when either side has both. What is left pairs without regard to case
// where the lower-cased name is one entry on each side (a server that
// folds names to lower case against one that keeps them).
template <typename T>
std::vector<Pair<T>> pair_up(const std::vector<T>& a, const std::vector<T>& b) {
    auto left_a = by_name(a), left_b = by_name(b);
    std::vector<Pair<T>> out;
    for (auto it = left_a.begin(); it != left_a.end();) {
        auto other = left_b.find(it->first);
        if (other == left_b.end()) {
            ++it;
            continue;
        }
        out.push_back({it->second, other->second});
        left_b.erase(other);
        it = left_a.erase(it);
    }
    auto folded = [](const std::map<std::string, const T*>& left) {
        std::map<std::string, std::vector<const T*>> out;
        for (const auto& [name, item] : left) out[util::to_lower(name)].push_back(item);
        return out;
    };
    auto fa = folded(left_a), fb = folded(left_b);
    for (const auto& [key, items] : fa) {
        auto other = fb.find(key);
        if (items.size() == 1 && other != fb.end() && other->second.size() == 1) {
            out.push_back({items.front(), other->second.front()});
            fb.erase(other);
        } else {
            for (const T* item : items) out.push_back({item, nullptr});
        }
    }
    for (const auto& [key, items] : fb)
        for (const T* item : items) out.push_back({nullptr, item});
    // In the byte order of the lower-cased names, then of the names.
    auto name_of = [](const Pair<T>& p) { return p.a ? p.a->name : p.b->name; };
    std::stable_sort(out.begin(), out.end(), [&](const Pair<T>& x, const Pair<T>& y) {
        const std::string nx = name_of(x), ny = name_of(y);
        const std::string lx = util::to_lower(nx), ly = util::to_lower(ny);
        return lx != ly ? lx < ly : nx < ny;
    });
    return out;
}

}  // namespace

SchemaDiff diff_schemas(const std::vector<SchemaTable>& a, const std::vector<SchemaTable>& b,
                        bool cross_driver) {
    SchemaDiff diff;
    diff.cross_driver = cross_driver;
    const auto tables = pair_up(a, b);
    for (const auto& t : tables)
        if (!t.b) diff.only_in_a.push_back(t.a->name);
    for (const auto& t : tables)
        if (!t.a) diff.only_in_b.push_back(t.b->name);
    for (const auto& t : tables) {
        if (!t.a || !t.b) continue;
        TableDiff td;
        td.table = t.a->name;
        for (const auto& c : pair_up(t.a->columns, t.b->columns)) {
            if (!c.b)
                td.only_in_a.push_back(*c.a);
            else if (!c.a)
                td.only_in_b.push_back(*c.b);
            else if (c.a->data_type != c.b->data_type || c.a->nullable != c.b->nullable)
                td.changed.push_back({c.a->name, *c.a, *c.b});
        }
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
