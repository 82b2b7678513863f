#pragma once
// Reading typed values and records from a JSON Node, with the reader's
// refusal texts ("missing field `x`", "invalid type: …, expected …") placed
// at the line and column where a streaming reader would have stopped.
//
// A record type gets an overload found by argument-dependent lookup:
//
//   json::ReadResult<void> read_value(const json::Node& node, CheckRun& out) {
//       return json::read_record(node, "struct CheckRun", {
//           json::required("passed", out.passed),
//           json::optional("infra", out.infra),  // absent: keeps its default
//       });
//   }
//
// and is then read with json::from_text<CheckRun>(text) or as a field,
// element or map value of another record.
//
// A store read whole at start can also read its records straight from the
// text, without a value tree (stream_record below): a record type then also
// has `bool stream_value(json::Cursor&, T&)` over the same fields. A false
// from that path says only that the text is not in the common form; the
// caller reads it again through a Node for the result and refusal text.
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/try.hpp"
#include "json/cursor.hpp"
#include "json/document.hpp"
#include "json/reader.hpp"

namespace trelvin::json {

// Expected-texts: "a string", "a boolean", "u8", "u16", "u32", "u64", "i32", "i64",
// "f64". Integers refuse floats (invalid type) and numbers out of their
// range (invalid value); f64 takes any number.
ReadResult<void> read_value(const Node& node, std::string& out);
ReadResult<void> read_value(const Node& node, bool& out);
ReadResult<void> read_value(const Node& node, std::uint8_t& out);
ReadResult<void> read_value(const Node& node, std::uint16_t& out);
ReadResult<void> read_value(const Node& node, std::uint32_t& out);
ReadResult<void> read_value(const Node& node, std::uint64_t& out);
ReadResult<void> read_value(const Node& node, std::int32_t& out);
ReadResult<void> read_value(const Node& node, std::int64_t& out);
ReadResult<void> read_value(const Node& node, double& out);
// Any value at all, copied as it stands.
ReadResult<void> read_value(const Node& node, ordered_json& out);

// null gives none; anything else is read as T.
template <typename T>
ReadResult<void> read_value(const Node& node, std::optional<T>& out) {
    if (node->is_null()) {
        out.reset();
        return {};
    }
    T value{};
    TRY_VOID(read_value(node, value));
    out = std::move(value);
    return {};
}

namespace detail {
// The elements of an array, each read as the container's value type.
template <typename C>
ReadResult<void> read_elements(const Node& node, C& out) {
    if (!node->is_array()) return std::unexpected(node.invalid_type("a sequence"));
    C items;
    if constexpr (requires { items.reserve(std::size_t{}); }) items.reserve(node->size());
    for (Node element : node.elements()) {
        typename C::value_type value{};
        TRY_VOID(read_value(element, value));
        items.insert(items.end(), std::move(value));
    }
    out = std::move(items);
    return {};
}
}  // namespace detail

// An array: "a sequence".
template <typename T>
ReadResult<void> read_value(const Node& node, std::vector<T>& out) {
    return detail::read_elements(node, out);
}

// An array read as a set: "a sequence"; an element given twice counts once.
template <typename T>
ReadResult<void> read_value(const Node& node, std::set<T>& out) {
    return detail::read_elements(node, out);
}

// An object: "a map". Keys in ascending byte order; a key given twice (in a
// Duplicates::KeepLast read) keeps the later value.
template <typename T>
ReadResult<void> read_value(const Node& node, std::map<std::string, T>& out) {
    if (!node->is_object()) return std::unexpected(node.invalid_type("a map"));
    std::map<std::string, T> entries;
    for (auto [key, child] : node.members()) {
        T value{};
        TRY_VOID(read_value(child, value));
        entries.insert_or_assign(key, std::move(value));
    }
    out = std::move(entries);
    return {};
}

ReadError tuple_length_error(const Node& node, std::size_t length);

// An array of exactly two values: "a tuple of size 2".
template <typename A, typename B>
ReadResult<void> read_value(const Node& node, std::pair<A, B>& out) {
    if (!node->is_array()) return std::unexpected(node.invalid_type("a tuple of size 2"));
    if (node->size() != 2) return std::unexpected(tuple_length_error(node, node->size()));
    auto it = node.elements().begin();
    TRY_VOID(read_value(*it, out.first));
    ++it;
    TRY_VOID(read_value(*it, out.second));
    return {};
}

// One value of type T from a node, for reads outside a record.
template <typename T>
ReadResult<T> get(const Node& node) {
    T value{};
    TRY_VOID(read_value(node, value));
    return value;
}

// T from JSON text (places kept for refusals) or from a value (no places).
template <typename T>
ReadResult<T> from_text(std::string_view text, ReadOptions options = {}) {
    Document doc = TRY(read_document(text, options));
    return get<T>(doc.root());
}
template <typename T>
ReadResult<T> from_value(const ordered_json& value) {
    return get<T>(Node(value));
}

// ---- Straight from the text ----
//
// The same types as read_value, and the same values accepted: only the
// forms stores write (a record as an object, a word as a string). On false
// the target may hold part of what was read.

bool stream_value(Cursor& cursor, std::string& out);
bool stream_value(Cursor& cursor, bool& out);
bool stream_value(Cursor& cursor, std::uint8_t& out);
bool stream_value(Cursor& cursor, std::uint16_t& out);
bool stream_value(Cursor& cursor, std::uint32_t& out);
bool stream_value(Cursor& cursor, std::uint64_t& out);
bool stream_value(Cursor& cursor, std::int32_t& out);
bool stream_value(Cursor& cursor, std::int64_t& out);

template <typename T>
requires requires(Cursor& c, T& t) { stream_value(c, t); }
bool stream_value(Cursor& cursor, std::optional<T>& out) {
    if (cursor.peek() == Cursor::Kind::Null) {
        out.reset();
        return cursor.null();
    }
    T value{};
    if (!stream_value(cursor, value)) return false;
    out = std::move(value);
    return true;
}

template <typename T>
requires requires(Cursor& c, T& t) { stream_value(c, t); }
bool stream_value(Cursor& cursor, std::vector<T>& out) {
    out.clear();
    if (!cursor.begin_array()) return false;
    while (cursor.next_element())
        if (!stream_value(cursor, out.emplace_back())) return false;
    return cursor.ok();
}

// A key given twice refuses, for the Node read to decide.
template <typename T>
requires requires(Cursor& c, T& t) { stream_value(c, t); }
bool stream_value(Cursor& cursor, std::map<std::string, T>& out) {
    out.clear();
    if (!cursor.begin_object()) return false;
    std::string_view key;
    while (cursor.next_member(key)) {
        auto [entry, added] = out.try_emplace(std::string(key));
        if (!added) return cursor.refuse();
        if (!stream_value(cursor, entry->second)) return false;
    }
    return cursor.ok();
}

template <typename T>
concept Streamable = requires(Cursor& c, T& t) {
    { stream_value(c, t) } -> std::same_as<bool>;
};

// One T from the whole text.
template <typename T>
bool stream_text(std::string_view text, T& out) {
    Cursor cursor(text);
    return stream_value(cursor, out) && cursor.finish();
}

// ---- Records ----

enum class Presence {
    // Absence fails with "missing field `name`".
    Required,
    // Absence leaves the target as it was: its default, or none.
    Optional,
};

struct Field {
    std::string_view name;
    Presence presence;
    void* target;
    ReadResult<void> (*read)(void* target, const Node& value);
    // None: the field's type reads only from a Node, and stream_record refuses it.
    bool (*stream)(void* target, Cursor& cursor) = nullptr;
};

template <typename T>
Field required(std::string_view name, T& out) {
    Field f{name, Presence::Required, &out,
            [](void* t, const Node& n) -> ReadResult<void> { return read_value(n, *static_cast<T*>(t)); }};
    if constexpr (Streamable<T>)
        f.stream = [](void* t, Cursor& c) { return stream_value(c, *static_cast<T*>(t)); };
    return f;
}
template <typename T>
Field optional(std::string_view name, T& out) {
    Field f = required(name, out);
    f.presence = Presence::Optional;
    return f;
}
// A field read by `reader(const Node&) -> ReadResult<void>`; the reader must
// live until read_record returns (a lambda written in the same call does).
template <typename F>
Field field_with(std::string_view name, Presence presence, F&& reader) {
    using R = std::remove_reference_t<F>;
    return {name, presence, const_cast<void*>(static_cast<const void*>(std::addressof(reader))),
            [](void* t, const Node& n) -> ReadResult<void> { return (*static_cast<R*>(t))(n); }};
}

// Reads a record from an object whose keys name its fields (other keys are
// skipped with their values, a known key given twice fails with
// "duplicate field `k`", the first required field missing in field order
// with "missing field `k`"), or from an array of the field values in field
// order ("invalid length N, expected <what> with M elements" when a required
// one is missing; "invalid length N, expected fewer elements in array" for
// extra ones). Anything else: "invalid type: …, expected <what>".
// `what` names the record, e.g. "struct CheckRun".
ReadResult<void> read_record(const Node& node, std::string_view what, std::span<const Field> fields);
inline ReadResult<void> read_record(const Node& node, std::string_view what,
                                    std::initializer_list<Field> fields) {
    return read_record(node, what, std::span<const Field>(fields.begin(), fields.size()));
}

// The same record straight from the text: an object whose keys are in any
// order, other keys skipped. A known key given twice, a required one
// missing, a record written as an array, or a field whose type reads only
// from a Node refuse, for the Node read to decide.
bool stream_record(Cursor& cursor, std::span<const Field> fields);

// What the streamed read does with a key no field names.
enum class OtherKeys {
    Skip,
    // Refuse, for the Node read to decide: a record read with duplicates
    // refused must also refuse an unknown key given twice, which a skip
    // would not notice.
    Refuse,
};
bool stream_record(Cursor& cursor, std::span<const Field> fields, OtherKeys others);

// ---- Words of an enumeration ----

// `a`; `a` or `b`; one of `a`, `b`, `c`
std::string one_of(std::span<const std::string_view> words);

// The index of the word a node holds: a string, or an object whose only key
// is the word with null as its value. Refusals: "unknown variant `x`,
// expected <one_of>", "invalid type: …, expected string or map",
// "invalid value: map, expected map with a single key", and for a word given
// with a value "invalid type: …, expected unit".
ReadResult<std::size_t> read_word(const Node& node, std::span<const std::string_view> words);
// The same, for a word written as a string.
bool stream_word(Cursor& cursor, std::span<const std::string_view> words, std::size_t& index);

}  // namespace trelvin::json
