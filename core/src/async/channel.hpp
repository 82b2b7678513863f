#pragma once
// Channels between tasks and threads. All three follow one pattern: shared state under a mutex plus
// a Notifier; a receiver registers, checks the state, then waits, so no value or close is missed.
//
// - Channel<T>: unbounded queue of values, many senders, shared by std::shared_ptr.
// - oneshot<T>(): one value from one sender to one receiver (oneshot.hpp).
// - watch<T>(initial): the latest value, receivers wait for changes (watch.hpp).
//
// Lock order: a channel's own mutex is always released before its Notifier is touched; the two never
// nest. Waiters resume on their own executors. An object must outlive its pending waits.
#include "async/notifier.hpp"
#include "async/oneshot.hpp"
#include "async/watch.hpp"

#include <boost/asio/awaitable.hpp>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace trelvin::async {

template <typename T>
class Channel {
public:
    Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Queues `value`; callable from any thread, never waits. Returns false, dropping the value, once
    // the channel is closed.
    bool send(T value) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            queue_.push_back(std::move(value));
        }
        ready_.notify_one();
        return true;
    }

    // Refuses further sends; receivers still get the queued values, then nullopt.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    bool is_closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    // The next value if one is queued now.
    std::optional<T> try_recv() {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return std::nullopt;
        return pop_locked();
    }

    // The next value, waiting for one; nullopt once the channel is closed and drained. Cancelling the
    // wait throws operation_aborted and takes no value.
    boost::asio::awaitable<std::optional<T>> recv() {
        for (;;) {
            auto registration = ready_.listen();
            std::optional<T> value;
            if (poll(value)) co_return value;
            co_await registration.wait();
        }
    }

private:
    T pop_locked() {
        T value = std::move(queue_.front());
        queue_.pop_front();
        return value;
    }

    // False when recv() must wait; otherwise `value` is what it returns.
    bool poll(std::optional<T>& value) {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) value.emplace(pop_locked());
        return value || closed_;
    }

    mutable std::mutex mutex_;
    std::deque<T> queue_;
    bool closed_ = false;
    Notifier ready_;
};

}  // namespace trelvin::async
