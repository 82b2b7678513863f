/*
 * Turns toml++ nodes into plain values, or into a ReadError that carries the place of the fault. A
 * section reader calls read_record, whose Field callbacks call the from_toml overload for their
 * type; the container templates call from_toml again for each element. The scalar readers write
 * their target only on success, but read_record writes field by field, so after an error a record
 * may be partly filled and should be dropped.
 */
#include "config/toml_read.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "json/document.hpp"
#include "json/writer.hpp"

namespace trelvin::config {
namespace {

// Dates and times go through their stream operator, which toml++ supplies.
template <typename T>
std::string printed(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// NaN and the infinities are spelled as TOML writes them, so format_f64 is handed finite numbers
// only.
std::string float_text(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    return json::format_f64(v);
}

// The line decides and the column breaks a tie: 3:9 stands before 4:1.
bool before(const ::toml::source_position& a, const ::toml::source_position& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
}

}  // namespace

std::string describe(const ::toml::node& node) {
    switch (node.type()) {
        case ::toml::node_type::string:
            return "string " + json::debug_quote(node.as_string()->get());
        case ::toml::node_type::integer:
            return fmt::format("integer `{}`", node.as_integer()->get());
        case ::toml::node_type::floating_point:
            return fmt::format("floating point `{}`", float_text(node.as_floating_point()->get()));
        case ::toml::node_type::boolean:
            return node.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
        case ::toml::node_type::array:
            return "sequence";
        case ::toml::node_type::table:
            return "map";
        case ::toml::node_type::date:
            return fmt::format("date `{}`", printed(node.as_date()->get()));
        case ::toml::node_type::time:
            return fmt::format("time `{}`", printed(node.as_time()->get()));
        case ::toml::node_type::date_time:
            return fmt::format("datetime `{}`", printed(node.as_date_time()->get()));
        case ::toml::node_type::none:
            break;
    }
    return "nothing";
}

ReadError error_at(const ::toml::node& node, std::string text) {
    const auto& at = node.source().begin;
    return ReadError{std::move(text), at.line, at.column};
}

ReadError invalid_type(const ::toml::node& node, std::string_view expected) {
    return error_at(node, fmt::format("invalid type: {}, expected {}", describe(node), expected));
}

ReadError invalid_value(const ::toml::node& node, std::string_view expected) {
    return error_at(node, fmt::format("invalid value: {}, expected {}", describe(node), expected));
}

// The views and pointers refer into the table, which must outlive the result and stay unchanged
// meanwhile.
std::vector<std::pair<std::string_view, const ::toml::node*>> in_document_order(const ::toml::table& table) {
    std::vector<std::pair<std::string_view, const ::toml::node*>> entries;
    entries.reserve(table.size());
    for (const auto& [key, value] : table) entries.emplace_back(key.str(), &value);
    // Stable, so entries with the same position keep the table's key order.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return before(a.second->source().begin, b.second->source().begin);
    });
    return entries;
}

ReadResult<void> from_toml(const ::toml::node& node, std::string& out) {
    const auto* s = node.as_string();
    if (!s) return std::unexpected(invalid_type(node, "a string"));
    out = s->get();
    return {};
}

ReadResult<void> from_toml(const ::toml::node& node, bool& out) {
    const auto* b = node.as_boolean();
    if (!b) return std::unexpected(invalid_type(node, "a boolean"));
    out = b->get();
    return {};
}

ReadResult<void> from_toml(const ::toml::node& node, std::uint64_t& out) {
    const auto* i = node.as_integer();
    if (!i) return std::unexpected(invalid_type(node, "u64"));
    // TOML integers are signed 64-bit, so a negative is the one case that does not fit: -1 gives
    // "invalid value: integer `-1`, expected u64".
    if (i->get() < 0) return std::unexpected(invalid_value(node, "u64"));
    out = static_cast<std::uint64_t>(i->get());
    return {};
}

ReadResult<void> from_toml(const ::toml::node& node, std::uint16_t& out) {
    const auto* i = node.as_integer();
    if (!i) return std::unexpected(invalid_type(node, "u16"));
    // Checked before the cast, which would wrap: 65535 passes, while 65536 would turn into 0.
    if (i->get() < 0 || i->get() > 0xFFFF) return std::unexpected(invalid_value(node, "u16"));
    out = static_cast<std::uint16_t>(i->get());
    return {};
}

ReadResult<void> from_toml(const ::toml::node& node, std::filesystem::path& out) {
    const auto* s = node.as_string();
    if (!s) return std::unexpected(invalid_type(node, "path string"));
    out = std::filesystem::path(s->get());
    return {};
}

ReadResult<void> read_record(const ::toml::node& node, std::string_view what,
                             std::initializer_list<Field> fields) {
    if (const ::toml::array* array = node.as_array()) {
        // The index goes on counting past the end of a short array, so a required field that
        // stands behind optional ones is still noticed. With one element and two required fields
        // the text starts "invalid length 1" and ends "with 2 elements".
        std::size_t index = 0;
        for (const Field& f : fields) {
            if (index < array->size()) {
                TRY_VOID(f.read(*array->get(index)));
            } else if (f.required) {
                return std::unexpected(
                    error_at(node, fmt::format("invalid length {}, expected {} with {} elements",
                                               array->size(), what, fields.size())));
            }
            ++index;
        }
        return {};
    }
    const ::toml::table* table = node.as_table();
    if (!table) return std::unexpected(invalid_type(node, what));
    // One mark for each field, by its position in the list. Values are read before absence is
    // checked, so a value of the wrong kind is reported ahead of a missing field.
    std::vector<bool> seen(fields.size(), false);
    for (auto [key, value] : in_document_order(*table)) {
        auto f = std::find_if(fields.begin(), fields.end(), [&](const Field& x) { return x.name == key; });
        if (f == fields.end()) continue;
        seen[static_cast<std::size_t>(f - fields.begin())] = true;
        TRY_VOID(f->read(*value));
    }
    std::size_t i = 0;
    for (const Field& f : fields) {
        // The increment stands left of && so that it runs for optional fields too; otherwise the
        // marks would fall out of step with the list.
        if (!seen[i++] && f.required)
            return std::unexpected(error_at(node, fmt::format("missing field `{}`", f.name)));
    }
    return {};
}

}  // namespace trelvin::config
