#include "sql/function_calls.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

namespace trelvin::sql {
namespace {

// Functions named in full; compared in lower case. ts_stat and the
// query_to_xml family run a query given as text, which may call anything.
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
                                                 "ts_stat"};
// Families named by their start.
constexpr std::string_view kSideEffectPrefixes[] = {"dblink", "pg_create_", "pg_stat_reset", "lo_",
                                                    "query_to_xml"};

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

std::string lower_name(const ParsedSql& sql, const Token& t) {
    std::string v = t.kind == TokenKind::word ? std::string(token_text(t, sql.text))
                                              : identifier_value(t, sql.text, sql.dialect);
    for (char& c : v)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return v;
}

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
    for (std::uint32_t k = first; k + 1 < last; ++k) {
        if (!is_name_token(tokens[k]) || !is_punct(tokens[k + 1], sql.text, '(')) continue;
        if (f(k, lower_name(sql, tokens[k]))) return true;
    }
    return false;
}

// set_config(name, value, is_local) acts on the session unless is_local
// is plainly true.
bool session_set_config(const ParsedSql& sql, std::uint32_t name, std::uint32_t last) {
    TokenCursor c(sql, name + 1, last);
    std::uint32_t after = c.skip_group();
    return !(after >= 2 && after - 2 > name + 1 && is_keyword(sql.tokens()[after - 2], sql.text, "TRUE"));
}

bool next_value_for(const ParsedSql& sql, std::uint32_t first, std::uint32_t last) {
    const auto& tokens = sql.tokens();
    for (std::uint32_t k = first; k + 2 < last; ++k)
        if (is_keyword(tokens[k], sql.text, "NEXT") && is_keyword(tokens[k + 1], sql.text, "VALUE") &&
            is_keyword(tokens[k + 2], sql.text, "FOR"))
            return true;
    return false;
}

}  // namespace

bool calls_side_effect_function(const ParsedSql& sql, std::uint32_t first, std::uint32_t last) {
    if (next_value_for(sql, first, last)) return true;
    return any_call(sql, first, last, [&](std::uint32_t k, const std::string& name) {
        if (name == "set_config") return session_set_config(sql, k, last);
        return side_effect_name(name);
    });
}

bool calls_only_pure_functions(const ParsedSql& sql, std::uint32_t first, std::uint32_t last) {
    return !next_value_for(sql, first, last) && unlisted_function_calls(sql, first, last, 0).empty();
}

std::vector<CalledFunction> unlisted_function_calls(const ParsedSql& sql, std::uint32_t first,
                                                    std::uint32_t last, std::size_t cap) {
    const auto& tokens = sql.tokens();
    std::vector<CalledFunction> out;
    any_call(sql, first, last, [&](std::uint32_t k, std::string name) {
        if (k > first) {
            const Token& before = tokens[k - 1];
            // A table's column list (INSERT INTO t (a, b)), a type's
            // modifiers (CAST(x AS numeric(10, 2)), x::varchar(8)), a
            // relation's column aliases (AS r(a, b)).
            if (is_keyword(before, sql.text, "INTO") || is_keyword(before, sql.text, "AS") ||
                is_punct(before, sql.text, ':'))
                return false;
        }
        // WITH name (a, b) AS (SELECT …): a common table expression. Only
        // reserved words count, since f() AS (update int) is a call.
        const bool may_be_cte = k > first && (is_keyword(tokens[k - 1], sql.text, "WITH") ||
                                              is_keyword(tokens[k - 1], sql.text, "RECURSIVE") ||
                                              is_punct(tokens[k - 1], sql.text, ','));
        TokenCursor after(sql, may_be_cte ? TokenCursor(sql, k + 1, last).skip_group() : last, last);
        if (after.accept_kw("AS")) {
            after.accept_kw("NOT");
            after.accept_kw("MATERIALIZED");
            if (after.accept_punct('(') &&
                (after.is_kw("SELECT") || after.is_kw("WITH") || after.is_kw("TABLE") || after.is_punct('(')))
                return false;
        }
        CalledFunction call;
        if (k >= first + 2 && is_punct(tokens[k - 1], sql.text, '.'))
            call.schema = is_name_token(tokens[k - 2]) ? lower_name(sql, tokens[k - 2]) : std::string();
        else if (std::ranges::find(kPureNames, name) != std::end(kPureNames))
            return false;
        call.name = std::move(name);
        if (std::ranges::find(out, call) == out.end()) out.push_back(std::move(call));
        return out.size() > cap;
    });
    return out;
}

}  // namespace trelvin::sql
