/*
 * Sorts one statement into read, write or ddl by walking its tokens, with write as the answer for
 * a leading word it does not know or a query shape it cannot follow. Classifier::kind looks at the
 * leading words and hands on: queries go to query_writes, SHOW to show_kind, EXPLAIN to
 * explain_kind, which calls kind again for a statement that ANALYZE would run. query_writes reads
 * the WITH clause, then body_writes goes through the operands of set operations, and both recurse
 * into nested queries. That recursion is why statement_kind and classify_statement measure nesting
 * depth before they build a Classifier.
 */
#include "sql/statement_kind.hpp"

#include "sql/function_calls.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <span>

#include "util/ascii.hpp"

namespace trelvin::sql {
namespace {

using Words = std::initializer_list<std::string_view>;
using WordList = std::span<const std::string_view>;

// REPLACE is also a function name, so a match alone proves a statement only where one may begin;
// query_writes asks for a name after it as well.
constexpr std::string_view kDmlWords[] = {"INSERT", "UPDATE", "DELETE", "MERGE", "REPLACE"};
constexpr std::string_view kSetOps[] = {"UNION", "EXCEPT", "INTERSECT", "MINUS"};

// Statements that change structure, settings, sessions or transactions.
constexpr std::string_view kDdlWords[] = {
    "CREATE",   "ALTER",   "DROP",     "TRUNCATE", "SET",     "RESET",     "USE",        "BEGIN",
    "START",    "COMMIT",  "ROLLBACK", "END",      "ABORT",   "SAVEPOINT", "RELEASE",    "GRANT",
    "REVOKE",   "COMMENT", "ANALYZE",  "ANALYSE",  "VACUUM",  "PRAGMA",    "ATTACH",     "DETACH",
    "CALL",     "DO",      "LOCK",     "UNLOCK",   "PREPARE", "EXECUTE",   "DEALLOCATE", "DECLARE",
    "FETCH",    "CLOSE",   "MOVE",     "LISTEN",   "NOTIFY",  "UNLISTEN",  "DISCARD",    "CHECKPOINT",
    "CLUSTER",  "REINDEX", "REFRESH",  "SECURITY", "IMPORT",  "EXPORT",    "RENAME",     "OPTIMIZE",
    "REPAIR",   "CHECK",   "CHECKSUM", "FLUSH",    "KILL",    "LOAD",      "INSTALL",    "UNINSTALL",
    "HANDLER",  "CACHE",   "PURGE",    "CHANGE",   "XA",      "SIGNAL",    "RESIGNAL",   "GET",
    "SHUTDOWN", "RESTART", "CLONE",    "HELP",     "BINLOG",  "REASSIGN",  "FORCE"};

// Positions are indexes into sql.tokens() and ranges are half-open, [first, last). The object
// holds a reference to the ParsedSql, which must outlive it. Its methods change nothing, so they
// can be called in any order.
class Classifier {
public:
    // Looks at no token at or past `end` (the end of the statement).
    Classifier(const ParsedSql& sql, std::uint32_t end) : sql_(sql), end_(end) {}

    // False at or past the end, so callers may look ahead to k + 1 or k + 2 without a bounds check
    // of their own.
    bool kw(std::uint32_t k, std::string_view w) const {
        return k < end_ && is_keyword(sql_.tokens()[k], sql_.text, w);
    }
    bool any_kw(std::uint32_t k, WordList ws) const {
        return std::any_of(ws.begin(), ws.end(), [&](auto w) { return kw(k, w); });
    }
    bool any_kw(std::uint32_t k, Words ws) const { return any_kw(k, WordList(ws.begin(), ws.size())); }
    bool punct(std::uint32_t k, char c) const { return k < end_ && is_punct(sql_.tokens()[k], sql_.text, c); }

    bool query_start(std::uint32_t k) const {
        return punct(k, '(') || any_kw(k, {"SELECT", "VALUES", "TABLE", "WITH"}) ||
               (sql_.dialect == Dialect::duckdb && kw(k, "FROM"));
    }
    // A set operation at k. MINUS is also a name a column may be given, so it
    // counts only before the operand that a set operation needs.
    bool set_op(std::uint32_t k) const {
        if (!any_kw(k, kSetOps)) return false;
        if (!kw(k, "MINUS")) return true;
        // Steps over the optional ALL or DISTINCT: in MINUS ALL SELECT the operand is sought at k
        // + 2. In SELECT total minus, id a comma follows, so MINUS is only a name there.
        const std::uint32_t n = any_kw(k + 1, {"ALL", "DISTINCT"}) ? k + 2 : k + 1;
        return query_start(n);
    }
    // Narrower than query_start: body_writes handles an opening parenthesis itself, and a WITH
    // straight after a set operation counts as not understood.
    bool operand_start(std::uint32_t k) const {
        return any_kw(k, {"SELECT", "VALUES", "TABLE"}) || (sql_.dialect == Dialect::duckdb && kw(k, "FROM"));
    }

