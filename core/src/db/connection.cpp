/*
 * Opens a database when a statement first needs it, lends it out, and closes it after a stretch
 * without use. A statement on a ConnectionHandle goes through acquire, which under slot_ either
 * lends the open database or runs the connector, and hands its Lease back when the result is
 * there. Leases keep in_use_ and last_used_ current, and idle_watch reads both to decide when to
 * close. State changes go through set_connection_state, which also wakes tasks waiting on the
 * shared signal. A close takes open_ out of the handle under slot_, so the next acquire opens
 * afresh.
 */
#include "db/connection.hpp"

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <utility>

#include "async/timeout.hpp"
#include "error/try.hpp"
#include "util/clock.hpp"

namespace trelvin::db {

namespace {

// The names and settings are taken by value so that they live in the coroutine's frame: the
// operation starts when it is awaited, after the connector call that made it has returned. The
// runtime is held by reference and must outlive it.
boost::asio::awaitable<Result<std::shared_ptr<Database>>> open_future(
    async::Runtime& rt, std::string open_name, config::ConnectionConfig config,
    std::shared_ptr<secrets::SecretBackend> secrets, OpenSettings settings) {
    auto opened = co_await open_connection(rt, std::move(open_name), std::move(config), std::move(secrets),
                                           std::move(settings));
    auto db = CO_TRY(std::move(opened));
    co_return std::shared_ptr<Database>(std::move(db));
}

// The text an attempt's failure is recorded and returned with.
std::string failure_text(const CoreError& e) {
    // acquire wraps this string in CoreError::database again, so a Database error gives its bare
    // text and other kinds give their full message.
    return e.kind() == CoreError::Kind::Database ? e.text() : e.message();
}

}  // namespace

void ConnectionStateSignal::raise() {
    // The counter moves before the wake-up. In the other order a woken task could read the old
    // value and go back to sleep.
    count_.fetch_add(1);
    wake_.notify_all();
}

// Several raises may be seen as one: with `seen` at 4 and two raises before the task runs, it gets
// 6.
boost::asio::awaitable<std::uint64_t> ConnectionStateSignal::changed(std::uint64_t seen) {
    for (;;) {
        // Registering comes before reading the counter, so a raise that falls between the read and
        // the wait still reaches this registration and is not slept through.
        auto registration = wake_.listen();
        if (auto now = count_.load(); now != seen) co_return now;
        co_await registration.wait();
    }
}

ConnectionStateSignal& connection_state_signal() {
    static ConnectionStateSignal signal;
    return signal;
}

Lease& Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        // The lease held so far is returned first; overwriting handle_ alone would leave its count
        // in in_use_ and keep the idle watcher from ever closing. The self-assignment test keeps a
        // lease from giving itself away.
        give_back();
        handle_ = std::move(other.handle_);
        database_ = std::move(other.database_);
    }
    return *this;
}

Lease::~Lease() { give_back(); }

void Lease::give_back() {
    // An empty handle_ means moved from or already given back, so release_connection followed by
    // the destructor counts down once.
    if (!handle_) return;
    auto handle = std::move(handle_);
    // The time is stamped before the count falls, so a watcher that sees no lease out also sees
    // this recent use. The local `handle` keeps the object alive until the end of the function.
    handle->touch();
    handle->in_use_.fetch_sub(1);
    database_.reset();
}

ConnectionHandle::ConnectionHandle(async::Runtime& rt, sql::Driver driver, bool read_only,
                                   Connector connector, HandleSettings settings)
    : rt_(rt),
      connector_(std::move(connector)),
      last_used_(util::monotonic_now()),
      driver_(driver),
      read_only_(read_only),
      settings_(settings) {}

// The count rises while slot_ is held, and idle_watch checks it under the same slot, so the
// database cannot be closed as idle between being found open and being lent.
Lease ConnectionHandle::lend() {
    in_use_.fetch_add(1);
    open_->allow_extra_connections(extra_connections_.load());
    return Lease(shared_from_this(), open_);
}

