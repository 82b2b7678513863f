/*
 * Reads a SELECT over one table into its table name, condition tree and sort items, working on
 * token positions rather than on text. read_select_shape finds the clause boundaries, then gives
 * the WHERE range to read_expression and each sort item to order_item. Both run Reader, a
 * recursive-descent parser that goes from OR through AND and NOT to predicates and operands.
 * Results have two layers: an error stands for nesting that is too deep, an empty optional for a
 * statement or condition outside what is read here. Operands without a node of their own are kept
 * as printed text.
 */
#include "sql/select_shape.hpp"

#include <initializer_list>

#include "util/ascii.hpp"

namespace trelvin::sql {
namespace {

template <std::size_t N>
bool any_kw(const Token& t, std::string_view src, const std::string_view (&words)[N]) {
    for (auto w : words)
        if (is_keyword(t, src, w)) return true;
    return false;
}

// Words that end an operand: the condition operators and the clauses that
// may follow a WHERE clause or an ORDER BY item.
constexpr std::string_view kOperandEnd[] = {
    "AND",    "OR",    "NOT",    "IS",     "IN",        "BETWEEN", "LIKE",   "ILIKE",   "SIMILAR",
    "REGEXP", "RLIKE", "GLOB",   "ESCAPE", "ORDER",     "GROUP",   "HAVING", "LIMIT",   "OFFSET",
    "FETCH",  "FOR",   "WINDOW", "UNION",  "INTERSECT", "EXCEPT",  "MINUS",  "QUALIFY", "RETURNING",
    "THEN",   "WHEN",  "ELSE",   "END",    "ASC",       "DESC",    "NULLS"};

// What may follow the table of a plain SELECT.
constexpr std::string_view kAfterTable[] = {"WHERE", "GROUP", "HAVING", "WINDOW", "QUALIFY",
                                            "ORDER", "LIMIT", "OFFSET", "FETCH",  "FOR"};

// Words that are never a table or its alias in a plain SELECT.
constexpr std::string_view kNotAName[] = {
    "JOIN",      "LEFT",          "RIGHT",     "FULL",   "INNER",       "OUTER",  "CROSS",
    "NATURAL",   "STRAIGHT_JOIN", "LATERAL",   "ONLY",   "TABLESAMPLE", "USE",    "IGNORE",
    "FORCE",     "INDEXED",       "PARTITION", "WHERE",  "GROUP",       "HAVING", "WINDOW",
    "QUALIFY",   "ORDER",         "LIMIT",     "OFFSET", "FETCH",       "FOR",    "UNION",
    "INTERSECT", "EXCEPT",        "MINUS",     "ON",     "USING",       "AS",     "NOT"};

// Words that read as names but are values.
constexpr std::string_view kValueWords[] = {"NULL",
                                            "TRUE",
                                            "FALSE",
                                            "DEFAULT",
                                            "CURRENT_DATE",
                                            "CURRENT_TIME",
                                            "CURRENT_TIMESTAMP",
                                            "LOCALTIME",
                                            "LOCALTIMESTAMP",
                                            "CURRENT_USER",
                                            "SESSION_USER",
                                            "USER"};

constexpr std::string_view kComparisons[] = {"=", "==", "<", ">", "<=", ">=", "<>", "!=", "<=>"};

// Positions are indexes into the statement's full token list, and end_ is the exclusive bound of
// the part being read. Parsing methods take pos by reference and, on success, leave it after what
// they consumed.
class Reader {
public:
    Reader(const ParsedSql& sql, std::uint32_t last) : sql_(sql), ts_(sql.tokens()), end_(last) {}

    bool too_deep() const { return too_deep_; }

    // False at or past end_, so callers may look ahead without a bounds check of their own.
    bool kw(std::uint32_t k, std::string_view w) const {
        return k < end_ && is_keyword(ts_[k], sql_.text, w);
    }
    bool punct(std::uint32_t k, char c) const { return k < end_ && is_punct(ts_[k], sql_.text, c); }

