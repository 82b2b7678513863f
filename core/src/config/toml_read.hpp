#pragma once
// The rules every section of config.toml is read by. A record is read from
// a table (keys that name no field are skipped with their values) or from
// an array (elements taken as the fields in order, extra ones ignored);
// anything else, and a value of the wrong kind at any depth, is refused with
// the reader's text and the place of the value. Person-named tables become
// maps ordered by the keys' bytes.
#include <toml++/toml.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/try.hpp"

namespace trelvin::config {

// A refusal: "invalid type: integer `5`, expected a string" and the place
// (1-based line and column, in characters) of the value it is about.
struct ReadError {
    std::string text;
    std::size_t line = 0;
    std::size_t column = 0;
    bool operator==(const ReadError&) const = default;
};

template <typename T>
using ReadResult = std::expected<T, ReadError>;

// What a value is, as the refusals name it: string "abc", integer `5`,
// floating point `1.5`, boolean `true`, sequence, map, date `…`.
std::string describe(const ::toml::node& node);

ReadError error_at(const ::toml::node& node, std::string text);
// "invalid type: <what node is>, expected <expected>"
ReadError invalid_type(const ::toml::node& node, std::string_view expected);
// "invalid value: <what node is>, expected <expected>"
ReadError invalid_value(const ::toml::node& node, std::string_view expected);

// The table's entries in the order they stand in the text (toml++ keeps
// them by key), so that the first fault in the file is the one reported.
std::vector<std::pair<std::string_view, const ::toml::node*>> in_document_order(const ::toml::table& table);

// Expected-texts: "a string", "a boolean", "u64", "u16", "path string".
ReadResult<void> from_toml(const ::toml::node& node, std::string& out);
ReadResult<void> from_toml(const ::toml::node& node, bool& out);
ReadResult<void> from_toml(const ::toml::node& node, std::uint64_t& out);
ReadResult<void> from_toml(const ::toml::node& node, std::uint16_t& out);
ReadResult<void> from_toml(const ::toml::node& node, std::filesystem::path& out);

template <typename T>
ReadResult<void> from_toml(const ::toml::node& node, std::optional<T>& out);
template <typename T>
ReadResult<void> from_toml(const ::toml::node& node, std::vector<T>& out);
template <typename T>
ReadResult<void> from_toml(const ::toml::node& node, std::map<std::string, T>& out);

// TOML has no null: a value that is there is read as T.
template <typename T>
ReadResult<void> from_toml(const ::toml::node& node, std::optional<T>& out) {
    T value{};
    TRY_VOID(from_toml(node, value));
    out = std::move(value);
    return {};
}

// An array: "a sequence".
template <typename T>
ReadResult<void> from_toml(const ::toml::node& node, std::vector<T>& out) {
    const ::toml::array* array = node.as_array();
    if (!array) return std::unexpected(invalid_type(node, "a sequence"));
    std::vector<T> items;
    items.reserve(array->size());
    for (const ::toml::node& element : *array) {
        T value{};
        TRY_VOID(from_toml(element, value));
        items.push_back(std::move(value));
    }
    out = std::move(items);
    return {};
}

// A table (with a header, implicit, or inline): "a map".
template <typename T>
ReadResult<void> from_toml(const ::toml::node& node, std::map<std::string, T>& out) {
    const ::toml::table* table = node.as_table();
    if (!table) return std::unexpected(invalid_type(node, "a map"));
    std::map<std::string, T> entries;
    for (auto [key, child] : in_document_order(*table)) {
        T value{};
        TRY_VOID(from_toml(*child, value));
        entries.emplace(key, std::move(value));
    }
    out = std::move(entries);
    return {};
}

struct Field {
    std::string_view name;
    bool required = false;
    std::function<ReadResult<void>(const ::toml::node&)> read;
};

// A field that keeps its default when absent.
template <typename T>
Field optional_field(std::string_view name, T& out) {
    return {name, false, [&out](const ::toml::node& n) { return from_toml(n, out); }};
}
// A field whose absence is "missing field `name`".
template <typename T>
Field required_field(std::string_view name, T& out) {
    Field f = optional_field(name, out);
    f.required = true;
    return f;
}

// `what` names the record in refusals, e.g. "struct ApiConfig". A table
// missing a required field: "missing field `x`"; an array too short for
// one: "invalid length N, expected <what> with M elements".
ReadResult<void> read_record(const ::toml::node& node, std::string_view what,
                             std::initializer_list<Field> fields);

}  // namespace trelvin::config
