/*
 * Builds a string array value and tests whether a value is a run of tables.
 */
#include "toml/value.hpp"

#include <algorithm>

namespace trelvin::toml {

Value Value::string_list(const std::vector<std::string>& items) {
    Array out;
    out.reserve(items.size());
    for (const auto& item : items) out.emplace_back(item);
    return Value(std::move(out));
}

bool Value::is_array_of_tables() const {
    const Array* a = as_array();
    // The empty test is needed because all_of is true for an empty range.
    return a && !a->empty() && std::all_of(a->begin(), a->end(), [](const Value& v) { return v.as_table(); });
}

}  // namespace trelvin::toml