    // The position after the unit that starts at k: a bracketed group, a
    // CASE … END block, or one token. None when the unit is not closed.
    std::optional<std::uint32_t> unit_end(std::uint32_t k) const {
        // Round and square brackets share one counter, and CASE and END count only outside
        // brackets. In CASE WHEN f(a) THEN 1 END the bracket count is back at 0 after f(a), but
        // cases is still 1, so the unit ends after END.
        if (punct(k, '(') || punct(k, '[') || kw(k, "CASE")) {
            int brackets = 0, cases = 0;
            for (std::uint32_t j = k; j < end_; ++j) {
                if (punct(j, '(') || punct(j, '[')) {
                    ++brackets;
                } else if (punct(j, ')') || punct(j, ']')) {
                    if (--brackets < 0) return std::nullopt;
                } else if (brackets == 0 && kw(j, "CASE")) {
                    ++cases;
                } else if (brackets == 0 && kw(j, "END")) {
                    --cases;
                }
                if (brackets == 0 && cases == 0) return j + 1;
            }
            return std::nullopt;
        }
        return k + 1;
    }

    // The operator characters that touch one another from k on, cut as the
    // servers cut them: a trailing + or - ends the operator before it
    // unless it holds one of ~ ! @ # % ^ & | ` ?. The number of tokens.
    std::uint32_t operator_run(std::uint32_t k, std::string& op) const {
        constexpr std::string_view kChars = "+-*/<>=~!@#%^&|`?";
        op.clear();
        std::uint32_t j = k;
        // Only touching characters join: in a < -1 the run at < is one token, in a<-1 it is two.
        // Trimming a trailing sign is left to comparison.
        while (j < end_ && ts_[j].kind == TokenKind::punct &&
               kChars.find(sql_.text[ts_[j].begin]) != std::string_view::npos &&
               (j == k || ts_[j - 1].end == ts_[j].begin)) {
            op += sql_.text[ts_[j].begin];
            ++j;
        }
        return j - k;
    }

    // A comparison operator at k: its text and length in tokens.
    std::optional<std::pair<std::string, std::uint32_t>> comparison(std::uint32_t k) const {
        std::string op;
        if (operator_run(k, op) == 0) return std::nullopt;
        // The run <- becomes <, so a<-1 compares a with -1. A run holding one of the listed
        // characters keeps its sign, so !=- matches no comparison.
        if (op.find_first_of("~!@#%^&|`?") == std::string::npos)
            while (op.size() > 1 && (op.back() == '+' || op.back() == '-')) op.pop_back();
        // Each operator character is a token of its own here, so the text's length is the number
        // of tokens to skip.
        for (auto c : kComparisons)
            if (op == c) return std::pair{op, static_cast<std::uint32_t>(op.size())};
        return std::nullopt;
    }

    // The end of the operand that starts at k, or none for an empty or
    // unclosed one.
    std::optional<std::uint32_t> operand_end(std::uint32_t k) const {
        std::uint32_t j = k;
        while (j < end_) {
            const Token& t = ts_[j];
            // Only bare words stop an operand; a quoted identifier spelled ORDER is of another
            // kind and is read on. Words inside a CASE block or brackets are not seen either, as
            // unit_end steps over them whole.
            if (t.kind == TokenKind::word && any_kw(t, sql_.text, kOperandEnd)) break;
            if (punct(j, ',') || punct(j, ')') || punct(j, ']') || punct(j, ';')) break;
            if (comparison(j)) break;
            std::string op;
            // The whole run is skipped at once. In data->>'k' = 'x' the run ->> is three tokens;
            // stepping one at a time would reach a lone > and take it for a comparison.
            if (auto n = operator_run(j, op); n > 0) {
                j += n;
                continue;
            }
            auto next = unit_end(j);
            if (!next) return std::nullopt;
            j = *next;
        }
        // Reading nothing, as after the = in a = AND b, is a failure rather than an empty operand.
        if (j == k) return std::nullopt;
        return j;
    }

    bool name_token(std::uint32_t k) const {
        const Token& t = ts_[k];
        if (t.kind == TokenKind::quoted_ident) return true;
        return t.kind == TokenKind::word && !is_reserved_word(token_text(t, sql_.text)) &&
               !any_kw(t, sql_.text, kValueWords);
    }

    std::string name_value(std::uint32_t k) const {
        const Token& t = ts_[k];
        if (t.kind == TokenKind::word) return std::string(token_text(t, sql_.text));
        return identifier_value(t, sql_.text, Dialect::generic);
    }

