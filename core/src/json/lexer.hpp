#pragma once
// The scalar grammar shared by the JSON reader (reader.hpp) and the cursor
// (cursor.hpp): white space, literals, strings with their escapes, numbers,
// and the refusal codes. One lexer, so both accept exactly the same text.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "json/bytes.hpp"
#include "util/utf8.hpp"

namespace trelvin::json::detail {

enum class Code : std::uint8_t {
    EofWhileParsingList,
    EofWhileParsingObject,
    EofWhileParsingString,
    EofWhileParsingValue,
    ExpectedColon,
    ExpectedListCommaOrEnd,
    ExpectedObjectCommaOrEnd,
    ExpectedSomeIdent,
    ExpectedSomeValue,
    InvalidEscape,
    InvalidNumber,
    NumberOutOfRange,
    InvalidUnicodeCodePoint,
    ControlCharacterWhileParsingString,
    KeyMustBeAString,
    LoneLeadingSurrogateInHexEscape,
    TrailingComma,
    TrailingCharacters,
    UnexpectedEndOfHexEscape,
    RecursionLimitExceeded,
    DuplicateField,
};

// The refusal text of a code (empty for DuplicateField, which names its key).
std::string_view code_text(Code code);

// For a number text whose value does not fit a double either way: whether it
// is too large (rather than too close to zero).
bool overflows(const char* p, const char* end);

// A number as the text wrote it: an integer that fits 64 bits, or a float.
struct Number {
    enum class Kind : std::uint8_t { Unsigned, Signed, Float };
    Kind kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
};

// Bytes a string holds as they are: printable ASCII but the quote and backslash.
struct PlainTable {
    bool plain[256] = {};
    constexpr PlainTable() {
        for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    }
};
inline constexpr PlainTable kPlain;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

class Lexer {
public:
    explicit Lexer(std::string_view text) : begin_(text.data()), p_(begin_), end_(begin_ + text.size()) {}

    Code code() const { return code_; }
    // Bytes taken when reading stopped.
    std::size_t error_index() const { return error_index_; }

protected:
    std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

    // The fault is known once the bytes up to p_ are taken.
    bool fail(Code code) {
        code_ = code;
        error_index_ = offset();
        return false;
    }
    bool fail_at(Code code, std::size_t index) {
        code_ = code;
        error_index_ = index;
        return false;
    }
    // The fault is the byte at p_ itself.
    bool fail_peek(Code code) {
        code_ = code;
        error_index_ = std::min(offset() + 1, static_cast<std::size_t>(end_ - begin_));
        return false;
    }

    void skip_ws() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
    }

    bool parse_literal(std::string_view word) {
        ++p_;
        for (char expected : word.substr(1)) {
            if (p_ == end_) return fail(Code::EofWhileParsingValue);
            if (*p_++ != expected) return fail(Code::ExpectedSomeIdent);
        }
        return true;
    }

    // p_ is just past the opening quote. A string without escapes is left
    // in `view` as a view of the text; one with escapes is decoded into
    // `decoded`, and `view` shows that.
    bool lex_string(std::string_view& view, std::string& decoded) {
        const char* const start = p_;
        const char* run = p_;
        bool escaped = false;
        for (;;) {
            while (end_ - p_ >= 8) {
                std::uint64_t w;
                std::memcpy(&w, p_, 8);
                if (any_special(w)) break;
                p_ += 8;
            }
            while (p_ < end_ && kPlain.plain[static_cast<unsigned char>(*p_)]) ++p_;
            if (p_ == end_) return fail(Code::EofWhileParsingString);
            auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                if (escaped) {
                    decoded.append(run, p_);
                    view = decoded;
                } else {
                    view = std::string_view(start, static_cast<std::size_t>(p_ - start));
                }
                ++p_;
                return true;
            }
            if (c == '\\') {
                if (!escaped) decoded.clear();
                escaped = true;
                decoded.append(run, p_);
                ++p_;
                if (!parse_escape(decoded)) return false;
                run = p_;
                continue;
            }
            if (c >= 0x80) {
                auto ch = util::decode_utf8(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
                if (!ch) {
                    ++p_;
                    return fail(Code::InvalidUnicodeCodePoint);
                }
                p_ += ch->length;
                continue;
            }
            ++p_;
            return fail(Code::ControlCharacterWhileParsingString);
        }
    }

    // p_ is just past the opening quote; `out` is replaced by the text.
    bool parse_string(std::string& out) {
        std::string_view view;
        if (!lex_string(view, out)) return false;
        if (view.data() != out.data()) out.assign(view);
        return true;
    }

