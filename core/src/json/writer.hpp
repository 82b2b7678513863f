#pragma once
// JSON text in the two forms every module writes: compact (no white space)
// and pretty (two-space indent). Key order is the value's own order; texts
// escape only what JSON requires; floats take their shortest round-trip form.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace trelvin::json {

// Writing fails only for a value JSON text cannot carry: a string that is
// not valid UTF-8 (typically a file path), or a binary value.
class WriteError {
public:
    explicit WriteError(std::string text) : text_(std::move(text)) {}
    const std::string& message() const { return text_; }
    bool operator==(const WriteError&) const = default;

private:
    std::string text_;
};

template <typename T>
using WriteResult = std::expected<T, WriteError>;

WriteResult<std::string> write_compact(const ordered_json& value);
// Appends `text` as a JSON string; false (nothing appended) when it is not
// valid UTF-8. For writers that build large texts without a value tree.
bool append_string(std::string& out, std::string_view text);
// Turns `text` into its JSON string form where it lies, growing it by its
// quotes and escapes only (within its capacity when that leaves room); false,
// `text` unchanged, when it is not valid UTF-8. For one large answer, so
// that the text and its JSON form are not held at once.
bool make_string_in_place(std::string& text);
// Each entry on its own line, indented two spaces per level; `{}` and `[]`
// for empty containers; no line break after the last bracket.
WriteResult<std::string> write_pretty(const ordered_json& value);
// The pretty text while it is at most `limit` bytes long; past that, a
// beginning of it longer than `limit`, the rest left unwritten, so a large
// value costs what its beginning does.
WriteResult<std::string> write_pretty_beginning(const ordered_json& value, std::size_t limit);

// A float as written in JSON: shortest text that reads back to the same
// value, a whole number keeps ".0" (2.0), large and small magnitudes use an
// exponent (1e16, 1e-7); NaN and infinities give "null".
std::string format_f64(double value);

}  // namespace trelvin::json