    // A name or dotted name filling [first, last) exactly.
    std::optional<Expr> column_ref(std::uint32_t first, std::uint32_t last) const {
        // Names and dots alternate, so a column takes an odd number of tokens: a is 1, t.a is 3.
        // An empty range counts 0 and fails here too.
        if ((last - first) % 2 == 0) return std::nullopt;
        Expr e;
        e.kind = Expr::Kind::column;
        for (std::uint32_t k = first; k < last; k += 2) {
            if (!name_token(k)) return std::nullopt;
            if (k + 1 < last && !punct(k + 1, '.')) return std::nullopt;
            e.parts.emplace_back(token_text(ts_[k], sql_.text));
        }
        // parts keep the names as written, while text is the value of the last one alone.
        e.text = name_value(last - 1);
        return e;
    }

    Expr other(std::uint32_t first, std::uint32_t last) const {
        Expr e;
        e.text = print_tokens(sql_, first, last);
        return e;
    }

    bool starts_query(std::uint32_t k) const {
        return kw(k, "SELECT") || kw(k, "WITH") || kw(k, "VALUES") || kw(k, "TABLE");
    }

    // The operand [first, last): a column, a parenthesised condition, or
    // printed text.
    std::optional<Expr> operand(std::uint32_t first, std::uint32_t last) {
        if (auto c = column_ref(first, last)) return c;
        // The group must fill the range: in (a) + (b) the first bracket closes before last, so the
        // whole becomes printed text. A subquery is kept as text too.
        if (punct(first, '(') && unit_end(first) == last && !starts_query(first + 1)) {
            if (!enter()) return std::nullopt;
            std::uint32_t saved_end = end_;
            // With end_ at the closing bracket, expression cannot read past it. It must be
            // restored before any return, as the outer levels go on with the same reader.
            end_ = last - 1;
            std::uint32_t pos = first + 1;
            auto inner = expression(pos);
            const bool whole = inner && pos == end_;
            end_ = saved_end;
            leave();
            if (too_deep_) return std::nullopt;
            // Content that is not one whole condition, such as the list (a, b), falls through to
            // printed text; only excess depth is a failure.
            if (whole) {
                Expr e;
                e.kind = Expr::Kind::paren;
                e.args.push_back(std::move(*inner));
                return e;
            }
        }
        return other(first, last);
    }

    std::optional<Expr> operand_at(std::uint32_t& pos) {
        auto e = operand_end(pos);
        if (!e) return std::nullopt;
        auto out = operand(pos, *e);
        pos = *e;
        return out;
    }

    std::optional<Expr> expression(std::uint32_t& pos) { return chain(pos, "OR", Expr::Kind::or_); }

    // OR over AND terms, AND over NOT terms; each chain is one flat node.
    std::optional<Expr> chain(std::uint32_t& pos, std::string_view word, Expr::Kind kind) {
        // AND terms are read inside each OR term, which gives AND the tighter binding. a = 1 OR b
        // = 2 AND c = 3 is an or_ node holding a compare and an and_ node.
        auto term = [&](std::uint32_t& p) {
            return kind == Expr::Kind::or_ ? chain(p, "AND", Expr::Kind::and_) : negation(p);
        };
        auto first = term(pos);
        if (!first || !kw(pos, word)) return first;
        Expr e;
        e.kind = kind;
        e.args.push_back(std::move(*first));
        while (kw(pos, word)) {
            ++pos;
            auto next = term(pos);
            if (!next) return std::nullopt;
            e.args.push_back(std::move(*next));
        }
        return e;
    }

    // NOT binds looser than a comparison, so NOT a = 1 negates the compare node. A chain of NOTs
    // recurses once for each, and enter counts it as nesting.
    std::optional<Expr> negation(std::uint32_t& pos) {
        if (!kw(pos, "NOT")) return predicate(pos);
        ++pos;
        if (!enter()) return std::nullopt;
        auto inner = negation(pos);
        leave();
        if (!inner) return std::nullopt;
        Expr e;
        e.kind = Expr::Kind::not_;
        e.args.push_back(std::move(*inner));
        return e;
    }

