#include "db/drivers/sqlite.hpp"

#include <sqlite3.h>

#include <string_view>
#include <utility>

#include "error/try.hpp"
#include "sqlite/sqlite.hpp"

namespace trelvin::db {

namespace {

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// How long a statement waits while another connection holds a lock.
constexpr int kBusyTimeoutMs = 5000;

Value cell(sqlite3_stmt* stmt, int col) {
    switch (sqlite3_column_type(stmt, col)) {
        case SQLITE_NULL:
            return Null{};
        case SQLITE_INTEGER:
            return static_cast<std::int64_t>(sqlite3_column_int64(stmt, col));
        case SQLITE_FLOAT:
            return sqlite3_column_double(stmt, col);
        default: {
            // Text, and blobs as their stored bytes: never a placeholder that
            // could be written back in their place.
            const void* data = sqlite3_column_blob(stmt, col);
            int n = sqlite3_column_bytes(stmt, col);
            return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(n))
                        : std::string();
        }
    }
}

class SqliteConnection final : public ClientConnection {
public:
    explicit SqliteConnection(sqlite::Connection conn) : conn_(std::move(conn)) {}

    Result<void> command(const std::string& sql) override {
        TRY_VOID(execute(sql));
        return {};
    }

    Result<std::uint64_t> execute(const std::string& sql) override {
        auto stmt = TRY(prepare(sql));
        if (!stmt) return 0;
        std::uint64_t rows = 0;
        const auto changes_before = sqlite3_total_changes64(conn_.handle());
        for (;;) {
            int rc = sqlite3_step(stmt.get());
            if (rc == SQLITE_ROW) {
                ++rows;
                continue;
            }
            if (rc != SQLITE_DONE) return std::unexpected(conn_.error());
            break;
        }
        // A statement that returned rows counts them; otherwise SQLite's
        // count of changed rows, which only INSERT, UPDATE and DELETE set
        // (after DDL it would still hold an earlier statement's count).
        if (sqlite3_column_count(stmt.get()) > 0) return rows;
        if (sqlite3_total_changes64(conn_.handle()) == changes_before) return 0;
        return static_cast<std::uint64_t>(sqlite3_changes64(conn_.handle()));
    }

    Result<std::uint64_t> execute_bound(const std::string& sql, const BoundValues& values) override {
        auto stmt = TRY(prepare(sql));
        if (!stmt) return 0;
        for (std::size_t k = 0; k < values.size(); ++k) {
            const int at = static_cast<int>(k) + 1;
            int rc = values[k] ? sqlite3_bind_text64(stmt.get(), at, values[k]->data(), values[k]->size(),
                                                     SQLITE_TRANSIENT, SQLITE_UTF8)
                               : sqlite3_bind_null(stmt.get(), at);
            if (rc != SQLITE_OK) return std::unexpected(conn_.error());
        }
        int rc = sqlite3_step(stmt.get());
        while (rc == SQLITE_ROW) rc = sqlite3_step(stmt.get());
        if (rc != SQLITE_DONE) return std::unexpected(conn_.error());
        return static_cast<std::uint64_t>(sqlite3_changes64(conn_.handle()));
    }

    Result<RowSet> fetch(const std::string& sql, std::uint64_t max_rows) override {
        return fetch_rows(sql, max_rows, false);
    }
    Result<RowSet> fetch_to_end(const std::string& sql, std::uint64_t max_rows) override {
        return fetch_rows(sql, max_rows, true);
    }
    Result<RowSet> fetch_rows(const std::string& sql, std::uint64_t max_rows, bool to_end) {
        auto stmt = TRY(prepare(sql));
        RowSet out;
        if (!stmt) return out;
        sqlite3_stmt* s = stmt.get();
        // The check that makes a read a read: SQLite knows whether the
        // statement can change the database. An EXPLAIN only describes its
        // statement and never runs it, whatever that statement would do.
        if (!sqlite3_stmt_readonly(s) && sqlite3_stmt_isexplain(s) == 0)
            return std::unexpected(CoreError::sql_rejected(
                "SQLite reports that this statement writes; it was not run as a read"));
        int n = sqlite3_column_count(s);
        for (;;) {
            int rc = sqlite3_step(s);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) return std::unexpected(conn_.error());
            if (out.rows.empty())
                for (int c = 0; c < n; ++c) out.columns.emplace_back(sqlite3_column_name(s, c));
            if (max_rows != kAllRows && out.rows.size() > max_rows) continue;  // read to the end
            Row row;
            row.reserve(static_cast<std::size_t>(n));
            for (int c = 0; c < n; ++c) row.push_back(cell(s, c));
            out.rows.push_back(std::move(row));
            if (!to_end && max_rows != kAllRows && out.rows.size() > max_rows) break;
        }
        return out;
    }

    std::string read_only_begin() const override { return {}; }

    bool ping() override { return true; }
    bool bounds_ping() const override { return true; }

    bool reset() override {
        if (discarded_) return false;
        if (sqlite3_get_autocommit(conn_.handle()) != 0) return true;
        return conn_.exec("ROLLBACK") && sqlite3_get_autocommit(conn_.handle()) != 0;
    }

    void discard() override { discarded_ = true; }

private:
    // The one statement of `sql`, or none for a text without a statement; a
    // second statement in the tail is refused before anything runs.
    Result<StatementPtr> prepare(const std::string& sql) {
        sqlite3* db = conn_.handle();
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, &tail) != SQLITE_OK)
            return std::unexpected(conn_.error());
        StatementPtr stmt(raw);
        const char* end = sql.c_str() + sql.size();
        while (tail && tail < end) {
            sqlite3_stmt* more = nullptr;
            const char* next = nullptr;
            if (sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &more, &next) != SQLITE_OK)
                return std::unexpected(conn_.error());
            StatementPtr extra(more);
            if (extra) return std::unexpected(CoreError::sql_rejected("expected exactly one statement"));
            if (next == tail) break;
            tail = next;
        }
        return stmt;
    }

    sqlite::Connection conn_;
    bool discarded_ = false;
};

}  // namespace

Result<std::unique_ptr<ClientConnection>> connect_sqlite(const ClientParams& params) {
    // No SQLITE_OPEN_CREATE: a mistyped path must not create an empty
    // database.
    auto conn = TRY(sqlite::Connection::open(params.database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX));
    sqlite3_busy_timeout(conn.handle(), kBusyTimeoutMs);
    return std::make_unique<SqliteConnection>(std::move(conn));
}

}  // namespace trelvin::db
