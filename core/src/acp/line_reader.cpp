/*
 * Cuts a pipe's bytes into lines. next() hands out what take_line() finds already buffered and
 * reads only when no complete line is left, so one read can serve many calls.
 */
#include "acp/line_reader.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>

namespace trelvin::acp {

namespace asio = boost::asio;

namespace {
constexpr std::size_t kReadSize = 8192;
}

std::optional<std::string> LineReader::take_line() {
    const char* base = buf_.data();
    const void* nl = std::memchr(base + scan_, '\n', buf_.size() - scan_);
    if (!nl) {
        // Marks these bytes as searched, so a long line arriving in pieces is not scanned again
        // after each read.
        scan_ = buf_.size();
        return std::nullopt;
    }
    // With "ab\r\ncd" buffered, end is 3 and the length 3, cut to 2 for the "\r"; both offsets
    // then move to 4.
    std::size_t end = static_cast<const char*>(nl) - base;
    std::size_t len = end - start_;
    if (len > 0 && buf_[end - 1] == '\r') --len;
    std::string line(buf_, start_, len);
    start_ = scan_ = end + 1;
    return line;
}

asio::awaitable<std::optional<std::string>> LineReader::next() {
    for (;;) {
        if (auto line = take_line()) co_return line;
        if (ended_) {
            if (start_ == buf_.size()) co_return std::nullopt;
            std::string rest(buf_, start_);
            start_ = scan_ = buf_.size();
            co_return rest;
        }
        // Drop what was handed out before reading more.
        if (start_ > 0) {
            buf_.erase(0, start_);
            scan_ -= start_;
            start_ = 0;
        }
        std::size_t old = buf_.size();
        buf_.resize(old + kReadSize);
        auto [ec, n] = co_await stream_.async_read_some(asio::buffer(buf_.data() + old, kReadSize),
                                                        asio::as_tuple(asio::use_awaitable));
        buf_.resize(old + n);
        // Bytes that came with the error are kept, and the next pass still hands out their lines
        // before the end is reported.
        if (ec) ended_ = true;
    }
}

}  // namespace trelvin::acp