    std::optional<Expr> predicate(std::uint32_t& pos) {
        auto lhs = operand_at(pos);
        if (!lhs) return std::nullopt;
        // Each predicate read becomes the left side of the next, so a = b IS NULL is is_null over
        // the compare of a and b.
        while (pos < end_) {
            if (auto op = comparison(pos)) {
                pos += op->second;
                auto rhs = operand_at(pos);
                if (!rhs) return std::nullopt;
                lhs = binary(Expr::Kind::compare, op->first, false, std::move(*lhs), std::move(*rhs));
                continue;
            }
            if (kw(pos, "IS")) {
                ++pos;
                const bool negated = kw(pos, "NOT");
                if (negated) ++pos;
                if (kw(pos, "NULL")) {
                    ++pos;
                    Expr e;
                    e.kind = Expr::Kind::is_null;
                    e.negated = negated;
                    e.args.push_back(std::move(*lhs));
                    lhs = std::move(e);
                } else if (kw(pos, "DISTINCT") && kw(pos + 1, "FROM")) {
                    pos += 2;
                    auto rhs = operand_at(pos);
                    if (!rhs) return std::nullopt;
                    lhs = binary(Expr::Kind::is_other, "DISTINCT FROM", negated, std::move(*lhs),
                                 std::move(*rhs));
                } else if (pos < end_ && ts_[pos].kind == TokenKind::word) {
                    // Takes any other word, such as TRUE or UNKNOWN: x IS NOT TRUE gives is_other
                    // with negated set and the text true.
                    Expr e;
                    e.kind = Expr::Kind::is_other;
                    e.negated = negated;
                    e.text = util::ascii_lower(token_text(ts_[pos], sql_.text));
                    e.args.push_back(std::move(*lhs));
                    lhs = std::move(e);
                    ++pos;
                } else {
                    return std::nullopt;
                }
                continue;
            }
            const bool negated = kw(pos, "NOT");
            // pos stays on NOT until an operator is recognised after it; otherwise the loop ends
            // and the unread NOT is left over for the caller to find.
            const std::uint32_t at = negated ? pos + 1 : pos;
            if (kw(at, "IN")) {
                pos = at + 1;
                auto e = in_list(pos, std::move(*lhs), negated);
                if (!e) return std::nullopt;
                lhs = std::move(e);
            } else if (kw(at, "BETWEEN")) {
                pos = at + 1;
                auto low = operand_at(pos);
                // AND ends the low operand and is consumed here, before chain can take it for a
                // conjunction. x BETWEEN 1 AND 5 AND y = 2 thus gives a between of x, 1, 5 and a
                // compare under one and_ node.
                if (!low || !kw(pos, "AND")) return std::nullopt;
                ++pos;
                auto high = operand_at(pos);
                if (!high) return std::nullopt;
                Expr e;
                e.kind = Expr::Kind::between;
                e.negated = negated;
                e.args = {std::move(*lhs), std::move(*low), std::move(*high)};
                lhs = std::move(e);
            } else if (kw(at, "LIKE") || kw(at, "ILIKE") || kw(at, "GLOB") || kw(at, "REGEXP") ||
                       kw(at, "RLIKE") || (kw(at, "SIMILAR") && kw(at + 1, "TO"))) {
                // Pattern operators share the compare kind and are told apart by their lower-cased
                // text; SIMILAR TO takes two words, hence the extra step.
                std::string op = util::ascii_lower(token_text(ts_[at], sql_.text));
                pos = at + 1;
                if (op == "similar") {
                    op = "similar to";
                    ++pos;
                }
                auto rhs = operand_at(pos);
                if (!rhs) return std::nullopt;
                lhs = binary(Expr::Kind::compare, op, negated, std::move(*lhs), std::move(*rhs));
                if (kw(pos, "ESCAPE")) {
                    ++pos;
                    auto escape = operand_at(pos);
                    if (!escape) return std::nullopt;
                    lhs->args.push_back(std::move(*escape));
                }
            } else {
                break;
            }
        }
        return lhs;
    }

