/*
 * Fills C++ values from JSON along two routes. The Node route checks type and range and returns an
 * error with its text and place; the Cursor route takes values in text order and answers only
 * false. Records are described by a span of Field entries, whose function pointers lead back into
 * the read_value or stream_value overload of each target, so nested records recurse. A failed
 * record read undoes nothing: fields read before the failure keep their new values. A change to
 * what one route accepts usually needs the same change on the other.
 */
#include "json/record.hpp"

#include <fmt/format.h>

#include <limits>

namespace trelvin::json {

namespace {

// The value's stored kind picks the branch. Both range failures give an invalid value and anything
// but an integer an invalid type, so for u8 the number 300 is the former and 3.0 the latter. `out`
// is written only on success.
template <typename I>
ReadResult<void> read_integer(const Node& node, I& out, std::string_view expected) {
    const auto& v = *node;
    // This test must come first, because is_number_integer is also true for unsigned numbers and
    // get<std::int64_t> would turn those above the int64 maximum negative.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
            return std::unexpected(node.invalid_value(expected));
        out = static_cast<I>(u);
        return {};
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<I>) {
            if (i < 0) return std::unexpected(node.invalid_value(expected));
        } else {
            if (i < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
                return std::unexpected(node.invalid_value(expected));
        }
        // A non-negative number can still be stored as signed when the value was built from a C++
        // int rather than parsed. Without this check such a 300 would be cast to u8 as 44.
        if (i >= 0 &&
            static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
            return std::unexpected(node.invalid_value(expected));
        out = static_cast<I>(i);
        return {};
    }
    return std::unexpected(node.invalid_type(expected));
}

// Floats, and negatives for an unsigned target, match no branch and reach the final refuse. For
// i32, -2147483648 is accepted and -2147483649 refused.
template <typename I>
bool stream_integer(Cursor& cursor, I& out) {
    Cursor::Number n;
    if (!cursor.number(n)) return false;
    if (n.kind == Cursor::Number::Kind::Unsigned) {
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return cursor.refuse();
        out = static_cast<I>(n.u);
        return true;
    }
    // A Signed number is negative: the reader gives others as Unsigned.
    if constexpr (std::is_signed_v<I>) {
        if (n.kind == Cursor::Number::Kind::Signed && n.i >= std::numeric_limits<I>::min()) {
            out = static_cast<I>(n.i);
            return true;
        }
    }
    return cursor.refuse();
}

// For example "struct CheckRun with 1 element" or "struct CheckRun with 3 elements".
std::string elements_text(std::string_view what, std::size_t count) {
    return fmt::format("{} with {} element{}", what, count, count == 1 ? "" : "s");
}

}  // namespace

// The type check has to precede get_ref, which throws when the stored type differs.
ReadResult<void> read_value(const Node& node, std::string& out) {
    if (!node->is_string()) return std::unexpected(node.invalid_type("a string"));
    out = node->get_ref<const std::string&>();
    return {};
}

// Only true and false pass; the numbers 0 and 1 are an invalid type.
ReadResult<void> read_value(const Node& node, bool& out) {
    if (!node->is_boolean()) return std::unexpected(node.invalid_type("a boolean"));
    out = node->get<bool>();
    return {};
}

ReadResult<void> read_value(const Node& node, std::uint8_t& out) { return read_integer(node, out, "u8"); }
ReadResult<void> read_value(const Node& node, std::uint16_t& out) { return read_integer(node, out, "u16"); }
ReadResult<void> read_value(const Node& node, std::uint32_t& out) { return read_integer(node, out, "u32"); }
ReadResult<void> read_value(const Node& node, std::uint64_t& out) { return read_integer(node, out, "u64"); }
ReadResult<void> read_value(const Node& node, std::int32_t& out) { return read_integer(node, out, "i32"); }
ReadResult<void> read_value(const Node& node, std::int64_t& out) { return read_integer(node, out, "i64"); }

// Integers are converted too, and those beyond 2^53 may be rounded: 9007199254740993 becomes
// 9007199254740992.
ReadResult<void> read_value(const Node& node, double& out) {
    if (!node->is_number()) return std::unexpected(node.invalid_type("f64"));
    out = node->get<double>();
    return {};
}

bool stream_value(Cursor& cursor, std::string& out) { return cursor.string(out); }
bool stream_value(Cursor& cursor, bool& out) { return cursor.boolean(out); }
bool stream_value(Cursor& cursor, std::uint8_t& out) { return stream_integer(cursor, out); }
bool stream_value(Cursor& cursor, std::uint16_t& out) { return stream_integer(cursor, out); }
bool stream_value(Cursor& cursor, std::uint32_t& out) { return stream_integer(cursor, out); }
bool stream_value(Cursor& cursor, std::uint64_t& out) { return stream_integer(cursor, out); }
bool stream_value(Cursor& cursor, std::int32_t& out) { return stream_integer(cursor, out); }
bool stream_value(Cursor& cursor, std::int64_t& out) { return stream_integer(cursor, out); }

ReadResult<void> read_value(const Node& node, ordered_json& out) {
    out = *node;
    return {};
}

// Meant for lengths other than 2. One element gives "invalid length 1, expected a tuple of size
// 2", three give "invalid length 3, expected fewer elements in array".
ReadError tuple_length_error(const Node& node, std::size_t length) {
    std::string expected = length < 2 ? "a tuple of size 2" : "fewer elements in array";
    return node.error_after(fmt::format("invalid length {}, expected {}", length, expected));
}

ReadResult<void> read_record(const Node& node, std::string_view what, std::span<const Field> fields) {
    if (node->is_array()) {
        std::size_t count = node->size();
        auto element = node.elements().begin();
        std::size_t index = 0;
        for (const Field& field : fields) {
            if (index < count) {
                TRY_VOID(field.read(field.target, *element));
                ++element;
            } else if (field.presence == Presence::Required) {
                // The number reported is the index of the missing field. With two required fields
                // and the array [7], the first takes 7 and the second fails with "invalid length
                // 1".
                return std::unexpected(node.error_after(fmt::format("invalid length {}, expected {}", index,
                                                                    elements_text(what, fields.size()))));
            }
            ++index;
        }
        // Extra elements are counted only after the fields are read, so a bad value in an earlier
        // element is reported first.
        if (count > fields.size())
            return std::unexpected(
                node.error_after(fmt::format("invalid length {}, expected fewer elements in array", count)));
        return {};
    }
    if (!node->is_object()) return std::unexpected(node.invalid_type(what));

    auto find = [&](std::string_view key) -> const Field* {
        for (const Field& f : fields)
            if (f.name == key) return &f;
        return nullptr;
    };
    // This runs before any value is read, so a repeated known key is refused while the targets are
    // still untouched. Repeats of keys that no field names pass.
    for (const RepeatedKey& repeated : node.repeated_keys()) {
        if (find(repeated.key))
            return std::unexpected(ReadError(fmt::format("duplicate field `{}`", repeated.key), repeated.at));
    }
    // Fields seen, by their index in `fields`; records have few fields.
    std::vector<bool> seen(fields.size(), false);
    for (auto [key, value] : node.members()) {
        const Field* field = find(key);
        if (!field) continue;
        // `find` returns a pointer into `fields`, so the subtraction gives the field's index.
        seen[static_cast<std::size_t>(field - fields.data())] = true;
        TRY_VOID(field->read(field->target, value));
    }
    std::size_t i = 0;
    for (const Field& field : fields) {
        // The increment stands left of &&, where it runs for optional fields too; moved to the
        // right, `i` would fall out of step with `field`.
        if (!seen[i++] && field.presence == Presence::Required)
            return std::unexpected(node.error_after(fmt::format("missing field `{}`", field.name)));
    }
    return {};
}

bool stream_record(Cursor& cursor, std::span<const Field> fields) {
    return stream_record(cursor, fields, OtherKeys::Skip);
}

bool stream_record(Cursor& cursor, std::span<const Field> fields, OtherKeys others) {
    // Fields seen, one bit each; records have few fields.
    if (fields.size() > 64 || !cursor.begin_object()) return cursor.refuse();
    std::uint64_t seen = 0;
    std::string_view key;
    while (cursor.next_member(key)) {
        const Field* field = nullptr;
        for (const Field& f : fields)
            if (f.name == key) {
                field = &f;
                break;
            }
        if (!field) {
            if (others == OtherKeys::Refuse || !cursor.skip()) return cursor.refuse();
            continue;
        }
        // The field at index 3 gets the bit 8. The limit of 64 fields keeps the shift below the
        // width of the integer, past which it would be undefined.
        const std::uint64_t bit = std::uint64_t{1} << (field - fields.data());
        // A field made with field_with has no stream function. It refuses here only when its key
        // occurs in the text, so a record that leaves out such an optional field still streams.
        if ((seen & bit) != 0 || !field->stream) return cursor.refuse();
        seen |= bit;
        if (!field->stream(field->target, cursor)) return false;
    }
    // The loop also ends when next_member fails, so the cursor's state is checked before absent
    // fields are judged.
    if (!cursor.ok()) return false;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].presence == Presence::Required && (seen & (std::uint64_t{1} << i)) == 0)
            return cursor.refuse();
    return true;
}