    // The order of the tests matters. kDdlWords contains BEGIN and DECLARE, so the test for a
    // compound statement has to come before that lookup, or a block could be reported as ddl. An
    // empty range and an unknown leading word both give write.
    StatementKind kind(std::uint32_t first, std::uint32_t last) const {
        if (first >= last) return StatementKind::write;
        if (query_start(first)) {
            auto w = query_writes(first, last);
            // A call that acts beyond the transaction is a write however
            // the query reads.
            return (!w || *w || calls_side_effect_function(sql_, first, last)) ? StatementKind::write
                                                                               : StatementKind::read;
        }
        if (kw(first, "COPY")) return StatementKind::write;
        // A block may do anything its statements do; it is not the BEGIN of a transaction.
        if (starts_compound_statement(sql_, first)) return StatementKind::write;
        if (any_kw(first, kDmlWords)) return StatementKind::write;
        if (kw(first, "SHOW")) return show_kind(first + 1, last);
        if (any_kw(first, {"EXPLAIN", "DESCRIBE", "DESC"})) return explain_kind(first + 1, last);
        if (any_kw(first, kDdlWords)) return StatementKind::ddl;
        return StatementKind::write;
    }

    // Position after the WITH clause (first when there is none), calling
    // `cte` with each common table expression's body; none when the clause
    // is not understood.
    template <typename F>
    std::optional<std::uint32_t> with_clause(std::uint32_t first, std::uint32_t last, F&& cte) const {
        // The cursor moves through one common table expression per round: name, optional column
        // list, AS, optional materialization hint, parenthesised body. The callback can stop the
        // walk by returning false, which gives the same empty result as a clause that cannot be
        // read.
        TokenCursor c(sql_, first, last);
        if (!c.accept_kw("WITH")) return first;
        c.accept_kw("RECURSIVE");
        while (true) {
            const Token* name = c.peek();
            if (!name || !is_name_token(*name)) return std::nullopt;
            c.advance();
            if (c.is_punct('(')) c.seek(c.skip_group());
            if (!c.accept_kw("AS")) return std::nullopt;
            c.accept_kw("NOT");
            c.accept_kw("MATERIALIZED");
            if (!c.is_punct('(')) return std::nullopt;
            std::uint32_t open = c.pos();
            auto end = c.group_end();
            // group_end gives the position after the closing parenthesis, so with open at 5 and
            // end at 7 there is nothing between the two, and an empty body is refused.
            if (!end || *end - 1 == open + 1) return std::nullopt;
            std::uint32_t after = *end;
            if (!cte(open + 1, after - 1)) return std::nullopt;
            c.seek(after);
            if (!search_and_cycle(c)) return std::nullopt;
            // A comma here starts the next table expression. The commas inside SEARCH and CYCLE
            // lists must already be consumed, or they would be taken for this one.
            if (!c.accept_punct(',')) return c.pos();
        }
    }

    // PostgreSQL's clauses after a recursive query: SEARCH {DEPTH | BREADTH}
    // FIRST BY a, b SET o, and CYCLE a, b SET c [TO v DEFAULT v] USING p.
    // False when one is there but not understood.
    static bool search_and_cycle(TokenCursor& c) {
        auto name = [&] {
            const Token* t = c.peek();
            if (!t || !is_name_token(*t)) return false;
            c.advance();
            return true;
        };
        auto names = [&] {
            if (!name()) return false;
            while (c.accept_punct(','))
                if (!name()) return false;
            return true;
        };
        // One token with an optional sign before it, so TO -1 DEFAULT 0 is accepted and a longer
        // expression is not.
        auto value = [&] {
            if (c.is_punct('-') || c.is_punct('+')) c.advance();
            if (c.at_end()) return false;
            c.advance();
            return true;
        };
        if (c.accept_kw("SEARCH")) {
            if (!(c.accept_kw("DEPTH") || c.accept_kw("BREADTH")) || !c.accept_kw("FIRST") ||
                !c.accept_kw("BY") || !names() || !c.accept_kw("SET") || !name())
                return false;
        }
        if (c.accept_kw("CYCLE")) {
            if (!names() || !c.accept_kw("SET") || !name()) return false;
            if (c.accept_kw("TO") && (!value() || !c.accept_kw("DEFAULT") || !value())) return false;
            if (!c.accept_kw("USING") || !name()) return false;
        }
        return true;
    }

