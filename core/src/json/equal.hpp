#pragma once
// Equality of JSON values as JSON means it: objects by their members
// whatever their order, numbers by kind and value (an integer never equals a
// float, a signed and an unsigned integer of one value are equal). The value
// type's own == compares objects in their stored order and 1 with 1.0 as
// equal, which is wrong for both.
#include "json/value.hpp"

namespace trelvin::json {

bool json_equal(const ordered_json& a, const ordered_json& b);

}  // namespace trelvin::json
