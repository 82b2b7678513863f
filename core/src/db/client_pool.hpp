#pragma once
// The pool of client-driver connections behind one open database. At most
// max_connections exist (open or being opened), and as many more as
// allow_extra lets; callers wait in arrival
// order, each for at most acquire_timeout in all; a connection idle for
// idle_timeout or older than max_lifetime is closed when next looked at; a
// pooled connection answers a round trip before it is handed out; a
// transaction left open is rolled back when a connection comes back, and a
// connection that cannot be made ready again is closed instead of pooled.
// (A connection back from use a moment ago is trusted on its socket's
// word instead of the round trip: trust_recent_use.)
//
// Opening and testing connections wait on the server, so they run on the
// runtime's statement pool: a server that hangs in its handshake must not
// hold the threads that file and keyring reads wait for. (A read whose
// driver drives the test on the connection's socket runs it itself:
// db/socket_waits.hpp.) Closing runs on the blocking pool. A caller that
// gives up while one of them runs leaves the connection to the pool.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "async/notifier.hpp"
#include "async/runtime.hpp"
#include "db/client.hpp"
#include "db/database.hpp"
#include "error/error.hpp"

namespace trelvin::db {

struct PoolSettings {
    std::size_t max_connections = Database::kDefaultConnections;
    std::chrono::steady_clock::duration acquire_timeout = std::chrono::seconds(30);
    std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(600);
    std::chrono::steady_clock::duration max_lifetime = std::chrono::seconds(1800);
    bool test_before_acquire = true;
    // A connection back from use this recently, whose socket shows nothing
    // (no hang-up, no stray bytes), is lent without the test's round trip:
    // what the test finds (a server gone, a session killed) shows on the
    // socket first. Zero: every hand-out is tested.
    std::chrono::steady_clock::duration trust_recent_use = std::chrono::milliseconds(500);
};

inline constexpr std::string_view kPoolTimedOut = "pool timed out while waiting for an open connection";
inline constexpr std::string_view kPoolClosed = "attempted to acquire a connection on a closed pool";

class ClientPool : public std::enable_shared_from_this<ClientPool> {
    using Clock = std::chrono::steady_clock;

public:
    // Opens one connection; blocking.
    using Connect = std::function<Result<std::unique_ptr<ClientConnection>>()>;

    static std::shared_ptr<ClientPool> create(async::Runtime& rt, Connect connect, PoolSettings settings);

    ClientPool(const ClientPool&) = delete;
    ClientPool& operator=(const ClientPool&) = delete;

    // A borrowed connection; going out of scope gives it back. Usable on
    // any one thread at a time.
    class Lease {
    public:
        Lease(Lease&&) noexcept = default;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();

        ClientConnection& operator*() const { return *conn_; }
        ClientConnection* operator->() const { return conn_.get(); }

        // For a lease from acquire_for_job, the test before use; blocking.
        // False when the connection failed it: it is closed and the lease
        // is empty.
        bool tested();
        // For a lease from acquire_for_job whose holder runs the test itself
        // (on the connection's socket): by when it must end, none when no
        // test is owed; test_passed() once it passed. One that fails is
        // given up with discard().
        std::optional<Clock::time_point> test_owed() const { return test_by_; }
        void test_passed() { test_by_.reset(); }

    private:
        friend class ClientPool;
        Lease(std::shared_ptr<ClientPool> pool, std::unique_ptr<ClientConnection> conn,
              Clock::time_point created)
            : pool_(std::move(pool)), conn_(std::move(conn)), created_(created) {}
        void give_back();

        std::shared_ptr<ClientPool> pool_;
        std::unique_ptr<ClientConnection> conn_;
        Clock::time_point created_;
        // Set when the test is left to tested(), to end by this time.
        std::optional<Clock::time_point> test_by_;
    };

    // A connection, or CoreError Database: the driver's text when opening
    // failed, kPoolTimedOut, or kPoolClosed.
    boost::asio::awaitable<Result<Lease>> acquire();

    // acquire for a caller that hands the lease to a blocking job and
    // calls Lease::tested() there first: a pooled connection whose driver
    // can bound its test by the deadline is tested in that job, sparing a
    // trip to the blocking pool and back. When tested() fails, acquire
    // again with the same deadline.
    boost::asio::awaitable<Result<Lease>> acquire_for_job(Clock::time_point deadline);

    const PoolSettings& settings() const { return settings_; }

    // How many connections past max_connections may exist now; waiters
    // that this leaves room for open one at once. Fewer: connections past
    // the new limit are closed as they come back (idle ones at once).
    void allow_extra(std::size_t extra);

    // No connection is handed out any more; waits until every borrowed one
    // came back, then closes them all.
    boost::asio::awaitable<void> close();

    // Connections open or being opened, those waiting in the pool, and the
    // callers waiting for one.
    std::size_t size() const;
    std::size_t idle_count() const;
    std::size_t waiting() const;

private:
    // A pooled connection; without one, the right to open a new one.
    struct Slot {
        std::unique_ptr<ClientConnection> conn;
        Clock::time_point created{};
        Clock::time_point returned{};
    };
    struct Waiter {
        std::optional<Slot> grant;
        bool closed = false;
        async::Notifier wake;
    };
    class Opening;
    class WaitGuard;

    ClientPool(async::Runtime& rt, Connect connect, PoolSettings settings)
        : rt_(rt), connect_(std::move(connect)), settings_(settings) {}

    boost::asio::awaitable<Result<Slot>> wait_grant(Clock::time_point deadline);
    boost::asio::awaitable<Result<Lease>> acquire_until(Clock::time_point deadline, bool test_in_job);
    // Takes back a connection (null: a right to open that was not used, or
    // a connection closed) and passes it to the oldest waiter.
    void give_back(std::unique_ptr<ClientConnection> conn, Clock::time_point created);
    void withdraw(const std::shared_ptr<Waiter>& waiter);
    std::size_t limit() const { return settings_.max_connections + extra_; }  // with mutex_ held

    async::Runtime& rt_;
    Connect connect_;
    const PoolSettings settings_;

    mutable std::mutex mutex_;  // never held across an await nor while a connection closes
    std::size_t total_ = 0;     // open or being opened
    std::size_t extra_ = 0;     // past max_connections, as allow_extra said
    std::deque<Slot> idle_;
    std::deque<std::shared_ptr<Waiter>> waiters_;
    bool closed_ = false;
    async::Notifier changed_;  // every give-back
};

}  // namespace trelvin::db
