/*
 * Reads the tables and columns of a database into one SchemaListing and renders it as text or
 * JSON. describe_guarded chooses the catalog query by driver: Postgres, MySQL and DuckDB answer
 * with one row per column, which read_listing folds into tables, while SQLite is asked for its
 * table names and then for the columns of each. The queries go through fetch_rows unconfirmed, so
 * they are held to the policy in the GuardedDatabase and run only when classified as reads. A
 * result cut at kSchemaRowLimit marks the listing truncated, and both renderings of a listing pass
 * that on.
 */
#include "db/schema.hpp"

#include <fmt/format.h>

#include "error/try.hpp"
#include "util/ascii.hpp"
#include "util/text.hpp"

namespace trelvin::db {
namespace {

bool yes(std::string_view v) { return util::ascii_iequal(v, "yes"); }

// Makes a name fit inside a single-quoted SQL literal: it's becomes it''s. The caller adds the
// enclosing quotes.
std::string doubled_quotes(std::string_view name) {
    std::string out;
    for (char c : name) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out;
}

// Runs one query for the names and one more per table, so the row limit applies to the names and
// to each table's columns separately; a cut in any of them marks the whole listing.
boost::asio::awaitable<Result<SchemaListing>> read_sqlite(const GuardedDatabase& db) {
    std::string list_sql =
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name";
    auto listed = co_await fetch_rows(db, std::move(list_sql), kSchemaRowLimit, false);
    auto names = CO_TRY(std::move(listed));
    SchemaListing listing;
    listing.truncated = names.truncated;
    auto& tables = listing.tables;
    for (const auto& row : names.rows) {
        if (row.empty()) continue;
        sql::SchemaTable table{row[0], {}};
        std::string sql =
            "SELECT name, type, \"notnull\" FROM pragma_table_info('" + doubled_quotes(table.name) + "')";
        auto fetched = co_await fetch_rows(db, std::move(sql), kSchemaRowLimit, false);
        auto cols = CO_TRY(std::move(fetched));
        listing.truncated = listing.truncated || cols.truncated;
        for (const auto& c : cols.rows) {
            if (c.empty()) continue;
            // The third value is the inverse of nullable: "1" gives false, while "0" or a missing
            // value gives true.
            table.columns.push_back(
                {c[0], c.size() > 1 ? c[1] : std::string(), !(c.size() > 2 && c[2] == "1")});
        }
        tables.push_back(std::move(table));
    }
    co_return listing;
}

}  // namespace

// PostgreSQL's information_schema says "character varying", "ARRAY" and
// "USER-DEFINED" for whole families of types; format_type gives each column
// its full type (varchar(10), numeric(12,4), text[], the enum's name). The
// relations are those information_schema lists: tables, views, foreign and
// partitioned tables.
constexpr std::string_view kPostgresColumns =
    "SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), "
    "CASE WHEN a.attnotnull THEN 'NO' ELSE 'YES' END FROM pg_catalog.pg_attribute a "
    "JOIN pg_catalog.pg_class c ON c.oid = a.attrelid JOIN pg_catalog.pg_namespace n ON n.oid = "
    "c.relnamespace WHERE n.nspname = 'public' AND c.relkind IN ('r', 'v', 'f', 'p') AND a.attnum > 0 "
    "AND NOT a.attisdropped ORDER BY c.relname, a.attnum";

// filter and type_column go into the statement verbatim, so they must be fixed SQL text, never
// outside input.
boost::asio::awaitable<Result<SchemaListing>> read_columns(const GuardedDatabase& db, std::string filter,
                                                           std::string_view type_column) {
    std::string sql = fmt::format(
        "SELECT table_name, column_name, {}, is_nullable FROM information_schema.columns WHERE {} ORDER BY "
        "table_name, ordinal_position",
        type_column, filter);
    co_return co_await read_listing(db, std::move(sql));
}

// The query must give table, column, type and nullability in that order, with the rows of one
// table adjacent.
boost::asio::awaitable<Result<SchemaListing>> read_listing(const GuardedDatabase& db, std::string sql) {
    auto fetched = co_await fetch_rows(db, std::move(sql), kSchemaRowLimit, false);
    auto rows = CO_TRY(std::move(fetched));
    SchemaListing listing;
    listing.truncated = rows.truncated;
    auto& tables = listing.tables;
    for (const auto& row : rows.rows) {
        // Table and column name are required; a missing type becomes empty text and a missing
        // nullability counts as nullable.
        if (row.size() < 2) continue;
        sql::SchemaColumn column{row[1], row.size() > 2 ? row[2] : std::string(),
                                 row.size() < 4 || yes(row[3])};
        // Only the last table is compared, hence the ORDER BY in the queries: rows for a, a, b
        // give two tables, but a, b, a would give three.
        if (tables.empty() || tables.back().name != row[0]) tables.push_back({row[0], {}});
        tables.back().columns.push_back(std::move(column));
    }
    co_return listing;
}

boost::asio::awaitable<Result<SchemaListing>> describe_guarded(const GuardedDatabase& db) {
    switch (db.database->driver()) {
        case sql::Driver::postgres:
            co_return co_await read_listing(db, std::string(kPostgresColumns));
        case sql::Driver::mysql:
            // column_type is the whole type: varchar(10), enum('a','b').
            co_return co_await read_columns(db, "table_schema = database()", "column_type");
        case sql::Driver::duckdb:
            co_return co_await read_columns(db,
                                            "table_catalog = current_database() AND table_schema = 'main'");
        case sql::Driver::sqlite:
            break;
    }
    co_return co_await read_sqlite(db);
}

// Applies a default-constructed policy. The local db stays in this coroutine's frame until the
// awaited call, which holds a reference to it, has finished.
boost::asio::awaitable<Result<SchemaListing>> describe_database(Connection connection) {
    GuardedDatabase db{sql::Policy{}, connection.name, connection.handle};
    co_return co_await describe_guarded(db);
}

// One line per table, such as: users (id integer NOT NULL, name text). Only NOT NULL is spelled
// out.
std::string schema_text(const std::vector<sql::SchemaTable>& tables) {
    std::string out;
    for (const auto& table : tables) {
        out += table.name;
        out += " (";
        bool first = true;
        for (const auto& c : table.columns) {
            if (!first) out += ", ";
            first = false;
            out += c.name;
            out += ' ';
            out += c.data_type;
            if (!c.nullable) out += " NOT NULL";
        }
        out += ")\n";
    }
    return out;
}

std::string schema_text(const SchemaListing& listing) {
    std::string out = schema_text(listing.tables);
    if (listing.truncated)
        out += fmt::format("(cut at {} rows: the database has more tables or columns than listed)\n",
                           kSchemaRowLimit);
    return out;
}

// The truncated key is present only when the listing was cut, so its absence means false.
json::ordered_json schema_json(const SchemaListing& listing) {
    json::ordered_json out = schema_json(listing.tables);
    if (listing.truncated) out["truncated"] = true;
    return out;
}

json::ordered_json schema_json(const std::vector<sql::SchemaTable>& tables) {
    json::ordered_json list = json::ordered_json::array();
    for (const auto& table : tables) {
        json::ordered_json cols = json::ordered_json::array();
        for (const auto& c : table.columns) cols.push_back(sql::column_json(c));
        list.push_back({{"name", table.name}, {"columns", std::move(cols)}});
    }
    return {{"tables", std::move(list)}};
}

}  // namespace trelvin::db
