#pragma once
// A task suspended inside one of the primitives, and the hook that lets per-operation cancellation
// (the losing branch of `||`, a time-out) take it back out.
//
// Rules every primitive follows:
// - a waiter is resumed by posting its handler to the handler's own executor, never inline in the
//   waker's call stack;
// - resume() and the destruction of a parked handler happen after every lock is released, because
//   either may run a task's code (which may come straight back to the same primitive);
// - the cancellation callback may fire after the wait already completed; it looks its waiter up by
//   id under the primitive's lock and does nothing when the waiter is gone.
//
// Compiler note (g++ 12): a lambda with by-value captures written inside a co_await expression has
// its captures destroyed twice. Name such a lambda in its own statement, then co_await:
//
//     auto park = [state](auto handler) { ... };
//     co_await detail::suspend(std::move(park));
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <utility>

namespace trelvin::async::detail {

// A completion handler of signature void(error_code), type-erased so one queue can hold waiters of
// any handler type.
class Parked {
public:
    Parked() = default;
    template <typename Handler>
    explicit Parked(Handler handler) : impl_(std::make_unique<Impl<Handler>>(std::move(handler))) {}

    explicit operator bool() const noexcept { return impl_ != nullptr; }

    // Posts the handler to its own executor with `ec`; the Parked is empty afterwards.
    void resume(boost::system::error_code ec = {}) {
        auto impl = std::move(impl_);
        impl->post(ec);
    }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void post(boost::system::error_code ec) = 0;
    };
    template <typename Handler>
    struct Impl final : Base {
        explicit Impl(Handler h) : handler(std::move(h)) {}
        void post(boost::system::error_code ec) override {
            boost::asio::post(boost::asio::append(std::move(handler), ec));
        }
        Handler handler;
    };
    std::unique_ptr<Base> impl_;
};

// Runs `callback` when the operation owning `handler` is cancelled. Call it before the handler is
// moved away (the slot belongs to the awaiting task, not to the handler object).
template <typename Handler, typename Callback>
void on_cancel(const Handler& handler, Callback callback) {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    if (!slot.is_connected()) return;
    slot.assign([callback = std::move(callback)](boost::asio::cancellation_type_t type) mutable {
        if (type != boost::asio::cancellation_type::none) callback();
    });
}

// on_cancel for primitives whose shared state has `void cancel_wait(std::uint64_t id)`. The weak
// reference lets a late cancellation find the state gone and do nothing.
template <typename Handler, typename State, typename Id>
void cancel_by_id(const Handler& handler, const std::shared_ptr<State>& state, Id id) {
    on_cancel(handler, [weak = std::weak_ptr<State>(state), id] {
        if (auto s = weak.lock()) s->cancel_wait(id);
    });
}

// Suspends the calling task and hands its handler (signature void(error_code)) to `park`, which
// stores it in a primitive or resumes it at once. A non-zero error code is thrown to the task.
template <typename Park>
boost::asio::awaitable<void> suspend(Park park) {
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                         void(boost::system::error_code)>(std::move(park),
                                                                          boost::asio::use_awaitable);
}

}  // namespace trelvin::async::detail
