#pragma once
// A database value as the client drivers hand it over, and render_value,
// the one place where such a value becomes the text people and agents see.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace trelvin::db {

struct Bytes {
    std::vector<unsigned char> data;
    bool operator==(const Bytes&) const = default;
};

struct Null {
    bool operator==(const Null&) const = default;
};

using Value =
    std::variant<Null, bool, std::int16_t, std::int32_t, std::int64_t, float, double, std::string, Bytes>;
using Row = std::vector<Value>;

// The text shown for SQL NULL.
inline constexpr std::string_view kNullText = "NULL";

// The text of the value in `column`: "NULL" for null, texts unchanged,
// integers in decimal, 64-bit floats as their shortest exact decimal
// without exponent, booleans as true or false; none for a column beyond
// the row and for the kinds no text is defined for.
std::optional<std::string> value_text(const Row& row, std::size_t column);

// value_text, with "<unrenderable>" where it gives none.
std::string render_value(const Row& row, std::size_t column);

// The 64-bit float rule of render_value on its own.
std::string render_double(double value);

// A number the server sent as text, or that text when it does not read
// whole as one (out of range, say), so nothing is lost.
template <typename T>
Value integer_or_text(std::string_view text) {
    T v{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::string(text);
    return v;
}
// The same for a 64-bit float; an exponent and Infinity or NaN read too.
Value double_or_text(std::string_view text);

}  // namespace trelvin::db
