#pragma once
// Lines from a pipe: each ends at "\n" (one "\r" before it is dropped too);
// text after the last "\n" is a line of its own. Lines have no length limit;
// the stream is read through an 8192-byte buffer.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstddef>
#include <optional>
#include <string>

namespace trelvin::acp {

class LineReader {
public:
    explicit LineReader(boost::asio::posix::stream_descriptor& stream) : stream_(stream) {}

    // The next line; none once the stream has ended or failed to read.
    boost::asio::awaitable<std::optional<std::string>> next();

private:
    std::optional<std::string> take_line();

    boost::asio::posix::stream_descriptor& stream_;
    std::string buf_;
    std::size_t start_ = 0;  // first byte not yet handed out
    std::size_t scan_ = 0;   // bytes before this hold no "\n"
    bool ended_ = false;
};

}  // namespace trelvin::acp
