#pragma once
// Running coroutines to their end from a plain test body.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <optional>
#include <utility>

#include "async/runtime.hpp"

namespace trelvin::testing {

// Deliberately unrelated to the exceptions tests expect, so a hang never passes for one.
struct DidNotFinish : std::exception {
    const char* what() const noexcept override { return "task did not finish"; }
};

// Runs `task` to its end on its own strand of `rt`; a task that does not
// finish fails the test instead of hanging it.
template <typename T>
T finish(async::Runtime& rt, boost::asio::awaitable<T> task) {
    auto done = boost::asio::co_spawn(rt.make_strand(), std::move(task), boost::asio::use_future);
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) throw DidNotFinish();
    return done.get();
}

// Polls `condition` with short naps; false if it does not come true in time.
bool eventually(const std::function<bool()>& condition);

// Runs one coroutine on a fresh io_context and hands back its value.
template <typename T>
T run_io(std::function<boost::asio::awaitable<T>()> make) {
    boost::asio::io_context io;
    std::optional<T> out;
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await make()); },
        [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
    io.run();
    return std::move(*out);
}

}  // namespace trelvin::testing
