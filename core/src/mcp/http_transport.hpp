#pragma once
// MCP's streamable HTTP transport, client side: every message is a POST to
// the one URL; an answer comes back as a JSON body or as server-sent events
// on that POST. Once open, a GET holds the server's own event stream, where
// servers send what they ask outside a POST; it is opened again with the
// last event id after it ends, until attempts in a row bring nothing. The
// session id and the agreed version ride along as headers; close deletes
// the session. Only 307 and 308 redirects within the
// same scheme, host and port are followed; a bearer credential goes only
// over https or to a loopback address.
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cancel/cancel.hpp"
#include "http/client.hpp"
#include "mcp/transport.hpp"

namespace trelvin::mcp {

class HttpTransport : public Transport, public std::enable_shared_from_this<HttpTransport> {
public:
    // `retry_delay` is the pause before the event stream is opened again.
    HttpTransport(boost::asio::any_io_executor executor, std::string url, std::optional<std::string> token,
                  std::chrono::milliseconds retry_delay);

    void start(MessageSink sink, EndSink on_end) override;
    boost::asio::awaitable<Result<void>> send(ordered_json message) override;
    void set_protocol_version(std::string version) override;
    void opened() override;
    boost::asio::awaitable<void> close() override;

    std::optional<std::string> session_id() const;

private:
    // The ids of the events read so far on the server's own stream.
    struct EventCursor {
        std::optional<std::string> last_id;
        bool delivered = false;
    };

    http::Request request(std::string method) const;
    http::Request post(std::string body) const;
    // Sends, following the redirects that may be followed; any status but a
    // redirect is the caller's to read.
    boost::asio::awaitable<Result<http::Response>> exchange(http::Request request, CancelToken* cancel);
    // Hands the stream's messages on until the answer to `sent_id` arrives
    // or, without one, until the stream ends.
    boost::asio::awaitable<Result<void>> read_events(http::Response& response, const ordered_json& sent_id,
                                                     EventCursor* cursor = nullptr);
    static boost::asio::awaitable<void> listen(std::shared_ptr<HttpTransport> self);
    // False when the server offers no stream of its own (405, or no events).
    boost::asio::awaitable<bool> listen_once(EventCursor& cursor);
    // A new session after the server forgot ours: initialize again, as
    // first sent, and say so with the initialized notification.
    boost::asio::awaitable<bool> renew_session();

    boost::asio::any_io_executor executor_;
    std::string url_;
    std::optional<std::string> token_;
    std::chrono::milliseconds retry_delay_;
    std::shared_ptr<http::Client> client_;
    // Ends the event stream, and any wait on the server, once closed.
    std::shared_ptr<CancelToken> cancel_ = std::make_shared<CancelToken>();
    MessageSink sink_;
    mutable std::mutex mutex_;  // "http session"; guards the two below
    std::optional<std::string> session_id_;
    std::optional<std::string> initialize_;  // the initialize request as first sent
    std::optional<std::string> protocol_version_;
    bool closed_ = false;
};

}  // namespace trelvin::mcp
