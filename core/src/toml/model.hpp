#pragma once
// The pieces a layout-keeping TOML document is made of. The document is a
// run of statements, each holding its exact bytes; the table structure is
// read off their keys whenever an edit needs it, so nothing can drift apart.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace trelvin::toml {

// Keys from the root down, each as its decoded text (no quotes, no escapes).
using KeyPath = std::vector<std::string>;

// What a key of the document holds.
enum class EntryKind : std::uint8_t {
    Missing,
    Table,          // a table with a header line of its own: [a]
    ImplicitTable,  // a table that shows only through the headers of its sub-tables
    DottedTable,    // a table made by dotted keys: a.b = 1
    InlineTable,    // a = { b = 1 }
    ArrayOfTables,  // [[a]]
    Array,          // a = [1, 2]
    Value,          // a string, number, boolean or date-time
};

enum class ValueKind : std::uint8_t { String, Integer, Float, Boolean, DateTime, Array, InlineTable };

namespace detail {

enum class StmtKind : std::uint8_t { Trivia, KeyValue, Table, ArrayTable };

// One line of the document, or several when a value spans lines.
struct Stmt {
    StmtKind kind = StmtKind::Trivia;
    // Exact bytes including the line end (which the last line may lack).
    std::string text;
    // Headers: the full path. Key-values: the key relative to the header
    // above (more than one part for a dotted key).
    KeyPath key;
    // Key-values: where the value stands in `text`.
    std::size_t value_begin = 0;
    std::size_t value_end = 0;
    ValueKind value_kind = ValueKind::String;
    // Written by an edit: set apart from its neighbours by blank lines.
    bool fresh = false;

    bool is_header() const { return kind == StmtKind::Table || kind == StmtKind::ArrayTable; }
    // A trivia line that holds a comment (not just white space).
    bool is_comment() const;
};

}  // namespace detail
}  // namespace trelvin::toml
