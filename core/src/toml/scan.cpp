/*
 * Walks TOML text by offset: a scanner takes a position and gives the one just past what it read,
 * or kNpos when the text does not fit. scan_value picks the scanner by the first character, and
 * arrays and inline tables call it again for their contents, so nesting is followed by recursion.
 * decode_string turns a delimited literal into its text, which scan_key needs for quoted parts.
 * Scanning finds extents and kinds but does not fully check a scalar: 12abc passes as an integer.
 */
#include "toml/scan.hpp"

#include "util/utf8.hpp"

namespace trelvin::toml::detail {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Defined by exclusion, so anything but white space, quotes and TOML punctuation counts, the bytes
// of non-ASCII characters included.
bool is_bare_key_char(char c) {
    switch (c) {
        case ' ':
        case '\t':
        case '\r':
        case '\n':
        case '.':
        case '=':
        case '[':
        case ']':
        case '{':
        case '}':
        case '"':
        case '\'':
        case '#':
        case ',':
            return false;
        default:
            return true;
    }
}

bool ends_scalar(char c) {
    return is_ws(c) || c == ',' || c == ']' || c == '}' || c == '#' || c == '\r' || c == '\n';
}

// Stops in front of the line end, which the callers handle themselves. A '\r' without a '\n' after
// it is part of the comment.
std::size_t skip_comment(std::string_view s, std::size_t pos) {
    while (pos < s.size() && s[pos] != '\n' && !(s[pos] == '\r' && pos + 1 < s.size() && s[pos + 1] == '\n'))
        ++pos;
    return pos;
}

// After the closing delimiter of a multi-line string, up to two more quote
// characters still belong to the content.
std::size_t extend_closing(std::string_view s, std::size_t end, char quote) {
    // In """a""""" the first three quotes after a close the string and the other two are content,
    // so the text is a"".
    for (int i = 0; i < 2 && end < s.size() && s[end] == quote; ++i) ++end;
    return end;
}

// An empty "" followed by anything but a quote fails the triple test and ends at once in the
// one-line loop.
std::size_t scan_basic_string(std::string_view s, std::size_t pos) {
    if (s.substr(pos, 3) == "\"\"\"") {
        for (std::size_t p = pos + 3; p < s.size();) {
            if (s[p] == '\\') {
                // Skips the escaped character, so \" does not close the string. A backslash at the
                // very end takes p past the size, and the loop ends in kNpos.
                p += 2;
            } else if (s.substr(p, 3) == "\"\"\"") {
                return extend_closing(s, p + 3, '"');
            } else {
                ++p;
            }
        }
        return kNpos;
    }
    for (std::size_t p = pos + 1; p < s.size();) {
        if (s[p] == '\\') {
            p += 2;
        } else if (s[p] == '"') {
            return p + 1;
        } else if (s[p] == '\n') {
            return kNpos;
        } else {
            ++p;
        }
    }
    return kNpos;
}

std::size_t scan_literal_string(std::string_view s, std::size_t pos) {
    if (s.substr(pos, 3) == "'''") {
        std::size_t close = s.find("'''", pos + 3);
        return close == kNpos ? kNpos : extend_closing(s, close + 3, '\'');
    }
    // Searches for the quote and the newline together: whichever comes first tells whether the
    // string is closed on its line.
    std::size_t close = s.find_first_of("'\n", pos + 1);
    return close == kNpos || s[close] != '\'' ? kNpos : close + 1;
}

// Expects pos on the '{'. Newlines, comments and a trailing comma are accepted between the braces;
// a comma without an entry before it fails in scan_key.
std::size_t scan_inline_table(std::string_view s, std::size_t pos) {
    std::size_t p = skip_ws_comments_newlines(s, pos + 1);
    if (p < s.size() && s[p] == '}') return p + 1;
    for (;;) {
        KeyPath ignored;
        p = scan_key(s, p, &ignored);
        if (p == kNpos) return kNpos;
        p = skip_ws(s, p);
        if (p >= s.size() || s[p] != '=') return kNpos;
        ValueKind kind;
        p = scan_value(s, skip_ws(s, p + 1), &kind);
        if (p == kNpos) return kNpos;
        p = skip_ws_comments_newlines(s, p);
        if (p >= s.size()) return kNpos;
        if (s[p] == '}') return p + 1;
        if (s[p] != ',') return kNpos;
        p = skip_ws_comments_newlines(s, p + 1);
        if (p < s.size() && s[p] == '}') return p + 1;
    }
}

// Checks the shape only, enough to decide whether a time may follow.
bool looks_like_date(std::string_view t) {
    return t.size() == 10 && is_digit(t[0]) && t[4] == '-' && t[7] == '-';
}

ValueKind scalar_kind(std::string_view t) {
    if (t == "true" || t == "false") return ValueKind::Boolean;
    // Comes before the number tests, because the fraction in 07:32:00.5 would otherwise make it a
    // float.
    if (t.find(':') != kNpos || (t.size() >= 10 && is_digit(t[0]) && t[4] == '-')) return ValueKind::DateTime;
    // Also ahead of the float test, since a hex number such as 0xE5 may contain an E.
    if (t.starts_with("0x") || t.starts_with("0o") || t.starts_with("0b")) return ValueKind::Integer;
    std::string_view unsigned_part = t;
    if (!unsigned_part.empty() && (unsigned_part[0] == '+' || unsigned_part[0] == '-'))
        unsigned_part.remove_prefix(1);
    // Neither word has a '.' or an 'e', so without this test they would count as integers.
    if (unsigned_part == "inf" || unsigned_part == "nan") return ValueKind::Float;
    if (t.find_first_of(".eE") != kNpos) return ValueKind::Float;
    return ValueKind::Integer;
}

std::size_t scan_scalar(std::string_view s, std::size_t pos, ValueKind* kind) {
    std::size_t p = pos;
    while (p < s.size() && !ends_scalar(s[p])) ++p;
    // A date and a time may be joined by one space: 1979-05-27 07:32:00.
    if (looks_like_date(s.substr(pos, p - pos)) && p + 3 < s.size() && s[p] == ' ' && is_digit(s[p + 1]) &&
        is_digit(s[p + 2]) && s[p + 3] == ':') {
        // The space would end the scalar, so it is stepped over by hand. In 1979-05-27 07:32:00
        // the first part ends at 10 and the whole at 19.
        ++p;
        while (p < s.size() && !ends_scalar(s[p])) ++p;
    }
    // Nothing was read, as with a comma where a value should stand; `kind` is left unset.
    if (p == pos) return kNpos;
    *kind = scalar_kind(s.substr(pos, p - pos));
    return p;
}

// Eight digits, the most unescape asks for, just fill the 32 bits of the result.
std::optional<char32_t> read_hex(std::string_view s, std::size_t pos, std::size_t digits) {
    if (pos + digits > s.size()) return std::nullopt;
    char32_t v = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        char c = s[pos + i];
        int d = is_digit(c)              ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<char32_t>(d);
    }
    return v;
}

