#pragma once
// What our own HTTP listeners (the tool bridge, the local web server) do
// alike with their connections: how many they hold, closing one from any
// thread, and the lingering close after a last answer.
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

namespace trelvin::http {

// `wanted`, within a quarter of the process's descriptors, and at least 1.
std::size_t connection_cap(std::size_t wanted);

// Closes the connection on its own strand; its serving task ends at its next wait.
void close_on_its_strand(std::shared_ptr<boost::beast::tcp_stream> stream);

// Only our side: closing the read side with a body still arriving would
// reset the connection before the client reads the last answer. What the
// client still sends is read and dropped, for at most `limit` and `max_bytes`.
boost::asio::awaitable<void> linger_close(boost::beast::tcp_stream& stream,
                                          std::chrono::steady_clock::duration limit = std::chrono::seconds(2),
                                          std::size_t max_bytes = std::size_t{16} << 20);

// Bytes from space to tilde, and tab: a header value taken as text.
bool visible_ascii(std::string_view text);

}  // namespace trelvin::http
