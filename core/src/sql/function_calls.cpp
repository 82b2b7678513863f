/*
 * Finds the function calls in a token range [first, last) of a parsed text and judges them by
 * name. any_call does the walking: it hands each name that stands before "(" to a callback, which
 * may stop the walk. One group of queries looks for names known to act beyond computing a value;
 * the other collects calls, leaving out grammar that merely looks like one. Calls are told apart
 * from grammar by neighbouring tokens, not by a syntax tree, so each exception rests on what
 * stands just before or after the name. Positions are indexes into sql.tokens(), and `first` must
 * not exceed `last`.
 */
#include "sql/function_calls.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>

namespace trelvin::sql {
namespace {

// Functions named in full; compared in lower case. ts_stat, ts_rewrite and
// the query_to_xml family run a query given as text, which may call
// anything; table_to_xml and its kin read relations named as text, whose
// views may call anything. setseed leaves its seed to the session.
constexpr std::string_view kSideEffectNames[] = {"pg_terminate_backend",
                                                 "pg_cancel_backend",
                                                 "pg_drop_replication_slot",
                                                 "pg_reload_conf",
                                                 "pg_rotate_logfile",
                                                 "nextval",
                                                 "setval",
                                                 "pg_advisory_lock",
                                                 "pg_advisory_lock_shared",
                                                 "pg_try_advisory_lock",
                                                 "pg_try_advisory_lock_shared",
                                                 "pg_advisory_unlock",
                                                 "pg_advisory_unlock_shared",
                                                 "pg_advisory_unlock_all",
                                                 "get_lock",
                                                 "release_lock",
                                                 "release_all_locks",
                                                 "sys_exec",
                                                 "sys_eval",
                                                 "sys_set",
                                                 "pg_switch_wal",
                                                 "pg_promote",
                                                 "ts_stat",
                                                 "ts_rewrite",
                                                 "setseed",
                                                 "pg_logical_emit_message",
                                                 "pg_logical_slot_get_changes",
                                                 "pg_logical_slot_get_binary_changes",
                                                 "pg_replication_slot_advance",
                                                 "pg_copy_physical_replication_slot",
                                                 "pg_copy_logical_replication_slot",
                                                 "pg_backup_start",
                                                 "pg_backup_stop",
                                                 "pg_start_backup",
                                                 "pg_stop_backup",
                                                 "pg_wal_replay_pause",
                                                 "pg_wal_replay_resume",
                                                 "brin_summarize_new_values",
                                                 "brin_summarize_range",
                                                 "brin_desummarize_range",
                                                 "gin_clean_pending_list"};
// Families named by their start.
constexpr std::string_view kSideEffectPrefixes[] = {
    "dblink",       "pg_create_",    "pg_stat_reset",   "lo_",           "query_to_xml",          "pg_file_",
    "table_to_xml", "schema_to_xml", "database_to_xml", "cursor_to_xml", "pg_replication_origin_"};

// Built-ins that only compute a value from their arguments, and the words
// that stand before a parenthesis in the grammar itself.
constexpr std::string_view kPureNames[] = {"select",       "from",         "where",
                                           "and",          "or",           "not",
                                           "set",          "when",         "then",
                                           "else",         "case",         "by",
                                           "is",           "like",         "between",
                                           "with",         "limit",        "having",
                                           "distinct",     "union",        "except",
                                           "intersect",    "lateral",      "join",
                                           "returning",    "default",      "values",
                                           "in",           "exists",       "any",
                                           "all",          "some",         "as",
                                           "on",           "using",        "over",
                                           "filter",       "within",       "cast",
                                           "coalesce",     "nullif",       "greatest",
                                           "least",        "row",          "array",
                                           "ifnull",       "nvl",          "iif",
                                           "if",           "lower",        "upper",
                                           "length",       "char_length",  "character_length",
                                           "octet_length", "substr",       "substring",
                                           "trim",         "ltrim",        "rtrim",
                                           "btrim",        "replace",      "concat",
                                           "concat_ws",    "left",         "right",
                                           "lpad",         "rpad",         "position",
                                           "strpos",       "instr",        "reverse",
                                           "repeat",       "abs",          "round",
                                           "floor",        "ceil",         "ceiling",
                                           "mod",          "sign",         "sqrt",
                                           "power",        "trunc",        "truncate",
                                           "now",          "current_date", "current_timestamp",
                                           "date_trunc",   "extract",      "to_char",
                                           "date",         "count",        "sum",
                                           "min",          "max",          "avg",
                                           "convert"};

// Those of kPureNames that are words of the grammar, or forms the
// PostgreSQL grammar sends to pg_catalog whatever else is named so
// (SUBSTRING(x FROM 2), TRIM(BOTH …)): never a function of a database's own.
constexpr std::string_view kGrammarWords[] = {
    "select",   "from",     "where",     "and",       "or",      "not",      "set",       "when",    "then",
    "else",     "case",     "by",        "is",        "like",    "between",  "with",      "limit",   "having",
    "distinct", "union",    "except",    "intersect", "lateral", "join",     "returning", "default", "values",
    "in",       "exists",   "any",       "all",       "some",    "as",       "on",        "using",   "over",
    "filter",   "within",   "cast",      "coalesce",  "nullif",  "greatest", "least",     "row",     "array",
    "extract",  "position", "substring", "trim"};

// Declared ahead because the public wrappers that call it come before its definition, which
// reopens this unnamed namespace.
std::vector<CalledFunction> function_calls(const ParsedSql& sql, std::uint32_t first, std::uint32_t last,
                                           std::size_t cap, bool keep_pure);

// Compares exactly, so `name` must already be in lower case. "nextval" matches only as a whole,
// while the prefix "lo_" also takes in lo_import and lo_unlink. A caller has to handle set_config
// itself, as side_effect_call does, because the name alone does not settle it.
bool side_effect_name(std::string_view name) {
    if (std::ranges::find(kSideEffectNames, name) != std::end(kSideEffectNames)) return true;
    if (name == "set_config") return false;  // decided by its third argument
    return std::ranges::any_of(kSideEffectPrefixes, [&](std::string_view p) { return name.starts_with(p); });
}

// Calls each function call's name token position with its lower-case
// name; stops when `f` returns true.
template <typename F>
bool any_call(const ParsedSql& sql, std::uint32_t first, std::uint32_t last, F&& f) {
    const auto& tokens = sql.tokens();
    // Written as k + 1 < last because last - 1 would wrap around for an empty range at 0. The walk
    // goes on inside the parentheses, so f(g(1)) reports f and then g; in s.f(1) the name reported
    // is f, and its schema is left to the callback.
    for (std::uint32_t k = first; k + 1 < last; ++k) {
        if (!is_name_token(tokens[k]) || !is_punct(tokens[k + 1], sql.text, '(')) continue;
        if (f(k, lower_name(sql, tokens[k]))) return true;
    }
    return false;
}

// set_config(name, value, is_local) acts on the session unless is_local
// is plainly true.
bool session_set_config(const ParsedSql& sql, std::uint32_t name, std::uint32_t last) {
    // For set_config('a', 'b', true) with the name at 0, the group runs from 1 to 7 and `after` is
    // 8, so the token tested is 6, the last before the closing parenthesis. Only the keyword TRUE
    // there makes the call local; a quoted 'true' or a parameter counts as acting on the session.
    // The comparison with name + 1 keeps the tested token inside the parentheses.
    TokenCursor c(sql, name + 1, last);
    std::uint32_t after = c.skip_group();
    return !(after >= 2 && after - 2 > name + 1 && is_keyword(sql.tokens()[after - 2], sql.text, "TRUE"));
}

// This form draws from a sequence without a parenthesis after a name, so any_call cannot see it
// and it needs its own search.
bool next_value_for(const ParsedSql& sql, std::uint32_t first, std::uint32_t last) {
    const auto& tokens = sql.tokens();
    for (std::uint32_t k = first; k + 2 < last; ++k)
        if (is_keyword(tokens[k], sql.text, "NEXT") && is_keyword(tokens[k + 1], sql.text, "VALUE") &&
            is_keyword(tokens[k + 2], sql.text, "FOR"))
            return true;
    return false;
}

// Which tokens of [first, last) are CUBE, ROLLUP or the SETS of GROUPING
// SETS before a parenthesis, in a GROUP BY list (or nested in one of
// those): the grammar of grouping, not calls. One pass, a flag per depth.
std::vector<bool> grouping_words(const ParsedSql& sql, std::uint32_t first, std::uint32_t last) {
    const auto& tokens = sql.tokens();
    // Indexed from the start of the range: the flag for token k is at k - first.
    std::vector<bool> out(last - first);
    // One flag for each open parenthesis, on top of a first one for the range's own level. That
    // first flag is never popped, so back() stays valid even when the range holds a stray ")".
    std::vector<bool> in_group{false};
    // Words that end a GROUP BY list at their own depth. After ORDER, for instance, cube(x) is a
    // call again.
    constexpr std::string_view kClauseEnds[] = {"HAVING",  "WINDOW",    "ORDER",     "LIMIT",  "OFFSET",
                                                "FETCH",   "UNION",     "INTERSECT", "EXCEPT", "FOR",
                                                "QUALIFY", "RETURNING", "WITH"};
    auto grouping_word = [&](std::uint32_t k) {
        return is_keyword(tokens[k], sql.text, "CUBE") || is_keyword(tokens[k], sql.text, "ROLLUP") ||
               is_keyword(tokens[k], sql.text, "SETS");
    };
    for (std::uint32_t k = first; k < last; ++k) {
        const Token& t = tokens[k];
        if (is_punct(t, sql.text, '(')) {
            // A new depth belongs to the grouping only when its parenthesis follows a grouping
            // word. In GROUP BY GROUPING SETS (ROLLUP (a), b) the depth opened after SETS is
            // marked, so ROLLUP is flagged as grammar; in GROUP BY f(cube(a)) the depth opened
            // after f is not, so cube stays a call.
            in_group.push_back(in_group.back() && k > first && grouping_word(k - 1));
        } else if (is_punct(t, sql.text, ')')) {
            if (in_group.size() > 1) in_group.pop_back();
        } else if (is_keyword(t, sql.text, "GROUP") && k + 1 < last &&
                   is_keyword(tokens[k + 1], sql.text, "BY")) {
            in_group.back() = true;
        } else if (t.kind == TokenKind::word && std::ranges::any_of(kClauseEnds, [&](std::string_view w) {
                       return is_keyword(t, sql.text, w);
                   })) {
            in_group.back() = false;
        } else if (in_group.back() && grouping_word(k) && k + 1 < last &&
                   is_punct(tokens[k + 1], sql.text, '(')) {
            out[k - first] = true;
        }
    }
    return out;
}

}  // namespace

// A quoted name is lowered as well, so "NextVal"(…) is compared as nextval, whatever the database
// makes of its case. Only ASCII letters change; other bytes stay as they are.
std::string lower_name(const ParsedSql& sql, const Token& t) {
    std::string v = t.kind == TokenKind::word ? std::string(token_text(t, sql.text))
                                              : identifier_value(t, sql.text, sql.dialect);
    for (char& c : v)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return v;
}

// Gives the first acting call in text order, except that NEXT VALUE FOR is reported ahead of the
// others wherever it stands. The name comes back in lower case and without its schema.
std::optional<std::string> side_effect_call(const ParsedSql& sql, std::uint32_t first, std::uint32_t last) {
    if (next_value_for(sql, first, last)) return "NEXT VALUE FOR";
    std::optional<std::string> found;
    any_call(sql, first, last, [&](std::uint32_t k, const std::string& name) {
        const bool acts = name == "set_config" ? session_set_config(sql, k, last) : side_effect_name(name);
        if (acts) found = name;
        return acts;
    });
    return found;
}

bool calls_side_effect_function(const ParsedSql& sql, std::uint32_t first, std::uint32_t last) {
    return side_effect_call(sql, first, last).has_value();
}

// PostgreSQL can read r.f as f(r) when f takes the row type of r, so a name after a dot may run a
// function with no parenthesis in sight. Collects such names once each, in order of first
// appearance; a.b.c gives b and c. The walk starts one token in because it looks back at the dot,
// which must lie inside the range too.
std::vector<std::string> column_notation_names(const ParsedSql& sql, std::uint32_t first,
                                               std::uint32_t last) {
    const auto& tokens = sql.tokens();
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (std::uint32_t k = first + 1; k < last; ++k) {
        if (!is_name_token(tokens[k]) || !is_punct(tokens[k - 1], sql.text, '.')) continue;
        if (k + 1 < last && is_punct(tokens[k + 1], sql.text, '(')) continue;  // a qualified call
        std::string name = lower_name(sql, tokens[k]);
        if (seen.insert(name).second) out.push_back(std::move(name));
    }
    return out;
}

// An unknown function counts as not pure: every call has to be one of the listed names. With a cap
// of 0 the search ends at the first other call, since one entry is already more than the cap.
bool calls_only_pure_functions(const ParsedSql& sql, std::uint32_t first, std::uint32_t last) {
    return !next_value_for(sql, first, last) && unlisted_function_calls(sql, first, last, 0).empty();
}

// Views of arrays that live as long as the program, so the spans may be kept.
std::span<const std::string_view> side_effect_names() { return kSideEffectNames; }
std::span<const std::string_view> side_effect_prefixes() { return kSideEffectPrefixes; }

// Leaves out the unqualified calls of kPureNames. The result holds up to cap + 1 entries, so a
// size above `cap` tells the caller that the search stopped early.
std::vector<CalledFunction> unlisted_function_calls(const ParsedSql& sql, std::uint32_t first,
                                                    std::uint32_t last, std::size_t cap) {
    return function_calls(sql, first, last, cap, false);
}

// Also reports listed built-ins that are ordinary functions: lower(x) appears, while coalesce(x)
// stays out as a word of the grammar. The cap works as in unlisted_function_calls.
std::vector<CalledFunction> all_function_calls(const ParsedSql& sql, std::uint32_t first, std::uint32_t last,
                                               std::size_t cap) {
    return function_calls(sql, first, last, cap, true);
}

namespace {

std::vector<CalledFunction> function_calls(const ParsedSql& sql, std::uint32_t first, std::uint32_t last,
                                           std::size_t cap, bool keep_pure) {
    const auto& tokens = sql.tokens();
    const std::vector<bool> grouping = grouping_words(sql, first, last);
    std::vector<CalledFunction> out;
    // Returning false goes on to the next call, which is how grammar is passed over; only the size
    // test at the end stops the walk. The name is taken by value because it is moved into the
    // record.
    any_call(sql, first, last, [&](std::uint32_t k, std::string name) {
        // Words of the grammar, unquoted: EXPLAIN (options), GROUP BY
        // CUBE (…), ROLLUP (…) and GROUPING SETS (…), TABLESAMPLE method (…).
        const bool bare = tokens[k].kind == TokenKind::word;
        // Applies to unquoted words only, so "cube"(x) in quotes remains a call even in a GROUP BY
        // list.
        if (bare && (name == "explain" || grouping[k - first] ||
                     (k > first && is_keyword(tokens[k - 1], sql.text, "TABLESAMPLE"))))
            return false;
        // Looking back is allowed only within the range: for a name at `first` the token before it
        // may belong to another statement and is not consulted.
        if (k > first) {
            const Token& before = tokens[k - 1];
            // A table's column list (INSERT INTO t (a, b)), a type's
            // modifiers (CAST(x AS numeric(10, 2)), x::varchar(8)), a
            // relation's column aliases (AS r(a, b), (SELECT …) r(a, b)).
            if (is_keyword(before, sql.text, "INTO") || is_keyword(before, sql.text, "AS") ||
                is_punct(before, sql.text, ':') || is_punct(before, sql.text, ')'))
                return false;
        }
        // WITH name (a, b) AS (SELECT …): a common table expression. Only
        // reserved words count, since f() AS (update int) is a call.
        const bool may_be_cte = k > first && (is_keyword(tokens[k - 1], sql.text, "WITH") ||
                                              is_keyword(tokens[k - 1], sql.text, "RECURSIVE") ||
                                              is_punct(tokens[k - 1], sql.text, ','));
        // Starts behind the name's own parenthesised group. When no common table expression is
        // possible it starts at `last`, where there is nothing to accept, and the test below falls
        // through.
        TokenCursor after(sql, may_be_cte ? TokenCursor(sql, k + 1, last).skip_group() : last, last);
        if (after.accept_kw("AS")) {
            // Both words are optional, as in AS (…), AS MATERIALIZED (…) and AS NOT MATERIALIZED
            // (…), so the results are not looked at.
            after.accept_kw("NOT");
            after.accept_kw("MATERIALIZED");
            if (after.accept_punct('(') &&
                (after.is_kw("SELECT") || after.is_kw("WITH") || after.is_kw("TABLE") || after.is_punct('(')))
                return false;
        }
        CalledFunction call;
        // A qualified call is recorded even when its name is a listed one, because a schema can
        // hold a function of its own by that name: app.lower(x) is kept with schema app, while
        // plain lower(x) is dropped unless `keep_pure` is set. Only the part next to the dot is
        // taken, so db.s.f(x) gives s; when no name stands there, as in (x).f(1), the schema is
        // empty. Needing two tokens before the name keeps k - 2 inside the range.
        if (k >= first + 2 && is_punct(tokens[k - 1], sql.text, '.'))
            call.schema = is_name_token(tokens[k - 2]) ? lower_name(sql, tokens[k - 2]) : std::string();
        else if (bare && std::ranges::find(kPureNames, name) != std::end(kPureNames) &&
                 (!keep_pure || std::ranges::find(kGrammarWords, name) != std::end(kGrammarWords)))
            return false;  // a quoted name is a name, never a word of the grammar
        call.name = std::move(name);
        // A record equal to one already held is not added again, so F(1) and f(2) make one entry
        // and the cap counts distinct calls, in order of first appearance.
        if (std::ranges::find(out, call) == out.end()) out.push_back(std::move(call));
        return out.size() > cap;
    });
    return out;
}

}  // namespace

}  // namespace trelvin::sql