    // Three answers: true when the query writes, false when it was followed to its end without
    // finding a write, none when its shape is not understood. kind treats none as a write, so the
    // two must stay apart.
    std::optional<bool> query_writes(std::uint32_t first, std::uint32_t last) const {
        // Wherever they stand, INTO and a parenthesised INSERT/UPDATE/
        // DELETE/MERGE mean the query writes; the walk below only decides
        // whether its shape is understood at all.
        for (std::uint32_t k = first; k < last; ++k) {
            if (kw(k, "INTO")) return true;
            // The name after the word separates a statement from a call: in (REPLACE(a, 'x', 'y'))
            // a parenthesis follows REPLACE, so this test does not match.
            if (punct(k, '(') && any_kw(k + 1, kDmlWords) && k + 2 < last &&
                is_name_token(sql_.tokens()[k + 2]))
                return true;
        }
        bool writes = false;
        // A body that starts with a DML word is a write and is not read further. Any other body is
        // judged as a query of its own, and only one that cannot be understood ends the clause
        // early.
        auto body = with_clause(first, last, [&](std::uint32_t b, std::uint32_t e) {
            if (any_kw(b, kDmlWords)) {
                writes = true;
                return true;
            }
            auto w = query_writes(b, e);
            if (w && *w) writes = true;
            return w.has_value();
        });
        if (!body) return std::nullopt;
        if (writes) return true;
        return body_writes(*body, last);
    }

    // Each round takes one operand and the set operation after it. In (SELECT 1) UNION ALL SELECT
    // 2 the first round recurses into the parentheses and steps over UNION ALL; the second starts
    // at SELECT and reaches the end, which gives false. A set operation with nothing after it
    // gives none.
    std::optional<bool> body_writes(std::uint32_t first, std::uint32_t last) const {
        if (first >= last) return std::nullopt;
        // Reached for a statement such as WITH x AS (SELECT 1) DELETE FROM t, where the write
        // comes after the WITH clause.
        if (any_kw(first, kDmlWords)) return true;
        TokenCursor c(sql_, first, last);
        while (true) {
            if (c.is_punct('(')) {
                auto after = c.group_end();
                if (!after) return std::nullopt;
                auto inner = query_writes(c.pos() + 1, *after - 1);
                if (!inner) return std::nullopt;
                if (*inner) return true;
                c.seek(*after);
            } else if (!operand_start(c.pos())) {
                return std::nullopt;
            }
            // The rest of this operand, up to a set operation.
            while (!c.at_end() && !set_op(c.pos())) {
                // Groups are jumped over whole, so a UNION inside a subquery does not end the
                // outer operand.
                if (c.is_punct('('))
                    c.seek(c.skip_group());
                else
                    c.advance();
            }
            if (c.at_end()) return false;
            c.advance();
            if (!c.accept_kw("ALL")) c.accept_kw("DISTINCT");
            // DuckDB allows UNION BY NAME and UNION ALL BY NAME; BY without NAME is not
            // understood.
            if (c.accept_kw("BY") && !c.accept_kw("NAME")) return std::nullopt;
            if (c.at_end()) return std::nullopt;
        }
    }