void ConnectionHandle::touch() {
    // Leases are given back without slot_, so the time needs a lock of its own against idle_watch
    // reading it.
    std::lock_guard lock(last_used_mutex_);
    last_used_ = util::monotonic_now();
}

std::chrono::steady_clock::time_point ConnectionHandle::last_used() const {
    std::lock_guard lock(last_used_mutex_);
    return last_used_;
}

// A failed open returns from CO_TRY before there is a lease. If the statement throws, the lease's
// destructor gives it back. shared_from_this requires that a shared_ptr owns the handle.
boost::asio::awaitable<Result<sql::QueryResult>> ConnectionHandle::query(std::string sql,
                                                                         std::uint64_t limit) {
    auto acquired = co_await acquire(shared_from_this());
    auto lease = CO_TRY(std::move(acquired));
    auto result = co_await lease.database().query(std::move(sql), limit);
    release_connection(std::move(lease));
    co_return result;
}

boost::asio::awaitable<CheckedRead> ConnectionHandle::query_checked(std::string sql, std::uint64_t limit,
                                                                    ReadCheck check) {
    auto acquired = co_await acquire(shared_from_this());
    if (!acquired) {
        // CheckedRead is not a Result, so the open error is placed in its `result` by hand, and
        // `check` never runs.
        CheckedRead failed;
        failed.result = Result<sql::QueryResult>(std::unexpected(std::move(acquired).error()));
        co_return failed;
    }
    auto lease = std::move(*acquired);
    auto result = co_await lease.database().query_checked(std::move(sql), limit, std::move(check));
    release_connection(std::move(lease));
    co_return result;
}

boost::asio::awaitable<Result<sql::QueryResult>> ConnectionHandle::query_as_write(std::string sql,
                                                                                  std::uint64_t limit) {
    auto acquired = co_await acquire(shared_from_this());
    auto lease = CO_TRY(std::move(acquired));
    auto result = co_await lease.database().query_as_write(std::move(sql), limit);
    release_connection(std::move(lease));
    co_return result;
}

boost::asio::awaitable<Result<sql::QueryResult>> ConnectionHandle::preview_write(std::string sql,
                                                                                 std::string after_sql,
                                                                                 std::uint64_t cap) {
    auto acquired = co_await acquire(shared_from_this());
    auto lease = CO_TRY(std::move(acquired));
    auto result = co_await lease.database().preview_write(std::move(sql), std::move(after_sql), cap);
    release_connection(std::move(lease));
    co_return result;
}

boost::asio::awaitable<Result<std::uint64_t>> ConnectionHandle::update_one_row(std::string sql,
                                                                               BoundValues values) {
    auto acquired = co_await acquire(shared_from_this());
    auto lease = CO_TRY(std::move(acquired));
    auto result = co_await lease.database().update_one_row(std::move(sql), std::move(values));
    release_connection(std::move(lease));
    co_return result;
}

// The handle stays usable: a later statement opens the database again.
boost::asio::awaitable<void> ConnectionHandle::close() { co_await close_handle(shared_from_this()); }

ConnectionTable build_connection_table(async::Runtime& rt, const config::ConnectionMap& connections,
                                       const ConnectionEnv& env) {
    ConnectionTable table;
    for (const auto& [name, config] : connections)
        table.insert_or_assign(name, new_connection_handle(rt, name, name, config, env));
    return table;
}

