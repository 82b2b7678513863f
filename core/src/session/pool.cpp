/*
 * Opens, configures and hands out the single SQLite connection. acquire() waits for leased_ to
 * clear, replaces a stale connection, runs any pending preparation and returns a Lease, whose end
 * calls give_back() and wakes a waiter. mutex_ guards these state changes but isn't held while the
 * lease is in use.
 */
#include "session/pool.hpp"

#include "error/try.hpp"
#include "session/search_hits.hpp"
#include "util/clock.hpp"

namespace trelvin::session {

Result<std::shared_ptr<Pool>> Pool::open(std::filesystem::path path, PoolOptions options) {
    std::shared_ptr<Pool> pool(new Pool(std::move(path), options));
    pool->conn_.emplace(TRY(pool->connect()));
    ++pool->generation_;
    pool->opened_at_ = pool->last_used_ = util::monotonic_now();
    return pool;
}

Result<sqlite::Connection> Pool::connect() const {
    // NOMUTEX turns off SQLite's own locking of the connection, so the one-lease rule is what
    // keeps two threads off it.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (options_.create_if_missing) flags |= SQLITE_OPEN_CREATE;
    sqlite::Connection conn = TRY(sqlite::Connection::open(path_, flags));
    sqlite3_busy_timeout(conn.handle(), static_cast<int>(options_.busy_timeout.count()));
    // SQLite keeps this setting per connection, so it must be repeated on each reopening.
    TRY_VOID(conn.exec("PRAGMA foreign_keys = ON"));
    TRY_VOID(add_search_functions(conn));
    return conn;
}

Result<Pool::Lease> Pool::acquire() {
    std::unique_lock lock(mutex_);
    if (!returned_.wait_for(lock, options_.acquire_timeout, [&] { return !leased_; }))
        return std::unexpected(CoreError::database(std::string(kPoolTimedOut)));
    auto now = util::monotonic_now();
    if (conn_ && (now - last_used_ >= options_.idle_timeout || now - opened_at_ >= options_.max_lifetime))
        conn_.reset();
    if (!conn_) {
        // Connecting under the lock is fine: nobody else could use the
        // connection meanwhile anyway.
        conn_.emplace(TRY(connect()));
        ++generation_;
        opened_at_ = now;
    }
    if (prepare_) {
        TRY_VOID(prepare_(*conn_));
        prepare_ = nullptr;
    }
    // Set last: an early return above leaves the pool unleased, and the next acquire() can try
    // again.
    leased_ = true;
    return Lease(this);
}

void Pool::defer_preparation(std::function<Result<void>(sqlite::Connection&)> prepare) {
    std::lock_guard lock(mutex_);
    prepare_ = std::move(prepare);
}

bool Pool::prepared() {
    std::lock_guard lock(mutex_);
    return !prepare_;
}

void Pool::give_back() {
    {
        std::lock_guard lock(mutex_);
        leased_ = false;
        last_used_ = util::monotonic_now();
    }
    returned_.notify_one();
}

Pool::Lease::~Lease() {
    if (pool_) pool_->give_back();
}

}  // namespace trelvin::session
