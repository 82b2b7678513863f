/*
 * Waits on a timer and a cancel token together and reports which came first. The second function
 * builds on the first and drops its strong reference for the length of the wait.
 */
#include "review/pause.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

#include "review/services.hpp"

namespace trelvin::app::review {

boost::asio::awaitable<bool> pause_unless_ending(std::chrono::steady_clock::duration wait,
                                                 std::shared_ptr<CancelToken> ending) {
    using namespace boost::asio::experimental::awaitable_operators;
    if (ending->is_cancelled()) co_return false;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
    // The operator cancels the losing wait; index 0 is the timer, so true means the full wait
    // passed.
    auto first = co_await (timer.async_wait(boost::asio::use_awaitable) || ending->cancelled());
    co_return first.index() == 0;
}

boost::asio::awaitable<ReviewServicesPtr> pause_holding_services_weakly(
    ReviewServicesPtr services, std::chrono::steady_clock::duration wait) {
    const auto shutdown = services->shutdown;
    // The parameter lives in the coroutine's frame, so it must be emptied here or it would keep
    // the services alive while asleep. The token is copied first because services is null
    // afterwards.
    const std::weak_ptr<ReviewServices> weak = std::exchange(services, nullptr);
    if (!co_await pause_unless_ending(wait, shutdown)) co_return nullptr;
    co_return weak.lock();
}

}  // namespace trelvin::app::review