Connection new_connection_handle(async::Runtime& rt, std::string name, std::string open_name,
                                 config::ConnectionConfig config, const ConnectionEnv& env) {
    // Both values are copied out before config is moved into the connector below.
    sql::Driver driver = config.driver;
    bool read_only = config.read_only;
    // A connect abandoned at the handle's limit must not keep its socket
    // open for the pool's longer wait.
    OpenSettings open = env.open;
    // The shorter limit wins: with an open_timeout of 10 s, an unset or 30 s connect_timeout
    // becomes 10 s, while 3 s stays 3 s.
    open.connect_timeout =
        std::min(open.connect_timeout.value_or(env.handle.open_timeout), env.handle.open_timeout);
    HandleSettings handle = env.handle;
    handle.connections = pool_connections(config, env.open.pool);
    // The connector may be called many times, so it passes copies of its captures and keeps its
    // own. It refers to rt, which must outlive the handle.
    Connector connector = [&rt, open_name = std::move(open_name), config = std::move(config),
                           secrets = env.secrets, settings = std::move(open)] {
        return open_future(rt, open_name, config, secrets, settings);
    };
    return wrap_connection(rt, std::move(name), driver, read_only, std::move(connector), handle);
}

Connection wrap_connection(async::Runtime& rt, std::string name, sql::Driver driver, bool read_only,
                           Connector connector, HandleSettings settings) {
    auto handle = std::make_shared<ConnectionHandle>(rt, driver, read_only, std::move(connector), settings);
    return Connection{std::move(name), std::move(handle)};
}

ConnectionState connection_state(const ConnectionHandle& handle) {
    std::lock_guard lock(handle.state_mutex_);
    return handle.state_;
}

void set_connection_state(ConnectionHandle& handle, ConnectionState state) {
    {
        // The new state is in place before the signal is raised, so a woken task reads it, and the
        // lock is already free by then.
        std::lock_guard lock(handle.state_mutex_);
        handle.state_ = std::move(state);
    }
    connection_state_signal().raise();
}

void release_connection(Lease lease) { lease.give_back(); }

boost::asio::awaitable<Result<Lease>> acquire(std::shared_ptr<ConnectionHandle> handle) {
    ConnectionHandle& h = *handle;
    // Read before queueing for the slot, so that a change shows an attempt ended during the wait.
    // Say three tasks read 0 and the first one fails, making it 1: the other two return that
    // failure instead of each sitting through a timeout in turn. A task that arrives later reads 1
    // and makes a new attempt.
    const std::uint64_t seen = h.attempts_.load();
    auto slot = co_await h.slot_.lock();
    if (h.open_) co_return h.lend();
    // An attempt finished while this task waited: its failure is the answer
    // for everyone who queued behind it.
    if (h.attempts_.load() != seen) {
        // A state other than Failed means the attempt succeeded and the database has been closed
        // since, so this task opens it again.
        auto state = connection_state(h);
        if (state.kind == ConnectionState::Kind::Failed)
            co_return std::unexpected(CoreError::database(std::move(state.error)));
    }
    set_connection_state(h, ConnectionState{ConnectionState::Kind::Connecting, {}});
    auto opening = h.connector_();
    std::optional<Result<std::shared_ptr<Database>>> opened;
    bool timed_out = false;
    try {
        auto outcome = co_await async::with_timeout(std::move(opening), h.settings_.open_timeout);
        if (outcome)
            opened = std::move(*outcome);
        else
            timed_out = true;
    } catch (const std::exception& e) {
        // An exception while opening becomes an ordinary failure, so the attempt is still counted
        // and the state does not stay at Connecting.
        opened = std::unexpected(CoreError::database(e.what()));
    }
    // Failures count as well as successes. The first attempt is number 1, and a successful one
    // uses its number as the generation.
    const std::uint64_t n = h.attempts_.fetch_add(1) + 1;
    // `opened` is empty after a timeout, so timed_out has to be tested before it is dereferenced.
    if (timed_out || !*opened) {
        // The cast drops fractions: a limit of 2500 ms reads "timed out after 2s".
        std::string text =
            timed_out
                ? fmt::format(
                      "timed out after {}s",
                      std::chrono::duration_cast<std::chrono::seconds>(h.settings_.open_timeout).count())
                : failure_text(opened->error());
        set_connection_state(h, ConnectionState::failed(text));
        co_return std::unexpected(CoreError::database(std::move(text)));
    }
    h.generation_ = n;
    h.open_ = std::move(**opened);
    // Idle time starts at the opening. Without this, a handle built long ago could look idle to
    // its new watcher straight away.
    h.touch();
    set_connection_state(h, ConnectionState{ConnectionState::Kind::Connected, {}});
    spawn_idle_watch(handle, n);
    co_return h.lend();
}

