#pragma once
// The strict JSON reader: one value, white space around it, nothing else.
// Every refusal names the line and column where reading stopped. A key given
// twice in an object is refused unless the caller asks for the later value
// to win (maps whose Part says so).
#include <string_view>

#include "json/document.hpp"
#include "json/read_error.hpp"
#include "json/value.hpp"

namespace trelvin::json {

enum class Duplicates {
    // "duplicate field `k`", just after the second key.
    Refuse,
    // The later value replaces the earlier one in its place; the repeat is
    // remembered so that a record reader can still refuse it (Node::repeated_keys).
    KeepLast,
};

struct ReadOptions {
    Duplicates duplicates = Duplicates::Refuse;
};

// Nesting deeper than this many arrays and objects is refused
// ("recursion limit exceeded").
inline constexpr int kMaxDepth = 127;

// The value alone; the fast path for text whose records need no places.
ReadResult<ordered_json> read(std::string_view text, ReadOptions options = {});

// The value with the place of every part, for record readers.
ReadResult<Document> read_document(std::string_view text, ReadOptions options = {});

}  // namespace trelvin::json
