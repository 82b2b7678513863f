#pragma once
// Looking up a member of a value that came from outside, where anything may
// stand in place of the expected object: a lookup never throws.
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace trelvin::json {

// The member under `key`; null when `value` is not an object or has no such
// member.
const ordered_json* find_member(const ordered_json& value, std::string_view key);

// The member under `key` when it is a string; null otherwise.
const std::string* find_string_member(const ordered_json& value, std::string_view key);

// A copy of the member under `key` when it is a string; none otherwise.
std::optional<std::string> string_member(const ordered_json& value, std::string_view key);

}  // namespace trelvin::json
