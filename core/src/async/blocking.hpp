#pragma once
// Running a blocking function on a thread pool from a task, resuming the task on its own executor.
// The runtime's run_blocking() is the way in; this file holds the operation behind it.
#include "async/waiter.hpp"

#include <atomic>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace trelvin::async::detail {

template <typename R>
using BlockingValue = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

// Runs fn on `pool`; fn's result or exception reaches the awaiting task. Cancelling the wait (a
// time-out, the losing branch of `||`) resumes the task at once with operation_aborted: fn cannot be
// interrupted, so it runs to its end and its result is dropped.
template <typename PoolExecutor, typename F, typename R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> run_on_pool(PoolExecutor pool, F fn) {
    static_assert(!std::is_reference_v<R>, "run_blocking returns values, not references");
    using Value = BlockingValue<R>;
    using Signature = void(std::exception_ptr, std::optional<Value>);

    // Named before the co_await: see the note in waiter.hpp.
    auto start = [pool, &fn](auto handler) {
        using Handler = decltype(handler);
        // Whoever settles first (fn finishing, or the wait being cancelled) completes the handler.
        struct Job {
            explicit Job(Handler h) : handler(std::move(h)) {}
            std::atomic<bool> settled{false};
            Handler handler;
        };
        auto job = std::make_shared<Job>(std::move(handler));
        on_cancel(job->handler, [weak = std::weak_ptr<Job>(job)] {
            auto j = weak.lock();
            if (!j || j->settled.exchange(true)) return;
            auto aborted = boost::system::system_error(boost::asio::error::operation_aborted);
            boost::asio::post(boost::asio::append(std::move(j->handler), std::make_exception_ptr(aborted),
                                                  std::optional<Value>()));
        });
        boost::asio::post(pool, [job, fn = std::move(fn)]() mutable {
            std::optional<Value> value;
            std::exception_ptr error;
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    value.emplace();
                } else {
                    value.emplace(fn());
                }
            } catch (...) {
                error = std::current_exception();
            }
            if (job->settled.exchange(true)) return;
            boost::asio::post(boost::asio::append(std::move(job->handler), error, std::move(value)));
        });
    };
    [[maybe_unused]] auto result =
        co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, Signature>(
            std::move(start), boost::asio::use_awaitable);
    if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

}  // namespace trelvin::async::detail