std::string one_of(std::span<const std::string_view> words) {
    switch (words.size()) {
        case 0:
            return "there are no variants";
        case 1:
            return fmt::format("`{}`", words[0]);
        case 2:
            return fmt::format("`{}` or `{}`", words[0], words[1]);
        default:
            break;
    }
    std::string out = "one of ";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("`{}`", words[i]);
    }
    return out;
}

// The string form and the object form share one lookup. In the object form the word is looked up
// before its value is checked, so {"x": 5} with an unknown x reports the unknown variant, placed
// at the object, not the wrong value type.
ReadResult<std::size_t> read_word(const Node& node, std::span<const std::string_view> words) {
    auto lookup = [&](const std::string& word, const Node& at) -> ReadResult<std::size_t> {
        for (std::size_t i = 0; i < words.size(); ++i)
            if (words[i] == word) return i;
        return std::unexpected(
            at.error(fmt::format("unknown variant `{}`, expected {}", word, one_of(words))));
    };
    if (node->is_string()) return lookup(node->get_ref<const std::string&>(), node);
    if (!node->is_object()) return std::unexpected(node.invalid_type("string or map"));
    if (node->size() != 1)
        return std::unexpected(node.error("invalid value: map, expected map with a single key"));
    // The size check above guarantees that there is a first member to take.
    auto [key, value] = *node.members().begin();
    std::size_t index = TRY(lookup(key, node));
    if (!value->is_null()) return std::unexpected(value.invalid_type("unit"));
    return index;
}

// `index` is set only on a match. An unknown word merely refuses; its refusal text comes from
// read_word when the caller reads again through a Node.
bool stream_word(Cursor& cursor, std::span<const std::string_view> words, std::size_t& index) {
    std::string_view word;
    if (!cursor.string(word)) return false;
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i] == word) {
            index = i;
            return true;
        }
    return cursor.refuse();
}

}  // namespace trelvin::json
