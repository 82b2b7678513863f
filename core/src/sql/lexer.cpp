/*
 * Splits SQL text into tokens and comment ranges under one dialect's rules, and turns single
 * tokens back into the names or string values they stand for. Lexing makes one forward pass that
 * tries white space, then comments, then tokens at a shared position; for PostgreSQL and DuckDB a
 * second pass over the finished tokens folds in UESCAPE clauses and checks Unicode escapes. Tokens
 * carry byte offsets, not text, so the helpers that read a token must be given the same source
 * text it was lexed from. Lexing stops at the first error, which is reported with its line and
 * column.
 */
#include "sql/lexer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "util/ascii.hpp"
#include "util/chars.hpp"
#include "util/utf8.hpp"

namespace trelvin::sql {
namespace {

// Spelled out for ASCII so that the result does not depend on the process locale; bytes from 0x80
// up are handled separately where names are read.
bool is_ascii_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The white space every server skips between tokens.
bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Resolves the escapes of a U& literal's body (quotes already undoubled).
// None when an escape is malformed, as the server would refuse it.
std::optional<std::string> decode_unicode_escapes(std::string_view body, char esc) {
    std::string out;
    out.reserve(body.size());
    // Reads exactly n hex digits, none when fewer remain or one is not hex: with n = 4, "0061"
    // gives 0x61 and "61" fails.
    auto read_hex = [&](std::size_t at, std::size_t n) -> std::optional<char32_t> {
        if (at + n > body.size()) return std::nullopt;
        char32_t v = 0;
        for (std::size_t k = 0; k < n; ++k) {
            unsigned char c = static_cast<unsigned char>(body[at + k]);
            if (!is_hex(c)) return std::nullopt;
            v = v * 16 + static_cast<char32_t>(
                             is_digit(c) ? c - '0' : (util::ascii_lower(static_cast<char>(c)) - 'a' + 10));
        }
        return v;
    };
    // One escaped code point starting at body[j] == esc; advances j.
    auto read_escape = [&](std::size_t& j) -> std::optional<char32_t> {
        // Two forms exist: the escape character with four digits (\0061, 5 bytes) and with a plus
        // sign and six digits (\+01F600, 8 bytes). j moves on even when the digits are bad, so a
        // caller must give up on none instead of reading further from j.
        if (j + 1 < body.size() && body[j + 1] == '+') {
            auto v = read_hex(j + 2, 6);
            j += 8;
            return v;
        }
        auto v = read_hex(j + 1, 4);
        j += 5;
        return v;
    };
    std::size_t j = 0;
    while (j < body.size()) {
        if (body[j] != esc) {
            out += body[j++];
            continue;
        }
        // A doubled escape character stands for itself. This has to be tested before read_escape,
        // which would take the second one for a bad hex digit.
        if (j + 1 < body.size() && body[j + 1] == esc) {
            out += esc;
            j += 2;
            continue;
        }
        auto cp = read_escape(j);
        if (!cp) return std::nullopt;
        // A high surrogate is only half a character and must be followed at once by an escaped low
        // one. For \D83D\DE00 the sum is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A low surrogate
        // that comes first is refused below.
        if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            if (j >= body.size() || body[j] != esc) return std::nullopt;
            auto low = read_escape(j);
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
        } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
            return std::nullopt;
        }
        // Six hex digits can reach 0xFFFFFF, beyond the last Unicode code point, so the upper
        // bound is needed as well as the test for zero.
        if (*cp == 0 || *cp > 0x10FFFF) return std::nullopt;
        util::append_utf8(out, *cp);
    }
    return out;
}

