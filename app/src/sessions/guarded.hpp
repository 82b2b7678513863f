#pragma once
// A value that can only be reached through its lock: an asynchronous
// read-write lock (AsyncShared) or an asynchronous mutex (AsyncLocked). The
// guards keep the lock for as long as they live; never keep one across a
// wait for another tab's lock.
//
//     auto state = co_await tab->state.read();
//     use(state->title);
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <utility>

#include "async/mutex.hpp"
#include "async/rwlock.hpp"

namespace trelvin::app::sessions {

template <typename T>
class AsyncShared {
public:
    template <typename Lock, typename V>
    class Guard {
    public:
        V& operator*() const { return *value_; }
        V* operator->() const { return value_; }

    private:
        friend class AsyncShared;
        Guard(Lock lock, V* value) : lock_(std::move(lock)), value_(value) {}
        Lock lock_;
        V* value_;
    };
    using Read = Guard<async::RwLock::ReadGuard, const T>;
    using Write = Guard<async::RwLock::WriteGuard, T>;

    template <typename... Args>
    explicit AsyncShared(Args&&... args) : value_(std::forward<Args>(args)...) {}

    boost::asio::awaitable<Read> read() {
        auto lock = co_await lock_.read();
        co_return Read(std::move(lock), &value_);
    }
    boost::asio::awaitable<Write> write() {
        auto lock = co_await lock_.write();
        co_return Write(std::move(lock), &value_);
    }
    std::optional<Read> try_read() {
        auto lock = lock_.try_read();
        if (!lock) return std::nullopt;
        return Read(std::move(*lock), &value_);
    }

private:
    async::RwLock lock_;
    T value_;
};

template <typename T>
class AsyncLocked {
public:
    class Guard {
    public:
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

    private:
        friend class AsyncLocked;
        Guard(async::Mutex::Guard lock, T* value) : lock_(std::move(lock)), value_(value) {}
        async::Mutex::Guard lock_;
        T* value_;
    };

    template <typename... Args>
    explicit AsyncLocked(Args&&... args) : value_(std::forward<Args>(args)...) {}

    boost::asio::awaitable<Guard> lock() {
        auto lock = co_await mutex_.lock();
        co_return Guard(std::move(lock), &value_);
    }
    std::optional<Guard> try_lock() {
        auto lock = mutex_.try_lock();
        if (!lock) return std::nullopt;
        return Guard(std::move(*lock), &value_);
    }

private:
    async::Mutex mutex_;
    T value_;
};

}  // namespace trelvin::app::sessions
