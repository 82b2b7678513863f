#include "db/user_functions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/function_catalog.hpp"
#include "sql/function_calls.hpp"
#include "sql/parser.hpp"

namespace trelvin::db {
namespace {

// More distinct names than this in one statement are not looked up one by one.
constexpr std::size_t kMaxLookedUpNames = 256;

std::string user_function(std::string_view name) {
    return fmt::format(
        "it calls {}(), which is not a built-in function of the server and may act outside the read-only "
        "transaction",
        name);
}

std::string acting_builtin(std::string_view name) {
    return fmt::format("it calls {}(), which may act outside the read-only transaction", name);
}

std::string called_as(const CatalogSnapshot& catalog, std::string_view name) {
    auto it = catalog.acting.find(std::string(name));
    return it != catalog.acting.end() && it->second == Acting::builtin ? acting_builtin(name)
                                                                       : user_function(name);
}

// A statement of literals alone (SELECT 1, SELECT 'a', NULL): it names
// nothing, uses no operator and casts nothing, so no catalog is needed.
bool literals_alone(const sql::ParsedSql& parsed, std::uint32_t first, std::uint32_t last) {
    for (std::uint32_t k = first; k < last; ++k) {
        const sql::Token& t = parsed.tokens()[k];
        switch (t.kind) {
            case sql::TokenKind::number:
            case sql::TokenKind::string:
            case sql::TokenKind::dollar_string:
                continue;
            case sql::TokenKind::word:
                if (sql::is_keyword(t, parsed.text, "SELECT") || sql::is_keyword(t, parsed.text, "NULL") ||
                    sql::is_keyword(t, parsed.text, "TRUE") || sql::is_keyword(t, parsed.text, "FALSE"))
                    continue;
                return false;
            case sql::TokenKind::punct:
                if (sql::is_punct(t, parsed.text, ',') || sql::is_punct(t, parsed.text, ';')) continue;
                return false;
            default:
                return false;
        }
    }
    return true;
}

constexpr std::string_view kOperatorChars = "+-*/<>=~!@#%^&|`?";
// PostgreSQL's longest operator name.
constexpr std::size_t kMaxOperator = 63;

bool operator_char(const sql::ParsedSql& parsed, const sql::Token& t) {
    if (t.kind != sql::TokenKind::punct || t.end != t.begin + 1) return false;
    return kOperatorChars.find(parsed.text[t.begin]) != std::string_view::npos;
}

// The first operator of the database's own that tokens [first, last)
// spell: every run of operator characters is searched for each name it
// may hold, as the server's lexer may cut it in several ways. A run
// longer than any operator counts as one.
std::optional<std::string> own_operator(const sql::ParsedSql& parsed, std::uint32_t first, std::uint32_t last,
                                        const std::unordered_set<std::string>& own) {
    if (own.empty()) return std::nullopt;
    std::size_t longest = 0;
    for (const auto& name : own) longest = std::max(longest, name.size());
    const auto& tokens = parsed.tokens();
    for (std::uint32_t k = first; k < last;) {
        if (!operator_char(parsed, tokens[k])) {
            ++k;
            continue;
        }
        std::string run(1, parsed.text[tokens[k].begin]);
        std::uint32_t j = k + 1;
        for (; j < last && operator_char(parsed, tokens[j]) && tokens[j].begin == tokens[j - 1].end; ++j)
            run += parsed.text[tokens[j].begin];
        k = j;
        if (run.size() > kMaxOperator) return run.substr(0, kMaxOperator);
        for (std::size_t a = 0; a < run.size(); ++a)
            for (std::size_t n = 1; n <= longest && a + n <= run.size(); ++n)
                if (auto name = run.substr(a, n); own.contains(name)) return name;
    }
    return std::nullopt;
}

// Whether each token of [first, last) stands where a type's name does:
// after ::, after AS (CAST(x AS t), and an alias, which costs only a
// needless hold), before a string (t 'text'), or after the dot of a
// schema so placed.
std::vector<bool> type_places(const sql::ParsedSql& parsed, std::uint32_t first, std::uint32_t last) {
    const auto& tokens = parsed.tokens();
    std::vector<bool> out(last - first);
    for (std::uint32_t k = first; k < last; ++k) {
        if (!sql::is_name_token(tokens[k])) continue;
        const bool after_cast = k >= first + 2 && sql::is_punct(tokens[k - 1], parsed.text, ':') &&
                                sql::is_punct(tokens[k - 2], parsed.text, ':');
        const bool after_as = k > first && sql::is_keyword(tokens[k - 1], parsed.text, "AS");
        const bool before_string = k + 1 < last && tokens[k + 1].kind == sql::TokenKind::string;
        const bool after_schema =
            k >= first + 2 && sql::is_punct(tokens[k - 1], parsed.text, '.') && out[k - 2 - first];
        out[k - first] = after_cast || after_as || before_string || after_schema;
    }
    return out;
}

// Why tokens [first, last) reach an object of the database's own; none
// when they reach none.
std::optional<std::string> reaches_own(const sql::ParsedSql& parsed, std::uint32_t first, std::uint32_t last,
                                       const CatalogSnapshot& catalog) {
    if (catalog.every_read)
        return fmt::format(
            "the database has a cast of its own from {} that the server applies unasked, which may act "
            "outside the read-only transaction",
            *catalog.every_read);
    auto calls = sql::all_function_calls(parsed, first, last, kMaxLookedUpNames);
    if (calls.size() > kMaxLookedUpNames)
        return fmt::format("it calls more than {} functions", kMaxLookedUpNames);
    for (const auto& call : calls) {
        if (!call.schema) {
            if (catalog.own_functions.contains(call.name)) return user_function(call.name);
            continue;
        }
        const std::string shown = *call.schema + "." + call.name;
        if (*call.schema == "pg_catalog" || *call.schema == "information_schema") {
            if (catalog.own_in_catalog.contains(call.name)) return user_function(shown);
            continue;
        }
        // A function named into a schema of the database's own (pg_temp
        // among them) is its own, whether or not it was seen yet.
        return user_function(shown);
    }
    for (const auto& name : sql::column_notation_names(parsed, first, last))
        if (catalog.own_functions.contains(name))
            return fmt::format(
                "it calls {0}() as a column (x.{0}), and {0}() is not a built-in function of the server and "
                "may act outside the read-only transaction",
                name);
    if (auto op = own_operator(parsed, first, last, catalog.own_operators))
        return fmt::format(
            "it uses the operator {}, which is not one of the server's own and may act outside the read-only "
            "transaction",
            *op);
    const std::vector<bool> typed = type_places(parsed, first, last);
    for (std::uint32_t k = first; k < last; ++k) {
        const sql::Token& t = parsed.tokens()[k];
        if (!sql::is_name_token(t)) continue;
        std::string name = sql::lower_name(parsed, t);
        if (catalog.own_relations.contains(name))
            return fmt::format(
                "it reads {}, whose reading runs functions that are not built into the server and may act "
                "outside the read-only transaction",
                name);
        if (typed[k - first] && catalog.own_types.contains(name))
            return fmt::format(
                "it uses the type {}, whose values run functions that are not built into the server and may "
                "act outside the read-only transaction",
                name);
    }
    return std::nullopt;
}

}  // namespace

boost::asio::awaitable<std::optional<std::string>> acting_call(Database& db, std::string_view text,
                                                               Judgement judgement,
                                                               std::shared_ptr<const CatalogSnapshot> known) {
    const sql::Driver driver = db.driver();
    // SQLite has no functions but this program's; a DuckDB macro is SQL over
    // built-ins, and the one built-in that would outlast the read (nextval)
    // is refused in its read-only transaction.
    if (driver != sql::Driver::postgres && driver != sql::Driver::mysql) co_return std::nullopt;
    auto parsed = sql::parse_sql(text, driver);
    if (!parsed || parsed->statements.size() != 1) co_return "its functions could not be read from the text";
    const auto [first, last] = parsed->statements.front();
    if (auto known = sql::side_effect_call(*parsed, first, last)) {
        if (*known == "NEXT VALUE FOR")
            co_return "it takes the next value of a sequence, which outlasts the read-only transaction";
        co_return acting_builtin(*known);
    }
    if (literals_alone(*parsed, first, last)) co_return std::nullopt;
    auto calls = sql::unlisted_function_calls(*parsed, first, last, kMaxLookedUpNames);
    const bool postgres = driver == sql::Driver::postgres;
    if (calls.size() > kMaxLookedUpNames)
        co_return fmt::format("it calls more than {} functions that are not known to be pure",
                              kMaxLookedUpNames);
    std::vector<std::string> by_column;
    if (postgres) by_column = sql::column_notation_names(*parsed, first, last);

    Result<std::shared_ptr<const CatalogSnapshot>> asked = std::move(known);
    if (!*asked) asked = co_await db.function_catalog().current(db);
    if (!asked)
        co_return "the server's catalog could not be asked whether the functions it calls are built in";
    const CatalogSnapshot& catalog = **asked;
    // Where nothing reaches out of the session, the read-only transaction
    // keeps in whatever the database's own objects do, but for the
    // functions that reach what acts outside any transaction (signals,
    // COPY, slots, statistics; listed among the acting) and what runs
    // those unnamed (then a way out).
    const bool own_act = catalog.way_out.has_value() || (postgres && judgement == Judgement::before_approval);
    for (const auto& call : calls) {
        if (!call.schema) {
            if (catalog.acting.contains(call.name)) co_return called_as(catalog, call.name);
            continue;
        }
        const std::string shown = *call.schema + "." + call.name;
        // Only the server's own schemas hold its built-ins; a call named
        // into any other (pg_temp among them) is a user's function.
        if (postgres && (*call.schema == "pg_catalog" || *call.schema == "information_schema")) {
            if (catalog.acting_builtin.contains(call.name)) co_return acting_builtin(shown);
            continue;
        }
        if (!postgres || catalog.acting.contains(call.name)) co_return user_function(shown);
    }
    for (const auto& name : by_column)
        if (catalog.by_column.contains(name))
            co_return fmt::format(
                "it calls {0}() as a column (x.{0}), and {0}() may act outside the read-only "
                "transaction",
                name);
    // Any name may be a view's: what the statement reads among them is not
    // told apart from columns and aliases.
    for (std::uint32_t k = first; k < last && !catalog.views.empty(); ++k) {
        const sql::Token& t = parsed->tokens()[k];
        if (!sql::is_name_token(t)) continue;
        std::string name = sql::lower_name(*parsed, t);
        if (catalog.views.contains(name))
            co_return fmt::format(
                "it reads the view {}, which calls a function that may act outside the read-only transaction",
                name);
    }
    if (!own_act) co_return std::nullopt;
    if (postgres) co_return reaches_own(*parsed, first, last, catalog);
    for (std::uint32_t k = first; k < last; ++k) {
        const sql::Token& t = parsed->tokens()[k];
        if (!sql::is_name_token(t)) continue;
        std::string name = sql::lower_name(*parsed, t);
        if (catalog.own_relations.contains(name))
            co_return fmt::format(
                "it reads {}, a table of another server or of files, which is read outside the read-only "
                "transaction",
                name);
    }
    co_return std::nullopt;
}

}  // namespace trelvin::db