    bool lex_number(Number& out) {
        const char* start = p_;
        bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_) return fail(Code::EofWhileParsingValue);
        char first = *p_++;
        std::uint64_t significand = 0;
        bool is_float = false;
        if (first == '0') {
            if (p_ < end_ && is_digit(*p_)) return fail_peek(Code::InvalidNumber);
        } else if (first >= '1' && first <= '9') {
            significand = static_cast<std::uint64_t>(first - '0');
            constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
            for (; p_ < end_ && is_digit(*p_); ++p_) {
                auto digit = static_cast<std::uint64_t>(*p_ - '0');
                if (significand > (kMax - digit) / 10) is_float = true;
                significand = significand * 10 + digit;
            }
        } else {
            return fail(Code::InvalidNumber);
        }
        if (p_ < end_ && *p_ == '.') {
            is_float = true;
            ++p_;
            if (p_ == end_) return fail_peek(Code::EofWhileParsingValue);
            if (!is_digit(*p_)) return fail_peek(Code::InvalidNumber);
            while (p_ < end_ && is_digit(*p_)) ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            is_float = true;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_) return fail(Code::EofWhileParsingValue);
            if (!is_digit(*p_++)) return fail(Code::InvalidNumber);
            while (p_ < end_ && is_digit(*p_)) ++p_;
        }
        if (!is_float) {
            if (!negative) {
                out.kind = Number::Kind::Unsigned;
                out.u = significand;
                return true;
            }
            if (significand == 0) {
                // "-0" keeps its sign, which only a float can hold.
                out.kind = Number::Kind::Float;
                out.f = -0.0;
                return true;
            }
            if (significand <= (std::uint64_t{1} << 63)) {
                out.kind = Number::Kind::Signed;
                out.i = static_cast<std::int64_t>(~significand + 1);
                return true;
            }
        }
        double value = 0;
        auto [ptr, ec] = std::from_chars(start, p_, value);
        if (ec == std::errc::result_out_of_range) {
            if (overflows(start, p_)) return fail(Code::NumberOutOfRange);
            value = negative ? -0.0 : 0.0;
        }
        if (!std::isfinite(value)) return fail(Code::NumberOutOfRange);
        out.kind = Number::Kind::Float;
        out.f = value;
        return true;
    }

    const char* const begin_;
    const char* p_;
    const char* const end_;

private:
    // p_ is just past the backslash.
    bool parse_escape(std::string& out) {
        if (p_ == end_) return fail(Code::EofWhileParsingString);
        switch (*p_++) {
            case '"':
                out += '"';
                return true;
            case '\\':
                out += '\\';
                return true;
            case '/':
                out += '/';
                return true;
            case 'b':
                out += '\b';
                return true;
            case 'f':
                out += '\f';
                return true;
            case 'n':
                out += '\n';
                return true;
            case 'r':
                out += '\r';
                return true;
            case 't':
                out += '\t';
                return true;
            case 'u':
                return parse_unicode_escape(out);
            default:
                return fail(Code::InvalidEscape);
        }
    }

    bool hex4(std::uint32_t& value) {
        if (end_ - p_ < 4) {
            p_ = end_;
            return fail(Code::EofWhileParsingString);
        }
        value = 0;
        bool ok = true;
        for (int i = 0; i < 4; ++i) {
            char c = p_[i];
            int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            if (digit < 0) ok = false;
            value = value * 16 + static_cast<std::uint32_t>(digit < 0 ? 0 : digit);
        }
        p_ += 4;
        return ok || fail(Code::InvalidEscape);
    }

    // p_ is just past "\u".
    bool parse_unicode_escape(std::string& out) {
        std::uint32_t n;
        if (!hex4(n)) return false;
        if (n >= 0xDC00 && n <= 0xDFFF) return fail(Code::LoneLeadingSurrogateInHexEscape);
        if (n < 0xD800 || n > 0xDBFF) {
            util::append_utf8(out, n);
            return true;
        }
        // A leading surrogate: its trailing half must follow as another escape.
        for (char expected : {'\\', 'u'}) {
            if (p_ == end_) return fail(Code::EofWhileParsingString);
            if (*p_++ != expected) return fail(Code::UnexpectedEndOfHexEscape);
        }
        std::uint32_t n2;
        if (!hex4(n2)) return false;
        if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(Code::LoneLeadingSurrogateInHexEscape);
        util::append_utf8(out, 0x10000 + ((n - 0xD800) << 10) + (n2 - 0xDC00));
        return true;
    }

    Code code_ = Code::ExpectedSomeValue;
    std::size_t error_index_ = 0;
};

}  // namespace trelvin::json::detail
