#pragma once
// A response whose status and headers have arrived; the body is read piece
// by piece as it comes. Dropping a response before its body ended closes the
// connection. A response is read by one task at a time.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "cancel/cancel.hpp"
#include "http/driver.hpp"
#include "http/error.hpp"
#include "http/headers.hpp"

namespace trelvin::http {

class Response {
public:
    Response(long status, Headers headers, detail::TransferHandle transfer)
        : status_(status), headers_(std::move(headers)), transfer_(std::move(transfer)) {}
    Response(Response&&) noexcept = default;
    Response& operator=(Response&&) noexcept = default;

    long status() const { return status_; }
    const Headers& headers() const { return headers_; }
    // The declared Content-Length, when there is a valid one.
    std::optional<std::uint64_t> content_length() const;

    // The next piece of the body as it arrived, nullopt once the body ended.
    // With a token, a cancel ends the wait at once with ErrorKind::Cancelled
    // and closes the connection.
    boost::asio::awaitable<HttpResult<std::optional<std::string>>> next_chunk(CancelToken* cancel = nullptr);

    // The rest of the body. Past `limit` bytes it stops reading, closes the
    // connection and fails with ErrorKind::TooLarge.
    boost::asio::awaitable<HttpResult<std::string>> read_all(std::optional<std::size_t> limit = std::nullopt,
                                                             CancelToken* cancel = nullptr);

private:
    long status_;
    Headers headers_;
    detail::TransferHandle transfer_;
};

// Bytes of a response body as UTF-8 text, decoded by the charset its
// Content-Type names (UTF-8 when it names none or one that is not known),
// ill-formed sequences replaced by U+FFFD.
std::string body_text(std::string_view bytes, const Headers& headers);

}  // namespace trelvin::http
