#include "session/search_text.hpp"

#include <array>

#include "json/reader.hpp"
#include "session/routing_header.hpp"

namespace trelvin::session {
namespace {

constexpr std::array<std::string_view, 6> kSkippedKeys = {"id",   "data",       "type",
                                                          "role", "media_type", "tool_use_id"};

bool skipped(std::string_view key) {
    for (std::string_view k : kSkippedKeys)
        if (k == key) return true;
    return false;
}

// Depth is bounded by the reader's nesting limit.
void walk(const json::ordered_json& value, std::string_view key, std::string& out) {
    if (value.is_string()) {
        if (skipped(key)) return;
        std::string_view s = value.get_ref<const std::string&>();
        if (key == "text") s = strip_routing_header(s);
        out.append(s);
        out.push_back('\n');
    } else if (value.is_object()) {
        for (const auto& [k, v] : value.get_ref<const json::ordered_json::object_t&>()) walk(v, k, out);
    } else if (value.is_array()) {
        // Elements carry the key of the array itself.
        for (const auto& v : value) walk(v, key, out);
    }
}

}  // namespace

std::string message_search_text(std::string_view payload) {
    // A stored payload with a repeated key is still JSON: the later value
    // stands in the place of the first, as the writer of the row saw it.
    auto value = json::read(payload, {.duplicates = json::Duplicates::KeepLast});
    if (!value) return {};
    std::string out;
    walk(*value, "", out);
    return out;
}

}  // namespace trelvin::session
