#include "sql_workspace/grid_edits.hpp"

#include <fmt/format.h>

#include <utility>

#include "db/runner.hpp"
#include "sql/rollback_sql.hpp"
#include "sql/sql_text.hpp"
#include "sql/statement_kind.hpp"

namespace trelvin::app::sql_workspace {

namespace asio = boost::asio;

json::ReadResult<void> read_value(const json::Node& node, RowEdit& out) {
    return json::read_record(node, "struct RowEdit",
                             {json::required("key", out.key), json::required("set", out.set)});
}

namespace {

// The statement of an edit; `value` writes one value where it goes.
template <typename Value>
std::expected<std::string, std::string> row_update(std::string_view table, const RowEdit& edit,
                                                   sql::Driver driver, Value value) {
    if (edit.key.empty()) return std::unexpected(std::string(kNoPrimaryKey));
    if (edit.set.empty()) return std::unexpected(std::string(kNoChanges));
    std::string out = "UPDATE " + sql::quote_identifier(table, driver) + " SET ";
    const char* sep = "";
    for (const auto& [column, v] : edit.set) {
        out += sep + sql::quote_identifier(column, driver) + " = " + value(v);
        sep = ", ";
    }
    out += " WHERE ";
    sep = "";
    for (const auto& [column, v] : edit.key) {
        out += sep + sql::quote_identifier(column, driver) + (v ? " = " + value(v) : std::string(" IS NULL"));
        sep = " AND ";
    }
    return out;
}

}  // namespace

std::expected<std::string, std::string> update_sql_for_edit(std::string_view table, const RowEdit& edit,
                                                            sql::Driver driver) {
    return row_update(table, edit, driver,
                      [driver](const std::optional<std::string>& v) { return sql::sql_literal(v, driver); });
}

std::expected<BoundUpdate, std::string> bound_update_for_edit(std::string_view table, const RowEdit& edit,
                                                              sql::Driver driver) {
    BoundUpdate out;
    auto text = row_update(table, edit, driver, [&](const std::optional<std::string>& v) {
        out.values.push_back(v);
        return driver == sql::Driver::postgres ? fmt::format("${}", out.values.size()) : std::string("?");
    });
    if (!text) return std::unexpected(std::move(text).error());
    out.sql = std::move(*text);
    return out;
}

std::string row_key_label(const RowKey& key) {
    std::string out;
    for (const auto& [column, value] : key) {
        if (!out.empty()) out += ", ";
        out += column + "=" + value.value_or("NULL");
    }
    return out;
}

asio::awaitable<Answer> table_primary_key(state::AppState& state, std::string connection, std::string table) {
    auto found = co_await find_connection_handle(state, std::move(connection));
    auto handle = CO_TRY(std::move(found));
    db::GuardedDatabase db{sql::Policy{}, handle.name, handle.handle};
    // The grid names its table as one identifier, as its SELECT and UPDATE
    // quote it: a table called "sales.orders" is never read as orders in
    // the schema sales.
    sql::TableName whole;
    whole.parts.push_back(std::move(table));
    std::string query = sql::key_columns_sql(whole, handle.handle->driver());
    auto ran = co_await db::fetch_rows(db, std::move(query), kKeyColumnRowLimit, true);
    if (!ran) co_return std::unexpected(ran.error().message());
    json::ordered_json columns = json::ordered_json::array();
    for (const auto& row : ran->rows)
        if (!row.empty()) columns.push_back(row.front());
    co_return columns;
}

asio::awaitable<Answer> apply_edits(state::AppState& state, std::string connection, std::string table,
                                    std::vector<RowEdit> edits) {
    auto found = co_await find_connection_handle(state, std::move(connection));
    auto handle = CO_TRY(std::move(found));
    const sql::Driver driver = handle.handle->driver();
    std::uint64_t applied = 0;
    for (const auto& edit : edits) {
        auto shown = update_sql_for_edit(table, edit, driver);
        if (!shown) co_return std::unexpected(std::move(shown).error());
        auto bound = bound_update_for_edit(table, edit, driver);
        if (!bound) co_return std::unexpected(std::move(bound).error());
        const std::string label = row_key_label(edit.key);
        auto failed = [&](std::string_view why) {
            return std::unexpected(fmt::format("{}: {}", label, why));
        };
        // The runner's refusals, read on the statement as the person sees it.
        if (auto kind = sql::classify_statement(*shown, driver); !kind)
            co_return failed(kind.error().message());
        if (handle.handle->read_only()) co_return failed(CoreError::read_only(handle.name).message());
        auto ran = co_await handle.handle->update_one_row(std::move(bound->sql), std::move(bound->values));
        if (!ran) co_return failed(ran.error().message());
        if (*ran == 0) co_return failed("no row has this key any more");
        if (*ran > 1) co_return failed(fmt::format("the key matches {} rows; nothing was changed", *ran));
        ++applied;
    }
    co_return applied;
}

asio::awaitable<Answer> preview_edits(state::AppState& state, std::string connection, std::string table,
                                      std::vector<RowEdit> edits) {
    auto found = co_await find_connection_handle(state, std::move(connection));
    auto handle = CO_TRY(std::move(found));
    json::ordered_json statements = json::ordered_json::array();
    for (const auto& edit : edits) {
        auto sql = update_sql_for_edit(table, edit, handle.handle->driver());
        if (!sql) co_return std::unexpected(std::move(sql).error());
        statements.push_back(std::move(*sql));
    }
    co_return statements;
}

}  // namespace trelvin::app::sql_workspace
