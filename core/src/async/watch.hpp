#pragma once
// A watch channel: the sender publishes a latest value; receivers read it and wait for changes.
// A receiver that falls behind skips to the newest value: intermediate values are not queued.
//
//     auto [tx, rx] = watch<State>(State::Idle);
//     tx.send(State::Busy);                       // any thread
//     std::optional<State> s = co_await rx.changed();
//
// Lock order: the state's mutex is released before its Notifier is touched; they never nest.
#include "async/notifier.hpp"

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace trelvin::async {

namespace detail {

template <typename T>
struct WatchState {
    explicit WatchState(T initial) : value(std::move(initial)) {}
    std::mutex mutex;
    T value;
    std::uint64_t version = 0;  // bumped by every send
    bool closed = false;        // the sender is gone
    Notifier changed;
};

}  // namespace detail

// Copyable: each copy keeps its own record of the last value it saw.
template <typename T>
class WatchReceiver {
public:
    explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {
        std::lock_guard lock(state_->mutex);
        seen_ = state_->version;
    }

    // The latest value. Does not count as seeing it.
    T get() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    // Waits for a value newer than the last one this receiver saw (a new receiver has seen the value
    // current when it was made), marks it seen and returns it; nullopt once the sender is gone and
    // nothing newer is left. Cancelling the wait throws operation_aborted.
    boost::asio::awaitable<std::optional<T>> changed() {
        auto state = state_;
        for (;;) {
            auto registration = state->changed.listen();
            std::optional<T> value;
            if (poll(*state, value)) co_return value;
            co_await registration.wait();
        }
    }

private:
    // False when changed() must wait; otherwise `value` is what it returns.
    bool poll(detail::WatchState<T>& state, std::optional<T>& value) {
        std::lock_guard lock(state.mutex);
        if (state.version != seen_) {
            seen_ = state.version;
            value.emplace(state.value);
        }
        return value || state.closed;
    }

    std::shared_ptr<detail::WatchState<T>> state_;
    std::uint64_t seen_ = 0;
};

template <typename T>
class WatchSender {
public:
    explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}
    WatchSender(WatchSender&& other) noexcept = default;
    WatchSender& operator=(WatchSender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    WatchSender(const WatchSender&) = delete;
    WatchSender& operator=(const WatchSender&) = delete;
    // Dropping the sender lets waiting receivers end with nullopt.
    ~WatchSender() { close(); }

    // Replaces the value and wakes every waiting receiver; callable from any thread.
    void send(T value) {
        [[maybe_unused]] T old = replace(std::move(value));  // destroyed after the lock is released
        state_->changed.notify_all();
    }

    T get() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    // A new receiver that has seen the current value.
    WatchReceiver<T> subscribe() const { return WatchReceiver<T>(state_); }

private:
    T replace(T value) {
        std::lock_guard lock(state_->mutex);
        ++state_->version;
        return std::exchange(state_->value, std::move(value));
    }

    void close() {
        if (!state_) return;
        auto state = std::move(state_);
        {
            std::lock_guard lock(state->mutex);
            state->closed = true;
        }
        state->changed.notify_all();
    }

    std::shared_ptr<detail::WatchState<T>> state_;
};

template <typename T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial) {
    auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
    return {WatchSender<T>(state), WatchReceiver<T>(state)};
}

}  // namespace trelvin::async
