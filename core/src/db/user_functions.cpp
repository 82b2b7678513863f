#include "db/user_functions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "sql/function_calls.hpp"
#include "sql/parser.hpp"

namespace trelvin::db {
namespace {

// More distinct names than this in one read are not looked up one by one.
constexpr std::size_t kMaxAskedNames = 32;

std::string waits_because(std::string_view name) {
    return fmt::format(
        "it calls {}(), which is not a built-in function of the server and may act outside the read-only "
        "transaction",
        name);
}

// Names that can stand in a catalog query as they are: the server's own
// functions are all spelt this way, so any other name is not one of them.
bool plain_name(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
    });
}

std::string quoted_list(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "'" : ", '") + name + "'";
    return out;
}

// Any function of that name outside the server's own schemas may be the one
// called (search_path and the current database differ between pooled
// connections), so the question does not depend on either.
std::string postgres_question(const std::vector<std::string>& names) {
    return fmt::format(
        "SELECT lower(p.proname) FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = "
        "p.pronamespace WHERE n.nspname NOT IN ('pg_catalog', 'information_schema') AND lower(p.proname) IN "
        "({}) LIMIT 1",
        quoted_list(names));
}

std::string stored_function_question(const std::vector<std::string>& names) {
    return fmt::format(
        "SELECT LOWER(ROUTINE_NAME) FROM information_schema.ROUTINES WHERE ROUTINE_TYPE = 'FUNCTION' AND "
        "LOWER(ROUTINE_NAME) IN ({}) LIMIT 1",
        quoted_list(names));
}

std::string loadable_function_question(const std::vector<std::string>& names) {
    return fmt::format("SELECT LOWER(name) FROM mysql.func WHERE LOWER(name) IN ({}) LIMIT 1",
                       quoted_list(names));
}

// The first name the catalog lists, none when it lists none, or the error.
boost::asio::awaitable<Result<std::optional<std::string>>> listed(Database& db, std::string question) {
    auto r = co_await db.query(std::move(question), 1);
    if (!r) co_return std::unexpected(std::move(r).error());
    if (r->rows.empty() || r->rows[0].empty()) co_return std::nullopt;
    co_return r->rows[0][0];
}

}  // namespace

boost::asio::awaitable<std::optional<std::string>> user_function_call(Database& db, std::string_view text) {
    const sql::Driver driver = db.driver();
    // SQLite has no functions but this program's; a DuckDB macro is SQL over
    // built-ins, and the one built-in that would outlast the read (nextval)
    // is refused in its read-only transaction.
    if (driver == sql::Driver::sqlite || driver == sql::Driver::duckdb) co_return std::nullopt;
    auto parsed = sql::parse_sql(text, driver);
    if (!parsed || parsed->statements.size() != 1) co_return "its functions could not be read from the text";
    const auto st = parsed->statements.front();
    auto calls = sql::unlisted_function_calls(*parsed, st.first, st.last, kMaxAskedNames);
    if (calls.size() > kMaxAskedNames)
        co_return fmt::format("it calls more than {} functions that are not known to be pure",
                              kMaxAskedNames);

    std::vector<std::string> names;
    for (const auto& call : calls) {
        if (call.schema) {
            // Only the server's own schemas hold its built-ins; a call named
            // into any other (pg_temp among them) is a user's function.
            if (driver == sql::Driver::postgres &&
                (*call.schema == "pg_catalog" || *call.schema == "information_schema"))
                continue;
            co_return waits_because(*call.schema + "." + call.name);
        }
        if (!plain_name(call.name)) co_return waits_because(call.name);
        names.push_back(call.name);
    }
    if (names.empty()) co_return std::nullopt;

    constexpr std::string_view kUnasked =
        "the server's catalog could not be asked whether the functions it calls are built in";
    if (driver == sql::Driver::postgres) {
        auto found = co_await listed(db, postgres_question(names));
        if (!found) co_return std::string(kUnasked);
        if (*found) co_return waits_because(**found);
        co_return std::nullopt;
    }
    auto stored = co_await listed(db, stored_function_question(names));
    if (!stored) co_return std::string(kUnasked);
    if (*stored) co_return waits_because(**stored);
    // Loadable functions are listed only to those who may read mysql.func;
    // a server that hides it answers with the stored functions alone.
    auto loadable = co_await listed(db, loadable_function_question(names));
    if (loadable && *loadable) co_return waits_because(**loadable);
    co_return std::nullopt;
}

}  // namespace trelvin::db
