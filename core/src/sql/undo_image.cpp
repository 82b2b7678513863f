#include "sql/undo_image.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "json/record.hpp"
#include "util/text.hpp"

namespace trelvin::sql {
namespace {

using json::ordered_json;

// The one form a value without text takes in the stored image; readers
// that know only strings and nulls refuse the image instead of restoring
// the placeholder as text.
ordered_json unrenderable_mark() { return ordered_json::object({{"unrenderable", true}}); }

// One captured row: strings, nulls and marks, each mark noted in `marks`
// (left empty when the row has none).
json::ReadResult<void> read_row(const json::Node& node, ImageRow& row, std::vector<bool>& marks) {
    if (!node->is_array()) return std::unexpected(node.invalid_type("a sequence"));
    row.reserve(node->size());
    for (json::Node value : node.elements()) {
        if (value->is_null()) {
            row.emplace_back(std::nullopt);
        } else if (value->is_string()) {
            row.emplace_back(value->get_ref<const std::string&>());
        } else if (*value == unrenderable_mark()) {
            marks.resize(node->size());
            marks[row.size()] = true;
            row.emplace_back(std::string(kUnrenderable));
        } else {
            return std::unexpected(value.invalid_type(R"(a string, null or {"unrenderable":true})"));
        }
    }
    return {};
}

// The rows, with the marks of values without text in the image's shape.
json::ReadResult<void> read_rows(const json::Node& node, Image& image) {
    if (!node->is_array()) return std::unexpected(node.invalid_type("a sequence"));
    image.rows.reserve(node->size());
    for (json::Node element : node.elements()) {
        ImageRow row;
        std::vector<bool> marks;
        TRY_VOID(read_row(element, row, marks));
        if (!marks.empty()) {
            image.unrenderable.resize(image.rows.size());
            image.unrenderable.push_back(std::move(marks));
        }
        image.rows.push_back(std::move(row));
    }
    if (!image.unrenderable.empty()) image.unrenderable.resize(image.rows.size());
    return {};
}

// The reason an image holding a value without text is refused.
std::string unrenderable_reason(const Image& image, std::size_t column) {
    if (column < image.columns.size())
        return fmt::format("a captured value of column `{}` has no text form to write back",
                           image.columns[column]);
    return "a captured value has no text form to write back";
}

}  // namespace

std::vector<ImageRow> image_rows(const QueryResult& result) {
    std::vector<ImageRow> out;
    out.reserve(result.rows.size());
    for (std::size_t r = 0; r < result.rows.size(); ++r) {
        ImageRow row;
        row.reserve(result.rows[r].size());
        for (std::size_t c = 0; c < result.rows[r].size(); ++c) {
            if (result.is_null(r, c))
                row.emplace_back(std::nullopt);
            else
                row.emplace_back(result.rows[r][c]);
        }
        out.push_back(std::move(row));
    }
    return out;
}

std::string image_to_json(const Image& image) {
    ordered_json j = ordered_json::object();
    j["table"] = image.table;
    j["is_delete"] = image.is_delete;
    j["pk_cols"] = image.pk_cols;
    j["columns"] = image.columns;
    ordered_json rows = ordered_json::array();
    for (std::size_t r = 0; r < image.rows.size(); ++r) {
        ordered_json values = ordered_json::array();
        for (std::size_t c = 0; c < image.rows[r].size(); ++c) {
            const auto& v = image.rows[r][c];
            if (image.is_unrenderable(r, c))
                values.push_back(unrenderable_mark());
            else if (v)
                values.push_back(*v);
            else
                values.push_back(nullptr);
        }
        rows.push_back(std::move(values));
    }
    j["rows"] = std::move(rows);
    return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::expected<Image, std::string> image_from_json(std::string_view text) {
    auto doc = json::read_document(text);
    if (!doc) return std::unexpected(doc.error().message());
    Image image;
    auto rows = [&image](const json::Node& node) { return read_rows(node, image); };
    auto read =
        json::read_record(doc->root(), "struct Image",
                          {json::required("table", image.table), json::required("is_delete", image.is_delete),
                           json::required("pk_cols", image.pk_cols), json::required("columns", image.columns),
                           json::field_with("rows", json::Presence::Required, rows)});
    if (!read) return std::unexpected(read.error().message());
    return image;
}

std::optional<std::string> capture_viable(const Image& image) {
    if (image.pk_cols.empty()) return "the table has no primary key";
    for (const auto& key : image.pk_cols)
        if (std::find(image.columns.begin(), image.columns.end(), key) == image.columns.end())
            return "the pre-image is missing a key column";
    if (image.rows.size() > kImageMaxRows) return fmt::format("captured more than {} rows", kImageMaxRows);
    std::size_t bytes = 0;
    for (const auto& row : image.rows)
        for (const auto& v : row)
            if (v) bytes += v->size();
    if (bytes > kImageMaxValueBytes) return "the captured rows exceed the size cap";
    // A value the database gave no text for is held only as a placeholder;
    // writing that back would put the placeholder in place of the value.
    for (std::size_t r = 0; r < image.unrenderable.size() && r < image.rows.size(); ++r)
        for (std::size_t c = 0; c < image.unrenderable[r].size() && c < image.rows[r].size(); ++c)
            if (image.unrenderable[r][c]) return unrenderable_reason(image, c);
    // The stored form is JSON text: bytes that are not UTF-8 could not come
    // back as they were.
    for (const auto& row : image.rows)
        for (const auto& v : row)
            if (v && !util::is_valid_utf8(*v)) return "a captured value is not valid UTF-8 text";
    return std::nullopt;
}

}  // namespace trelvin::sql
