#pragma once
// A TOML document that keeps everything it does not change: comments, blank
// lines, line ends, a byte-order mark, the spelling of every key and value,
// and the order of keys and tables. Rendering an unchanged document gives
// back the bytes it was parsed from.
//
// Tables are named by key paths from the root. An inline table never counts
// as a table here: the operations that need a table refuse it. Refusals are
// `CoreError::config` with texts of the form "[mcp.servers] is not a table"
// and "[skills] off is not an array".
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "toml/model.hpp"
#include "toml/value.hpp"

namespace trelvin::toml {

// Why a text is not valid TOML, and where.
struct ParseError {
    std::size_t line = 0;    // 1-based
    std::size_t column = 0;  // 1-based
    std::string cause;
    // "TOML parse error at line L, column C", the offending line with a caret
    // under the column, then the cause; several lines, ending in a line end.
    std::string description;
};

// How set_value treats a key that is already there.
enum class Rewrite : std::uint8_t {
    // Only the value changes; the comment lines above the key stay, a
    // comment after the old value on its line goes with it.
    ValueOnly,
    // The key is written afresh in its place, in the plain form
    // `key = value`: the comment lines directly above it and a comment after
    // the old value are dropped.
    WholeLine,
};

// A new entry rendered (render_entry) and read back, ready to be put into
// a document by Document::set_entry. Preparing it does not need the
// document, so it can fail before a file is even read.
class Entry {
public:
    // Fails with CoreError::config: the renderer's message, the reader's
    // description of the rendered text, or "no {key}" when the rendered
    // text holds no entry for the key.
    static Result<Entry> prepare(const KeyPath& path, const Value& value);

    const KeyPath& path() const { return path_; }

private:
    friend class Document;
    KeyPath path_;
    // Header sections (a table or an array of tables) rather than one line.
    bool block_ = false;
    std::vector<detail::Stmt> stmts_;
    std::string value_text_;
    ValueKind value_kind_ = ValueKind::String;
};

class Document {
public:
    // The empty document.
    Document() = default;

    // Checks the text with toml++ and then reads its layout.
    static std::expected<Document, ParseError> parse(std::string_view text);

    std::string render() const;

    // What `path` holds. The empty path is the root table.
    EntryKind kind(const KeyPath& path) const;

    // Finds the table at `path` (an ordinary, implicit or dotted one) or adds
    // it as a new ordinary table, with a header line, at the end of its
    // parent and everything under the parent. Anything else at `path` or at
    // one of its parents is refused: "[a.b] is not a table".
    Result<void> get_or_create_table(const KeyPath& path);

    // Finds the array at `path` or adds `key = []` at the end of the parent
    // table's keys (creating the parent table as above). Anything else is
    // refused: "[skills] off is not an array".
    Result<void> get_or_create_array(const KeyPath& path);

    // Writes the table without a header line of its own when it holds no
    // plain keys: its header line and the comment lines directly above it
    // are dropped. A table with keys of its own keeps its header. Mark before
    // set_entry (which never adds a header for the parent of a table entry);
    // get_or_create_table on a table left with nothing adds one again.
    void mark_implicit(const KeyPath& path);

    // Removes `path` with everything under it, wherever its headers and
    // dotted keys stand, with the comment lines directly above each. False
    // when there was nothing to remove.
    bool remove(const KeyPath& path);

    // Sets the key at `path` to a value written on one line. An existing
    // key-value keeps its place (see Rewrite); a missing key is appended
    // after the last key of its table; a table there is replaced by the key.
    // The parent table is found or created as by get_or_create_table.
    Result<void> set_value(const KeyPath& path, const Value& value, Rewrite how);

    // Replaces whatever the entry's path held, with the comments inside it,
    // by the prepared entry. A table takes the place of the first header
    // section of the old entry, or goes to the end of its parent; a single
    // value takes the old value's line or goes after the parent's last key
    // (for the root: before the first header).
    Result<void> set_entry(const Entry& entry);

    // Removes every element of the array at `path` that is a string equal
    // to `text` byte for byte; other elements stay. Returns how many went.
    Result<std::size_t> remove_strings(const KeyPath& path, std::string_view text);

    // Appends a value after the last element of the array at `path`; the
    // array keeps the rest of its layout.
    Result<void> append(const KeyPath& path, const Value& value);

private:
    friend class Entry;
    void insert(std::size_t at, detail::Stmt stmt);
    // Refuses `path` or a parent of it holding anything but a table (or
    // nothing).
    Result<void> check_table(const KeyPath& path) const;
    // Where a plain key of `table` goes, and the key parts to write before
    // it (for a table made by dotted keys).
    Result<std::size_t> key_slot(const KeyPath& table, KeyPath* prefix);
    detail::Stmt key_value_stmt(const KeyPath& key, std::string_view value_text, ValueKind kind) const;
    Result<std::size_t> array_stmt(const KeyPath& path) const;
    void erase_marked(const std::vector<bool>& marks);

    std::string bom_;
    std::string newline_ = "\n";
    std::vector<detail::Stmt> stmts_;
};

}  // namespace trelvin::toml