// Takes the text between the delimiters and gives nothing on a bad escape, so a caller never gets
// a half-decoded string.
std::optional<std::string> unescape(std::string_view body, bool multiline) {
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\') {
            out += body[i];
            continue;
        }
        if (++i >= body.size()) return std::nullopt;
        char e = body[i];
        std::size_t hex_digits = 0;
        switch (e) {
            case 'b':
                out += '\b';
                continue;
            case 't':
                out += '\t';
                continue;
            case 'n':
                out += '\n';
                continue;
            case 'f':
                out += '\f';
                continue;
            case 'r':
                out += '\r';
                continue;
            case 'e':
                out += '\x1B';
                continue;
            case '"':
                out += '"';
                continue;
            case '\\':
                out += '\\';
                continue;
            case 'x':
                hex_digits = 2;
                break;
            case 'u':
                hex_digits = 4;
                break;
            case 'U':
                hex_digits = 8;
                break;
            default:
                break;
        }
        if (hex_digits > 0) {
            auto c = read_hex(body, i + 1, hex_digits);
            // Surrogates and numbers above 0x10FFFF are not characters and have no valid UTF-8
            // form.
            if (!c || *c > 0x10FFFF || (*c >= 0xD800 && *c <= 0xDFFF)) return std::nullopt;
            util::append_utf8(out, *c);
            // i stands on the escape letter, so this moves it to the last digit and the loop's ++i
            // goes past it.
            i += hex_digits;
            continue;
        }
        // A backslash at the end of a line joins it to the next non-blank text.
        if (!multiline) return std::nullopt;
        // Unknown escapes arrive here too: \q fails the newline test below, because only blanks
        // may stand between the backslash and the line end.
        std::size_t p = i;
        while (p < body.size() && is_ws(body[p])) ++p;
        if (p < body.size() && body[p] == '\r') ++p;
        if (p >= body.size() || body[p] != '\n') return std::nullopt;
        while (p < body.size() && (is_ws(body[p]) || body[p] == '\n' || body[p] == '\r')) ++p;
        // One short of the next text, because the loop adds one.
        i = p - 1;
    }
    return out;
}

// TOML leaves out a newline directly after the opening delimiter. Only one is dropped; a second is
// content.
std::string_view drop_first_newline(std::string_view body) {
    if (body.starts_with("\r\n")) return body.substr(2);
    if (body.starts_with("\n")) return body.substr(1);
    return body;
}

}  // namespace

bool Stmt::is_comment() const {
    if (kind != StmtKind::Trivia) return false;
    std::size_t p = skip_ws(text, 0);
    return p < text.size() && text[p] == '#';
}

std::size_t skip_ws(std::string_view s, std::size_t pos) {
    while (pos < s.size() && is_ws(s[pos])) ++pos;
    return pos;
}

std::size_t skip_ws_comments_newlines(std::string_view s, std::size_t pos) {
    for (;;) {
        pos = skip_ws(s, pos);
        if (pos >= s.size()) return pos;
        if (s[pos] == '#') {
            pos = skip_comment(s, pos);
        } else if (s[pos] == '\n') {
            ++pos;
        } else if (s[pos] == '\r' && pos + 1 < s.size() && s[pos + 1] == '\n') {
            // A '\r' without its '\n' is not a line end and goes back to the caller as the next
            // character.
            pos += 2;
        } else {
            return pos;
        }
    }
}

