#pragma once
// MCP's streamable HTTP transport, client side: every message is a POST to
// the one URL; an answer comes back as a JSON body or as server-sent events
// on that POST. The session id and the agreed version ride along as
// headers; close deletes the session. Redirects are not followed, and a
// bearer credential goes only over https or to a loopback address.
#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/client.hpp"
#include "mcp/transport.hpp"

namespace trelvin::mcp {

class HttpTransport : public Transport, public std::enable_shared_from_this<HttpTransport> {
public:
    HttpTransport(std::string url, std::optional<std::string> token);

    void start(MessageSink sink, EndSink on_end) override;
    boost::asio::awaitable<Result<void>> send(ordered_json message) override;
    void set_protocol_version(std::string version) override;
    boost::asio::awaitable<void> close() override;

    std::optional<std::string> session_id() const;

private:
    http::Request post(std::string body) const;
    boost::asio::awaitable<Result<void>> read_events(http::Response& response, const ordered_json& sent_id);

    std::string url_;
    std::optional<std::string> token_;
    std::shared_ptr<http::Client> client_;
    MessageSink sink_;
    mutable std::mutex mutex_;  // "http session"; guards the two below
    std::optional<std::string> session_id_;
    std::optional<std::string> protocol_version_;
    bool closed_ = false;
};

}  // namespace trelvin::mcp
