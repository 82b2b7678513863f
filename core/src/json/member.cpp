/*
 * The string lookups build on find_member, which alone checks for an object and a present key.
 * Returned pointers point into the given value, so they last only while it stays alive and
 * unchanged.
 */
#include "json/member.hpp"

namespace trelvin::json {

const ordered_json* find_member(const ordered_json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

const std::string* find_string_member(const ordered_json& value, std::string_view key) {
    const ordered_json* member = find_member(value, key);
    return member && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

std::optional<std::string> string_member(const ordered_json& value, std::string_view key) {
    if (const std::string* text = find_string_member(value, key)) return *text;
    return std::nullopt;
}

}  // namespace trelvin::json
