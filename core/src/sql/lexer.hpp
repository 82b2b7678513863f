#pragma once
// Exact lexers for the SQL dialects the system talks to. They decide where
// strings, quoted names and comments begin and end the way each server
// does, so that everything read from the tokens afterwards (statement
// count, kind, named tables) sees the text as the server will.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "sql/dialect.hpp"

namespace trelvin::sql {

enum class TokenKind : std::uint8_t {
    word,           // unquoted identifier or keyword
    quoted_ident,   // "x", `x`, [x], U&"x"
    string,         // '…' and its prefixed forms: E'', N'', X'', B'', U&''
    dquote_string,  // MySQL "…": a string, or a name under ANSI_QUOTES
    dollar_string,  // $tag$…$tag$
    number,
    param,  // $1, ?, ?1, :name, @name
    punct,  // any other character, one per token
};

struct Token {
    TokenKind kind = TokenKind::punct;
    // Quoted kinds: bytes before the opening quote (E, N, X, B: 1; U&: 2),
    // or the length of the opening $tag$.
    std::uint8_t prefix = 0;
    // String kinds: a backslash escapes the next character.
    bool backslash = false;
    // U& forms: the escape character (a UESCAPE clause is part of the token).
    char uescape = 0;
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    // Quoted kinds: position of the closing quote (or of the closing $tag$).
    std::uint32_t close = 0;
};

struct SourceRange {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
};

struct Lexed {
    std::vector<Token> tokens;  // everything but white space, comments and /*! markers
    std::vector<SourceRange> comments;
    // A quoted text holds a backslash whose meaning depends on a server
    // setting (MySQL sql_mode, PostgreSQL standard_conforming_strings).
    bool mode_dependent_backslash = false;
};

struct LexError {
    std::string text;  // ends with " at line L column C" where a place is known
    // A deliberate refusal rather than broken text: no other dialect may
    // read the text instead.
    bool refused = false;
};

// Where backslashes escape inside '…' and "…" (the server settings that
// change it: MySQL NO_BACKSLASH_ESCAPES and ANSI_QUOTES, PostgreSQL
// standard_conforming_strings).
struct QuoteModes {
    bool backslash_single = false;
    bool backslash_double = false;
};

QuoteModes default_quote_modes(Dialect dialect);

std::expected<Lexed, LexError> lex_sql(std::string_view text, Dialect dialect);
std::expected<Lexed, LexError> lex_sql(std::string_view text, Dialect dialect, QuoteModes modes);

inline std::string_view token_text(const Token& t, std::string_view src) {
    return src.substr(t.begin, t.end - t.begin);
}

// An unquoted word equal to `upper` ignoring ASCII case.
bool is_keyword(const Token& t, std::string_view src, std::string_view upper);

// Names: a word, a quoted identifier, or a MySQL "…" read as a name.
bool is_name_token(const Token& t);

// The name a word or quoted identifier stands for, quotes and escapes
// resolved. PostgreSQL folds unquoted words to lower case.
std::string identifier_value(const Token& t, std::string_view src, Dialect dialect);

// The text of a string-like token as the server reads it (quotes doubled,
// backslash escapes, U& escapes); a dollar string's body as written.
std::string string_value(const Token& t, std::string_view src);

// "line L column C" of a byte offset (both from 1, columns in characters).
std::string line_column(std::string_view text, std::size_t offset);

}  // namespace trelvin::sql
