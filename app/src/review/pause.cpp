#include "review/pause.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace trelvin::app::review {

boost::asio::awaitable<bool> pause_unless_ending(std::chrono::steady_clock::duration wait,
                                                 std::shared_ptr<CancelToken> ending) {
    using namespace boost::asio::experimental::awaitable_operators;
    if (ending->is_cancelled()) co_return false;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
    auto first = co_await (timer.async_wait(boost::asio::use_awaitable) || ending->cancelled());
    co_return first.index() == 0;
}

}  // namespace trelvin::app::review