// The body of a quoted token with doubled quotes (and, when the token says
// so, backslash escapes) resolved. MySQL's escape table is the one used
// for backslashes: the other dialects only allow them in E'' strings, whose
// common escapes agree with it.
std::string unquote(std::string_view body, char quote, bool backslash) {
    std::string out;
    out.reserve(body.size());
    for (std::size_t j = 0; j < body.size(); ++j) {
        char c = body[j];
        // Backslashes are resolved before doubled quotes, so the quote in \' is taken as a plain
        // character and cannot pair with a quote after it. A lone backslash at the very end has
        // nothing to escape and is copied as it is.
        if (backslash && c == '\\' && j + 1 < body.size()) {
            char n = body[++j];
            switch (n) {
                case '0':
                    out += '\0';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'Z':
                    out += '\x1A';
                    break;
                // \% and \_ keep their backslash because they are meant for LIKE, where the
                // backslash still has to mark the wildcard as literal.
                case '%':
                case '_':
                    out += '\\';
                    out += n;
                    break;
                default:
                    out += n;
            }
            continue;
        }
        // Skips the first quote of a pair, so one is written: it''s becomes it's. The body never
        // includes the token's own closing quote.
        if (c == quote && j + 1 < body.size() && body[j + 1] == quote) ++j;
        out += c;
    }
    return out;
}

// The lexical differences between dialects, as switches that start off. The Lexer asks these
// instead of the dialect nearly everywhere; param() and the check for empty identifiers still look
// at the dialect itself.
struct Rules {
    bool dollar_quotes = false;
    bool nested_comments = false;
    bool prefixed_pg_strings = false;  // E'', U&'', U&""
    bool hash_comments = false;
    // MySQL takes -- as a comment only before white space, a control character or the end of the
    // text, so 5--1 stays 5 minus -1: the tokens 5, -, - and 1.
    bool dashdash_needs_space = false;
    bool exec_comments = false;  // /*! … */ is code
    bool unterminated_comment_ok = false;
    bool dquote_is_string = false;
    bool backtick_ident = false;
    bool bracket_ident = false;
    // A backtick is an error here, whereas without this switch or backtick_ident it would pass as
    // punctuation.
    bool backtick_invalid = false;
    bool dollar_in_ident_start = false;
    bool digit_ident_start = false;
    bool hash_at_ident = false;  // generic: # and @ start and continue names
    // A lone carriage return ends a -- comment. If the lexer read on to the line feed, code that
    // the server runs after the return would be recorded as part of the comment.
    bool line_comment_ends_at_cr = false;
};

// Sets just the switches that differ from the defaults. The generic dialect leaves hash_comments
// off because # belongs to names there, and it shares executable comments with MySQL and nested
// comments with PostgreSQL.
Rules rules_for(Dialect d) {
    Rules r;
    switch (d) {
        case Dialect::postgres:
        case Dialect::duckdb:
            r.dollar_quotes = true;
            r.nested_comments = true;
            r.prefixed_pg_strings = true;
            r.backtick_invalid = true;
            r.line_comment_ends_at_cr = true;
            break;
        case Dialect::mysql:
            r.hash_comments = true;
            r.dashdash_needs_space = true;
            r.exec_comments = true;
            r.dquote_is_string = true;
            r.backtick_ident = true;
            r.dollar_in_ident_start = true;
            r.digit_ident_start = true;
            break;
        case Dialect::sqlite:
            r.unterminated_comment_ok = true;
            r.backtick_ident = true;
            r.bracket_ident = true;
            break;
        case Dialect::generic:
            r.nested_comments = true;
            r.exec_comments = true;
            r.backtick_ident = true;
            r.hash_at_ident = true;
            r.line_comment_ends_at_cr = true;
            break;
    }
    return r;
}

// One lexing run over one text. run() moves the result out, so an object serves for a single call,
// and the text must outlive it because only a view is kept.
class Lexer {
public:
    Lexer(std::string_view s, Dialect d, QuoteModes m) : s_(s), d_(d), m_(m), r_(rules_for(d)) {}

