#pragma once
// The connection table: one shared, lazily opened ConnectionHandle per
// configured connection. A handle opens its database on first use (one
// attempt at a time, shared by everyone waiting), lends it out as Leases,
// records every attempt in its ConnectionState and closes the database after
// a while without use. The handle is itself a Database that opens on demand.
//
// Lock order: `slot` (asynchronous, held across an open attempt or a close,
// never while a statement runs) may be held while `state` or `last_used`
// (plain, held for one read or replace) is taken, never the other way round.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "async/mutex.hpp"
#include "async/notifier.hpp"
#include "async/runtime.hpp"
#include "config/connection.hpp"
#include "db/connection_url.hpp"
#include "db/database.hpp"
#include "db/open_database.hpp"

namespace trelvin::db {

struct ConnectionState {
    enum class Kind : std::uint8_t { NotConnected, Connecting, Connected, Failed };
    Kind kind = Kind::NotConnected;
    std::string error;  // Failed: the text of the failed attempt

    static ConnectionState failed(std::string text) { return {Kind::Failed, std::move(text)}; }
    bool operator==(const ConnectionState&) const = default;
};

// One process-wide change counter, raised by every state change, that
// tasks can wait on.
class ConnectionStateSignal {
public:
    std::uint64_t value() const { return count_.load(); }
    void raise();
    // Waits until the counter differs from `seen`; gives the new value.
    boost::asio::awaitable<std::uint64_t> changed(std::uint64_t seen);
    // Tasks waiting now; a runtime that ends lets its waiters go first.
    std::size_t waiters() const { return wake_.waiter_count(); }

private:
    std::atomic<std::uint64_t> count_{0};
    async::Notifier wake_;
};

ConnectionStateSignal& connection_state_signal();

// Makes a fresh, not yet started open operation; called once per attempt.
using Connector = std::function<boost::asio::awaitable<Result<std::shared_ptr<Database>>>()>;

struct HandleSettings {
    std::chrono::steady_clock::duration open_timeout = std::chrono::seconds(10);
    std::chrono::steady_clock::duration idle_close = std::chrono::seconds(900);
    // The size of the pool its database opens with (new_connection_handle
    // sets it from the open settings).
    std::size_t connections = Database::kDefaultConnections;
};

class ConnectionHandle;

// A borrowed open database. It keeps the database alive even when the
// handle closes it meanwhile; going out of scope gives it back.
class Lease {
public:
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    Database& database() const { return *database_; }
    const std::shared_ptr<ConnectionHandle>& handle() const { return handle_; }

private:
    friend class ConnectionHandle;
    friend void release_connection(Lease lease);
    Lease(std::shared_ptr<ConnectionHandle> handle, std::shared_ptr<Database> database)
        : handle_(std::move(handle)), database_(std::move(database)) {}
    void give_back();

    std::shared_ptr<ConnectionHandle> handle_;
    std::shared_ptr<Database> database_;
};

class ConnectionHandle final : public Database, public std::enable_shared_from_this<ConnectionHandle> {
public:
    // Use wrap_connection.
    ConnectionHandle(async::Runtime& rt, sql::Driver driver, bool read_only, Connector connector,
                     HandleSettings settings);

    // The handle's own copies; nothing is opened.
    sql::Driver driver() const override { return driver_; }
    bool read_only() const override { return read_only_; }
    // Open on demand, lease, run on the leased database, give back.
    boost::asio::awaitable<Result<sql::QueryResult>> query(std::string sql, std::uint64_t limit) override;
    boost::asio::awaitable<CheckedRead> query_checked(std::string sql, std::uint64_t limit,
                                                      ReadCheck check) override;
    boost::asio::awaitable<Result<sql::QueryResult>> query_as_write(std::string sql,
                                                                    std::uint64_t limit) override;
    boost::asio::awaitable<Result<sql::QueryResult>> preview_write(std::string sql, std::string after_sql,
                                                                   std::uint64_t cap) override;
    boost::asio::awaitable<Result<std::uint64_t>> update_one_row(std::string sql,
                                                                 BoundValues values) override;
    boost::asio::awaitable<void> close() override;
    std::size_t connections() const override { return settings_.connections; }
    // Kept, and given to the open database as each statement borrows it.
    void allow_extra_connections(std::size_t extra) override { extra_connections_.store(extra); }

