#pragma once
// A one-shot channel: one value from one sender to one receiver. Dropping the sender without
// sending makes the receiver's recv() yield nullopt instead of waiting forever.
//
//     auto [tx, rx] = oneshot<Reply>();
//     ... tx.send(reply);                 // any thread
//     std::optional<Reply> r = co_await rx.recv();
//
// Lock order: the state's mutex is released before its Notifier is touched; they never nest.
#include "async/notifier.hpp"

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace trelvin::async {

namespace detail {

template <typename T>
struct OneshotState {
    std::mutex mutex;
    std::optional<T> value;
    bool sender_done = false;  // sent or dropped
    bool receiver_gone = false;
    Notifier ready;
};

}  // namespace detail

template <typename T>
class OneshotSender {
public:
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
    OneshotSender(OneshotSender&& other) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        if (this != &other) {
            finish(std::nullopt);
            state_ = std::move(other.state_);
        }
        return *this;
    }
    OneshotSender(const OneshotSender&) = delete;
    OneshotSender& operator=(const OneshotSender&) = delete;
    ~OneshotSender() { finish(std::nullopt); }

    // Delivers `value`; callable from any thread. False, dropping the value, when the receiver is
    // gone or a value was sent already.
    bool send(T value) { return finish(std::move(value)); }

private:
    bool finish(std::optional<T> value) {
        if (!state_) return false;
        auto state = std::move(state_);
        bool delivered = false;
        {
            std::lock_guard lock(state->mutex);
            state->sender_done = true;
            if (value && !state->receiver_gone) {
                state->value = std::move(value);
                delivered = true;
            }
        }
        state->ready.notify_all();
        return delivered;
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <typename T>
class OneshotReceiver {
public:
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
    OneshotReceiver(OneshotReceiver&& other) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
        if (this != &other) {
            leave();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    OneshotReceiver(const OneshotReceiver&) = delete;
    OneshotReceiver& operator=(const OneshotReceiver&) = delete;
    ~OneshotReceiver() { leave(); }

    // The sent value, waiting for it; nullopt when the sender was dropped without sending (or the
    // value was received already). Cancelling the wait throws operation_aborted.
    boost::asio::awaitable<std::optional<T>> recv() {
        auto state = state_;
        if (!state) co_return std::nullopt;
        for (;;) {
            auto registration = state->ready.listen();
            std::optional<T> value;
            if (poll(*state, value)) co_return value;
            co_await registration.wait();
        }
    }

    // Waits until a value was sent or the sender is gone, taking nothing: a
    // wait that loses a race with a timer then leaves the value for close().
    boost::asio::awaitable<void> ready() {
        auto state = state_;
        if (!state) co_return;
        for (;;) {
            auto registration = state->ready.listen();
            {
                std::lock_guard lock(state->mutex);
                if (state->value || state->sender_done) co_return;
            }
            co_await registration.wait();
        }
    }

    // Stops receiving in one step: the value sent already, if any; a send
    // after it fails, so a value is either returned here or refused to its
    // sender, never dropped in between.
    std::optional<T> close() {
        if (!state_) return std::nullopt;
        auto state = std::move(state_);
        std::lock_guard lock(state->mutex);
        state->receiver_gone = true;
        return std::exchange(state->value, std::nullopt);
    }

private:
    // False when recv() must wait; otherwise `value` is what it returns.
    static bool poll(detail::OneshotState<T>& state, std::optional<T>& value) {
        std::lock_guard lock(state.mutex);
        value = std::exchange(state.value, std::nullopt);
        return value || state.sender_done;
    }

    void leave() {
        if (!state_) return;
        auto state = std::move(state_);
        std::optional<T> unread;  // destroyed after the lock is released
        std::lock_guard lock(state->mutex);
        state->receiver_gone = true;
        unread = std::exchange(state->value, std::nullopt);
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace trelvin::async
