#include "db/schema.hpp"

#include "error/try.hpp"
#include "util/ascii.hpp"
#include "util/text.hpp"

namespace trelvin::db {
namespace {

bool yes(std::string_view v) { return util::ascii_iequal(v, "yes"); }

std::string doubled_quotes(std::string_view name) {
    std::string out;
    for (char c : name) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out;
}

boost::asio::awaitable<Result<std::vector<sql::SchemaTable>>> read_sqlite(const GuardedDatabase& db) {
    std::string list_sql =
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name";
    auto listed = co_await fetch_rows(db, std::move(list_sql), kSchemaRowLimit, false);
    auto names = CO_TRY(std::move(listed));
    std::vector<sql::SchemaTable> tables;
    for (const auto& row : names.rows) {
        if (row.empty()) continue;
        sql::SchemaTable table{row[0], {}};
        std::string sql =
            "SELECT name, type, \"notnull\" FROM pragma_table_info('" + doubled_quotes(table.name) + "')";
        auto fetched = co_await fetch_rows(db, std::move(sql), kSchemaRowLimit, false);
        auto cols = CO_TRY(std::move(fetched));
        for (const auto& c : cols.rows) {
            if (c.empty()) continue;
            table.columns.push_back(
                {c[0], c.size() > 1 ? c[1] : std::string(), !(c.size() > 2 && c[2] == "1")});
        }
        tables.push_back(std::move(table));
    }
    co_return tables;
}

}  // namespace

boost::asio::awaitable<Result<std::vector<sql::SchemaTable>>> read_columns(const GuardedDatabase& db,
                                                                           std::string filter) {
    std::string sql =
        "SELECT table_name, column_name, data_type, is_nullable FROM information_schema.columns WHERE " +
        filter + " ORDER BY table_name, ordinal_position";
    auto fetched = co_await fetch_rows(db, std::move(sql), kSchemaRowLimit, false);
    auto rows = CO_TRY(std::move(fetched));
    std::vector<sql::SchemaTable> tables;
    for (const auto& row : rows.rows) {
        if (row.size() < 2) continue;
        sql::SchemaColumn column{row[1], row.size() > 2 ? row[2] : std::string(),
                                 row.size() < 4 || yes(row[3])};
        if (tables.empty() || tables.back().name != row[0]) tables.push_back({row[0], {}});
        tables.back().columns.push_back(std::move(column));
    }
    co_return tables;
}

boost::asio::awaitable<Result<std::vector<sql::SchemaTable>>> describe_guarded(const GuardedDatabase& db) {
    switch (db.database->driver()) {
        case sql::Driver::postgres:
            co_return co_await read_columns(db, "table_schema = 'public'");
        case sql::Driver::mysql:
            co_return co_await read_columns(db, "table_schema = database()");
        case sql::Driver::duckdb:
            co_return co_await read_columns(db,
                                            "table_catalog = current_database() AND table_schema = 'main'");
        case sql::Driver::sqlite:
            break;
    }
    co_return co_await read_sqlite(db);
}

boost::asio::awaitable<Result<std::vector<sql::SchemaTable>>> describe_database(Connection connection) {
    GuardedDatabase db{sql::Policy{}, connection.name, connection.handle};
    co_return co_await describe_guarded(db);
}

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