    std::expected<Lexed, LexError> run() {
        // Token offsets are 32 bits wide and an end offset can equal the text's length, so longer
        // texts would be cut short by the casts in push() and quoted().
        if (s_.size() >= std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(LexError{"the text is too long", true});
        // Client libraries cut a text at its first NUL: the server would read
        // less than we do.
        if (auto nul = s_.find('\0'); nul != std::string_view::npos)
            return fail(nul, "the text holds a NUL character", true);
        // A guess of one token per four bytes that saves reallocations; the vector still grows
        // when there are more.
        out_.tokens.reserve(s_.size() / 4 + 4);
        while (i_ < s_.size()) {
            unsigned char c = at(i_);
            if (is_space(c)) {
                ++i_;
                continue;
            }
            if (auto done = comment()) {
                if (!*done) return std::unexpected(std::move(err_));
                continue;
            }
            if (in_exec_ && c == '*' && at(i_ + 1) == '/') {
                in_exec_ = false;
                i_ += 2;
                continue;
            }
            if (!token()) return std::unexpected(std::move(err_));
        }
        if (in_exec_) return fail(exec_start_, "unterminated comment");
        // Runs after the loop because a UESCAPE clause follows its literal, so the escape
        // character is not known when the literal itself is read.
        if (r_.prefixed_pg_strings && !unicode_escapes()) return std::unexpected(std::move(err_));
        return std::move(out_);
    }

private:
    // Reads as 0 past the end, so lookahead needs no bounds checks and the scanning loops that
    // test for digits or name characters stop by themselves. run() has already refused texts with
    // a NUL, so 0 can only mean the end.
    unsigned char at(std::size_t k) const { return k < s_.size() ? static_cast<unsigned char>(s_[k]) : 0; }

    // Bytes from 0x80 up count as letters, which keeps the bytes of a UTF-8 character together in
    // one word.
    bool ident_start(unsigned char c) const {
        return is_ascii_alpha(c) || c == '_' || c >= 0x80 || (r_.dollar_in_ident_start && c == '$') ||
               (r_.hash_at_ident && (c == '#' || c == '@'));
    }
    // A $ continues a name in every dialect, even where it cannot start one. In PostgreSQL a$b$ is
    // therefore one word, and no dollar-quoted string opens inside it.
    bool ident_char(unsigned char c) const {
        return is_ascii_alpha(c) || is_digit(c) || c == '_' || c >= 0x80 || c == '$' ||
               (r_.hash_at_ident && (c == '#' || c == '@'));
    }

    // For run(), which returns the error directly; methods that return a bool use set_error and
    // leave it in err_. refused is set for texts turned down without being malformed, such as one
    // with a version-numbered executable comment.
    std::unexpected<LexError> fail(std::size_t where, std::string_view what, bool refused = false) {
        return std::unexpected(LexError{fmt::format("{} at {}", what, line_column(s_, where)), refused});
    }
    void set_error(std::size_t where, std::string_view what, bool refused = false) {
        err_ = LexError{fmt::format("{} at {}", what, line_column(s_, where)), refused};
    }

    // For tokens without quotes; prefix, close and the escape fields keep their defaults.
    void push(TokenKind k, std::size_t b, std::size_t e) {
        Token t;
        t.kind = k;
        t.begin = static_cast<std::uint32_t>(b);
        t.end = static_cast<std::uint32_t>(e);
        out_.tokens.push_back(t);
    }

    // A comment at i_: consumed and true; a malformed one: false (err_ set);
    // no comment here: none.
    std::optional<bool> comment() {
        unsigned char c = at(i_);
        // The comment range stops before the line break, which the main loop then skips as white
        // space.
        if (c == '-' && at(i_ + 1) == '-') {
            if (r_.dashdash_needs_space && i_ + 2 < s_.size() && at(i_ + 2) > ' ') return std::nullopt;
            std::size_t j = i_ + 2;
            while (j < s_.size() && s_[j] != '\n' && !(r_.line_comment_ends_at_cr && s_[j] == '\r')) ++j;
            out_.comments.push_back({static_cast<std::uint32_t>(i_), static_cast<std::uint32_t>(j)});
            i_ = j;
            return true;
        }
        if (c == '#' && r_.hash_comments) {
            std::size_t j = i_ + 1;
            while (j < s_.size() && s_[j] != '\n') ++j;
            out_.comments.push_back({static_cast<std::uint32_t>(i_), static_cast<std::uint32_t>(j)});
            i_ = j;
            return true;
        }
        if (c != '/' || at(i_ + 1) != '*') return std::nullopt;
        if (r_.exec_comments && !in_exec_) {
            // MySQL and MariaDB run the inside of /*! … */ as code. With a
            // version number (or MariaDB's /*M!) whether it runs depends on
            // the server, so such a text has no one reading.
            if (at(i_ + 2) == '!') {
                if (is_digit(at(i_ + 3))) {
                    set_error(i_, "executable comments with a version number are refused", true);
                    return false;
                }
                in_exec_ = true;
                exec_start_ = i_;
                i_ += 3;
                return true;
            }
            if ((at(i_ + 2) == 'M' || at(i_ + 2) == 'm') && at(i_ + 3) == '!') {
                set_error(i_, "executable comments with a version number are refused", true);
                return false;
            }
        }
        std::size_t j = i_ + 2;
        int depth = 1;
        while (j < s_.size()) {
            if (s_[j] == '*' && at(j + 1) == '/') {
                j += 2;
                if (--depth == 0) break;
                continue;
            }
            if (r_.nested_comments && s_[j] == '/' && at(j + 1) == '*') {
                j += 2;
                ++depth;
                continue;
            }
            ++j;
        }
        // When an open comment is allowed, j has reached the end of the text and the range
        // recorded below covers the rest.
        if (depth != 0 && !r_.unterminated_comment_ok) {
            set_error(i_, "unterminated comment");
            return false;
        }
        out_.comments.push_back({static_cast<std::uint32_t>(i_), static_cast<std::uint32_t>(j)});
        i_ = j;
        return true;
    }

    // Finds the closing quote of a quoted run whose opening quote is at
    // `open`; none (err_ set) when the text ends first.
    std::optional<std::size_t> find_close(std::size_t start, std::size_t open, char quote, bool backslash,
                                          bool track_backslash) {
        std::size_t j = open + 1;
        while (j < s_.size()) {
            char c = s_[j];
            // Noted whether or not backslashes escape in the current mode: the text would read
            // differently under the other mode, and a caller can learn that from the result.
            if (c == '\\' && track_backslash) out_.mode_dependent_backslash = true;
            // Steps over the escaped character too, so that \' does not close the string. After a
            // backslash at the end j passes the text's size, which the loop condition handles as
            // unterminated.
            if (backslash && c == '\\') {
                j += 2;
                continue;
            }
            if (c == quote) {
                // A doubled quote is part of the body: in 'it''s' the quotes at offsets 3 and 4
                // are skipped and the one at 6 closes.
                if (at(j + 1) == static_cast<unsigned char>(quote)) {
                    j += 2;
                    continue;
                }
                return j;
            }
            ++j;
        }
        set_error(start, quote == '\'' ? "unterminated quoted string" : "unterminated quoted identifier");
        return std::nullopt;
    }

    // Emits one quoted token and moves i_ past it. prefix is the number of characters before the
    // opening quote (0 for '…', 1 for E'…', 2 for U&'…'), and later readers find the body with it:
    // from begin + prefix + 1 up to close.
    bool quoted(TokenKind kind, std::size_t start, std::size_t prefix, char quote, bool backslash,
                bool track_backslash) {
        auto close = find_close(start, start + prefix, quote, backslash, track_backslash);
        if (!close) return false;
        if (kind == TokenKind::quoted_ident && *close == start + prefix + 1 && d_ == Dialect::postgres) {
            set_error(start, "zero-length quoted identifier");
            return false;
        }
        Token t;
        t.kind = kind;
        t.prefix = static_cast<std::uint8_t>(prefix);
        t.backslash = backslash;
        t.begin = static_cast<std::uint32_t>(start);
        t.close = static_cast<std::uint32_t>(*close);
        t.end = static_cast<std::uint32_t>(*close + 1);
        out_.tokens.push_back(t);
        i_ = *close + 1;
        return true;
    }

    // Reads one token at i_. On true i_ has moved forward, which the main loop relies on to
    // finish; on false err_ is set. The order of the tests matters: prefixed strings come before
    // words, and words before parameters.
    bool token() {
        std::size_t start = i_;
        unsigned char c = at(i_);
        unsigned char n1 = at(i_ + 1);
        char up = util::ascii_upper(static_cast<char>(c));

        // Prefixed strings first: the letter would otherwise start a word.
        if (r_.prefixed_pg_strings) {
            // E'' strings take backslash escapes in any mode, so their backslashes are not tracked
            // as depending on it.
            if (up == 'E' && n1 == '\'') return quoted(TokenKind::string, start, 1, '\'', true, false);
            if (up == 'U' && n1 == '&' && (at(i_ + 2) == '\'' || at(i_ + 2) == '"')) {
                bool ident = at(i_ + 2) == '"';
                if (!quoted(ident ? TokenKind::quoted_ident : TokenKind::string, start, 2, ident ? '"' : '\'',
                            false, false))
                    return false;
                // A nonzero uescape marks the token for unicode_escapes(). The backslash is the
                // default, which a UESCAPE clause may replace there.
                out_.tokens.back().uescape = '\\';
                return true;
            }
        }
        if ((up == 'N' || up == 'X' || up == 'B') && n1 == '\'')
            return quoted(TokenKind::string, start, 1, '\'', m_.backslash_single, true);
        if (c == '\'') return quoted(TokenKind::string, start, 0, '\'', m_.backslash_single, true);
        if (c == '"') {
            if (r_.dquote_is_string)
                return quoted(TokenKind::dquote_string, start, 0, '"', m_.backslash_double, true);
            return quoted(TokenKind::quoted_ident, start, 0, '"', false, false);
        }
        if (c == '`') {
            if (r_.backtick_ident) return quoted(TokenKind::quoted_ident, start, 0, '`', false, false);
            if (r_.backtick_invalid) {
                set_error(start, "unexpected character `");
                return false;
            }
        }
        if (c == '[' && r_.bracket_ident) {
            // The first ] closes the name, since brackets have no doubled form here;
            // identifier_value returns such a body unchanged for the same reason.
            std::size_t j = i_ + 1;
            while (j < s_.size() && s_[j] != ']') ++j;
            if (j >= s_.size()) {
                set_error(start, "unterminated quoted identifier");
                return false;
            }
            Token t;
            t.kind = TokenKind::quoted_ident;
            t.begin = static_cast<std::uint32_t>(start);
            t.close = static_cast<std::uint32_t>(j);
            t.end = static_cast<std::uint32_t>(j + 1);
            out_.tokens.push_back(t);
            i_ = j + 1;
            return true;
        }
        if (c == '$' && r_.dollar_quotes) return dollar();
        if (is_digit(c) || (c == '.' && is_digit(n1))) {
            number();
            return true;
        }
        if (ident_start(c)) {
            std::size_t j = i_ + 1;
            while (j < s_.size() && ident_char(at(j))) ++j;
            push(TokenKind::word, start, j);
            i_ = j;
            return true;
        }
        if (param()) return true;
        // Punctuation is emitted one byte at a time, so an operator such as <= arrives as two
        // tokens whose offsets touch.
        push(TokenKind::punct, start, start + 1);
        ++i_;
        return true;
    }

    void number() {
        std::size_t start = i_;
        std::size_t j = i_;
        bool plain = true;  // digits only so far
        while (is_digit(at(j)) || at(j) == '_') ++j;
        if (at(j) == '.' && is_digit(at(j + 1))) {
            plain = false;
            ++j;
            while (is_digit(at(j)) || at(j) == '_') ++j;
        } else if (at(j) == '.' && j > start && !ident_char(at(j + 1))) {
            plain = false;
            ++j;  // "1." is a number
        }
        // The exponent is taken only when a digit follows, directly or after a sign. Adding 2
        // passes the e and that digit or sign: 1e+5 goes from offset 1 to 3, and the loop then
        // takes the 5.
        if ((at(j) == 'e' || at(j) == 'E') &&
            (is_digit(at(j + 1)) || ((at(j + 1) == '+' || at(j + 1) == '-') && is_digit(at(j + 2))))) {
            plain = false;
            j += 2;
            while (is_digit(at(j))) ++j;
        }
        // MySQL names may begin with digits (1abc, 0x1F is the same run).
        if (r_.digit_ident_start && plain && ident_char(at(j))) {
            while (ident_char(at(j))) ++j;
            push(TokenKind::word, start, j);
            i_ = j;
            return;
        }
        push(TokenKind::number, start, j);
        i_ = j;
    }

    // Reads $1 as a parameter and $$ or $tag$ as the start of a string. A $ that opens neither
    // becomes punctuation by itself, and the name after it is read as the next token.
    bool dollar() {
        std::size_t start = i_;
        if (is_digit(at(i_ + 1))) {
            std::size_t j = i_ + 1;
            while (is_digit(at(j))) ++j;
            push(TokenKind::param, start, j);
            i_ = j;
            return true;
        }
        std::size_t j = i_ + 1;
        if (at(j) != '$') {
            if (!(is_ascii_alpha(at(j)) || at(j) == '_' || at(j) >= 0x80)) {
                push(TokenKind::punct, start, start + 1);
                ++i_;
                return true;
            }
            while (is_ascii_alpha(at(j)) || is_digit(at(j)) || at(j) == '_' || at(j) >= 0x80) ++j;
            if (at(j) != '$') {
                push(TokenKind::punct, start, start + 1);
                ++i_;
                return true;
            }
        }
        // The tag includes both dollar signs and is searched for exactly as written, with no
        // escapes in between. In $a$x$a$ the tag is $a$, close is 4 and end is 7, which leaves x
        // as the body.
        std::string_view tag = s_.substr(start, j + 1 - start);
        std::size_t close = s_.find(tag, j + 1);
        if (close == std::string_view::npos) {
            set_error(start, "unterminated dollar-quoted string");
            return false;
        }
        Token t;
        t.kind = TokenKind::dollar_string;
        t.prefix = static_cast<std::uint8_t>(std::min<std::size_t>(tag.size(), 255));
        t.begin = static_cast<std::uint32_t>(start);
        t.close = static_cast<std::uint32_t>(close);
        t.end = static_cast<std::uint32_t>(close + tag.size());
        // prefix holds the tag's length in 8 bits, so a longer tag would make string_value start
        // the body in the wrong place. The token is not added before this check.
        if (tag.size() > 255) {
            set_error(start, "dollar-quote tag too long");
            return false;
        }
        out_.tokens.push_back(t);
        i_ = t.end;
        return true;
    }

    // Reads a parameter or variable; false sets no error and lets token() emit punctuation
    // instead. PostgreSQL and DuckDB end in the default branch because dollar() has already dealt
    // with $1.
    bool param() {
        std::size_t start = i_;
        unsigned char c = at(i_);
        auto run_from = [&](std::size_t j) {
            while (ident_char(at(j))) ++j;
            return j;
        };
        switch (d_) {
            case Dialect::sqlite:
                if (c == '?') {
                    std::size_t j = i_ + 1;
                    while (is_digit(at(j))) ++j;
                    push(TokenKind::param, start, j);
                    i_ = j;
                    return true;
                }
                if ((c == ':' || c == '@' || c == '$' || c == '#') && ident_char(at(i_ + 1))) {
                    i_ = run_from(i_ + 1);
                    push(TokenKind::param, start, i_);
                    return true;
                }
                return false;
            case Dialect::mysql:
                if (c == '?') {
                    push(TokenKind::param, start, start + 1);
                    ++i_;
                    return true;
                }
                if (c == '@') {
                    std::size_t j = i_ + 1;
                    // @@name is a system variable and @name a user variable; both become one token
                    // with their signs. An @ before anything else, such as the quote in
                    // user@'host', stays punctuation.
                    if (at(j) == '@') ++j;
                    if (!ident_char(at(j))) return false;
                    i_ = run_from(j);
                    push(TokenKind::param, start, i_);
                    return true;
                }
                return false;
            case Dialect::generic:
                if (c == '?') {
                    push(TokenKind::param, start, start + 1);
                    ++i_;
                    return true;
                }
                // The second character may not be $, although ident_char accepts it, so that $$ is
                // not taken for a parameter.
                if ((c == '$' || c == ':') && ident_char(at(i_ + 1)) && at(i_ + 1) != '$') {
                    i_ = run_from(i_ + 1);
                    push(TokenKind::param, start, i_);
                    return true;
                }
                return false;
            default:
                return false;
        }
    }

    // PostgreSQL reads "U&'…' UESCAPE '!'" as one literal: the clause is
    // folded into the U& token and every escape is checked now, so that a
    // malformed one fails here as it would on the server.
    bool unicode_escapes() {
        // Rebuilds the list because folding a clause turns three tokens into one: the literal, the
        // word UESCAPE and the string after it.
        std::vector<Token> kept;
        kept.reserve(out_.tokens.size());
        auto& ts = out_.tokens;
        for (std::size_t k = 0; k < ts.size(); ++k) {
            Token t = ts[k];
            if (t.uescape == 0) {
                kept.push_back(t);
                continue;
            }
            if (k + 1 < ts.size() && is_keyword(ts[k + 1], s_, "UESCAPE")) {
                const Token* lit = k + 2 < ts.size() ? &ts[k + 2] : nullptr;
                // The clause needs a plain '…' string with exactly one byte between its quotes,
                // hence close == begin + 2. E'!' fails on its prefix, and an empty string or a
                // multi-byte character fails on the length.
                bool ok =
                    lit && lit->kind == TokenKind::string && lit->prefix == 0 && lit->close == lit->begin + 2;
                char e = ok ? s_[lit->begin + 1] : 0;
                // Hex digits and + would be confused with the escape's own digits and its
                // six-digit form.
                if (!ok || is_hex(static_cast<unsigned char>(e)) || e == '+' || e == '\'' || e == '"' ||
                    is_space(static_cast<unsigned char>(e))) {
                    set_error(ts[k + 1].begin, "invalid Unicode escape character");
                    return false;
                }
                // end now covers the clause while close stays at the literal's own quote, so close
                // + 1 no longer equals end here, and the body must be taken from close.
                // U&'d!0061t' UESCAPE '!' keeps the body d!0061t, which decodes to dat.
                t.uescape = e;
                t.end = lit->end;
                k += 2;
            }
            char quote = s_[t.begin + 2];
            std::string body = unquote(s_.substr(t.begin + 3, t.close - t.begin - 3), quote, false);
            // Only the check matters here; the decoded text is dropped and worked out again when a
            // caller asks for the value.
            if (!decode_unicode_escapes(body, t.uescape)) {
                set_error(t.begin, "invalid Unicode escape");
                return false;
            }
            kept.push_back(t);
        }
        ts = std::move(kept);
        return true;
    }

    std::string_view s_;
    Dialect d_;
    QuoteModes m_;
    Rules r_;
    std::size_t i_ = 0;
    bool in_exec_ = false;
    std::size_t exec_start_ = 0;
    Lexed out_;
    // Meaningful only after comment(), token() or another helper has returned false or none with
    // an error; run() moves it out.
    LexError err_;
};

}  // namespace

