#pragma once
// The undo image of one captured UPDATE or DELETE: the rows as they were
// before the write, kept so that the write can be put back.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/query_result.hpp"

namespace trelvin::sql {

// One captured value; none for SQL NULL.
using ImageValue = std::optional<std::string>;
using ImageRow = std::vector<ImageValue>;

struct Image {
    // The table as SQL, each part quoted on its own ("public"."users"); a
    // plain name (users) is read the same way.
    std::string table;
    bool is_delete = false;  // rows go back by INSERT; else by UPDATE
    std::vector<std::string> pk_cols;
    std::vector<std::string> columns;
    // One value per column; SQL NULL is none, kept apart from the text NULL.
    std::vector<ImageRow> rows;
    // Values the database gave no text for, shaped as QueryResult's marks:
    // their text is only a placeholder, so such an image cannot be restored.
    std::vector<std::vector<bool>> unrenderable{};

    bool is_unrenderable(std::size_t row, std::size_t column) const {
        return QueryResult::marked(unrenderable, row, column);
    }

    bool operator==(const Image&) const = default;
};

inline constexpr std::size_t kImageMaxRows = 5000;
inline constexpr std::size_t kImageMaxValueBytes = 4194304;

// The rows of a read result as image rows, its NULL marks as none. Its
// unrenderable marks have the image's shape: the caller copies them over.
std::vector<ImageRow> image_rows(const QueryResult& result);

// Compact JSON, keys in the order table, is_delete, pk_cols, columns, rows;
// an SQL NULL is JSON null, a value without text {"unrenderable":true}.
std::string image_to_json(const Image& image);

// Reads the stored form with the JSON record readers: the five keys in any
// order, other keys skipped; a missing or repeated key, or a value of the
// wrong type, is refused with the reader's text and place ("missing field
// `rows` at line 1 column 55"). A row value is a string, null or the
// unrenderable mark; images of strings alone read as they are.
std::expected<Image, std::string> image_from_json(std::string_view text);

// Nothing when the image may be stored and restored, else the reason.
std::optional<std::string> capture_viable(const Image& image);

}  // namespace trelvin::sql
