/*
 * Keeps named queries and filters as rows in SQLite and answers with JSON lists. Each call first
 * takes the pool from the services; where there is none, saved_queries answers an empty list and
 * the other calls refuse. A save checks the name, gathers the texts in placeholder order and runs
 * the write through session::on_pool. Saves and deletes end by reading the list again, so their
 * answer is the list after the change, and an error in the write returns before that.
 */
#include "sql_workspace/saved_items.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "json/writer.hpp"
#include "session/queries_async.hpp"
#include "util/text.hpp"

namespace trelvin::app::sql_workspace {

namespace asio = boost::asio;

namespace {

// SQLite accepts this ON CONFLICT only with a unique index or primary key on (connection, name).
// Saving under a taken name keeps the row's id, replaces the text and sets created_at to the time
// of this save.
constexpr std::string_view kUpsertQuery =
    "INSERT INTO saved_queries (connection, name, sql_text) VALUES (?, ?, ?) ON CONFLICT (connection, name) "
    "DO "
    "UPDATE SET sql_text = excluded.sql_text, created_at = datetime('now')";
constexpr std::string_view kDeleteQuery = "DELETE FROM saved_queries WHERE id = ?";
// The table is part of the key, so one name can stand once for each table of a connection. A
// conflict changes the body alone.
constexpr std::string_view kUpsertFilter =
    "INSERT INTO saved_filters (connection, table_name, name, body) VALUES (?, ?, ?, ?) ON CONFLICT "
    "(connection, table_name, name) DO UPDATE SET body = excluded.body";
constexpr std::string_view kDeleteFilter = "DELETE FROM saved_filters WHERE id = ?";

// Returns a shared owner, so the pool lives through a caller's co_awaits even if the store goes
// away meanwhile. Null means there is no store.
std::shared_ptr<session::Pool> pool_of(const SqlServices& services) {
    return services.sessions->store ? services.sessions->store->pool : nullptr;
}

// One statement with text parameters.
Result<void> write_row(session::Pool& pool, std::string_view sql, const std::vector<std::string>& texts) {
    return pool.with([&](sqlite::Connection& conn) -> Result<void> {
        auto stmt = TRY(conn.prepare(sql));
        // SQLite counts parameters from 1, so texts[0] binds to the first placeholder as 1. The
        // texts must match the placeholders in number and order: an unbound one is read as NULL,
        // and an index past the last is refused.
        for (std::size_t k = 0; k < texts.size(); ++k) TRY_VOID(stmt.bind(static_cast<int>(k) + 1, texts[k]));
        return stmt.run();
    });
}

// The fold pushes left to right, so the argument order is the binding order. The texts come by
// value: a caller copies what it needs later and moves the rest.
template <typename... Texts>
std::vector<std::string> text_params(Texts... texts) {
    std::vector<std::string> out;
    (out.push_back(std::move(texts)), ...);
    return out;
}

// Apart from write_row because the id is bound as an integer, not as text.
Result<void> delete_row(session::Pool& pool, std::string_view sql, std::int64_t id) {
    return pool.with([&](sqlite::Connection& conn) -> Result<void> {
        auto stmt = TRY(conn.prepare(sql));
        TRY_VOID(stmt.bind(1, id));
        return stmt.run();
    });
}

// The name as stored, or the refusal of a blank one.
std::expected<std::string, std::string> stored_name(std::string_view name, std::string_view blank) {
    // "  daily  " is stored as "daily", so both spellings hit the same row on a save; a name of
    // blanks alone is refused with the caller's text.
    auto trimmed = util::trim(name);
    if (trimmed.empty()) return std::unexpected(CoreError::config(std::string(blank)).message());
    return std::string(trimmed);
}

asio::awaitable<Answer> list_queries(SqlServices& services, std::shared_ptr<session::Pool> pool,
                                     std::string connection) {
    auto listed =
        co_await session::list_saved_queries(*services.runtime, std::move(pool), std::move(connection));
    if (!listed) co_return std::unexpected(listed.error().message());
    co_return saved_queries_json(*listed);
}

asio::awaitable<Answer> list_filters(SqlServices& services, std::shared_ptr<session::Pool> pool,
                                     std::string connection, std::string table) {
    auto listed = co_await session::list_saved_filters(*services.runtime, std::move(pool),
                                                       std::move(connection), std::move(table));
    if (!listed) co_return std::unexpected(listed.error().message());
    co_return saved_filters_json(*listed);
}

}  // namespace

json::ordered_json saved_queries_json(const std::vector<session::SavedQuery>& queries) {
    json::ordered_json out = json::ordered_json::array();
    for (const auto& q : queries) out.push_back(session::to_json(q));
    return out;
}

json::ordered_json saved_filters_json(const std::vector<session::SavedFilter>& filters) {
    json::ordered_json out = json::ordered_json::array();
    for (const auto& f : filters) out.push_back(session::to_json(f));
    return out;
}

asio::awaitable<Answer> saved_queries(SqlServices& services, std::string connection) {
    auto pool = pool_of(services);
    if (!pool) co_return json::ordered_json::array();
    co_return co_await list_queries(services, std::move(pool), std::move(connection));
}

asio::awaitable<Answer> save_query(SqlServices& services, std::string connection, std::string name,
                                   std::string sql) {
    auto pool = pool_of(services);
    if (!pool) co_return std::unexpected(std::string(kQueryStorageUnavailable));
    auto trimmed = stored_name(name, "A saved query needs a name.");
    auto stored = CO_TRY(std::move(trimmed));
    // Named, not braced or temporary: g++ 12 destroys the temporaries of a
    // braced list, and of a co_await expression, twice in a coroutine.
    auto texts = text_params(connection, std::move(stored), std::move(sql));
    // The job carries its texts with it; pool is passed on as a copy because the listing below
    // needs it too.
    auto job = [texts = std::move(texts)](session::Pool& p) { return write_row(p, kUpsertQuery, texts); };
    auto wrote = co_await session::on_pool(*services.runtime, pool, std::move(job));
    if (!wrote) co_return std::unexpected(wrote.error().message());
    co_return co_await list_queries(services, std::move(pool), std::move(connection));
}

asio::awaitable<Answer> delete_saved_query(SqlServices& services, std::int64_t id, std::string connection) {
    auto pool = pool_of(services);
    if (!pool) co_return std::unexpected(std::string(kQueryStorageUnavailable));
    auto deleted = co_await session::on_pool(
        *services.runtime, pool, [id](session::Pool& p) { return delete_row(p, kDeleteQuery, id); });
    if (!deleted) co_return std::unexpected(deleted.error().message());
    co_return co_await list_queries(services, std::move(pool), std::move(connection));
}

asio::awaitable<Answer> saved_filters(SqlServices& services, std::string connection, std::string table) {
    auto pool = pool_of(services);
    if (!pool) co_return std::unexpected(std::string(kFilterStorageUnavailable));
    co_return co_await list_filters(services, std::move(pool), std::move(connection), std::move(table));
}

asio::awaitable<Answer> save_filter(SqlServices& services, std::string connection, std::string table,
                                    std::string name, json::ordered_json body) {
    auto pool = pool_of(services);
    if (!pool) co_return std::unexpected(std::string(kFilterStorageUnavailable));
    auto trimmed = stored_name(name, "A saved filter needs a name.");
    auto stored = CO_TRY(std::move(trimmed));
    // The body is stored as JSON text. It is written out before the pool is used, so a body that
    // cannot be written leaves the old row as it was.
    auto text = json::write_compact(body);
    if (!text) co_return std::unexpected(text.error().message());
    auto texts = text_params(connection, table, std::move(stored), std::move(*text));
    auto job = [texts = std::move(texts)](session::Pool& p) { return write_row(p, kUpsertFilter, texts); };
    auto wrote = co_await session::on_pool(*services.runtime, pool, std::move(job));
    if (!wrote) co_return std::unexpected(wrote.error().message());
    co_return co_await list_filters(services, std::move(pool), std::move(connection), std::move(table));
}

asio::awaitable<Answer> delete_saved_filter(SqlServices& services, std::int64_t id, std::string connection,
                                            std::string table) {
    auto pool = pool_of(services);
    if (!pool) co_return std::unexpected(std::string(kFilterStorageUnavailable));
    // The connection and table play no part in the delete; they only pick the list that is
    // returned.
    auto deleted = co_await session::on_pool(
        *services.runtime, pool, [id](session::Pool& p) { return delete_row(p, kDeleteFilter, id); });
    if (!deleted) co_return std::unexpected(deleted.error().message());
    co_return co_await list_filters(services, std::move(pool), std::move(connection), std::move(table));
}

}  // namespace trelvin::app::sql_workspace
