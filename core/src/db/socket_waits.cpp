#include "db/socket_waits.hpp"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/timeout.hpp"

namespace trelvin::db {

namespace {

short events(Exchange::Wait wait) { return wait == Exchange::Wait::readable ? POLLIN : POLLOUT; }

// Whether the socket became ready within `limit`, waiting in the kernel.
bool ready_within(int fd, Exchange::Wait wait, std::chrono::nanoseconds limit) {
    pollfd p{fd, events(wait), 0};
    const auto ns = std::max<std::int64_t>(limit.count(), 0);
    timespec t{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    // An error or a hang-up counts as ready: the exchange then sees it.
    return ::ppoll(&p, 1, &t, nullptr) != 0;
}

}  // namespace

boost::asio::awaitable<SocketWaits::Ran> SocketWaits::run(Exchange& exchange, Clock::time_point deadline) {
    for (;;) {
        const auto wait = exchange.advance();
        if (wait == Exchange::Wait::done) co_return Ran::done;
        const auto now = Clock::now();
        if (now >= deadline) co_return Ran::timed_out;
        if (ready_within(fd_, wait, std::min<Clock::duration>(kShortWait, deadline - now))) continue;
        const auto waited = co_await wait_long(wait, deadline);
        if (waited != Ran::done) co_return waited;
    }
}

boost::asio::awaitable<SocketWaits::Ran> SocketWaits::wait_long(Exchange::Wait wait,
                                                                Clock::time_point deadline) {
    // Lent to the reactor for this wait only, never closed by it.
    struct Lent {
        boost::asio::posix::stream_descriptor socket;
        ~Lent() {
            if (socket.is_open()) socket.release();
        }
    } lent{boost::asio::posix::stream_descriptor(executor_)};
    auto& socket = lent.socket;
    boost::system::error_code ec;
    socket.assign(fd_, ec);
    if (ec) co_return Ran::failed;
    std::optional<boost::system::error_code> waited;
    if (deadline == Clock::time_point::max()) {
        waited = co_await ready(socket, wait == Exchange::Wait::readable);
    } else {
        auto bounded = co_await async::with_timeout(ready(socket, wait == Exchange::Wait::readable),
                                                    deadline - Clock::now());
        if (bounded) waited = *bounded;
    }
    if (!waited) co_return Ran::timed_out;
    if (!*waited) co_return Ran::done;
    if (*waited != boost::asio::error::operation_aborted) co_return Ran::failed;
    // Cancelled here because the socket was ready already, or given up by
    // the caller.
    auto state = co_await boost::asio::this_coro::cancellation_state;
    co_return state.cancelled() != boost::asio::cancellation_type::none ? Ran::given_up : Ran::done;
}

boost::asio::awaitable<boost::system::error_code> SocketWaits::ready(
    boost::asio::posix::stream_descriptor& socket, bool read) {
    auto start = [&socket, read](auto handler) {
        socket.async_wait(read ? boost::asio::posix::descriptor_base::wait_read
                               : boost::asio::posix::descriptor_base::wait_write,
                          std::move(handler));
        // The reactor reports only readiness that comes after the wait was
        // queued; what arrived since the last look would be missed, and the
        // server would wait on us for ever.
        pollfd now{socket.native_handle(), static_cast<short>(read ? POLLIN : POLLOUT), 0};
        if (::poll(&now, 1, 0) != 0) socket.cancel();
    };
    boost::system::error_code ec;
    auto token = boost::asio::redirect_error(boost::asio::use_awaitable, ec);
    co_await boost::asio::async_initiate<decltype(token), void(boost::system::error_code)>(std::move(start),
                                                                                           token);
    co_return ec;
}

}  // namespace trelvin::db
