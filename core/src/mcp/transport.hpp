#pragma once
// How a client's messages travel: one JSON-RPC message at a time out, and
// every message of the server handed to the sink as it arrives.
#include <boost/asio/awaitable.hpp>
#include <functional>

#include "error/error.hpp"
#include "json/value.hpp"

namespace trelvin::mcp {

using json::ordered_json;

// Receives each message of the server, in order; called from the transport's
// own task, so it must not wait.
using MessageSink = std::function<void(ordered_json)>;
// Told once, with the reason, when the server's messages stop for good.
using EndSink = std::function<void(std::string)>;

class Transport {
public:
    virtual ~Transport() = default;
    // Starts delivering the server's messages to `sink`.
    virtual void start(MessageSink sink, EndSink on_end) = 0;
    // Sends one message. Over HTTP the answers it draws arrive at the sink
    // before this completes.
    virtual boost::asio::awaitable<Result<void>> send(ordered_json message) = 0;
    // The version agreed in the handshake, for transports that carry it.
    virtual void set_protocol_version(std::string version) = 0;
    // The handshake is done: a transport with a channel of its own for the
    // server's requests and notifications opens it now.
    virtual void opened() {}
    // Ends the connection: a child is asked to end, then killed and reaped;
    // an HTTP session is deleted at the server. Idempotent.
    virtual boost::asio::awaitable<void> close() = 0;
};

}  // namespace trelvin::mcp
