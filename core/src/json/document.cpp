/*
 * Walks a parsed value and its list of text spans in step, so that an error can name a line and
 * column. Iterators carry a span index beside the value iterator, and Node turns that index into a
 * position only when asked. Without document data the same code works but gives no positions.
 */
#include "json/document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "json/writer.hpp"

namespace trelvin::json {

namespace detail {

Position position_at(std::string_view text, std::size_t index) {
    index = std::min(index, text.size());
    std::size_t line_start = 0;
    std::size_t line = 1;
    for (std::size_t i = 0; i < index; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return Position{line, index - line_start};
}

}  // namespace detail

MemberIterator& MemberIterator::operator++() {
    // Jumps over everything nested in the current value. In {"a":[1,2],"b":3} the array is span 1
    // with two descendants, so "b" is at 1 + 1 + 2 = 4. The span order must therefore match the
    // order of the members.
    if (doc_) span_ += 1 + doc_->spans[span_].descendants;
    ++it_;
    return *this;
}

ElementIterator& ElementIterator::operator++() {
    if (doc_) span_ += 1 + doc_->spans[span_].descendants;
    ++it_;
    return *this;
}

MemberRange Node::members() const {
    const auto& object = value_->get_ref<const ordered_json::object_t&>();
    // The first child's span directly follows its container's. The end iterator can carry span 0
    // because comparison looks only at the value iterator.
    return {MemberIterator(object.begin(), doc_, span_ + 1), MemberIterator(object.end(), doc_, 0)};
}

ElementRange Node::elements() const {
    const auto& array = value_->get_ref<const ordered_json::array_t&>();
    return {ElementIterator(array.begin(), doc_, span_ + 1), ElementIterator(array.end(), doc_, 0)};
}

std::optional<Position> Node::position() const {
    if (!doc_) return std::nullopt;
    const auto& span = doc_->spans[span_];
    bool container = value_->is_object() || value_->is_array();
    // A container is reported at its opening bracket and a scalar just after its last byte.
    return detail::position_at(doc_->text, container ? span.begin : span.end);
}

std::optional<Position> Node::position_after() const {
    if (!doc_) return std::nullopt;
    return detail::position_at(doc_->text, doc_->spans[span_].end);
}

ReadError Node::invalid_type(std::string_view expected) const {
    return error(fmt::format("invalid type: {}, expected {}", unexpected(), expected));
}

ReadError Node::invalid_value(std::string_view expected) const {
    return error(fmt::format("invalid value: {}, expected {}", unexpected(), expected));
}

std::string Node::unexpected() const {
    switch (value_->type()) {
        case ordered_json::value_t::null:
        case ordered_json::value_t::discarded:
            return "null";
        case ordered_json::value_t::boolean:
            return value_->get<bool>() ? "boolean `true`" : "boolean `false`";
        case ordered_json::value_t::number_integer:
            return fmt::format("integer `{}`", value_->get<std::int64_t>());
        case ordered_json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value_->get<std::uint64_t>());
        case ordered_json::value_t::number_float:
            return fmt::format("floating point `{}`", format_f64(value_->get<double>()));
        case ordered_json::value_t::string:
            return "string " + debug_quote(value_->get_ref<const std::string&>());
        case ordered_json::value_t::array:
        case ordered_json::value_t::binary:
            return "sequence";
        case ordered_json::value_t::object:
            return "map";
    }
    return "null";
}

std::vector<RepeatedKey> Node::repeated_keys() const {
    std::vector<RepeatedKey> keys;
    if (!doc_ || doc_->repeated.empty() || !value_->is_object()) return keys;
    std::size_t begin = doc_->spans[span_].begin;
    for (const auto& r : doc_->repeated) {
        // The opening offset identifies the object, since no two objects start at the same byte;
        // repeats inside nested objects are thus left out.
        if (r.object_begin == begin) keys.push_back({r.key, detail::position_at(doc_->text, r.after_key)});
    }
    return keys;
}

std::string debug_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char ch : text) {
        // Made unsigned so that bytes of multi-byte characters are not negative and miss the
        // control test below; they are copied unchanged.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += ch;
        }
    }
    out += '"';
    return out;
}

}  // namespace trelvin::json
