#include "toml/array_edit.hpp"

#include <fmt/format.h>

namespace trelvin::toml::detail {
namespace {

std::size_t line_start(std::string_view t, std::size_t pos) {
    if (pos == 0) return 0;
    std::size_t nl = t.rfind('\n', pos - 1);
    return nl == kNpos ? 0 : nl + 1;
}

// Where the line of an element starts when nothing but indentation stands
// before it on that line; kNpos otherwise.
std::size_t own_line_start(std::string_view t, const ArrayLayout& array, const ArrayElement& el) {
    std::size_t ls = line_start(t, el.begin);
    if (ls <= array.open) return kNpos;
    for (std::size_t i = ls; i < el.begin; ++i)
        if (!is_ws(t[i])) return kNpos;
    return ls;
}

// The end of an element's line (after its line end) when only a comment can
// follow it there and the array goes on below; kNpos otherwise.
std::size_t own_line_end(std::string_view t, const ArrayLayout& array, const ArrayElement& el) {
    std::size_t after = el.comma != kNpos ? el.comma + 1 : el.end;
    std::size_t le = scan_line_end(t, after);
    return le != kNpos && le <= array.close ? le : kNpos;
}

// Nothing but spaces, tabs and commas: no line end and no comment.
bool on_one_line(std::string_view t, std::size_t begin, std::size_t end) {
    return t.substr(begin, end - begin).find_first_of("\n#") == kNpos;
}

}  // namespace

void remove_array_element(std::string& text, const ArrayLayout& array, std::size_t index) {
    const ArrayElement& el = array.elements[index];
    const std::size_t count = array.elements.size();
    const std::size_t after = el.comma != kNpos ? el.comma + 1 : el.end;
    std::size_t ls = own_line_start(text, array, el);
    std::size_t le = own_line_end(text, array, el);
    if (ls != kNpos && le != kNpos) {
        text.erase(ls, le - ls);
        return;
    }
    if (index + 1 < count) {
        const ArrayElement& next = array.elements[index + 1];
        std::size_t stop = on_one_line(text, el.end, next.begin) ? next.begin : skip_ws(text, after);
        text.erase(el.begin, stop - el.begin);
        return;
    }
    if (count == 1) {
        bool bare = on_one_line(text, array.open + 1, el.begin) && on_one_line(text, after, array.close);
        if (bare) {
            text.erase(array.open + 1, array.close - array.open - 1);
        } else {
            text.erase(el.begin, after - el.begin);
        }
        return;
    }
    const ArrayElement& prev = array.elements[index - 1];
    if (on_one_line(text, prev.end, el.begin)) {
        text.erase(prev.end, el.end - prev.end);
    } else {
        text.erase(el.begin, after - el.begin);
    }
}

void append_array_element(std::string& text, const ArrayLayout& array, std::string_view value) {
    if (array.elements.empty()) {
        std::string_view inner = std::string_view(text).substr(array.open + 1, array.close - array.open - 1);
        if (inner.find('#') == kNpos) {
            text.replace(array.open + 1, inner.size(), value);
        } else {
            text.insert(array.close, value);
        }
        return;
    }
    const ArrayElement& last = array.elements.back();
    std::size_t ls = own_line_start(text, array, last);
    std::size_t le = own_line_end(text, array, last);
    if (ls != kNpos && le != kNpos) {
        std::string line = text.substr(ls, last.begin - ls);
        line += value;
        if (last.comma != kNpos) line += ',';
        line += le >= 2 && text[le - 2] == '\r' ? "\r\n" : "\n";
        text.insert(le, line);
        if (last.comma == kNpos) text.insert(last.end, 1, ',');
        return;
    }
    if (last.comma != kNpos) {
        text.insert(last.comma + 1, fmt::format(" {},", value));
    } else {
        text.insert(last.end, fmt::format(", {}", value));
    }
}

}  // namespace trelvin::toml::detail
