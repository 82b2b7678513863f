#include "sql/parser.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <optional>

#include "error/try.hpp"
#include "util/ascii.hpp"

namespace trelvin::sql {
namespace {

bool is_any_kw(const Token& t, std::string_view src, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (is_keyword(t, src, w)) return true;
    return false;
}

// The readings the server may give a text, by setting: the lexer's default
// first. Texts whose quoted parts hold no backslash read the same in all.
std::vector<QuoteModes> other_modes(Dialect d) {
    switch (d) {
        case Dialect::mysql:
            return {{true, false}, {false, false}};  // ANSI_QUOTES; NO_BACKSLASH_ESCAPES
        case Dialect::postgres:
            return {{true, false}};  // standard_conforming_strings off
        default:
            return {};
    }
}

// When two readings cut the text differently, the offset of the first
// token where they part.
std::optional<std::size_t> first_difference(const Lexed& a, const Lexed& b) {
    auto same = [](auto x, auto y) { return x.begin == y.begin && x.end == y.end; };
    std::size_t n = std::min(a.tokens.size(), b.tokens.size());
    for (std::size_t k = 0; k < n; ++k)
        if (!same(a.tokens[k], b.tokens[k])) return std::min(a.tokens[k].begin, b.tokens[k].begin);
    if (a.tokens.size() != b.tokens.size()) {
        const auto& longer = a.tokens.size() > b.tokens.size() ? a.tokens : b.tokens;
        return longer[n].begin;
    }
    std::size_t m = std::min(a.comments.size(), b.comments.size());
    for (std::size_t k = 0; k < m; ++k)
        if (!same(a.comments[k], b.comments[k])) return std::min(a.comments[k].begin, b.comments[k].begin);
    if (a.comments.size() != b.comments.size())
        return (a.comments.size() > b.comments.size() ? a.comments : b.comments)[m].begin;
    return std::nullopt;
}

std::optional<std::string> mode_ambiguity(std::string_view text, Dialect d, const Lexed& lexed) {
    if (!lexed.mode_dependent_backslash) return std::nullopt;
    for (QuoteModes m : other_modes(d)) {
        auto other = lex_sql(text, d, m);
        if (!other) continue;  // only one reading is valid SQL
        if (auto at = first_difference(lexed, *other)) {
            std::string_view setting =
                d == Dialect::mysql ? "when the server's sql_mode has NO_BACKSLASH_ESCAPES or ANSI_QUOTES"
                                    : "when the server has standard_conforming_strings off";
            return fmt::format(
                "a backslash in a quoted text reads differently {}; write a quote inside quotes "
                "doubled instead (at {})",
                setting, line_column(text, *at));
        }
    }
    return std::nullopt;
}

// CREATE [OR REPLACE] [DEFINER = …] TRIGGER / FUNCTION / PROCEDURE /
// EVENT / PACKAGE, and ALTER [DEFINER = …] EVENT: their bodies hold
// semicolons that do not end the statement. Only the object type right
// after CREATE counts, so that a column named "event" or "begin" elsewhere
// cannot swallow what follows. The position of the type's word, if any.
std::optional<std::uint32_t> routine_type(const ParsedSql& sql, std::uint32_t start) {
    const auto& ts = sql.tokens();
    if (start >= ts.size()) return std::nullopt;
    const bool alter = is_keyword(ts[start], sql.text, "ALTER");
    if (!alter && !is_keyword(ts[start], sql.text, "CREATE")) return std::nullopt;
    bool definer = false;
    for (std::uint32_t k = start + 1; k < ts.size() && k < start + 16; ++k) {
        const Token& t = ts[k];
        if (alter ? is_keyword(t, sql.text, "EVENT")
                  : is_any_kw(t, sql.text, {"TRIGGER", "FUNCTION", "PROCEDURE", "EVENT", "PACKAGE"}))
            return k;
        if (is_punct(t, sql.text, ';')) return std::nullopt;
        if (is_keyword(t, sql.text, "DEFINER")) {
            definer = true;
            continue;
        }
        // DEFINER = 'user'@'host', `u`@`h`, CURRENT_USER(), …
        if (definer) continue;
        if (alter || !is_any_kw(t, sql.text,
                                {"OR", "REPLACE", "ALTER", "TEMP", "TEMPORARY", "CONSTRAINT", "AGGREGATE",
                                 "NONEDITIONABLE"}))
            return std::nullopt;
    }
    return std::nullopt;
}

bool starts_routine(const ParsedSql& sql, std::uint32_t start) {
    return routine_type(sql, start).has_value();
}

// MariaDB's CREATE PACKAGE [BODY]: its parts end in semicolons, the
// package in its own END.
bool starts_package(const ParsedSql& sql, std::uint32_t start) {
    auto type = routine_type(sql, start);
    return sql.dialect == Dialect::mysql && type && is_keyword(sql.tokens()[*type], sql.text, "PACKAGE");
}

// MariaDB's SET STATEMENT var = value [, …] FOR statement: the position of
// the statement it sets variables for.
std::optional<std::uint32_t> set_statement_target(const ParsedSql& sql, std::uint32_t start) {
    const auto& ts = sql.tokens();
    if (sql.dialect != Dialect::mysql || start + 1 >= ts.size() || !is_keyword(ts[start], sql.text, "SET") ||
        !is_keyword(ts[start + 1], sql.text, "STATEMENT"))
        return std::nullopt;
    int depth = 0;
    for (std::uint32_t k = start + 2; k < ts.size(); ++k) {
        if (is_punct(ts[k], sql.text, '(')) {
            ++depth;
        } else if (is_punct(ts[k], sql.text, ')')) {
            --depth;
        } else if (is_punct(ts[k], sql.text, ';')) {
            return std::nullopt;
        } else if (depth == 0 && is_keyword(ts[k], sql.text, "FOR")) {
            return k + 1;
        }
    }
    return std::nullopt;
}

// Tokens after which a block keyword (IF, LOOP, …) starts a statement of a
// routine body rather than being a function call or a clause. Outside any
// block (`header`), also where a body without BEGIN starts: after the
// parameters, a characteristic (MODIFIES SQL DATA, SQL SECURITY INVOKER,
// COMMENT '…') or the type a function returns; FOR there is taken for the
// clause of SELECT … FOR UPDATE, which may stand after a parenthesis too.
bool at_body_statement_start(const ParsedSql& sql, std::uint32_t k, std::uint32_t start, bool header) {
    if (k == start) return true;
    const Token& prev = sql.tokens()[k - 1];
    if (is_punct(prev, sql.text, ';') || is_punct(prev, sql.text, ':') ||
        is_any_kw(prev, sql.text, {"BEGIN", "THEN", "ELSE", "DO", "LOOP", "REPEAT", "ATOMIC", "ROW"}))
        return true;
    if (!header || is_keyword(sql.tokens()[k], sql.text, "FOR")) return false;
    return is_punct(prev, sql.text, ')') || prev.kind == TokenKind::string ||
           is_any_kw(prev, sql.text, {"DETERMINISTIC", "SQL", "DATA", "DEFINER", "INVOKER"}) ||
           (k >= start + 2 && is_keyword(sql.tokens()[k - 2], sql.text, "RETURNS"));
}

}  // namespace

bool starts_compound_statement(const ParsedSql& sql, std::uint32_t start) {
    if (sql.dialect != Dialect::mysql) return false;
    const auto& ts = sql.tokens();
    auto kw = [&](std::uint32_t k, std::string_view w) {
        return k < ts.size() && is_keyword(ts[k], sql.text, w);
    };
    std::uint32_t k = start;
    // label: LOOP …
    if (k + 1 < ts.size() && is_name_token(ts[k]) && is_punct(ts[k + 1], sql.text, ':')) k += 2;
    // A bare BEGIN starts a transaction; BEGIN NOT ATOMIC a block.
    if (kw(k, "BEGIN")) return kw(k + 1, "NOT") && kw(k + 2, "ATOMIC");
    return k < ts.size() && is_any_kw(ts[k], sql.text, {"IF", "CASE", "LOOP", "WHILE", "REPEAT", "FOR"});
}

namespace {

// CREATE [OR REPLACE] RULE … DO (a; b): PostgreSQL's one statement whose
// actions, between parentheses, are separated by semicolons.
bool starts_rule(const ParsedSql& sql, std::uint32_t start) {
    const auto& ts = sql.tokens();
    std::uint32_t k = start;
    if (k >= ts.size() || !is_keyword(ts[k], sql.text, "CREATE")) return false;
    ++k;
    if (k + 1 < ts.size() && is_keyword(ts[k], sql.text, "OR") && is_keyword(ts[k + 1], sql.text, "REPLACE"))
        k += 2;
    return k < ts.size() && is_keyword(ts[k], sql.text, "RULE");
}

// MySQL, SQLite and the generic reading: BEGIN … END, IF, LOOP, CASE … blocks.
void track_block(const ParsedSql& sql, std::uint32_t& k, std::uint32_t start, int& depth) {
    const auto& ts = sql.tokens();
    const auto n = static_cast<std::uint32_t>(ts.size());
    const Token& t = ts[k];
    if (is_keyword(t, sql.text, "END")) {
        if (depth > 0) --depth;
        // END IF / END LOOP / END CASE …: the word closes, it opens nothing.
        if (k + 1 < n && is_any_kw(ts[k + 1], sql.text, {"IF", "CASE", "LOOP", "WHILE", "REPEAT", "FOR"}))
            ++k;
    } else if (is_keyword(t, sql.text, "CASE")) {
        ++depth;
    } else if (is_keyword(t, sql.text, "BEGIN")) {
        // A column named begin (SET begin = 1, begin.x) opens nothing.
        bool used_as_name =
            (k + 1 < n && (is_punct(ts[k + 1], sql.text, '=') || is_punct(ts[k + 1], sql.text, ',') ||
                           is_punct(ts[k + 1], sql.text, ')') || is_punct(ts[k + 1], sql.text, '.'))) ||
            (k > 0 && is_punct(ts[k - 1], sql.text, '.'));
        if (!used_as_name) ++depth;
    } else if (is_any_kw(t, sql.text, {"IF", "LOOP", "WHILE", "REPEAT", "FOR"}) &&
               at_body_statement_start(sql, k, start, depth == 0)) {
        ++depth;
    }
}

// PostgreSQL and DuckDB: only a BEGIN ATOMIC … END body (with CASE … END
// inside) holds semicolons. BEGIN, LOOP, IF … are ordinary names there (a
// parameter called begin), while CASE and END are reserved words.
void track_pg_block(const ParsedSql& sql, std::uint32_t k, int& depth) {
    const auto& ts = sql.tokens();
    const Token& t = ts[k];
    if (is_keyword(t, sql.text, "END")) {
        if (depth > 0) --depth;
    } else if (is_keyword(t, sql.text, "CASE")) {
        ++depth;
    } else if (is_keyword(t, sql.text, "BEGIN") && k + 1 < ts.size() &&
               is_keyword(ts[k + 1], sql.text, "ATOMIC") &&
               !(k > 0 && (is_punct(ts[k - 1], sql.text, '(') || is_punct(ts[k - 1], sql.text, ',')))) {
        ++depth;
    }
}

std::vector<StatementRange> split(const ParsedSql& sql) {
    std::vector<StatementRange> out;
    const auto& ts = sql.tokens();
    const auto n = static_cast<std::uint32_t>(ts.size());
    const bool pg_family = sql.dialect == Dialect::postgres || sql.dialect == Dialect::duckdb;
    std::uint32_t start = 0;
    bool routine = false;
    bool rule = false;
    int depth = 0;           // open blocks of a routine body, or parentheses of a rule
    std::uint32_t body = 0;  // where the statement proper starts
    auto begin_statement = [&](std::uint32_t at) {
        start = at;
        // SET STATEMENT … FOR: the statement after FOR decides.
        body = set_statement_target(sql, at).value_or(at);
        routine = starts_routine(sql, body) || starts_compound_statement(sql, body);
        depth = starts_package(sql, body) ? 1 : 0;
        rule = sql.dialect == Dialect::postgres && starts_rule(sql, at);
    };
    begin_statement(0);
    for (std::uint32_t k = 0; k < n; ++k) {
        const Token& t = ts[k];
        if (is_punct(t, sql.text, ';') && depth == 0) {
            if (k > start) out.push_back({start, k});
            begin_statement(k + 1);
            continue;
        }
        if (rule) {
            if (is_punct(t, sql.text, '(')) {
                ++depth;
            } else if (is_punct(t, sql.text, ')') && depth > 0) {
                --depth;
            }
            continue;
        }
        if (!routine || t.kind != TokenKind::word) continue;
        if (pg_family) {
            track_pg_block(sql, k, depth);
        } else {
            track_block(sql, k, body, depth);
        }
    }
    if (start < n) out.push_back({start, n});
    return out;
}

}  // namespace

bool is_punct(const Token& t, std::string_view src, char c) {
    return t.kind == TokenKind::punct && src[t.begin] == c;
}

std::expected<ParsedSql, std::string> parse_sql(std::string_view text, Driver driver) {
    ParsedSql sql;
    sql.text = text;
    sql.dialect = dialect_of(driver);
    auto lexed = lex_sql(text, sql.dialect);
    if (lexed) {
        if (auto why = mode_ambiguity(text, sql.dialect, *lexed)) return std::unexpected(std::move(*why));
    } else {
        if (lexed.error().refused) return std::unexpected(std::move(lexed.error().text));
        sql.dialect = Dialect::generic;
        lexed = lex_sql(text, Dialect::generic);
        if (!lexed) return std::unexpected(std::move(lexed.error().text));
    }
    sql.lexed = std::move(*lexed);
    sql.statements = split(sql);
    return sql;
}

std::expected<ParsedSql, std::string> parse_sql_in(std::string_view text, Dialect dialect) {
    ParsedSql sql;
    sql.text = text;
    sql.dialect = dialect;
    auto lexed = lex_sql(text, dialect);
    if (!lexed) return std::unexpected(std::move(lexed.error().text));
    if (auto why = mode_ambiguity(text, dialect, *lexed)) return std::unexpected(std::move(*why));
    sql.lexed = std::move(*lexed);
    sql.statements = split(sql);
    return sql;
}

std::expected<std::vector<std::string_view>, std::string> split_statements(std::string_view text,
                                                                           Driver driver) {
    auto sql = TRY(parse_sql(text, driver));
    std::vector<std::string_view> out;
    out.reserve(sql.statements.size());
    for (auto st : sql.statements) {
        auto b = sql.tokens()[st.first].begin;
        auto e = sql.tokens()[st.last - 1].end;
        out.push_back(text.substr(b, e - b));
    }
    return out;
}

std::string render_tokens(const ParsedSql& sql, std::uint32_t first, std::uint32_t last) {
    std::string out;
    const auto& ts = sql.tokens();
    for (std::uint32_t k = first; k < last; ++k) {
        if (k > first && ts[k - 1].end != ts[k].begin) out += ' ';
        out += token_text(ts[k], sql.text);
    }
    return out;
}

bool is_reserved_word(std::string_view word) {
    static constexpr std::string_view kWords[] = {
        "ALL",    "AND",   "AS",       "ASC",   "BETWEEN", "BY",      "CASE",      "CROSS",
        "DELETE", "DESC",  "DISTINCT", "ELSE",  "EXCEPT",  "EXISTS",  "EXPLAIN",   "FALSE",
        "FROM",   "GROUP", "HAVING",   "IN",    "INNER",   "INSERT",  "INTERSECT", "INTO",
        "IS",     "JOIN",  "LEFT",     "LIKE",  "LIMIT",   "NATURAL", "NOT",       "NULL",
        "ON",     "OR",    "ORDER",    "OUTER", "RIGHT",   "SELECT",  "SET",       "THEN",
        "TRUE",   "UNION", "UPDATE",   "USING", "VALUES",  "WHEN",    "WHERE",     "WITH"};
    for (auto w : kWords)
        if (util::ascii_iequal(w, word)) return true;
    return false;
}

std::string print_tokens(const ParsedSql& sql, std::uint32_t first, std::uint32_t last) {
    std::string out;
    const auto& ts = sql.tokens();
    auto string_like = [](const Token& t) {
        return t.kind == TokenKind::string || t.kind == TokenKind::dquote_string ||
               t.kind == TokenKind::dollar_string;
    };
    for (std::uint32_t k = first; k < last; ++k) {
        const Token& t = ts[k];
        if (k > first) {
            const Token& prev = ts[k - 1];
            const bool gap = prev.end != t.begin;
            if (is_punct(prev, sql.text, ',')) {
                out += ' ';
            } else if (is_punct(prev, sql.text, '(') || is_punct(t, sql.text, ')') ||
                       is_punct(t, sql.text, ',') || is_punct(t, sql.text, ';')) {
            } else if (gap) {
                const bool newline =
                    string_like(prev) && string_like(t) &&
                    sql.text.substr(prev.end, t.begin - prev.end).find('\n') != std::string_view::npos;
                out += newline ? '\n' : ' ';
            }
        }
        std::string_view text = token_text(t, sql.text);
        const bool after_dot = k > 0 && is_punct(ts[k - 1], sql.text, '.');
        if (t.kind == TokenKind::word && !after_dot && is_reserved_word(text)) {
            for (char c : text) out += util::ascii_upper(c);
        } else {
            out += text;
        }
    }
    return out;
}

std::uint32_t nesting_depth(const ParsedSql& sql, StatementRange st) {
    std::uint32_t depth = 0, deepest = 0;
    for (std::uint32_t k = st.first; k < st.last; ++k) {
        const Token& t = sql.tokens()[k];
        if (is_punct(t, sql.text, '('))
            deepest = std::max(deepest, ++depth);
        else if (is_punct(t, sql.text, ')') && depth > 0)
            --depth;
    }
    return deepest;
}

std::string too_deeply_nested() {
    return fmt::format("the statement is too deeply nested to check (more than {} levels)", kMaxNesting);
}

bool TokenCursor::is_kw(std::string_view upper, std::uint32_t n) const {
    const Token* t = peek(n);
    return t && is_keyword(*t, sql_->text, upper);
}

bool TokenCursor::is_punct(char c, std::uint32_t n) const {
    const Token* t = peek(n);
    return t && sql::is_punct(*t, sql_->text, c);
}

bool TokenCursor::accept_kw(std::string_view upper) {
    if (!is_kw(upper)) return false;
    ++pos_;
    return true;
}

bool TokenCursor::accept_punct(char c) {
    if (!is_punct(c)) return false;
    ++pos_;
    return true;
}

std::uint32_t TokenCursor::skip_group() const { return group_end().value_or(end_); }

std::optional<std::uint32_t> TokenCursor::group_end() const {
    int depth = 0;
    for (std::uint32_t k = pos_; k < end_; ++k) {
        const Token& t = sql_->tokens()[k];
        if (sql::is_punct(t, sql_->text, '(')) {
            ++depth;
        } else if (sql::is_punct(t, sql_->text, ')')) {
            if (--depth == 0) return k + 1;
        }
    }
    return std::nullopt;
}

}  // namespace trelvin::sql
