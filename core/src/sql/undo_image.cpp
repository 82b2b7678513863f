#include "sql/undo_image.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <set>

#include "util/text.hpp"

namespace trelvin::sql {
namespace {

using nlohmann::ordered_json;

bool string_list(const ordered_json& v, std::vector<std::string>& out) {
    if (!v.is_array()) return false;
    out.clear();
    out.reserve(v.size());
    for (const auto& e : v) {
        if (!e.is_string()) return false;
        out.push_back(e.get<std::string>());
    }
    return true;
}

// The one form a value without text takes in the stored image; readers
// that know only strings and nulls refuse the image instead of restoring
// the placeholder as text.
ordered_json unrenderable_mark() { return ordered_json::object({{"unrenderable", true}}); }

bool value_list(const ordered_json& v, ImageRow& out, std::vector<bool>& marks) {
    if (!v.is_array()) return false;
    out.clear();
    out.reserve(v.size());
    marks.clear();
    for (const auto& e : v) {
        if (e.is_null()) {
            out.emplace_back(std::nullopt);
        } else if (e.is_string()) {
            out.emplace_back(e.get<std::string>());
        } else if (e == unrenderable_mark()) {
            marks.resize(v.size());
            marks[out.size()] = true;
            out.emplace_back(std::string(kUnrenderable));
        } else {
            return false;
        }
    }
    return true;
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
    // nlohmann keeps the last of repeated keys silently; the callback sees
    // every key of the top-level object first.
    std::multiset<std::string> keys;
    ordered_json::parser_callback_t cb = [&](int depth, ordered_json::parse_event_t event,
                                             ordered_json& parsed) {
        if (event == ordered_json::parse_event_t::key && depth == 1) keys.insert(parsed.get<std::string>());
        return true;
    };
    ordered_json j = ordered_json::parse(text.begin(), text.end(), cb, false);
    if (j.is_discarded() || !j.is_object()) return std::unexpected("the undo image is not a JSON object");
    static constexpr std::array<const char*, 5> fields = {"table", "is_delete", "pk_cols", "columns", "rows"};
    for (const char* f : fields) {
        auto n = keys.count(f);
        if (n == 0) return std::unexpected(fmt::format("missing field `{}`", f));
        if (n > 1) return std::unexpected(fmt::format("duplicate field `{}`", f));
    }
    Image image;
    if (!j["table"].is_string()) return std::unexpected("invalid type for `table`, expected a string");
    image.table = j["table"].get<std::string>();
    if (!j["is_delete"].is_boolean())
        return std::unexpected("invalid type for `is_delete`, expected a boolean");
    image.is_delete = j["is_delete"].get<bool>();
    if (!string_list(j["pk_cols"], image.pk_cols))
        return std::unexpected("invalid type for `pk_cols`, expected a list of strings");
    if (!string_list(j["columns"], image.columns))
        return std::unexpected("invalid type for `columns`, expected a list of strings");
    const auto& rows = j["rows"];
    if (!rows.is_array()) return std::unexpected("invalid type for `rows`, expected a list of rows");
    image.rows.reserve(rows.size());
    for (const auto& r : rows) {
        ImageRow row;
        std::vector<bool> marks;
        if (!value_list(r, row, marks))
            return std::unexpected("invalid type for `rows`, expected lists of strings or nulls");
        if (!marks.empty()) {
            image.unrenderable.resize(image.rows.size());
            image.unrenderable.push_back(std::move(marks));
        }
        image.rows.push_back(std::move(row));
    }
    if (!image.unrenderable.empty()) image.unrenderable.resize(image.rows.size());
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
