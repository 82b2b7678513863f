#pragma once
// The pool of sessions.db: at most one SQLite connection, so every statement
// of the whole system on the file runs one after the other. A caller waits
// for the connection up to a time-out; a connection idle for too long, or
// too old, is closed and opened afresh when next asked for.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "error/error.hpp"
#include "error/try.hpp"
#include "sqlite/sqlite.hpp"

namespace trelvin::session {

using namespace std::chrono_literals;

struct PoolOptions {
    // How long acquire() waits for the connection before failing.
    std::chrono::milliseconds acquire_timeout = 30s;
    std::chrono::milliseconds idle_timeout = 10min;
    std::chrono::milliseconds max_lifetime = 30min;
    // How long a statement waits while another process holds a lock.
    std::chrono::milliseconds busy_timeout = 5s;
    // Off for sessions.db: the store creates the file itself with its mode.
    bool create_if_missing = false;
};

// The text of a caller that waited the whole acquire time-out.
inline constexpr std::string_view kPoolTimedOut = "pool timed out while waiting for an open connection";

class Pool {
public:
    // Connects at once, so a file that cannot be opened fails here.
    static Result<std::shared_ptr<Pool>> open(std::filesystem::path path, PoolOptions options = {});

    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // The borrowed connection; given back when the lease ends. The pool must
    // outlive its leases.
    class Lease {
    public:
        Lease(Lease&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)) {}
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        ~Lease();
        sqlite::Connection& operator*() const { return *pool_->conn_; }
        sqlite::Connection* operator->() const { return &*pool_->conn_; }
        // Differs for each connection the pool opens, so what was learnt
        // about one connection is not taken for the next.
        std::uint64_t generation() const { return pool_->generation_; }

    private:
        friend class Pool;
        explicit Lease(Pool* pool) : pool_(pool) {}
        Pool* pool_;
    };

    // Waits for the connection (Database error kPoolTimedOut after
    // acquire_timeout), reopening it first when it is idle or old.
    Result<Lease> acquire();

    // fn(Connection&) with the borrowed connection; fn returns a Result.
    template <typename F>
    std::invoke_result_t<F&, sqlite::Connection&> with(F&& fn) {
        auto lease = TRY(acquire());
        return fn(*lease);
    }

    const std::filesystem::path& path() const { return path_; }

    // A step the connection must pass before it is next leased, for a store
    // whose opening could not write its schema (a full disk): each acquire
    // runs it until it succeeds, and fails with its error until then, so
    // nothing reaches a file without its tables.
    void defer_preparation(std::function<Result<void>(sqlite::Connection&)> prepare);
    // False while a deferred preparation has not yet succeeded.
    bool prepared();

private:
    Pool(std::filesystem::path path, PoolOptions options) : path_(std::move(path)), options_(options) {}
    Result<sqlite::Connection> connect() const;
    void give_back();

    std::filesystem::path path_;
    PoolOptions options_;
    std::mutex mutex_;
    std::condition_variable returned_;
    bool leased_ = false;
    std::optional<sqlite::Connection> conn_;
    std::function<Result<void>(sqlite::Connection&)> prepare_;
    std::uint64_t generation_ = 0;
    std::chrono::steady_clock::time_point opened_at_;
    std::chrono::steady_clock::time_point last_used_;
};

}  // namespace trelvin::session
