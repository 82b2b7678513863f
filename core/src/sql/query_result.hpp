#pragma once
// The result of one statement as text, the form every caller shows or
// passes on.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trelvin::sql {

// What is shown for a value no text is defined for.
inline constexpr std::string_view kUnrenderable = "<unrenderable>";

struct QueryResult {
    std::vector<std::string> columns;
    // One text per column; SQL NULL is shown as the text NULL and marked
    // in `nulls`, so that it stays apart from a text made of those letters.
    std::vector<std::vector<std::string>> rows;
    std::uint64_t row_count = 0;  // entries in rows
    bool truncated = false;       // more rows existed than the limit let through
    // Empty when no value is SQL NULL; else one entry per row, each empty
    // (no NULL in that row) or one flag per column.
    std::vector<std::vector<bool>> nulls;
    // The same for values shown as kUnrenderable because they have no text,
    // apart from a text made of those letters: they cannot be written back.
    std::vector<std::vector<bool>> unrenderable;

    bool is_null(std::size_t row, std::size_t column) const { return marked(nulls, row, column); }
    bool is_unrenderable(std::size_t row, std::size_t column) const {
        return marked(unrenderable, row, column);
    }

    static bool marked(const std::vector<std::vector<bool>>& marks, std::size_t row, std::size_t column) {
        return row < marks.size() && column < marks[row].size() && marks[row][column];
    }

    bool operator==(const QueryResult&) const = default;
};

// The one-column answer of a write or ddl statement.
QueryResult rows_affected_result(std::uint64_t count);

}  // namespace trelvin::sql
