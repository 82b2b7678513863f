/*
 * Reads the tables of one database, or of two and their difference, into JSON. Both calls resolve
 * connection names to handles first. compare_schemas then reads the two sides at the same time,
 * checks both for errors and only then compares them.
 */
#include "sql_workspace/schemas.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <fmt/format.h>

#include <utility>

#include "db/schema.hpp"
#include "sql/schema_diff.hpp"

namespace trelvin::app::sql_workspace {

namespace asio = boost::asio;

asio::awaitable<Answer> describe_schema(SqlServices& services, std::string connection) {
    auto found = co_await find_connection_handle(services, std::move(connection));
    auto handle = CO_TRY(std::move(found));
    auto tables = co_await db::describe_database(handle);
    if (!tables) co_return std::unexpected(tables.error().message());
    co_return db::schema_json(*tables);
}

asio::awaitable<Answer> compare_schemas(SqlServices& services, std::string a, std::string b) {
    using namespace asio::experimental::awaitable_operators;
    // Names are compared, not databases, and before any lookup.
    if (a == b) co_return std::unexpected(std::string(kPickTwoConnections));
    auto found_a = co_await find_connection_handle(services, a);
    auto handle_a = CO_TRY(std::move(found_a));
    auto found_b = co_await find_connection_handle(services, b);
    auto handle_b = CO_TRY(std::move(found_b));
    // Neither read throws, so both always run to their end.
    auto [read_a, read_b] = co_await (db::describe_database(handle_a) && db::describe_database(handle_b));
    // Both reads have ended by now; if both failed, only the error of a is reported, with its name
    // in front.
    if (!read_a) co_return std::unexpected(fmt::format("{}: {}", a, read_a.error().message()));
    if (!read_b) co_return std::unexpected(fmt::format("{}: {}", b, read_b.error().message()));
    // The diff is told when the drivers differ, for instance when one side is PostgreSQL and the
    // other MySQL.
    const bool cross_driver = handle_a.handle->driver() != handle_b.handle->driver();
    auto out = sql::schema_diff_json(sql::diff_schemas(read_a->tables, read_b->tables, cross_driver));
    // A side cut at the row cap would show tables as missing that are not.
    if (read_a->truncated || read_b->truncated) out["truncated"] = true;
    co_return out;
}

}  // namespace trelvin::app::sql_workspace
