/*
 * Implements the lock as a flag plus a queue of suspended tasks keyed by arrival number, both
 * under a std::mutex that is held only briefly. lock() tries the flag and otherwise parks its task
 * in the queue; releasing a Guard clears the flag or, if tasks are queued, leaves it set and
 * resumes the oldest. The Mutex, its guards and pending lock() calls share the state, so it lives
 * as long as the last of them.
 */
#include "async/mutex.hpp"

#include "async/waiter.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <map>
#include <mutex>

namespace trelvin::async {

namespace detail {

struct MutexState {
    bool try_acquire() {
        std::lock_guard lock(mutex);
        if (locked) return false;
        locked = true;
        return true;
    }

    void unlock() {
        Parked next;
        {
            std::lock_guard lock(mutex);
            if (waiters.empty()) {
                locked = false;
                return;
            }
            // Ownership passes to the oldest waiter without the lock ever looking free.
            next = std::move(waiters.begin()->second);
            waiters.erase(waiters.begin());
        }
        next.resume();
    }

    // Erasing the entry under the mutex settles a race with unlock(): whichever removes it first
    // resumes the task, so it is resumed once.
    void cancel_wait(std::uint64_t id) {
        Parked cancelled;
        {
            std::lock_guard lock(mutex);
            auto it = waiters.find(id);
            if (it == waiters.end()) return;  // already handed the lock
            cancelled = std::move(it->second);
            waiters.erase(it);
        }
        cancelled.resume(boost::asio::error::operation_aborted);
    }

    std::mutex mutex;
    bool locked = false;  // false implies no waiters
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, Parked> waiters;  // keyed by arrival
};

}  // namespace detail

Mutex::Mutex() : state_(std::make_shared<detail::MutexState>()) {}
Mutex::~Mutex() = default;

boost::asio::awaitable<Mutex::Guard> Mutex::lock() {
    auto state = state_;
    if (state->try_acquire()) co_return Guard(state);
    auto park = [state](auto handler) {
        std::unique_lock lock(state->mutex);
        // Checked again under the mutex that also covers the enqueue; otherwise an unlock() in
        // between would find no waiters and leave this task parked beside a free lock.
        if (!state->locked) {  // released since the first try
            state->locked = true;
            lock.unlock();
            detail::Parked(std::move(handler)).resume();
            return;
        }
        auto id = state->next_id++;
        detail::cancel_by_id(handler, state, id);
        state->waiters.emplace(id, detail::Parked(std::move(handler)));
    };
    co_await detail::suspend(std::move(park));
    // No further acquire is needed: a normal resume means the flag was set on this task's behalf.
    co_return Guard(state);
}

std::optional<Mutex::Guard> Mutex::try_lock() {
    if (!state_->try_acquire()) return std::nullopt;
    return Guard(state_);
}

std::size_t Mutex::waiter_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiters.size();
}

Mutex::Guard& Mutex::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        unlock();
        state_ = std::move(other.state_);
    }
    return *this;
}

Mutex::Guard::~Guard() { unlock(); }

void Mutex::Guard::unlock() {
    if (auto state = std::move(state_)) state->unlock();
}

}  // namespace trelvin::async
