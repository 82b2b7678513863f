#pragma once
// An asynchronous read-write lock: many readers or one writer. Requests are served in arrival order,
// so a waiting writer is never starved: readers that arrive after it queue behind it, and
// try_read() fails while it waits. Readers at the head of the queue are admitted together.
//
//     auto shared = co_await lock.read();
//     auto exclusive = co_await lock.write();
//
// Safe from any thread; a waiter resumes on its own executor. Cancelling a pending read() or write()
// removes the waiter (admitting whoever it was holding back) and throws operation_aborted.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>

namespace trelvin::async {

namespace detail {
struct RwLockState;
}

class RwLock {
public:
    // Proof of a read or a write hold; releases it on destruction. Keeps the lock's state alive.
    template <bool Write>
    class BasicGuard {
    public:
        BasicGuard() = default;  // empty: holds nothing
        BasicGuard(BasicGuard&& other) noexcept = default;
        BasicGuard& operator=(BasicGuard&& other) noexcept {
            if (this != &other) {
                unlock();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        BasicGuard(const BasicGuard&) = delete;
        BasicGuard& operator=(const BasicGuard&) = delete;
        ~BasicGuard() { unlock(); }

        // Releases early; the guard is empty afterwards.
        void unlock() {
            if (auto state = std::move(state_)) RwLock::release(*state, Write);
        }
        bool owns_lock() const { return state_ != nullptr; }

    private:
        friend class RwLock;
        explicit BasicGuard(std::shared_ptr<detail::RwLockState> state) : state_(std::move(state)) {}
        std::shared_ptr<detail::RwLockState> state_;
    };
    using ReadGuard = BasicGuard<false>;
    using WriteGuard = BasicGuard<true>;

    RwLock();
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;
    ~RwLock();

    boost::asio::awaitable<ReadGuard> read();
    boost::asio::awaitable<WriteGuard> write();

    // A read hold if no writer holds the lock or waits for it.
    std::optional<ReadGuard> try_read();
    // A write hold if nobody holds the lock or waits for it.
    std::optional<WriteGuard> try_write();

    // Tasks queued now, for diagnostics and tests.
    std::size_t waiter_count() const;

private:
    static void release(detail::RwLockState& state, bool write);
    // Suspends the caller until admitted; the hold is already counted when it resumes.
    static boost::asio::awaitable<void> acquire(std::shared_ptr<detail::RwLockState> state, bool write);

    std::shared_ptr<detail::RwLockState> state_;
};

}  // namespace trelvin::async
