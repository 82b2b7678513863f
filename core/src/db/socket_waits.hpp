#pragma once
// Driving a connection's exchanges (client.hpp) from the calling task, so
// that a statement's steps never hop between threads. An answer that comes
// within a fraction of a millisecond is waited for on the calling thread,
// in the kernel, as a program on the client library alone waits; a longer
// wait goes to the reactor and holds no thread. The socket is watched by
// the reactor only for such waits: registered all along, every answer
// would wake a second I/O thread besides the one that takes it.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>

#include "db/client.hpp"

namespace trelvin::db {

// How long a wait may hold the calling I/O thread before it goes to the
// reactor: a local round trip with a short statement, even on a busy
// machine.
inline constexpr std::chrono::microseconds kShortWait{1000};

class SocketWaits {
public:
    using Clock = std::chrono::steady_clock;

    // Watches `socket`, which stays the connection's: it is never closed here.
    SocketWaits(boost::asio::any_io_executor executor, int socket)
        : executor_(std::move(executor)), fd_(socket) {}
    SocketWaits(const SocketWaits&) = delete;
    SocketWaits& operator=(const SocketWaits&) = delete;

    enum class Ran : std::uint8_t {
        done,
        timed_out,  // the deadline passed first
        failed,     // the socket could not be waited on
        given_up,   // the calling task was cancelled during a wait
    };

    // Runs `exchange` to its end, or until the deadline; anything but done
    // leaves it unfinished.
    boost::asio::awaitable<Ran> run(Exchange& exchange,
                                    Clock::time_point deadline = Clock::time_point::max());

private:
    // A wait on the reactor until the socket is ready (or the deadline).
    boost::asio::awaitable<Ran> wait_long(Exchange::Wait wait, Clock::time_point deadline);
    static boost::asio::awaitable<boost::system::error_code> ready(
        boost::asio::posix::stream_descriptor& socket, bool read);

    boost::asio::any_io_executor executor_;
    int fd_;
};

}  // namespace trelvin::db
