#pragma once
// The undo image of one captured UPDATE or DELETE: the rows as they were
// before the write, kept so that the write can be put back.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/query_result.hpp"

namespace trelvin::db {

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

    bool operator==(const Image&) const = default;
};

inline constexpr std::size_t kImageMaxRows = 5000;
inline constexpr std::size_t kImageMaxValueBytes = 4194304;

// The rows of a read result as image rows, its NULL marks as none.
std::vector<ImageRow> image_rows(const QueryResult& result);

// Compact JSON, keys in the order table, is_delete, pk_cols, columns, rows;
// an SQL NULL is JSON null.
std::string image_to_json(const Image& image);

// Reads the stored form: the five keys in any order, other keys skipped;
// a missing or repeated key, or a value of the wrong type, is refused. A
// row value is a string or null; images of strings alone read as they are.
std::expected<Image, std::string> image_from_json(std::string_view text);

// Nothing when the image may be stored and restored, else the reason.
std::optional<std::string> capture_viable(const Image& image);

}  // namespace trelvin::db
