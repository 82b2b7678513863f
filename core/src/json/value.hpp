#pragma once
// The one JSON value type: member order is kept as written or inserted.
#include <nlohmann/json.hpp>

namespace trelvin::json {
using ordered_json = nlohmann::ordered_json;
}  // namespace trelvin::json