QuoteModes default_quote_modes(Dialect dialect) {
    // MySQL reads backslash escapes in both quote kinds unless sql_mode says
    // otherwise; the others follow the SQL standard.
    if (dialect == Dialect::mysql) return {true, true};
    return {};
}

std::expected<Lexed, LexError> lex_sql(std::string_view text, Dialect dialect) {
    return lex_sql(text, dialect, default_quote_modes(dialect));
}

// For callers that know the session's own quote settings, which decide where a string ends and so
// how the rest of the text splits into tokens.
std::expected<Lexed, LexError> lex_sql(std::string_view text, Dialect dialect, QuoteModes modes) {
    return Lexer(text, dialect, modes).run();
}

// Ignores ASCII case in the source only, so upper must be given in capitals. A quoted "select" is
// not a word token and never matches.
bool is_keyword(const Token& t, std::string_view src, std::string_view upper) {
    if (t.kind != TokenKind::word || t.end - t.begin != upper.size()) return false;
    for (std::size_t k = 0; k < upper.size(); ++k)
        if (util::ascii_upper(src[t.begin + k]) != upper[k]) return false;
    return true;
}

// MySQL's double-quoted tokens count as names because they are names under ANSI_QUOTES; a caller
// that must tell them from strings has to look at the kind.
bool is_name_token(const Token& t) {
    return t.kind == TokenKind::word || t.kind == TokenKind::quoted_ident ||
           t.kind == TokenKind::dquote_string;
}