    // Finished open attempts, and leases out now.
    std::uint64_t attempts() const { return attempts_.load(); }
    std::uint64_t in_use() const { return in_use_.load(); }

private:
    friend class Lease;
    friend ConnectionState connection_state(const ConnectionHandle& handle);
    friend void set_connection_state(ConnectionHandle& handle, ConnectionState state);
    friend void release_connection(Lease lease);
    friend boost::asio::awaitable<Result<Lease>> acquire(std::shared_ptr<ConnectionHandle> handle);
    friend boost::asio::awaitable<void> close_handle(std::shared_ptr<ConnectionHandle> handle);
    friend boost::asio::awaitable<async::Mutex::Guard> close_and_hold(
        std::shared_ptr<ConnectionHandle> handle);
    friend boost::asio::awaitable<void> idle_watch(std::weak_ptr<ConnectionHandle> handle,
                                                   std::uint64_t generation);
    friend void spawn_idle_watch(std::weak_ptr<ConnectionHandle> handle, std::uint64_t generation);

    Lease lend();  // with `slot` held and the database open
    void touch();
    std::chrono::steady_clock::time_point last_used() const;

    async::Runtime& rt_;
    // slot: held by one task at a time; guards generation_ and open_.
    async::Mutex slot_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<Database> open_;
    mutable std::mutex state_mutex_;
    ConnectionState state_;
    Connector connector_;
    std::atomic<std::uint64_t> attempts_{0};
    std::atomic<std::uint64_t> in_use_{0};
    std::atomic<std::size_t> extra_connections_{0};
    mutable std::mutex last_used_mutex_;
    std::chrono::steady_clock::time_point last_used_;
    const sql::Driver driver_;
    const bool read_only_;
    const HandleSettings settings_;
};

// An entry of the table; copies share the handle.
struct Connection {
    std::string name;
    std::shared_ptr<ConnectionHandle> handle;
};

using ConnectionTable = std::unordered_map<std::string, Connection>;

// What opening a configured connection needs besides its settings.
struct ConnectionEnv {
    std::shared_ptr<secrets::SecretBackend> secrets;
    OpenSettings open;
    HandleSettings handle;
};

// A handle per configured connection, in name order; nothing is opened.
ConnectionTable build_connection_table(async::Runtime& rt, const config::ConnectionMap& connections,
                                       const ConnectionEnv& env);

// A handle whose open step opens `config`, looking its password up under
// `open_name`; the entry is named `name`.
Connection new_connection_handle(async::Runtime& rt, std::string name, std::string open_name,
                                 config::ConnectionConfig config, const ConnectionEnv& env);

Connection wrap_connection(async::Runtime& rt, std::string name, sql::Driver driver, bool read_only,
                           Connector connector, HandleSettings settings = {});

ConnectionState connection_state(const ConnectionHandle& handle);
// Replaces the state, then raises connection_state_signal by one.
void set_connection_state(ConnectionHandle& handle, ConnectionState state);

// The open database, opening it first when needed; CoreError Database with
// the text of a failed or timed-out attempt.
boost::asio::awaitable<Result<Lease>> acquire(std::shared_ptr<ConnectionHandle> handle);
void release_connection(Lease lease);
// Opens ahead of use: acquire, and give the lease back at once.
boost::asio::awaitable<Result<void>> connect(std::shared_ptr<ConnectionHandle> handle);

// Empties the slot and closes the database that was open (waiting for its
// borrowed connections); with nothing open, changes nothing.
boost::asio::awaitable<void> close_handle(std::shared_ptr<ConnectionHandle> handle);
boost::asio::awaitable<void> disconnect(Connection connection);
// Takes the slot, closes what was open (waiting until it is closed, its
// borrowed connections back) and keeps the slot: until the guard goes,
// nothing opens the database again and every acquire waits. For work that
// needs the database free of the application's own connections.
boost::asio::awaitable<async::Mutex::Guard> close_and_hold(std::shared_ptr<ConnectionHandle> handle);

// The idle watcher of the database opened as `generation`: closes it once it
// has gone idle_close without a lease out. Holds only a weak reference while
// it sleeps.
void spawn_idle_watch(std::weak_ptr<ConnectionHandle> handle, std::uint64_t generation);

}  // namespace trelvin::db
