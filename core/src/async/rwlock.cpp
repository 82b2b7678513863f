/*
 * Keeps the holds and the waiting tasks of a read-write lock in one shared state behind a mutex.
 * Acquiring first tries without suspending, then parks the task's handler in a queue; releasing a
 * hold or cancelling a wait changes the state and admits from the queue's head. Guards and
 * suspended tasks share ownership of the state, so it can outlive the lock object. Handlers are
 * taken out under the mutex and resumed once it is released.
 */
#include "async/rwlock.hpp"

#include "async/waiter.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace trelvin::async {

namespace detail {

struct RwLockState {
    struct Waiter {
        bool write;
        Parked task;
    };

    // Admission for a newcomer: only when nobody waits, so the queue order holds.
    bool try_acquire_locked(bool write) {
        if (!queue.empty() || writer) return false;
        if (write && readers > 0) return false;
        if (write)
            writer = true;
        else
            ++readers;
        return true;
    }

    bool try_acquire(bool write) {
        std::lock_guard lock(mutex);
        return try_acquire_locked(write);
    }

    // Admits from the head of the queue: one writer, or every reader up to the next writer.
    std::vector<Parked> admit_locked() {
        std::vector<Parked> admitted;
        // With one reader holding and write, read queued, that reader's release brings readers to
        // 0: the writer is admitted and the next pass stops, leaving the read queued. A queue of
        // read, read, write on a free lock admits both reads and stops at the write with readers
        // at 2.
        while (!queue.empty()) {
            auto head = queue.begin();
            if (writer) break;
            if (head->second.write) {
                if (readers > 0) break;
                writer = true;
            } else {
                ++readers;
            }
            admitted.push_back(std::move(head->second.task));
            queue.erase(head);
        }
        return admitted;
    }

    // `write` must match the hold being given up: readers is unsigned, so an unmatched read
    // release at 0 would wrap.
    void release(bool write) {
        std::vector<Parked> admitted;
        {
            std::lock_guard lock(mutex);
            if (write)
                writer = false;
            else
                --readers;
            admitted = admit_locked();
        }
        for (auto& task : admitted) task.resume();
    }

    void cancel_wait(std::uint64_t id) {
        Parked cancelled;
        std::vector<Parked> admitted;
        {
            std::lock_guard lock(mutex);
            auto it = queue.find(id);
            if (it == queue.end()) return;  // already admitted
            cancelled = std::move(it->second.task);
            queue.erase(it);
            // A cancelled writer at the head may have been holding readers back.
            admitted = admit_locked();
        }
        cancelled.resume(boost::asio::error::operation_aborted);
        for (auto& task : admitted) task.resume();
    }

    std::mutex mutex;
    std::size_t readers = 0;
    bool writer = false;
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, Waiter> queue;  // keyed by arrival
};

}  // namespace detail

RwLock::RwLock() : state_(std::make_shared<detail::RwLockState>()) {}
RwLock::~RwLock() = default;

void RwLock::release(detail::RwLockState& state, bool write) { state.release(write); }

boost::asio::awaitable<void> RwLock::acquire(std::shared_ptr<detail::RwLockState> state, bool write) {
    if (state->try_acquire(write)) co_return;
    auto park = [state, write](auto handler) {
        std::unique_lock lock(state->mutex);
        // This check and the insertion below share one lock, so no release can fall between them
        // and leave the task queued on a free lock.
        if (state->try_acquire_locked(write)) {  // freed since the first try
            lock.unlock();
            detail::Parked(std::move(handler)).resume();
            return;
        }
        auto id = state->next_id++;
        // Comes before the handler is moved into the queue, because the cancellation slot is read
        // from it.
        detail::cancel_by_id(handler, state, id);
        state->queue.emplace(id, detail::RwLockState::Waiter{write, detail::Parked(std::move(handler))});
    };
    co_await detail::suspend(std::move(park));
}

boost::asio::awaitable<RwLock::ReadGuard> RwLock::read() {
    // The coroutine's own copy keeps the state alive while it waits, and `this` is not used after
    // the suspension.
    auto state = state_;
    co_await acquire(state, false);
    co_return ReadGuard(state);
}

boost::asio::awaitable<RwLock::WriteGuard> RwLock::write() {
    auto state = state_;
    co_await acquire(state, true);
    co_return WriteGuard(state);
}

std::optional<RwLock::ReadGuard> RwLock::try_read() {
    if (!state_->try_acquire(false)) return std::nullopt;
    return ReadGuard(state_);
}

std::optional<RwLock::WriteGuard> RwLock::try_write() {
    if (!state_->try_acquire(true)) return std::nullopt;
    return WriteGuard(state_);
}

std::size_t RwLock::waiter_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
}

}  // namespace trelvin::async