    std::optional<Expr> in_list(std::uint32_t& pos, Expr tested, bool negated) {
        if (!punct(pos, '(')) return std::nullopt;
        auto close = unit_end(pos);
        if (!close) return std::nullopt;
        Expr e;
        e.negated = negated;
        e.args.push_back(std::move(tested));
        const std::uint32_t first = pos + 1, last = *close - 1;
        if (starts_query(first)) {
            e.kind = Expr::Kind::in_query;
            e.text = print_tokens(sql_, first, last);
        } else {
            e.kind = Expr::Kind::in_list;
            std::uint32_t item = first;
            // k runs up to and including last, the closing bracket, so that the final item is
            // stored. Commas inside a nested group are stepped over: (1, f(2, 3)) gives two items,
            // and () leaves only the tested operand in args.
            for (std::uint32_t k = first; k <= last;) {
                if (k == last || punct(k, ',')) {
                    if (k > item) e.args.push_back(other(item, k));
                    item = ++k;
                    continue;
                }
                auto next = unit_end(k);
                if (!next) return std::nullopt;
                k = *next;
            }
        }
        pos = *close;
        return e;
    }

    static Expr binary(Expr::Kind kind, std::string op, bool negated, Expr a, Expr b) {
        Expr e;
        e.kind = kind;
        e.text = std::move(op);
        e.negated = negated;
        e.args.push_back(std::move(a));
        e.args.push_back(std::move(b));
        return e;
    }

    // too_deep_ is never reset, so a failed enter needs no matching leave, and callers can tell
    // this failure from an unreadable condition.
    bool enter() {
        if (++depth_ > kMaxNesting) too_deep_ = true;
        return !too_deep_;
    }
    void leave() { --depth_; }