    // Takes the range after the word SHOW. FULL, EXTENDED, GLOBAL and SESSION are skipped first,
    // so SHOW FULL TABLES is judged by TABLES. With nothing after SHOW the answer is write, with
    // only such modifiers it is ddl.
    StatementKind show_kind(std::uint32_t first, std::uint32_t last) const {
        TokenCursor c(sql_, first, last);
        bool modified = false;
        while (c.is_kw("FULL") || c.is_kw("EXTENDED") || c.is_kw("GLOBAL") || c.is_kw("SESSION")) {
            c.advance();
            modified = true;
        }
        if (c.at_end()) return modified ? StatementKind::ddl : StatementKind::write;
        if (any_kw(c.pos(),
                   {"TABLES", "COLUMNS", "FIELDS", "DATABASES", "SCHEMAS", "FUNCTIONS", "CREATE", "STATUS"}))
            return StatementKind::read;
        // PostgreSQL's settings with names of several words.
        auto whole = [&](Words name) {
            // Starts at first and not at the cursor, because the loop above has already consumed
            // SESSION in SESSION AUTHORIZATION. The match must also end exactly at last.
            std::uint32_t k = first;
            for (auto w : name)
                if (!kw(k++, w)) return false;
            return k == last;
        };
        if (whole({"TIME", "ZONE"}) || whole({"TRANSACTION", "ISOLATION", "LEVEL"}) ||
            whole({"SESSION", "AUTHORIZATION"}))
            return StatementKind::read;
        if (modified) return StatementKind::ddl;
        // SHOW of one variable: a single (possibly dotted) name and nothing
        // else, other than the names of SHOW forms that are not reads.
        if (any_kw(c.pos(),
                   {"VARIABLES", "CATALOGS", "PROCESSLIST", "CHARSET", "OBJECTS", "VIEWS", "COLLATION"}))
            return StatementKind::ddl;
        // Alternates name and dot: SHOW a.b is a read, while SHOW a b and a name with a trailing
        // dot are ddl.
        while (true) {
            const Token* t = c.peek();
            if (!t || !is_name_token(*t)) return StatementKind::ddl;
            c.advance();
            if (c.at_end()) return StatementKind::read;
            if (!c.accept_punct('.')) return StatementKind::ddl;
        }
    }

    // Without ANALYZE the inner statement is only planned, so EXPLAIN DELETE FROM t is a read.
    // With it the statement runs and gets its own kind, here write.
    StatementKind explain_kind(std::uint32_t first, std::uint32_t last) const {
        TokenCursor c(sql_, first, last);
        bool analyze = false;
        // A parenthesis may open an option list or a parenthesised statement: EXPLAIN (ANALYZE,
        // VERBOSE) against EXPLAIN (SELECT 1). Only the first is consumed here.
        if (c.is_punct('(') && !query_start(c.pos() + 1) && !any_kw(c.pos() + 1, kDmlWords)) {
            std::uint32_t after = c.skip_group();
            // Each option is a name and an optional value; the name is an
            // identifier, so a quoted "analyze" is ANALYZE too.
            std::uint32_t close = after - 1;
            std::uint32_t k = c.pos() + 1;
            // Each round covers one option, [k, end), up to the next comma outside nested
            // parentheses. In (ANALYZE false, VERBOSE) the first option has a value, which leaves
            // analyze unset; a bare ANALYZE sets it. Once set it stays set, whatever later options
            // say.
            while (k < close) {
                std::uint32_t end = k;
                while (end < close && !punct(end, ',')) {
                    if (punct(end, '('))
                        end = TokenCursor(sql_, end, close).skip_group();
                    else
                        ++end;
                }
                if (option_value(k) == "analyze" || option_value(k) == "analyse") {
                    if (k + 1 >= end) {
                        analyze = true;
                    } else {
                        std::string value = option_value(k + 1);
                        // Anything the server might read as true counts as true.
                        if (value != "false" && value != "off" && value != "0" && value != "no")
                            analyze = true;
                    }
                }
                k = end + 1;
            }
            c.seek(after);
        }
        while (!c.at_end()) {
            if (c.accept_kw("ANALYZE") || c.accept_kw("ANALYSE")) {
                analyze = true;
            } else if (c.accept_kw("VERBOSE") || c.accept_kw("EXTENDED") || c.accept_kw("PARTITIONS") ||
                       c.accept_kw("QUERY") || c.accept_kw("PLAN")) {
            } else if (c.accept_kw("FORMAT")) {
                // The equals sign is optional, and the token after it is consumed as the format's
                // name so that it is not taken for the start of the inner statement.
                c.accept_punct('=');
                c.advance();
            } else {
                break;
            }
        }
        if (c.at_end()) return StatementKind::write;
        std::uint32_t inner = c.pos();
        bool statement = query_start(inner) || any_kw(inner, kDmlWords) || kw(inner, "COPY") ||
                         any_kw(inner, {"SHOW", "EXPLAIN", "DESCRIBE", "DESC"}) || any_kw(inner, kDdlWords);
        if (!statement) return StatementKind::read;  // EXPLAIN / DESCRIBE of a table
        if (!analyze) return StatementKind::read;
        return kind(inner, last);
    }

