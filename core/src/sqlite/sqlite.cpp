/*
 * Wraps SQLite handles in types that free them at the end of their life and turn failure codes
 * into CoreError with SQLite's message. A Statement from prepare_cached shares an entry with the
 * connection's cache, and the entry's held and orphaned flags settle which side finalizes it, so
 * connection and statement may go in either order. A Statement that has been stepped is reset
 * before it is bound again. A Transaction rolls back unless its commit succeeded.
 */
#include "sqlite/sqlite.hpp"

#include <utility>

#include "error/try.hpp"

namespace trelvin::sqlite {

Result<Connection> Connection::open(const std::filesystem::path& path, int flags) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A handle comes back even on failure, holding the reason.
        std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        // The text is copied before this call because the message belongs to the handle.
        sqlite3_close_v2(db);
        return std::unexpected(CoreError::database(std::move(text)));
    }
    sqlite3_extended_result_codes(db, 1);
    return Connection(db);
}

// Statements keep the SQLite handle, not this object, so those taken from `other` stay usable
// after the move.
Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
    for (const auto& kept : cache_) {
        // A held statement is still in use elsewhere; the mark tells release() to finalize it. The
        // Statement's share keeps the entry alive past clear().
        if (kept->held) {
            kept->orphaned = true;
        } else {
            sqlite3_finalize(kept->stmt);
        }
    }
    cache_.clear();
    // A statement still held keeps the handle open until it is finalized.
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

// Runs the statements in the text up to the first failure and drops any rows. SQLite allocates the
// message, so it is copied and then freed.
Result<void> Connection::exec(const std::string& sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return std::unexpected(CoreError::database(std::move(text)));
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement of the text is compiled.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(error());
    return Statement(db_, stmt);
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
    // A few statements per connection: a scan is quicker than a hash.
    constexpr std::size_t kMaxKept = 32;
    for (const auto& kept : cache_) {
        // An entry in use is passed over, so asking for the same text twice at once gives a second
        // entry with its own statement.
        if (kept->held || kept->sql != sql) continue;
        kept->held = true;
        Statement stmt(db_, kept->stmt);
        stmt.cached_ = kept;
        return stmt;
    }
    // Nothing is evicted: once 32 entries exist, further texts get plain statements, finalized on
    // release.
    if (cache_.size() >= kMaxKept) return prepare(sql);
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(error());
    auto kept = std::make_shared<Cached>(Cached{std::string(sql), raw, true, false});
    cache_.push_back(kept);
    Statement stmt(db_, raw);
    stmt.cached_ = std::move(kept);
    return stmt;
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// SQLite keeps only the latest message per handle, so this must run before another call on it.
CoreError Connection::error() const { return CoreError::database(sqlite3_errmsg(db_)); }

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
        cached_ = std::move(other.cached_);
    }
    return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
    if (!stmt_) return;
    if (cached_ && !cached_->orphaned) {
        // A reset keeps the bindings, so they are cleared too; otherwise the next user of this
        // text could run with old values.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        cached_->held = false;
    } else {
        // For an orphan, this can be what finally lets the closed connection's handle go.
        sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
    cached_.reset();
}

// Parameter indexes start at 1; one out of range, or a bind on a stepped statement that was not
// reset, fails here.
Result<void> Statement::check_bind(int rc) {
    if (rc == SQLITE_OK) return {};
    return std::unexpected(CoreError::database(sqlite3_errmsg(db_)));
}

Result<void> Statement::bind(int index, std::int64_t value) {
    return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind(int index, double value) {
    return check_bind(sqlite3_bind_double(stmt_, index, value));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlast the call.
Result<void> Statement::bind(int index, std::string_view value) {
    return check_bind(
        sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_blob(int index, std::string_view bytes) {
    // An empty view may have no data pointer, which SQLite would take for NULL.
    if (bytes.empty()) return check_bind(sqlite3_bind_zeroblob(stmt_, index, 0));
    return check_bind(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

Result<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

// No destructor is passed, so the caller keeps the object alive while it is bound. `type` must
// match the name its reader asks for.
Result<void> Statement::bind_pointer(int index, void* pointer, const char* type) {
    return check_bind(sqlite3_bind_pointer(stmt_, index, pointer, type, nullptr));
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The message of the failed step, read before reset() could change it.
    CoreError e = CoreError::database(sqlite3_errmsg(db_));
    // A failed statement is reset at once; after the last row that is left to the caller.
    sqlite3_reset(stmt_);
    return std::unexpected(std::move(e));
}

Result<void> Statement::run() {
    while (TRY(step())) {
    }
    return {};
}

// The result is ignored because it only repeats the last step's error. Bindings stay.
void Statement::reset() { sqlite3_reset(stmt_); }

// The text is fetched before its length, because fetching may convert the value and change the
// byte count. The view ends with the next step or reset.
std::string_view Statement::column_text(int col) const {
    const unsigned char* p = sqlite3_column_text(stmt_, col);
    if (!p) return {};
    return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))};
}

std::string_view Statement::column_blob(int col) const {
    const void* p = sqlite3_column_blob(stmt_, col);
    // An empty blob has no pointer either, so it looks like NULL here; column_optional_blob tells
    // them apart.
    if (!p) return {};
    return {static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))};
}

std::optional<std::int64_t> Statement::column_optional_int64(int col) const {
    // Tested first because SQLite would read NULL as 0.
    if (is_null(col)) return std::nullopt;
    return column_int64(col);
}

std::optional<double> Statement::column_optional_double(int col) const {
    if (is_null(col)) return std::nullopt;
    return column_double(col);
}

std::optional<std::string> Statement::column_optional_text(int col) const {
    if (is_null(col)) return std::nullopt;
    return std::string(column_text(col));
}

std::optional<std::string> Statement::column_optional_blob(int col) const {
    if (is_null(col)) return std::nullopt;
    return std::string(column_blob(col));
}

// The connection must stay in place while the Transaction lives. SQLite does not nest BEGIN, so
// this fails inside an open transaction.
Result<Transaction> Transaction::begin(Connection& conn) {
    TRY_VOID(conn.exec("BEGIN"));
    return Transaction(conn);
}

Transaction::~Transaction() {
    // A destructor cannot return the result, and SQLite may already have ended the transaction
    // after an error.
    if (conn_) (void)conn_->exec("ROLLBACK");
}

// After a failure the commit can be tried again; after success conn_ is null and this must not be
// called.
Result<void> Transaction::commit() {
    TRY_VOID(conn_->exec("COMMIT"));  // still open: the destructor rolls back
    conn_ = nullptr;
    return {};
}

}  // namespace trelvin::sqlite
