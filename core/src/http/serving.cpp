/*
 * Helpers around a listener's connections: sizing their number, closing one across threads,
 * draining a last exchange and checking header text.
 */
#include "http/serving.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace trelvin::http {

namespace asio = boost::asio;
namespace beast = boost::beast;

std::size_t connection_cap(std::size_t wanted) {
    struct rlimit limit {};
    // A soft limit of 1024 descriptors cuts a wanted 1000 to 256; with no limit, or a failed
    // query, only the floor of 1 applies.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        wanted = std::min<std::size_t>(wanted, std::max<std::size_t>(limit.rlim_cur / 4, 1));
    return std::max<std::size_t>(wanted, 1);
}

void close_on_its_strand(std::shared_ptr<beast::tcp_stream> stream) {
    // Fetched first, because the capture below moves the stream pointer away.
    auto executor = stream->get_executor();
    asio::post(executor, [stream = std::move(stream)] { stream->close(); });
}

asio::awaitable<void> linger_close(beast::tcp_stream& stream, std::chrono::steady_clock::duration limit,
                                   std::size_t max_bytes) {
    boost::system::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    std::array<char, 16 * 1024> sink{};
    std::size_t drained = 0;
    // Set once for the whole loop, so a client trickling bytes cannot extend the wait.
    stream.expires_after(limit);
    while (drained < max_bytes) {
        auto [ec, n] =
            co_await stream.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
        if (ec) break;
        drained += n;
    }
}

bool visible_ascii(std::string_view text) {
    // Unsigned, so bytes from 0x80 up compare as large values and are refused.
    for (unsigned char c : text)
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    return true;
}

}  // namespace trelvin::http
