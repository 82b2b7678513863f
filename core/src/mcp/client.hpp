#pragma once
// One live MCP client connection: requests matched to answers by id, the
// server's own requests answered (ping; everything else "Method not found",
// since this client announces no sampling, elicitation or roots), and a
// request given up by its caller announced with notifications/cancelled.
//
// Shared through std::shared_ptr: when the last holder lets go the transport
// is closed on the executor (a child asked to end, then killed and reaped).
// Holders that need the end to be over call close() first.
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "async/oneshot.hpp"
#include "error/error.hpp"
#include "json/value.hpp"
#include "mcp/transport.hpp"

namespace trelvin::mcp {

// How long one request waits for its answer: a server that answers under
// an id never asked would otherwise keep the call waiting for good.
inline constexpr std::chrono::seconds kMcpCallLimit{60};

class McpClient {
public:
    McpClient(boost::asio::any_io_executor executor, std::shared_ptr<Transport> transport,
              std::chrono::steady_clock::duration call_limit = kMcpCallLimit);
    McpClient(const McpClient&) = delete;
    McpClient& operator=(const McpClient&) = delete;
    ~McpClient();

    // The result of `method`, or a Provider error with the server's message
    // (or "the server did not answer `method` in time" past the call
    // limit). Abandoning the wait, or the limit, sends
    // notifications/cancelled for it.
    boost::asio::awaitable<Result<ordered_json>> request(std::string method, ordered_json params);
    boost::asio::awaitable<Result<void>> notify(std::string method, ordered_json params);
    // Fails every waiting request and ends the transport.
    boost::asio::awaitable<void> close();

    // Why the server's messages stopped, once they have by themselves (a
    // server process that ended); none while the connection is open.
    std::optional<std::string> end_reason() const;

    // The initialize answer, once the handshake is done.
    const ordered_json& server_answer() const { return server_answer_; }
    void set_server_answer(ordered_json answer) { server_answer_ = std::move(answer); }
    Transport& transport() { return *state_->transport; }

private:
    struct State : std::enable_shared_from_this<State> {
        boost::asio::any_io_executor executor;
        std::shared_ptr<Transport> transport;
        std::mutex mutex;  // "pending"; held for one map change only
        std::unordered_map<std::uint64_t, async::OneshotSender<Result<ordered_json>>> pending;
        bool ended = false;
        std::optional<std::string> end_reason;
        std::atomic<std::uint64_t> next_id{1};
        std::chrono::steady_clock::duration call_limit = kMcpCallLimit;

        void receive(ordered_json message);
        void fail_all(const std::string& reason);
        void answer_server(ordered_json id, std::string method);
    };

    std::shared_ptr<State> state_;
    ordered_json server_answer_;
};

}  // namespace trelvin::mcp