    // An EXPLAIN option name or value, quotes removed and case folded.
    std::string option_value(std::uint32_t k) const {
        const Token& t = sql_.tokens()[k];
        std::string value;
        if (t.kind == TokenKind::string || t.kind == TokenKind::dquote_string ||
            t.kind == TokenKind::dollar_string)
            value = string_value(t, sql_.text);
        else if (t.kind == TokenKind::quoted_ident)
            value = identifier_value(t, sql_.text, sql_.dialect);
        else
            value = std::string(token_text(t, sql_.text));
        // The cast to unsigned char is needed because std::tolower has undefined behaviour for
        // negative values other than EOF, which bytes outside ASCII can be where char is signed.
        for (char& ch : value) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return value;
    }

    // A query whose body is directly a SELECT with nothing to select.
    bool empty_projection(std::uint32_t first, std::uint32_t last) const {
        // The bodies of the common table expressions are accepted unread; only the position of the
        // main query is wanted.
        auto body = with_clause(first, last, [](std::uint32_t, std::uint32_t) { return true; });
        if (!body || !kw(*body, "SELECT")) return false;
        std::uint32_t k = *body + 1;
        // DISTINCT ON is not stepped over, so k stays on DISTINCT, which is not in the list below,
        // and the result is false. For SELECT DISTINCT FROM t, k moves on to FROM and the
        // projection counts as empty.
        if (kw(k, "ALL") || (kw(k, "DISTINCT") && !kw(k + 1, "ON"))) ++k;
        if (k >= last) return true;
        return punct(k, ')') || any_kw(k, {"FROM", "WHERE", "GROUP", "HAVING", "WINDOW", "ORDER", "LIMIT",
                                           "OFFSET", "FETCH", "FOR", "UNION", "INTERSECT", "EXCEPT", "INTO"});
    }

private:
    const ParsedSql& sql_;
    std::uint32_t end_;
};

}  // namespace

std::string_view kind_name(StatementKind kind) {
    switch (kind) {
        case StatementKind::read:
            return "read";
        case StatementKind::write:
            return "write";
        case StatementKind::ddl:
            return "ddl";
    }
    return "";
}

// Passes the range on without measuring nesting depth, which is therefore left to the caller.
std::optional<bool> query_writes(const ParsedSql& sql, std::uint32_t first, std::uint32_t last) {
    return Classifier(sql, last).query_writes(first, last);
}

// A statement nested too deeply is reported as write without being walked; classify_statement
// returns an error for the same case.
StatementKind statement_kind(const ParsedSql& sql, StatementRange statement) {
    if (nesting_depth(sql, statement) > kMaxNesting) return StatementKind::write;
    return Classifier(sql, statement.last).kind(statement.first, statement.last);
}

Result<StatementKind> classify_statement(std::string_view text, Driver driver) {
    auto sql = parse_sql(text, driver);
    if (!sql) return std::unexpected(CoreError::sql_rejected("could not parse: " + sql.error()));
    if (sql->statements.empty())
        return std::unexpected(CoreError::sql_rejected("no statement found (empty input or comment only)"));
    if (sql->statements.size() > 1)
        return std::unexpected(CoreError::sql_rejected(fmt::format(
            "expected exactly one statement, found {}; run them one at a time", sql->statements.size())));
    StatementRange st = sql->statements.front();
    if (nesting_depth(*sql, st) > kMaxNesting)
        return std::unexpected(CoreError::sql_rejected(too_deeply_nested()));
    Classifier c(*sql, st.last);
    if (c.query_start(st.first) && c.empty_projection(st.first, st.last))
        return std::unexpected(CoreError::sql_rejected("SELECT with no projection is not valid SQL"));
    if (driver == Driver::duckdb) {
        // This has to come before kind, which would merely label these statements: INSTALL, LOAD
        // and FORCE are among the ddl words and UPDATE among the DML ones.
        bool extension = c.kw(st.first, "INSTALL") || c.kw(st.first, "LOAD") ||
                         (c.kw(st.first, "FORCE") && c.kw(st.first + 1, "INSTALL")) ||
                         (c.kw(st.first, "UPDATE") && c.kw(st.first + 1, "EXTENSIONS"));
        if (extension)
            return std::unexpected(
                CoreError::sql_rejected("DuckDB extensions cannot be installed or loaded here"));
        // Searches the raw text and not the tokens, so the sequence is refused inside a string
        // literal or a comment too.
        if (text.find("://") != std::string_view::npos)
            return std::unexpected(
                CoreError::sql_rejected("DuckDB connections read local files only; URLs are refused"));
    }
    return c.kind(st.first, st.last);
}

}  // namespace trelvin::sql