boost::asio::awaitable<Result<void>> connect(std::shared_ptr<ConnectionHandle> handle) {
    auto acquired = co_await acquire(std::move(handle));
    auto lease = CO_TRY(std::move(acquired));
    release_connection(std::move(lease));
    co_return Result<void>{};
}

boost::asio::awaitable<void> close_handle(std::shared_ptr<ConnectionHandle> handle) {
    auto slot = co_await handle->slot_.lock();
    auto db = std::exchange(handle->open_, nullptr);
    // With nothing open the state is left alone, so the text of a failed attempt stays readable.
    if (!db) co_return;
    set_connection_state(*handle, ConnectionState{});
    // The close may wait for borrowed connections. Freeing the slot first lets another task open a
    // new database meanwhile.
    slot.unlock();
    co_await db->close();
}

boost::asio::awaitable<async::Mutex::Guard> close_and_hold(std::shared_ptr<ConnectionHandle> handle) {
    auto slot = co_await handle->slot_.lock();
    auto db = std::exchange(handle->open_, nullptr);
    // Unlike close_handle, this also clears a Failed state. The test avoids raising the signal
    // when nothing changes.
    if (connection_state(*handle).kind != ConnectionState::Kind::NotConnected)
        set_connection_state(*handle, ConnectionState{});
    if (db) co_await db->close();
    co_return slot;
}

boost::asio::awaitable<void> disconnect(Connection connection) {
    co_await close_handle(std::move(connection.handle));
}

boost::asio::awaitable<void> idle_watch(std::weak_ptr<ConnectionHandle> weak, std::uint64_t generation) {
    for (;;) {
        std::chrono::steady_clock::time_point wake;
        {
            auto h = weak.lock();
            if (!h) co_return;
            // With a lease out the full idle_close is counted from now, otherwise from the last
            // use. With 900 s and a last use at 100 s it wakes at 1000 s; if a statement ended at
            // 700 s, it goes round again and wakes at 1600 s.
            auto base = h->in_use_.load() > 0 ? util::monotonic_now() : h->last_used();
            wake = base + h->settings_.idle_close;
        }
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        // If the wake time has already passed, the duration is negative and the timer fires at
        // once.
        timer.expires_after(wake - util::monotonic_now());
        co_await timer.async_wait(boost::asio::use_awaitable);

        auto h = weak.lock();
        if (!h) co_return;
        auto slot = co_await h->slot_.lock();
        // Closed meanwhile, or opened again with a watcher of its own.
        if (!h->open_ || h->generation_ != generation) co_return;
        // `continue` ends the scope of the guard and the strong reference, so neither is held
        // during the next sleep.
        if (h->in_use_.load() > 0) continue;
        auto now = util::monotonic_now();
        auto last = h->last_used();
        // A lease of a closed-over statement may stamp last_used_ just after `now` was read, so
        // the order is tested before subtracting.
        if (last <= now && now - last >= h->settings_.idle_close) {
            auto db = std::exchange(h->open_, nullptr);
            set_connection_state(*h, ConnectionState{});
            slot.unlock();
            co_await db->close();
            co_return;
        }
    }
}

void spawn_idle_watch(std::weak_ptr<ConnectionHandle> handle, std::uint64_t generation) {
    // The strong reference is needed only to reach rt_; the watcher itself receives the weak one.
    auto strong = handle.lock();
    if (!strong) return;
    strong->rt_.spawn(idle_watch(std::move(handle), generation));
}

}  // namespace trelvin::db
