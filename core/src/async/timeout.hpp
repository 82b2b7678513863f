#pragma once
// Bounding a wait in time: the operation races a timer with `||`; the loser is cancelled.
//
//     auto reply = co_await with_timeout(read_reply(), 20s);
//     if (!reply) ... timed out ...
//
// Note on `||` (Asio 1.81): it waits for the first branch to *succeed*. A branch that fails does not
// end the race, so `op() || something_long()` whose op throws waits for the other branch. Here the
// operation's outcome is carried as a value, so a failure ends the race at once and is rethrown.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <expected>
#include <type_traits>
#include <utility>
#include <variant>

namespace trelvin::async {

// The error of with_timeout: the time ran out before the operation finished.
struct TimedOut {
    bool operator==(const TimedOut&) const = default;
};

namespace detail {

template <typename T>
using Settled = std::expected<std::conditional_t<std::is_void_v<T>, std::monostate, T>, std::exception_ptr>;

// Runs `op` and returns its result or its exception as a value; never throws.
template <typename T>
boost::asio::awaitable<Settled<T>> settle(boost::asio::awaitable<T> op) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(op);
            co_return Settled<T>();
        } else {
            co_return Settled<T>(co_await std::move(op));
        }
    } catch (...) {
        co_return std::unexpected(std::current_exception());
    }
}

}  // namespace detail

// The result of `op`, or TimedOut when `limit` passed first (op is then cancelled). An exception
// from op is rethrown. The timer runs on the calling task's executor.
template <typename T>
boost::asio::awaitable<std::expected<T, TimedOut>> with_timeout(boost::asio::awaitable<T> op,
                                                                std::chrono::steady_clock::duration limit) {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
    auto winner = co_await (detail::settle(std::move(op)) || timer.async_wait(boost::asio::use_awaitable));
    if (winner.index() == 1) co_return std::unexpected(TimedOut{});
    auto& settled = std::get<0>(winner);
    if (!settled) std::rethrow_exception(settled.error());
    if constexpr (std::is_void_v<T>) {
        co_return std::expected<T, TimedOut>();
    } else {
        co_return std::move(*settled);
    }
}

}  // namespace trelvin::async
