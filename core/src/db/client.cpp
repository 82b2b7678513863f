/*
 * Runs statements on a ClientConnection and turns their rows into displayable results. Previews,
 * and reads for which the connection supplies a begin command, end in ROLLBACK; update_exactly_one
 * and read_as_write end a successful run in COMMIT. Throughout, a connection whose ROLLBACK or
 * COMMIT fails is discarded, because the state of its transaction is no longer known.
 */
#include "db/client.hpp"

#include <poll.h>

#include <utility>

#include "error/try.hpp"

namespace trelvin::db {

// Accepts every statement. preview_statement asks before BEGIN, so a refusal leaves nothing to
// roll back.
Result<void> ClientConnection::check_preview(const std::string&) { return {}; }

// Polls without waiting. An idle connection has nothing to read, so pending bytes, a hang-up or an
// error all count as not open. This makes sense only between statements, when no reply is due.
bool ClientConnection::looks_open() const {
    const int fd = socket();
    if (fd < 0) return false;
    pollfd p{fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
    return ::poll(&p, 1, 0) == 0;
}

Result<RowSet> read_statement(ClientConnection& conn, const std::string& sql, std::uint64_t max_rows) {
    if (auto done = conn.read_at_once(sql, max_rows)) return std::move(*done);
    auto fetch = [&] { return conn.fetch(sql, max_rows); };
    const std::string begin = conn.read_begin(sql);
    // An empty begin command means the read runs without a transaction, and without the limit
    // commands.
    if (begin.empty()) return fetch();
    TRY_VOID(conn.command(begin));
    Result<RowSet> rows = std::unexpected(CoreError::database("the read was not run"));
    const std::string limit = conn.read_limit();
    // A failed limit command becomes the result instead of returning at once, so the ROLLBACK
    // below still runs.
    if (auto limited = limit.empty() ? Result<void>{} : conn.command(limit); !limited)
        rows = std::unexpected(std::move(limited).error());
    else
        rows = fetch();
    // Nothing a read did may stay; a connection whose roll-back failed is
    // not trusted again.
    if (!conn.command("ROLLBACK")) conn.discard();
    // Sent after the roll-back, and even when setting the limit failed.
    const std::string unlimit = conn.read_unlimit();
    if (!unlimit.empty() && !conn.command(unlimit)) conn.discard();
    return rows;
}

Result<RowSet> preview_statement(ClientConnection& conn, const std::string& sql,
                                 const std::string& after_sql) {
    TRY_VOID(conn.check_preview(sql));
    TRY_VOID(conn.command("BEGIN"));
    auto written = conn.execute(sql);
    if (!written) {
        if (!conn.command("ROLLBACK")) conn.discard();
        return std::unexpected(std::move(written).error());
    }
    // Runs inside the open transaction, so it sees the uncommitted write. Its error, if any, is
    // returned only after the ROLLBACK.
    auto after = conn.fetch(after_sql, kAllRows);
    auto rolled_back = conn.command("ROLLBACK");
    // Unlike in read_statement, a failed roll-back replaces the rows, since the previewed write
    // may not have been undone.
    if (!rolled_back) {
        conn.discard();
        return std::unexpected(std::move(rolled_back).error());
    }
    return after;
}

Result<std::uint64_t> update_exactly_one(ClientConnection& conn, const std::string& sql,
                                         const BoundValues& values) {
    TRY_VOID(conn.command("BEGIN"));
    auto matched = conn.execute_bound(sql, values);
    // A count other than 1 is rolled back yet returned as a value, not an error. If 3 rows
    // matched, the caller gets 3 and nothing has changed, so it must compare the count with 1.
    if (!matched || *matched != 1) {
        if (!conn.command("ROLLBACK")) conn.discard();
        return matched;
    }
    auto committed = conn.command("COMMIT");
    if (!committed) {
        conn.discard();
        return std::unexpected(std::move(committed).error());
    }
    return matched;
}

Result<sql::QueryResult> read_result(ClientConnection& conn, const std::string& sql, std::uint64_t limit) {
    if (auto done = conn.read_result_at_once(sql, limit)) return std::move(*done);
    auto rows = TRY(read_statement(conn, sql, limit));
    return rows_to_result(std::move(rows), limit);
}

// Commits whatever the statement did, where read_statement would roll it back. `limit` cuts the
// rows shown, not the statement's effects.
Result<sql::QueryResult> read_as_write(ClientConnection& conn, const std::string& sql, std::uint64_t limit) {
    TRY_VOID(conn.command("BEGIN"));
    auto rows = conn.fetch_to_end(sql, limit);
    if (!rows) {
        if (!conn.command("ROLLBACK")) conn.discard();
        return std::unexpected(std::move(rows).error());
    }
    auto committed = conn.command("COMMIT");
    if (!committed) {
        // Whether it landed is the server's to say; the connection is not
        // trusted again either way.
        conn.discard();
        return std::unexpected(std::move(committed).error());
    }
    return rows_to_result(std::move(*rows), limit);
}

void add_result_row(sql::QueryResult& out, std::vector<std::string> texts, std::vector<bool> nulls,
                    std::vector<bool> unrenderable) {
    // The marks stay empty until a row needs them, then cover every row.
    const std::size_t at = out.rows.size();
    out.rows.push_back(std::move(texts));
    // If the third row is the first with a null, `nulls` grows to two empty entries and then takes
    // this row's marks, so its index matches the row's.
    if (!nulls.empty()) {
        out.nulls.resize(at);
        out.nulls.push_back(std::move(nulls));
    }
    if (!unrenderable.empty()) {
        out.unrenderable.resize(at);
        out.unrenderable.push_back(std::move(unrenderable));
    }
}

// Call once, after the last row: it pads the marks for later rows that had none. Five rows with a
// null only in the third go from three entries to five. Without rows, the column names are left
// out.
void finish_result(sql::QueryResult& out, std::vector<std::string> columns) {
    if (!out.nulls.empty()) out.nulls.resize(out.rows.size());
    if (!out.unrenderable.empty()) out.unrenderable.resize(out.rows.size());
    if (!out.rows.empty()) out.columns = std::move(columns);
    out.row_count = out.rows.size();
}

sql::QueryResult rows_to_result(RowSet rows, std::uint64_t limit) {
    sql::QueryResult out;
    // Truncation shows only if the fetch returned more rows than `limit`: with a limit of 100, 101
    // rows keep 100 and set the flag, while exactly 100 do not.
    out.truncated = rows.rows.size() > limit;
    std::size_t keep = out.truncated ? static_cast<std::size_t>(limit) : rows.rows.size();
    out.rows.reserve(keep);
    for (std::size_t i = 0; i < keep; ++i) {
        Row& row = rows.rows[i];
        std::vector<std::string> texts;
        texts.reserve(rows.columns.size());
        std::vector<bool> nulls, unrenderable;
        for (std::size_t c = 0; c < rows.columns.size(); ++c) {
            // A text is its own rendering: taken, not copied.
            if (auto* own = c < row.size() ? std::get_if<std::string>(&row[c]) : nullptr) {
                texts.push_back(std::move(*own));
                continue;
            }
            auto text = value_text(row, c);
            // Marks are sized on the first cell of the row that needs one, so an ordinary row
            // passes empty vectors on.
            if (!text) {
                unrenderable.resize(rows.columns.size());
                unrenderable[c] = true;
            } else if (std::holds_alternative<Null>(row[c])) {
                nulls.resize(rows.columns.size());
                nulls[c] = true;
            }
            texts.push_back(text ? std::move(*text) : std::string(sql::kUnrenderable));
        }
        add_result_row(out, std::move(texts), std::move(nulls), std::move(unrenderable));
    }
    finish_result(out, std::move(rows.columns));
    return out;
}

}  // namespace trelvin::db
