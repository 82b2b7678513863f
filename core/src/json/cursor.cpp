/*
 * Walks JSON text with one byte pointer, checking the kind of each value before the lexer consumes
 * it. Containers are read by a begin call and then a loop over next_member or next_element, which
 * take the commas and the closing bracket. A refusal clears ok_ for good, and peek and next_item
 * test it first, so later reads fail as well.
 */
#include "json/cursor.hpp"

#include "json/reader.hpp"

namespace trelvin::json {

using detail::Code;

Cursor::Kind Cursor::peek() {
    if (!ok_) return Kind::Fault;
    skip_ws();
    if (p_ == end_) return Kind::Fault;
    switch (*p_) {
        case 'n':
            return Kind::Null;
        case 't':
        case 'f':
            return Kind::Boolean;
        case '"':
            return Kind::String;
        case '[':
            return Kind::Array;
        case '{':
            return Kind::Object;
        default:
            return *p_ == '-' || detail::is_digit(*p_) ? Kind::Number : Kind::Fault;
    }
}

bool Cursor::null() {
    if (peek() != Kind::Null) return refuse();
    return parse_literal("null") || refuse();
}

bool Cursor::boolean(bool& out) {
    if (peek() != Kind::Boolean) return refuse();
    // peek left the pointer on the first letter, which already decides the value; parse_literal
    // then checks the whole word.
    out = *p_ == 't';
    return parse_literal(out ? "true" : "false") || refuse();
}

bool Cursor::number(Number& out) {
    if (peek() != Kind::Number) return refuse();
    return lex_number(out) || refuse();
}

bool Cursor::string(std::string& out) {
    if (peek() != Kind::String) return refuse();
    // Steps over the opening quote, since the lexer's string functions start at the first byte of
    // the content.
    ++p_;
    return parse_string(out) || refuse();
}

bool Cursor::string(std::string_view& out) {
    if (peek() != Kind::String) return refuse();
    ++p_;
    return lex_string(out, scratch_) || refuse();
}

bool Cursor::enter() {
    // Exactly kMaxDepth nested containers are accepted and the next one is refused, which also
    // bounds the recursion in skip.
    if (++depth_ >= kMaxDepth + 1) return fault(Code::RecursionLimitExceeded);
    ++p_;
    first_ = true;
    return true;
}

bool Cursor::close() {
    ++p_;
    --depth_;
    // The container just closed was itself an item of the one around it, so what follows there
    // needs a comma.
    first_ = false;
    // False ends the caller's loop while ok_ stays true, which is how a normal end differs from a
    // refusal.
    return false;
}

bool Cursor::begin_object() {
    if (peek() != Kind::Object) return refuse();
    return enter();
}

bool Cursor::begin_array() {
    if (peek() != Kind::Array) return refuse();
    return enter();
}

bool Cursor::next_item(char closing, Code eof, Code expected) {
    if (!ok_) return false;
    skip_ws();
    if (p_ == end_) return fault(eof);
    if (*p_ == closing) return close();
    if (!first_) {
        if (*p_ != ',') return fault(expected);
        ++p_;
        skip_ws();
        if (p_ == end_) return fault(Code::EofWhileParsingValue);
        // In "[1,]" the comma after 1 is taken and the bracket comes next, so the text is refused
        // here instead of closing the array.
        if (*p_ == closing) return fault(Code::TrailingComma);
    }
    first_ = false;
    return true;
}

bool Cursor::next_member(std::string_view& key) {
    if (!next_item('}', Code::EofWhileParsingObject, Code::ExpectedObjectCommaOrEnd)) return false;
    if (*p_ != '"') return fault(Code::KeyMustBeAString);
    ++p_;
    // The key has a buffer of its own, so reading a string value into scratch_ does not overwrite
    // it.
    if (!lex_string(key, key_)) return refuse();
    skip_ws();
    if (p_ == end_) return fault(Code::EofWhileParsingObject);
    if (*p_ != ':') return fault(Code::ExpectedColon);
    ++p_;
    return true;
}

bool Cursor::next_element() {
    return next_item(']', Code::EofWhileParsingList, Code::ExpectedListCommaOrEnd);
}

bool Cursor::skip() {
    switch (peek()) {
        case Kind::Null:
            return null();
        case Kind::Boolean: {
            bool b;
            return boolean(b);
        }
        case Kind::Number: {
            Number n;
            return number(n);
        }
        case Kind::String: {
            std::string_view s;
            return string(s);
        }
        case Kind::Array:
            if (!begin_array()) return false;
            while (next_element())
                if (!skip()) return false;
            // The loop ends both at the closing bracket and at a refusal; only ok_ tells them
            // apart.
            return ok_;
        case Kind::Object: {
            if (!begin_object()) return false;
            std::string_view key;
            while (next_member(key))
                if (!skip()) return false;
            return ok_;
        }
        case Kind::Fault:
            break;
    }
    return refuse();
}

bool Cursor::finish() {
    if (!ok_) return false;
    skip_ws();
    return p_ == end_ || refuse();
}

}  // namespace trelvin::json