// Appends to `out` without clearing it, so after a failure it may hold the parts already read. The
// result is the end of the last part, before any white space: a . "b.c" = 1 gives the parts a and
// b.c and returns 9.
std::size_t scan_key(std::string_view s, std::size_t pos, KeyPath* out) {
    for (;;) {
        if (pos >= s.size()) return kNpos;
        std::size_t end;
        if (s[pos] == '"') {
            end = scan_basic_string(s, pos);
            // Multi-line strings are not allowed as keys, though the string scanner accepts them.
            if (end == kNpos || s.substr(pos, 3) == "\"\"\"") return kNpos;
        } else if (s[pos] == '\'') {
            end = scan_literal_string(s, pos);
            if (end == kNpos || s.substr(pos, 3) == "'''") return kNpos;
        } else {
            end = pos;
            while (end < s.size() && is_bare_key_char(s[end])) ++end;
            if (end == pos) return kNpos;
        }
        std::string_view part = s.substr(pos, end - pos);
        if (part[0] == '"' || part[0] == '\'') {
            auto text = decode_string(part);
            if (!text) return kNpos;
            out->push_back(std::move(*text));
        } else {
            out->emplace_back(part);
        }
        std::size_t after = skip_ws(s, end);
        if (after >= s.size() || s[after] != '.') return end;
        pos = skip_ws(s, after + 1);
    }
}

std::size_t scan_value(std::string_view s, std::size_t pos, ValueKind* kind) {
    // `kind` has a meaning only when the result is not kNpos.
    if (pos >= s.size()) return kNpos;
    switch (s[pos]) {
        case '"':
            *kind = ValueKind::String;
            return scan_basic_string(s, pos);
        case '\'':
            *kind = ValueKind::String;
            return scan_literal_string(s, pos);
        case '[': {
            *kind = ValueKind::Array;
            auto layout = scan_array(s, pos);
            // `close` is the index of the ']' itself: "[1, 2]" has it at 5, and the value ends at
            // 6.
            return layout ? layout->close + 1 : kNpos;
        }
        case '{':
            *kind = ValueKind::InlineTable;
            return scan_inline_table(s, pos);
        default:
            return scan_scalar(s, pos, kind);
    }
}

// Gives the start of the next line, or the size at the end of the text. Anything but white space
// and a comment, such as a second value, gives kNpos.
std::size_t scan_line_end(std::string_view s, std::size_t pos) {
    pos = skip_ws(s, pos);
    if (pos < s.size() && s[pos] == '#') pos = skip_comment(s, pos);
    if (pos >= s.size()) return s.size();
    if (s[pos] == '\n') return pos + 1;
    if (s[pos] == '\r' && pos + 1 < s.size() && s[pos + 1] == '\n') return pos + 2;
    return kNpos;
}

// Expects the whole literal with its quotes. The triple forms are tested first, because they also
// begin and end with a single quote character.
std::optional<std::string> decode_string(std::string_view lit) {
    if (lit.size() >= 6 && lit.starts_with("\"\"\"")) {
        return unescape(drop_first_newline(lit.substr(3, lit.size() - 6)), true);
    }
    if (lit.size() >= 6 && lit.starts_with("'''")) {
        // Literal strings have no escapes, so the content is taken as it stands.
        return std::string(drop_first_newline(lit.substr(3, lit.size() - 6)));
    }
    if (lit.size() >= 2 && lit.front() == '"' && lit.back() == '"') {
        return unescape(lit.substr(1, lit.size() - 2), false);
    }
    if (lit.size() >= 2 && lit.front() == '\'' && lit.back() == '\'') {
        return std::string(lit.substr(1, lit.size() - 2));
    }
    return std::nullopt;
}

// Expects `open` on the '['. For "[1, 2]" the first element spans 1 to 2 with its comma at 2, the
// second spans 4 to 5, and the close is at 5.
std::optional<ArrayLayout> scan_array(std::string_view s, std::size_t open) {
    ArrayLayout layout;
    layout.open = open;
    std::size_t p = open + 1;
    for (;;) {
        p = skip_ws_comments_newlines(s, p);
        if (p >= s.size()) return std::nullopt;
        // Reached for an empty array and after a trailing comma.
        if (s[p] == ']') {
            layout.close = p;
            return layout;
        }
        ArrayElement el;
        el.begin = p;
        el.end = scan_value(s, p, &el.kind);
        if (el.end == kNpos) return std::nullopt;
        p = skip_ws_comments_newlines(s, el.end);
        if (p >= s.size()) return std::nullopt;
        if (s[p] == ',') {
            el.comma = p++;
            layout.elements.push_back(el);
            continue;
        }
        // Two values without a comma between them are not an array.
        if (s[p] != ']') return std::nullopt;
        layout.elements.push_back(el);
        layout.close = p;
        return layout;
    }
}

}  // namespace trelvin::toml::detail
