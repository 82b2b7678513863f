#pragma once
// The tool bridge: MCP over streamable HTTP on 127.0.0.1 at /mcp, a port the
// operating system picks. Each request passes, in this order, the Host and
// Origin check (DNS rebinding: 403), the bearer check (401, empty body) and
// only then has its body read, up to a cap. POST carries JSON-RPC and is
// answered with JSON; DELETE ends an MCP session; GET is 405, since the
// bridge never speaks first.
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bridge/handler.hpp"
#include "bridge/tokens.hpp"
#include "cancel/cancel.hpp"

namespace trelvin::app::bridge {

struct BridgeLimits {
    // A JSON-RPC request body; tool arguments are small.
    std::size_t max_body = 4u << 20;
    // Header block of a request.
    std::size_t max_header = 16u << 10;
    // Live MCP sessions of one tab; past this the tab's own oldest is
    // forgotten, never another tab's.
    std::size_t max_sessions_per_tab = 512;
    // Open connections at once, and at most a quarter of the descriptors the
    // process may open, so that the rest of the app keeps its own. Past this
    // the connection idle longest is closed, whatever tab it served; else
    // new ones wait a while, and once they have waited some seconds a
    // request waiting past its tab's share is answered 503 to make room;
    // with nothing to close, new ones are then answered 503.
    std::size_t max_connections = 256;
    // One tab's share: requests under way at once (more wait their turn, a
    // while, then 503), and connections it last used (past this, its own
    // idle longest is closed), so one tab never locks the others out.
    std::size_t max_connections_per_tab = 64;
    // Closed to make room only once idle this long: after an answer, past
    // the reuse the bridge announces (2 s), with room for a busy client
    // that reads the answer late and so reuses the connection late; before
    // any request, long enough for a client that opened it ahead of need.
    std::chrono::milliseconds settle_limit{3000};
    std::chrono::milliseconds silent_limit{2000};
    // A new connection shows a tab's token within this, or is closed.
    std::chrono::milliseconds auth_limit{5000};
};

class BridgeServer;

struct ToolBridge {
    // "http://127.0.0.1:{port}/mcp"; none when the bridge could not listen.
    std::optional<std::string> url;
    std::shared_ptr<BridgeTokens> tokens;
    std::shared_ptr<BridgeServer> server;
};

// Binds 127.0.0.1:0 and serves until the process ends, `shutdown` is
// cancelled or stop_tool_bridge is called. Never fails: without a listener
// it writes one warning and gives no url.
ToolBridge start_tool_bridge(boost::asio::any_io_executor executor, std::shared_ptr<TabToolsets> toolsets,
                             std::shared_ptr<CancelToken> shutdown = nullptr, BridgeLimits limits = {});

// Closes the listener and every open connection; a tool call under way
// finishes, but its answer has nowhere to go.
void stop_tool_bridge(const ToolBridge& bridge);

// Revokes the tab's token and forgets its MCP sessions: a closed tab's
// agent gets 401 from then on.
void close_bridge_tab(const ToolBridge& bridge, const std::string& tab_id);

}  // namespace trelvin::app::bridge
