#pragma once
// The shallow layer above the lexer: a text read in a driver's dialect (or
// the generic fallback), cut into statements, with small helpers for the
// recursive-descent readers of statement kinds and write targets.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/dialect.hpp"
#include "sql/lexer.hpp"

namespace trelvin::sql {

// Tokens [first, last) of one statement, without its semicolon.
struct StatementRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

struct ParsedSql {
    std::string_view text;
    Dialect dialect = Dialect::generic;  // the dialect that read it
    Lexed lexed;
    std::vector<StatementRange> statements;  // empty ones (";;") left out

    const std::vector<Token>& tokens() const { return lexed.tokens; }
};

// Reads `text` in the driver's dialect; when that fails, in the generic
// one, and only when both fail is the text unreadable. The error is the
// reader's text (the generic dialect's after a fallback). Refusals (a
// versioned executable comment, quoting whose meaning depends on a server
// setting, a NUL) are never passed to the fallback.
std::expected<ParsedSql, std::string> parse_sql(std::string_view text, Driver driver);

// Reads `text` in `dialect` alone, without a fallback.
std::expected<ParsedSql, std::string> parse_sql_in(std::string_view text, Dialect dialect);

// The statements of a text, each as its source from first to last token.
std::expected<std::vector<std::string_view>, std::string> split_statements(std::string_view text,
                                                                           Driver driver);

// Source of tokens [first, last): every gap between two tokens (white
// space, comments, /*! markers) becomes one space; adjacent tokens stay
// adjacent.
std::string render_tokens(const ParsedSql& sql, std::uint32_t first, std::uint32_t last);

// The printed form of tokens [first, last): the same tokens, the reserved
// words in upper case, comments dropped, every gap one blank (a line feed
// between two strings, which PostgreSQL only joins across lines), no blank
// after "(" or before ")", "," and ";", and one blank after ",". Tokens that
// touch stay touching, so operators such as "<=" keep their meaning.
std::string print_tokens(const ParsedSql& sql, std::uint32_t first, std::uint32_t last);

// The words written in upper case by print_tokens: reserved in every
// dialect, so never an unquoted name whose case matters.
bool is_reserved_word(std::string_view word);

// Deeper parentheses than this are refused rather than walked, so that every
// reader of a statement stays bounded.
inline constexpr std::uint32_t kMaxNesting = 64;
// The deepest parenthesis of a statement.
std::uint32_t nesting_depth(const ParsedSql& sql, StatementRange statement);
// "the statement is too deeply nested to check (more than 64 levels)".
std::string too_deeply_nested();

// MariaDB's blocks outside routines (BEGIN NOT ATOMIC … END, IF … END IF,
// [label:] LOOP, WHILE, REPEAT, FOR, CASE): one statement, semicolons and
// all. False in every other dialect.
bool starts_compound_statement(const ParsedSql& sql, std::uint32_t start);

// Walks the tokens of one statement.
class TokenCursor {
public:
    TokenCursor(const ParsedSql& sql, std::uint32_t first, std::uint32_t last)
        : sql_(&sql), pos_(first), end_(last) {}

    bool at_end() const { return pos_ >= end_; }
    std::uint32_t pos() const { return pos_; }
    std::uint32_t end() const { return end_; }
    void seek(std::uint32_t p) { pos_ = p; }
    void advance(std::uint32_t n = 1) { pos_ += n; }

    // The token n places ahead, or none past the end.
    const Token* peek(std::uint32_t n = 0) const {
        return pos_ + n < end_ ? &sql_->tokens()[pos_ + n] : nullptr;
    }
    bool is_kw(std::string_view upper, std::uint32_t n = 0) const;
    bool is_punct(char c, std::uint32_t n = 0) const;
    bool accept_kw(std::string_view upper);
    bool accept_punct(char c);

    // At "(": the position after its matching ")", or end() when unbalanced.
    std::uint32_t skip_group() const;
    // The same, but none when the group is not closed.
    std::optional<std::uint32_t> group_end() const;

private:
    const ParsedSql* sql_;
    std::uint32_t pos_;
    std::uint32_t end_;
};

bool is_punct(const Token& t, std::string_view src, char c);

}  // namespace trelvin::sql
