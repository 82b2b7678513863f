/*
 * Recognises an UPDATE or DELETE of one table from its tokens and derives queries over that table
 * from it. TargetReader walks the tokens from the verb on and returns nothing for a table,
 * condition or tail it does not understand; doubtful SET targets, ORDER BY and LIMIT are only
 * flagged, and undo_plan refuses them. The table and condition it renders go unchanged into the
 * row count and the pre-image SELECT. undo_key_conflict works on a finished plan, once the key
 * columns are known.
 */
#include "sql/write_target.hpp"
#include "util/ascii.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "sql/parser.hpp"

namespace trelvin::sql {
namespace {

using Words = std::span<const std::string_view>;

// Words that end a table reference rather than naming its alias.
constexpr std::string_view kClauseWords[] = {
    "SET",           "WHERE", "USING", "RETURNING", "ORDER", "LIMIT",  "INDEXED", "NOT",
    "PARTITION",     "JOIN",  "INNER", "LEFT",      "RIGHT", "FULL",   "CROSS",   "NATURAL",
    "STRAIGHT_JOIN", "ON",    "FROM",  "OUTPUT",    "WITH",  "OFFSET", "FOR",     "OR"};

struct Parsed {
    WriteTarget target;
    std::vector<std::string> assigned;
    // False once a SET target could not be read in full; `assigned` may then lack names.
    bool assigned_known = true;
    bool ordered_or_limited = false;
};

class TargetReader {
public:
    explicit TargetReader(const ParsedSql& sql) : sql_(sql) {}

    std::optional<Parsed> read() {
        if (sql_.statements.size() != 1) return std::nullopt;
        auto st = sql_.statements.front();
        TokenCursor c(sql_, st.first, st.last);
        if (c.accept_kw("UPDATE")) return update(c);
        if (c.accept_kw("DELETE")) return del(c);
        return std::nullopt;
    }

private:
    bool any_kw(const TokenCursor& c, Words ws, std::uint32_t n = 0) const {
        return std::any_of(ws.begin(), ws.end(), [&](auto w) { return c.is_kw(w, n); });
    }

    // A possibly qualified table name; fills the target's name and text.
    bool table(TokenCursor& c, Parsed& p, bool only) {
        // The start is kept so that the table can be rendered as the statement spells it, while
        // name.parts collects the resolved parts: public.users gives public and users.
        std::uint32_t first = c.pos();
        while (true) {
            const Token* t = c.peek();
            if (!t || !is_name_token(*t)) return false;
            // Only tokens of kind word are held against the clause words; a name token of another
            // kind may spell one of them.
            if (t->kind == TokenKind::word && any_kw(c, kClauseWords)) return false;
            p.target.name.parts.push_back(identifier_value(*t, sql_.text, sql_.dialect));
            c.advance();
            // The dot is consumed only with a name behind it; in t.* the cursor stays on the dot
            // and the check below refuses.
            if (c.is_punct('.') && c.peek(1) && is_name_token(*c.peek(1))) {
                c.advance();
                continue;
            }
            break;
        }
        // The caller has already consumed ONLY, so it is put back; without it the SELECTs would
        // also read the rows of inheriting tables.
        p.target.table = (only ? "ONLY " : "") + render_tokens(sql_, first, c.pos());
        if (c.is_punct('*') || c.is_punct('.')) return false;  // inheritance star, t.*
        // Alias, with or without AS.
        std::uint32_t alias = 0;
        // Position 0 can stand for "no alias" because the verb comes before the table.
        if (c.accept_kw("AS")) {
            const Token* t = c.peek();
            if (!t || !is_name_token(*t)) return false;
            alias = c.pos();
        } else if (const Token* t = c.peek();
                   t && is_name_token(*t) && !(t->kind == TokenKind::word && any_kw(c, kClauseWords))) {
            alias = c.pos();
        }
        if (alias) {
            // The condition may refer to the alias, so it joins the table text, with AS in either
            // case: users u becomes users AS u.
            p.target.table += " AS " + std::string(token_text(sql_.tokens()[alias], sql_.text));
            c.advance();
        }
        // SQLite index hints do not change which rows are touched.
        if (c.accept_kw("INDEXED")) {
            if (!c.accept_kw("BY") || !c.peek() || !is_name_token(*c.peek())) return false;
            c.advance();
        } else if (c.is_kw("NOT") && c.is_kw("INDEXED", 1)) {
            c.advance(2);
        }
        return true;
    }

