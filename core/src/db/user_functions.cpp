#include "db/user_functions.hpp"

#include <fmt/format.h>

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

}  // namespace

boost::asio::awaitable<std::optional<std::string>> acting_call(Database& db, std::string_view text) {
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
    auto calls = sql::unlisted_function_calls(*parsed, first, last, kMaxLookedUpNames);
    const bool postgres = driver == sql::Driver::postgres;
    if (calls.size() > kMaxLookedUpNames)
        co_return fmt::format("it calls more than {} functions that are not known to be pure",
                              kMaxLookedUpNames);
    std::vector<std::string> by_column;
    if (postgres) by_column = sql::column_notation_names(*parsed, first, last);

    auto asked = co_await db.function_catalog().current(db);
    if (!asked)
        co_return "the server's catalog could not be asked whether the functions it calls are built in";
    const CatalogSnapshot& catalog = **asked;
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
        co_return user_function(shown);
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
    co_return std::nullopt;
}

}  // namespace trelvin::db
