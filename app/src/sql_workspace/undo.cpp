/*
 * Restores the rows held in an undo image, one bound statement per row. Whatever can refuse the
 * undo beforehand (an unreadable image, no connection, a read-only handle) is checked before the
 * image is claimed, so those refusals need no cleanup. The undone_ms column is the shared state:
 * null means free, a time means claimed, and that same time is what lets a failed undo release its
 * own claim. A complete run keeps the claim and ends with an audit entry.
 */
#include "sql_workspace/undo.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/runner.hpp"
#include "session/queries_async.hpp"
#include "sql/rollback_sql.hpp"
#include "sql/undo_image.hpp"
#include "sql_workspace/grid_edits.hpp"
#include "util/clock.hpp"

namespace trelvin::app::sql_workspace {

namespace asio = boost::asio;

namespace {

// One row of undo_images; undone_ms is empty as long as no undo has claimed the image.
struct StoredImage {
    std::string connection;
    std::string image;
    std::optional<std::int64_t> undone_ms;
};

// An id with no row gives an empty optional, kept apart from a database error so that undo_write
// can say the image is gone.
Result<std::optional<StoredImage>> read_image(session::Pool& pool, std::int64_t id) {
    return pool.with([&](sqlite::Connection& conn) -> Result<std::optional<StoredImage>> {
        auto stmt = TRY(conn.prepare("SELECT connection, image, undone_ms FROM undo_images WHERE id = ?"));
        TRY_VOID(stmt.bind(1, id));
        if (!TRY(stmt.step())) return std::nullopt;
        return StoredImage{std::string(stmt.column_text(0)), std::string(stmt.column_text(1)),
                           stmt.column_optional_int64(2)};
    });
}

// Marks the image undone unless another undo got there first; true when
// this one claimed it.
Result<bool> claim_image(session::Pool& pool, std::int64_t id, std::int64_t now) {
    return pool.with([&](sqlite::Connection& conn) -> Result<bool> {
        auto stmt =
            TRY(conn.prepare("UPDATE undo_images SET undone_ms = ? WHERE id = ? AND undone_ms IS NULL"));
        TRY_VOID(stmt.bind(1, now));
        TRY_VOID(stmt.bind(2, id));
        TRY_VOID(stmt.run());
        // The condition on undone_ms lets one of two racing updates change the row; the other
        // changes 0 rows and gets false. The count belongs to the connection's latest change, so
        // it is read before the connection is let go.
        return sqlite3_changes(conn.handle()) == 1;
    });
}

// Matching the claim's own time as well as the id leaves a mark with a different time alone.
Result<void> give_back_claim(session::Pool& pool, std::int64_t id, std::int64_t claimed) {
    return pool.with([&](sqlite::Connection& conn) -> Result<void> {
        auto stmt =
            TRY(conn.prepare("UPDATE undo_images SET undone_ms = NULL WHERE id = ? AND undone_ms = ?"));
        TRY_VOID(stmt.bind(1, id));
        TRY_VOID(stmt.bind(2, claimed));
        return stmt.run();
    });
}

// The captured row's key, as grid edits name a row.
RowKey row_key(const sql::Image& image, const sql::ImageRow& row) {
    // With columns id and name, key column id and the row 7, "a", the key is id = 7. A key column
    // that the image did not capture is left out of the key.
    RowKey key;
    for (const auto& column : image.pk_cols) {
        auto at = std::find(image.columns.begin(), image.columns.end(), column);
        if (at != image.columns.end())
            key[column] = row[static_cast<std::size_t>(at - image.columns.begin())];
    }
    return key;
}

// The count covers the rows before the failing one: a failure at the third of five statements
// reads "restored 2 of 5 rows".
std::string partial_restore(std::size_t done, std::size_t total, std::string_view why) {
    return fmt::format(
        "restored {} of {} rows, then: {}. The undo image is kept; check the table before retrying \u2014 "
        "for "
        "deletes, already-restored rows would come back twice.",
        done, total, why);
}

}  // namespace

asio::awaitable<Answer> undo_write(SqlServices& services, std::int64_t undo_id) {
    if (!services.sessions->store) co_return std::unexpected(std::string(kHistoryUnavailable));
    auto pool = services.sessions->store->pool;
    auto read = co_await session::on_pool(*services.runtime, pool,
                                          [undo_id](session::Pool& p) { return read_image(p, undo_id); });
    // Two layers are unpacked here: the outer one is a failed read, the inner one an id that is
    // not there.
    if (!read) co_return std::unexpected(read.error().message());
    if (!*read) co_return std::unexpected(std::string(kImageGone));
    StoredImage stored = std::move(**read);
    auto parsed = sql::image_from_json(stored.image);
    if (!parsed) co_return std::unexpected(std::move(parsed).error());
    const sql::Image image = std::move(*parsed);
    // An early answer that spares the work below. It cannot settle a race, because another undo
    // may claim the image during the awaits that follow; claim_image decides that.
    if (stored.undone_ms) co_return std::unexpected(std::string(kAlreadyUndone));

    auto found = co_await find_connection_handle(services, stored.connection);
    auto connection = CO_TRY(std::move(found));
    const sql::Driver driver = connection.handle->driver();
    auto built = sql::rollback_bound(image, driver);
    if (!built) co_return std::unexpected(std::move(built).error());
    const std::vector<sql::BoundStatement> statements = std::move(*built);
    // Stands before the claim, so a refusal here leaves the image free for a later undo.
    if (connection.handle->read_only())
        co_return std::unexpected(CoreError::read_only(connection.name).message());

    // Kept for the whole run, since the same value must be handed to give_back_claim if a
    // statement fails.
    const std::int64_t claimed = util::now_ms();
    auto claim = co_await session::on_pool(*services.runtime, pool, [undo_id, claimed](session::Pool& p) {
        return claim_image(p, undo_id, claimed);
    });
    if (!claim) co_return std::unexpected(claim.error().message());
    if (!*claim) co_return std::unexpected(std::string(kAlreadyUndone));

    // Each statement commits by itself, and only when it matched exactly
    // one row; nothing waits for approval, since the person asked for
    // exactly this. Values are bound, so the server's escaping rules cannot
    // change what is put back.
    std::size_t done = 0;
    // Statement k belongs to image.rows[k], and the failure texts rely on that order to name the
    // right row. An image with no statements skips the loop, stays claimed and answers 0.
    for (std::size_t k = 0; k < statements.size(); ++k) {
        auto ran = co_await connection.handle->update_one_row(statements[k].sql, statements[k].values);
        std::optional<std::string> failure;
        if (!ran)
            failure = ran.error().message();
        else if (*ran == 0)
            failure = fmt::format("no row has {} any more", row_key_label(row_key(image, image.rows[k])));
        else if (*ran > 1)
            failure = fmt::format("{} matches {} rows; that row was left as it was",
                                  row_key_label(row_key(image, image.rows[k])), *ran);
        // The first failure stops the run. Rows already restored stay restored, each having been
        // committed by itself, and the claim is released so that the undo can be tried again.
        if (failure) {
            auto back = co_await session::on_pool(
                *services.runtime, pool,
                [undo_id, claimed](session::Pool& p) { return give_back_claim(p, undo_id, claimed); });
            // A claim that cannot be released is only logged; the person is still told why the
            // restore stopped. The image keeps its mark, so a later undo answers that it is
            // already undone.
            if (!back)
                std::fprintf(stderr, "warning: undo image %lld stays marked undone: %s\n",
                             static_cast<long long>(undo_id), back.error().message().c_str());
            co_return std::unexpected(partial_restore(done, statements.size(), *failure));
        }
        ++done;
    }

    // Reached only when each statement matched one row, so done equals the number of statements.
    auto entry =
        db::new_write_entry("undo", stored.connection,
                            fmt::format("-- undo #{}: restored {} row(s) in {}", undo_id, done, image.table),
                            sql::StatementKind::write);
    entry.rows = done;
    services.audit->append_audit(entry);
    co_return json::ordered_json(done);
}

}  // namespace trelvin::app::sql_workspace