    // The position of the first token at depth 0 from the cursor on for
    // which `stop` holds (end when none).
    template <typename F>
    std::uint32_t scan(TokenCursor c, F&& stop) const {
        // The cursor is a copy, so the caller's stays where it was. Nothing inside parentheses is
        // tested: in id IN (SELECT id FROM t LIMIT 3) the LIMIT goes unseen.
        while (!c.at_end()) {
            if (stop(c)) return c.pos();
            if (c.is_punct('('))
                c.seek(c.skip_group());
            else
                c.advance();
        }
        return c.end();
    }

    static bool tail_word(const TokenCursor& c) {
        return c.is_kw("RETURNING") || c.is_kw("ORDER") || c.is_kw("LIMIT");
    }

    // WHERE …, RETURNING …, ORDER BY …, LIMIT …: whatever follows the table
    // (DELETE) or the SET list (UPDATE).
    bool tail(TokenCursor& c, Parsed& p) {
        if (c.accept_kw("WHERE")) {
            if (c.is_kw("CURRENT") && c.is_kw("OF", 1)) return false;
            std::uint32_t first = c.pos();
            std::uint32_t last = scan(c, tail_word);
            if (first == last) return false;
            p.target.where = render_tokens(sql_, first, last);
            c.seek(last);
        }
        if (c.at_end()) return true;
        // A comma, USING or JOIN left behind the table of a DELETE is refused here, which keeps it
        // to one table.
        if (!tail_word(c)) return false;
        // The scan goes on past a RETURNING list, so an ORDER BY or LIMIT behind it is found too.
        std::uint32_t k = scan(c, [](const TokenCursor& x) { return x.is_kw("ORDER") || x.is_kw("LIMIT"); });
        if (k != c.end()) p.ordered_or_limited = true;
        return true;
    }

    // One SET target: col, t.col, col[1], (a, b).
    void assignment_target(std::uint32_t first, std::uint32_t last, Parsed& p) {
        if (first == last) {
            p.assigned_known = false;
            return;
        }
        bool any = false;
        // Every name is taken, whether qualifier or column. One too many can at worst cause a
        // refusal in undo_key_conflict, while a missed one could hide a key column.
        for (std::uint32_t k = first; k < last; ++k) {
            const Token& t = sql_.tokens()[k];
            if (is_name_token(t)) {
                p.assigned.push_back(identifier_value(t, sql_.text, sql_.dialect));
                any = true;
            } else if (!(t.kind == TokenKind::punct || t.kind == TokenKind::number)) {
                p.assigned_known = false;
            }
        }
        if (!any) p.assigned_known = false;
    }

    std::optional<Parsed> update(TokenCursor& c) {
        Parsed p;
        while (c.accept_kw("LOW_PRIORITY") || c.accept_kw("IGNORE")) {
        }
        if (c.accept_kw("OR")) c.advance();  // SQLite's conflict action
        bool only = c.accept_kw("ONLY");
        // A list of tables or a join leaves a comma or join word where SET should be, and is
        // refused here.
        if (!table(c, p, only) || !c.accept_kw("SET")) return std::nullopt;
        auto set_end = [&](const TokenCursor& x) {
            // The scan starts behind SET, so there is a token before this one. The FROM in
            // EXTRACT(YEAR FROM d) never gets here, since groups are skipped.
            if (x.is_kw("FROM")) {
                // IS [NOT] DISTINCT FROM is an operator, not a clause.
                const Token& prev = sql_.tokens()[x.pos() - 1];
                return !is_keyword(prev, sql_.text, "DISTINCT");
            }
            return x.is_kw("WHERE") || tail_word(x);
        };
        std::uint32_t end = scan(c, set_end);
        // Assignments are separated by commas at depth 0; each target ends
        // at its first "=" at depth 0.
        TokenCursor a(sql_, c.pos(), end);
        // For a = f(1, 2), (b, c) = (3, 4) the targets are a and (b, c), so a, b and c are
        // recorded.
        while (!a.at_end()) {
            std::uint32_t first = a.pos();
            std::uint32_t eq =
                scan(a, [](const TokenCursor& x) { return x.is_punct('=') || x.is_punct(','); });
            // Reaching `end` or a comma means an item without "=". The read still succeeds, so a
            // row count remains possible.
            if (eq == end || !a.is_punct('=', eq - a.pos())) {
                p.assigned_known = false;
                break;
            }
            assignment_target(first, eq, p);
            a.seek(eq);
            // A further "=" before the comma belongs to the value, as in a = b = 1.
            a.seek(scan(a, [](const TokenCursor& x) { return x.is_punct(','); }));
            a.accept_punct(',');
        }
        // c has not moved since SET, so this is an empty SET list.
        if (end == c.pos()) return std::nullopt;
        c.seek(end);
        // The condition could name tables from this clause, which a SELECT on the target alone
        // does not have.
        if (c.is_kw("FROM")) return std::nullopt;
        if (!tail(c, p)) return std::nullopt;
        p.target.is_delete = false;
        return p;
    }

