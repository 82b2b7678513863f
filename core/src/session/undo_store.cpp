/*
 * Inserts one undo image and then prunes old rows over the same pooled connection; the awaitable
 * member hands that blocking work to the runtime as a job. A failed insert reaches the caller,
 * while a failed prune leaves the returned id as it is.
 */
#include "session/undo_store.hpp"

#include <algorithm>

#include "error/try.hpp"
#include "sql/redact.hpp"
#include "util/clock.hpp"

namespace trelvin::session {

Result<std::int64_t> store_undo_image(Pool& pool, std::string_view connection, std::string_view sql,
                                      const sql::Image& image, std::int64_t now_ms) {
    const std::string text = sql::image_to_json(image);
    const std::string stored_sql = sql::redact_passwords(sql);
    return pool.with([&](sqlite::Connection& conn) -> Result<std::int64_t> {
        auto insert =
            TRY(conn.prepare("INSERT INTO undo_images (created_ms, connection, sql_text, image) VALUES (?, "
                             "?, ?, ?) RETURNING id"));
        TRY_VOID(insert.bind(1, now_ms));
        TRY_VOID(insert.bind(2, connection));
        TRY_VOID(insert.bind(3, std::string_view(stored_sql)));
        TRY_VOID(insert.bind(4, std::string_view(text)));
        bool row = TRY(insert.step());
        if (!row || insert.column_type(0) != SQLITE_INTEGER)
            return std::unexpected(CoreError::database("the stored undo image has no id"));
        const std::int64_t id = insert.column_int64(0);
        // The INSERT is still open after its one RETURNING row; the reset ends it before the
        // DELETE runs on this connection.
        insert.reset();

        // A failed prune leaves old images for the next store.
        auto prune = conn.prepare(
            "DELETE FROM undo_images WHERE created_ms < ? OR (connection = ? AND id NOT IN (SELECT id FROM "
            "undo_images WHERE connection = ? ORDER BY id DESC LIMIT 50))");
        // At now_ms 700000000 the cutoff is 95200000, and a row made exactly then stays. The
        // query's 50 is a literal, so change it together with kUndoKeepPerConnection.
        if (prune && prune->bind(1, now_ms - kUndoMaxAgeMs) && prune->bind(2, connection) &&
            prune->bind(3, connection))
            (void)prune->run();
        return id;
    });
}

boost::asio::awaitable<Result<std::int64_t>> SessionUndoStore::store_undo_image(std::string connection,
                                                                                std::string sql,
                                                                                sql::Image image) {
    // The job owns its inputs and a share of the pool, so neither has to outlive the call
    // elsewhere.
    auto job = [pool = pool_, connection = std::move(connection), sql = std::move(sql),
                image = std::move(image)] {
        // The qualifier is needed because the member hides the free function of the same name. A
        // clock before 1970 is stored as 0.
        return session::store_undo_image(*pool, connection, sql, image,
                                         std::max<std::int64_t>(0, util::now_ms()));
    };
    co_return co_await rt_.run_blocking(std::move(job));
}

}  // namespace trelvin::session
