#pragma once
// Opening a client connection to one configured MCP server, over its
// standard streams or over streamable HTTP, and reading its tool list. Every
// failure is a Provider error whose text is written for the person who set
// the server up. Dropping a call part-way closes what it opened.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "json/value.hpp"
#include "mcp/client.hpp"

namespace trelvin::mcp {

// The waits of a client connection; tests shorten them.
struct McpTimings {
    // initialize must be answered within this.
    std::chrono::steady_clock::duration handshake = std::chrono::seconds(10);
    // A closed child has this long after TERM before it is killed.
    std::chrono::milliseconds close_grace{2000};
    // Connecting and listing the tools of one configured server, together.
    std::chrono::steady_clock::duration attempt = std::chrono::seconds(20);
    // The pause before an HTTP server's own event stream is opened again.
    std::chrono::milliseconds event_stream_retry{1000};
};

boost::asio::awaitable<Result<std::shared_ptr<McpClient>>> connect_stdio_server(
    std::string command, std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env,
    McpTimings timings = {});

boost::asio::awaitable<Result<std::shared_ptr<McpClient>>> connect_http_server(
    std::string url, std::optional<std::string> token, McpTimings timings = {});

// One tool of a server as the settings keep it.
struct McpToolDef {
    std::string name;
    std::string description;
    json::ordered_json input_schema;
    bool operator==(const McpToolDef&) const = default;
};

// Every page of tools/list, in the server's order.
boost::asio::awaitable<Result<std::vector<McpToolDef>>> list_server_tools(std::shared_ptr<McpClient> client);

}  // namespace trelvin::mcp