    std::optional<Parsed> del(TokenCursor& c) {
        Parsed p;
        while (c.accept_kw("LOW_PRIORITY") || c.accept_kw("QUICK") || c.accept_kw("IGNORE")) {
        }
        if (!c.accept_kw("FROM")) {
            // MySQL's DELETE t FROM …: at most one table before FROM.
            Parsed before;
            // FROM is a clause word, so it is not taken for an alias of t. What is read into
            // `before` is dropped; the target comes from behind FROM.
            if (!table(c, before, false) || !c.accept_kw("FROM")) return std::nullopt;
        }
        bool only = c.accept_kw("ONLY");
        if (!table(c, p, only)) return std::nullopt;
        if (!tail(c, p)) return std::nullopt;
        p.target.is_delete = true;
        return p;
    }

    const ParsedSql& sql_;
};

// Text that does not parse and a statement of another shape both give nothing, so callers cannot
// tell them apart.
std::optional<Parsed> read_target(std::string_view text, Driver driver) {
    auto sql = parse_sql(text, driver);
    if (!sql) return std::nullopt;
    return TargetReader(*sql).read();
}

using util::ascii_iequal;

}  // namespace

std::optional<WriteTarget> single_write_target(std::string_view sql, Driver driver) {
    auto p = read_target(sql, driver);
    if (!p) return std::nullopt;
    return std::move(p->target);
}

// DELETE FROM users u WHERE u.id = 3 is counted over users AS u with the condition u.id = 3.
std::optional<std::string> count_rows_sql(std::string_view sql, Driver driver) {
    auto t = single_write_target(sql, driver);
    if (!t) return std::nullopt;
    if (t->where) return fmt::format("SELECT COUNT(*) FROM {} WHERE {}", t->table, *t->where);
    return fmt::format("SELECT COUNT(*) FROM {}", t->table);
}

std::expected<UndoPlan, std::string> undo_plan(std::string_view sql, Driver driver, StatementKind kind,
                                               std::optional<std::uint64_t> rows) {
    // An INSERT is a write too and passes this test; read_target turns it away.
    if (kind != StatementKind::write) return std::unexpected("structure changes (DDL) cannot be undone");
    auto p = read_target(sql, driver);
    if (!p) return std::unexpected("only single-table UPDATE and DELETE can be undone");
    // An unknown row count passes. 5000 rows are accepted and 5001 refused; capture_viable holds
    // the captured rows to the same number.
    if (rows && *rows > kUndoRowLimit)
        return std::unexpected(
            fmt::format("touches {} rows; undo is kept for {} or fewer", *rows, kUndoRowLimit));
    // The pre-image query would read other rows than the write touches.
    if (p->ordered_or_limited) return std::unexpected("writes with ORDER BY or LIMIT cannot be undone");
    // With an incomplete list, undo_key_conflict could miss an assigned key column. A DELETE never
    // clears the flag.
    if (!p->assigned_known) return std::unexpected("the columns this UPDATE assigns could not be read");
    UndoPlan plan;
    plan.table = p->target.table;
    plan.is_delete = p->target.is_delete;
    plan.select = p->target.where ? fmt::format("SELECT * FROM {} WHERE {}", plan.table, *p->target.where)
                                  : fmt::format("SELECT * FROM {}", plan.table);
    // Unlike plan.table, this carries neither alias nor ONLY.
    plan.image_table = quote_table_name(p->target.name, driver);
    plan.assigned = std::move(p->assigned);
    return plan;
}

// ASCII letter case is ignored, so ID conflicts with id. A DELETE assigns nothing and cannot
// conflict.
std::optional<std::string> undo_key_conflict(const UndoPlan& plan, const std::vector<std::string>& pk_cols) {
    for (const auto& name : plan.assigned)
        for (const auto& key : pk_cols)
            if (ascii_iequal(name, key))
                return fmt::format("the write assigns the key column {}; undo finds rows by their old key",
                                   key);
    return std::nullopt;
}

}  // namespace trelvin::sql
