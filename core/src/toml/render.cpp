/*
 * Turns Value trees into TOML text, either on one line or as sections under headers. render_entry
 * and write_record start the section form, where render_table calls itself for each nested table
 * and sends plain values to inline_text or, for lists of strings in another layout, to
 * toml_string_list. The sections share one output string, and whether it is still empty decides if
 * a blank line goes before a header. An error at any depth ends the rendering and is passed up in
 * place of the text.
 */
#include "toml/render.hpp"

#include <fmt/format.h>

#include <cmath>

#include "error/try.hpp"
#include "toml/text.hpp"
#include "util/text.hpp"

namespace trelvin::toml {
namespace {

std::string float_text(double d) {
    // Handled apart from the digits, because the suffix added below would make them "nan.0" and
    // "inf.0".
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    std::string s = fmt::format("{}", d);
    // TOML tells floats from integers by a fraction or an exponent.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// An empty table counts as well and comes out as a header with nothing under it.
bool is_block(const Value& v) { return v.as_table() || v.is_array_of_tables(); }

// A list of texts in the caller's layout; every other value on one line.
Result<std::string> value_text(const Value& value, Layout layout) {
    const auto* array = value.as_array();
    if (!array || array->empty() || layout == Layout::OneLine) return inline_text(value);
    std::vector<std::string> texts;
    for (const auto& element : *array) {
        const auto* s = element.as_string();
        // One element that is not a string sends the whole array to the one-line form.
        if (!s) return inline_text(value);
        if (!util::is_valid_utf8(*s))
            return std::unexpected(CoreError::config("a string is not valid UTF-8"));
        texts.push_back(*s);
    }
    return toml_string_list(texts, layout);
}

// The table's plain entries first, in order, then its tables and arrays of
// tables, each under a header of its own. The root (an empty path) has no
// header.
Result<void> render_table(std::string& out, const KeyPath& path, const Value::Table& table,
                          bool array_element, Layout layout = Layout::OneLine) {
    if (!path.empty()) {
        out += array_element ? "[[" : "[";
        out += key_path_text(path);
        out += array_element ? "]]\n" : "]\n";
    }
    // Plain entries must come before any sub-table, because a key line after a header belongs to
    // that header. With b = {c = 1} and a = 2, a is written first and c follows under [b].
    for (const auto& [key, value] : table) {
        if (is_block(value)) continue;
        out += toml_key(key);
        out += " = ";
        out += TRY(value_text(value, layout));
        out += '\n';
    }
    for (const auto& [key, value] : table) {
        if (!is_block(value)) continue;
        KeyPath sub = path;
        sub.push_back(key);
        if (const auto* t = value.as_table()) {
            if (!out.empty()) out += '\n';
            TRY_VOID(render_table(out, sub, *t, false, layout));
        } else {
            for (const auto& element : *value.as_array()) {
                if (!out.empty()) out += '\n';
                TRY_VOID(render_table(out, sub, *element.as_table(), true, layout));
            }
        }
    }
    return {};
}

}  // namespace

std::string key_path_text(const KeyPath& path) {
    std::string out;
    for (const auto& key : path) {
        if (!out.empty()) out += '.';
        out += toml_key(key);
    }
    return out;
}

Result<std::string> inline_text(const Value& value) {
    if (const bool* b = value.as_bool()) return std::string(*b ? "true" : "false");
    if (const auto* i = value.as_integer()) return fmt::format("{}", *i);
    if (const double* d = value.as_float()) return float_text(*d);
    if (const auto* dt = value.as_date_time()) return dt->text;
    if (const auto* s = value.as_string()) {
        if (!util::is_valid_utf8(*s))
            return std::unexpected(CoreError::config("a string is not valid UTF-8"));
        return toml_string(*s);
    }
    if (const auto* a = value.as_array()) {
        std::string out = "[";
        for (const auto& element : *a) {
            // The opening bracket is already in `out`, so a size above 1 means an element came
            // before.
            if (out.size() > 1) out += ", ";
            out += TRY(inline_text(element));
        }
        return out + "]";
    }
    // The other kinds have returned by now, so a table is what remains.
    const auto& table = *value.as_table();
    // Written apart, as the general form would leave two spaces between the braces.
    if (table.empty()) return std::string("{}");
    std::string out = "{ ";
    for (const auto& [key, element] : table) {
        if (out.size() > 2) out += ", ";
        out += toml_key(key);
        out += " = ";
        out += TRY(inline_text(element));
    }
    return out + " }";
}

Result<std::string> render_entry(const KeyPath& path, const Value& value) {
    // The code below needs a last key, and the root has no header to write.
    if (path.empty()) return std::unexpected(CoreError::config("an entry needs a key"));
    std::string out;
    if (const auto* t = value.as_table()) {
        TRY_VOID(render_table(out, path, *t, false));
    } else if (value.is_array_of_tables()) {
        for (const auto& element : *value.as_array()) {
            if (!out.empty()) out += '\n';
            TRY_VOID(render_table(out, path, *element.as_table(), true));
        }
    } else {
        // For a.b with value 1 this gives "[a]" and then "b = 1"; a top-level key needs no header.
        if (path.size() > 1)
            out += fmt::format("[{}]\n", key_path_text(KeyPath(path.begin(), path.end() - 1)));
        out += toml_key(path.back());
        out += " = ";
        out += TRY(inline_text(value));
        out += '\n';
    }
    return out;
}

Result<std::string> write_record(const Value::Table& record, Layout layout) {
    std::string out;
    TRY_VOID(render_table(out, {}, record, false, layout));
    return out;
}

}  // namespace trelvin::toml
