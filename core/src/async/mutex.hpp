#pragma once
// An asynchronous mutex that serves waiters strictly in arrival order. Unlocking hands the lock
// straight to the oldest waiter, so a newcomer can never overtake the queue.
//
//     auto guard = co_await mutex.lock();   // unlocks when guard is destroyed
//
// Safe from any thread; a waiter resumes on its own executor. Cancelling a pending lock() (a
// time-out, the losing branch of `||`) removes the waiter and throws operation_aborted.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>

namespace trelvin::async {

namespace detail {
struct MutexState;
}

class Mutex {
public:
    // Proof of holding the lock; releases it on destruction. Keeps the lock's state alive, so a
    // guard may outlive the Mutex object.
    class Guard {
    public:
        Guard() = default;  // empty: holds nothing
        Guard(Guard&& other) noexcept = default;
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();

        // Releases early; the guard is empty afterwards.
        void unlock();
        bool owns_lock() const { return state_ != nullptr; }

    private:
        friend class Mutex;
        explicit Guard(std::shared_ptr<detail::MutexState> state) : state_(std::move(state)) {}
        std::shared_ptr<detail::MutexState> state_;
    };

    Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    ~Mutex();

    boost::asio::awaitable<Guard> lock();

    // The lock if it is free and nobody is queued for it.
    std::optional<Guard> try_lock();

    // Tasks queued for the lock now, for diagnostics and tests.
    std::size_t waiter_count() const;

private:
    std::shared_ptr<detail::MutexState> state_;
};

}  // namespace trelvin::async
