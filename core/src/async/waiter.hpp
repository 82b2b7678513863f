#pragma once
// A task suspended inside one of the primitives, and the hook that lets per-operation cancellation
// (the losing branch of `||`, a time-out) take it back out.
//
// Rules every primitive follows:
// - a waiter is resumed by deferring its handler to the handler's own executor (a post that keeps
//   it on the waker's thread when that thread runs the same context), never inline in the waker's
//   call stack;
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
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <optional>
#include <utility>

namespace trelvin::async::detail {

struct ParkedRegistry;

// What every parked handler shares: its place in its io_context's list of parked tasks. When the
// context shuts down it destroys the handlers still parked, as it destroys its own pending
// operations; a task waiting on a primitive its own frame holds (a cancel token) would otherwise
// keep itself alive for ever.
class ParkedBase {
public:
    ParkedBase(const ParkedBase&) = delete;
    ParkedBase& operator=(const ParkedBase&) = delete;
    virtual ~ParkedBase() = default;

    // Posts the handler with `ec`, unless its context's shutdown destroyed it already.
    void post(boost::system::error_code ec) {
        if (take()) post_handler(ec);
    }

    // Destroys the handler, leaving this object empty; called by the shutdown only. What the
    // handler frees may destroy this object too, so nothing of it is touched after.
    virtual void drop() noexcept = 0;

protected:
    ParkedBase() = default;
    // Enters the list of `context` when it is an io_context.
    void enter(boost::asio::execution_context& context);
    // Leaves the list; false when the shutdown took this one out first.
    bool take();
    virtual void post_handler(boost::system::error_code ec) = 0;

private:
    std::shared_ptr<ParkedRegistry> registry_;
};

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
    template <typename Handler>
    struct Impl final : ParkedBase {
        explicit Impl(Handler h) : handler(std::move(h)) {
            auto executor = boost::asio::get_associated_executor(*handler);
            enter(boost::asio::query(executor, boost::asio::execution::context));
        }
        ~Impl() override { take(); }
        void post_handler(boost::system::error_code ec) override {
            // A continuation: woken from one of the context's own threads, the
            // waiter runs on that thread once the waker's handler returns,
            // instead of waking another thread for it.
            boost::asio::defer(boost::asio::append(std::move(*handler), ec));
        }
        void drop() noexcept override {
            auto gone = std::move(handler);
            handler.reset();
        }
        std::optional<Handler> handler;
    };
    std::unique_ptr<ParkedBase> impl_;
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
