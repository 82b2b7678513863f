#pragma once
// Awaiting a task that runs on another executor, with the caller's
// cancellation passed on. co_spawn's own passing-on posts a pointer into
// memory the caller frees when it resumes, so a cancellation that crosses
// the task's end on its way to the other executor read freed memory. Here
// the signal the task listens to is shared by whatever is still on its way.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace trelvin::async {

namespace detail {

// Passes the caller's cancellation on to `signal`, on `executor`; what is
// on its way keeps the signal alive.
inline boost::asio::cancellation_slot forward_cancellation(
    boost::asio::cancellation_slot outer, const std::shared_ptr<boost::asio::cancellation_signal>& signal,
    const boost::asio::any_io_executor& executor) {
    if (outer.is_connected())
        outer.assign([signal, executor](boost::asio::cancellation_type type) {
            boost::asio::dispatch(executor, [signal, type] { signal->emit(type); });
        });
    return outer;
}

}  // namespace detail

template <typename T>
boost::asio::awaitable<T> run_on(boost::asio::any_io_executor executor, boost::asio::awaitable<T> task) {
    namespace asio = boost::asio;
    auto signal = std::make_shared<asio::cancellation_signal>();
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    asio::cancellation_slot outer = detail::forward_cancellation(state.slot(), signal, executor);
    std::exception_ptr thrown;
    if constexpr (std::is_void_v<T>) {
        try {
            co_await asio::co_spawn(executor, std::move(task),
                                    asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
        } catch (...) {
            thrown = std::current_exception();
        }
        if (outer.is_connected()) outer.clear();
        if (thrown) std::rethrow_exception(thrown);
    } else {
        // co_spawn wants a result it can make empty; an optional is one.
        auto wrapped = [](asio::awaitable<T> t) -> asio::awaitable<std::optional<T>> {
            co_return co_await std::move(t);
        };
        std::optional<T> result;
        try {
            auto spawned = wrapped(std::move(task));
            result =
                co_await asio::co_spawn(executor, std::move(spawned),
                                        asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
        } catch (...) {
            thrown = std::current_exception();
        }
        if (outer.is_connected()) outer.clear();
        if (thrown) std::rethrow_exception(thrown);
        co_return std::move(*result);
    }
}

}  // namespace trelvin::async
