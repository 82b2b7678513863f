#pragma once
// The one JSON value type: member order is kept as written or inserted.
#include <nlohmann/json.hpp>

#include <optional>

namespace trelvin::json {
using ordered_json = nlohmann::ordered_json;

// The value, or null when absent: how every record writes an optional.
template <typename T>
ordered_json or_null(const std::optional<T>& value) {
    return value ? ordered_json(*value) : ordered_json(nullptr);
}

}  // namespace trelvin::json