    const ParsedSql& sql_;
    const std::vector<Token>& ts_;
    // Lowered for a while by operand, and set from outside by order_item and read_select_shape.
    std::uint32_t end_;
    std::uint32_t depth_ = 0;
    bool too_deep_ = false;
};

// The next position from k on whose word is one of `words` outside any
// group, or `last`.
std::uint32_t find_clause(const Reader& r, std::uint32_t k, std::uint32_t last,
                          std::initializer_list<std::string_view> words) {
    // Words in brackets or CASE are skipped whole: an ORDER BY inside a window's brackets is not
    // the statement's. An unclosed group ends the search with last.
    while (k < last) {
        for (auto w : words)
            if (r.kw(k, w)) return k;
        auto next = r.unit_end(k);
        if (!next) return last;
        k = *next;
    }
    return last;
}

std::optional<Expr> order_item(Reader& r, std::uint32_t first, std::uint32_t last) {
    // NULLS goes first because it is written last: name DESC NULLS LAST shrinks from four tokens
    // to two and then to one. Neither the direction nor the null order is kept.
    if (last >= first + 2 && r.kw(last - 2, "NULLS") && (r.kw(last - 1, "FIRST") || r.kw(last - 1, "LAST")))
        last -= 2;
    if (last > first && (r.kw(last - 1, "ASC") || r.kw(last - 1, "DESC"))) --last;
    if (last == first) return std::nullopt;
    std::uint32_t pos = first;
    r.end_ = last;
    auto e = r.expression(pos);
    if (e && pos == last) return e;
    return r.other(first, last);
}

}  // namespace

std::optional<std::string> column_name(const Expr& expr) {
    // Brackets are peeled off first, and only the last part of a dotted name is returned: ((t.a))
    // gives a.
    const Expr* e = &expr;
    while (e->kind == Expr::Kind::paren) e = &e->args.front();
    if (e->kind != Expr::Kind::column || e->parts.empty()) return std::nullopt;
    return e->text;
}

std::expected<std::optional<Expr>, std::string> read_expression(const ParsedSql& sql, std::uint32_t first,
                                                                std::uint32_t last) {
    // Measured before parsing, since Reader recurses with the nesting.
    if (nesting_depth(sql, {first, last}) > kMaxNesting) return std::unexpected(too_deeply_nested());
    Reader r(sql, last);
    std::uint32_t pos = first;
    auto e = r.expression(pos);
    if (r.too_deep()) return std::unexpected(too_deeply_nested());
    // Leftover tokens mean the range is not one condition: in a = 1, b the parser stops at the
    // comma.
    if (!e || pos != last) return std::nullopt;
    return e;
}

std::expected<std::optional<SelectShape>, std::string> read_select_shape(const ParsedSql& sql,
                                                                         StatementRange st) {
    if (nesting_depth(sql, st) > kMaxNesting) return std::unexpected(too_deeply_nested());
    const std::uint32_t last = st.last;
    Reader r(sql, last);
    if (!r.kw(st.first, "SELECT")) return std::nullopt;
    // FROM outside groups, not that of IS [NOT] DISTINCT FROM; no set operation.
    std::optional<std::uint32_t> from;
    // unit_end steps over brackets, so the FROM in EXTRACT(YEAR FROM d) and a UNION in a subquery
    // are not seen. In SELECT a IS DISTINCT FROM b FROM t the second FROM is the one kept.
    for (std::uint32_t k = st.first + 1; k < last;) {
        if (r.kw(k, "UNION") || r.kw(k, "INTERSECT") || r.kw(k, "EXCEPT") || r.kw(k, "MINUS"))
            return std::nullopt;
        if (!from && r.kw(k, "FROM") &&
            !(r.kw(k - 1, "DISTINCT") && (r.kw(k - 2, "IS") || r.kw(k - 2, "NOT"))))
            from = k;
        auto next = r.unit_end(k);
        if (!next) return std::nullopt;
        k = *next;
    }
    if (!from) return std::nullopt;
    const auto& ts = sql.tokens();
    auto is_name = [&](std::uint32_t k) {
        if (k >= last) return false;
        const Token& t = ts[k];
        if (t.kind == TokenKind::quoted_ident) return true;
        return t.kind == TokenKind::word && !is_reserved_word(token_text(t, sql.text)) &&
               !any_kw(t, sql.text, kNotAName);
    };
    SelectShape shape;
    std::uint32_t k = *from + 1;
    while (true) {
        if (!is_name(k)) return std::nullopt;
        shape.table.emplace_back(token_text(ts[k], sql.text));
        ++k;
        if (!r.punct(k, '.')) break;
        ++k;
    }
    if (r.punct(k, '(')) return std::nullopt;  // a table function
    const bool as = r.kw(k, "AS");
    if (as) ++k;
    // An alias, with or without AS and with or without a column list, is accepted but not
    // recorded.
    if (is_name(k)) {
        ++k;
        if (r.punct(k, '(')) {
            auto next = r.unit_end(k);
            if (!next) return std::nullopt;
            k = *next;
        }
    } else if (as) {
        return std::nullopt;
    }
    // A comma or a join after the table is turned away here, which limits the shape to one table.
    if (k < last && !any_kw(ts[k], sql.text, kAfterTable)) return std::nullopt;

    if (r.kw(k, "WHERE")) {
        const std::uint32_t end =
            find_clause(r, k + 1, last,
                        {"GROUP", "HAVING", "WINDOW", "QUALIFY", "ORDER", "LIMIT", "OFFSET", "FETCH", "FOR"});
        auto where = read_expression(sql, k + 1, end);
        if (!where) return std::unexpected(std::move(where).error());
        if (!*where) return std::nullopt;
        shape.where = std::move(**where);
        k = end;
    }
    // Clauses between WHERE and ORDER BY, such as GROUP BY, are passed over and leave no mark in
    // the shape.
    std::uint32_t order = find_clause(r, k, last, {"ORDER"});
    if (order < last && r.kw(order + 1, "BY")) {
        const std::uint32_t first = order + 2;
        const std::uint32_t end = find_clause(r, first, last, {"LIMIT", "OFFSET", "FETCH", "FOR"});
        if (end == first + 1 && r.kw(first, "ALL")) {
            shape.order_by_all = true;
        } else {
            std::uint32_t item = first;
            for (std::uint32_t j = first; j <= end;) {
                // order_item narrows the reader's bound to its item; without this reset the next
                // comma or item would lie past it.
                r.end_ = last;
                if (j == end || r.punct(j, ',')) {
                    if (auto e = order_item(r, item, j)) shape.order_by.push_back(std::move(*e));
                    if (r.too_deep()) return std::unexpected(too_deeply_nested());
                    item = ++j;
                    continue;
                }
                auto next = r.unit_end(j);
                if (!next) return std::nullopt;
                j = *next;
            }
        }
    }
    return shape;
}

}  // namespace trelvin::sql