// The name a token stands for. Only PostgreSQL's unquoted words are folded to lower case, and only
// their ASCII letters; quoted names keep their case in every dialect.
std::string identifier_value(const Token& t, std::string_view src, Dialect dialect) {
    switch (t.kind) {
        case TokenKind::word: {
            std::string_view text = token_text(t, src);
            return dialect == Dialect::postgres ? util::ascii_lower(text) : std::string(text);
        }
        case TokenKind::quoted_ident: {
            char quote = src[t.begin + t.prefix];
            std::string_view body = src.substr(t.begin + t.prefix + 1, t.close - t.begin - t.prefix - 1);
            if (quote == '[') return std::string(body);
            std::string v = unquote(body, quote, false);
            if (t.uescape) return decode_unicode_escapes(v, t.uescape).value_or(v);
            return v;
        }
        case TokenKind::dquote_string:
            // As a name (ANSI_QUOTES) the backslash is an ordinary character.
            return unquote(src.substr(t.begin + 1, t.close - t.begin - 1), '"', false);
        default:
            return std::string(token_text(t, src));
    }
}

// The text a string token stands for, using the backslash rule stored in the token, so the quote
// modes are not needed again. Prefixes are dropped without being acted on: X'41' gives the
// characters 41, not a decoded byte.
std::string string_value(const Token& t, std::string_view src) {
    switch (t.kind) {
        case TokenKind::dollar_string:
            return std::string(src.substr(t.begin + t.prefix, t.close - t.begin - t.prefix));
        case TokenKind::string:
        case TokenKind::dquote_string:
        case TokenKind::quoted_ident: {
            char quote = src[t.begin + t.prefix];
            std::string v = unquote(src.substr(t.begin + t.prefix + 1, t.close - t.begin - t.prefix - 1),
                                    quote, t.backslash);
            if (t.uescape) return decode_unicode_escapes(v, t.uescape).value_or(v);
            return v;
        }
        default:
            return std::string(token_text(t, src));
    }
}

std::string line_column(std::string_view text, std::size_t offset) {
    std::string_view before = text.substr(0, std::min(offset, text.size()));
    std::size_t line_start = before.rfind('\n');
    line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
    std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    return fmt::format("line {} column {}", line, 1 + util::char_count(before.substr(line_start)));
}

}  // namespace trelvin::sql
