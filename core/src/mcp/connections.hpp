#pragma once
// The application's own connection to every enabled MCP server of the
// configuration, only to show whether each answers and how many tools it
// offers; agents connect to the servers themselves.
//
// Locks: "mcp servers" before "mcp errors" where both are held, and a
// client's own "pending" only after both; none is held across a wait on a
// server or a read of a secret.
#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "config/mcp.hpp"
#include "mcp/connect.hpp"
#include "secrets/backend.hpp"

namespace trelvin::async {
class Runtime;
}

namespace trelvin::mcp {

struct McpConnection {
    config::McpServerConfig config;
    std::vector<McpToolDef> tools;
    std::shared_ptr<McpClient> client;
};

class McpConnections {
public:
    std::shared_mutex servers_mutex;  // "mcp servers"
    std::map<std::string, McpConnection> servers;
    // What the latest run wanted, so that an older run still connecting never
    // brings back a server switched off or changed meanwhile. Under "mcp servers".
    config::McpServers wanted;
    std::shared_mutex errors_mutex;  // "mcp errors"
    std::map<std::string, std::string> errors;
};

// The secret entries of a server named N: "mcp.N" and "mcp.N.env".
std::string mcp_token_entry(std::string_view name);
std::string mcp_env_entry(std::string_view name);

// The stored token unchanged; none when missing, unreadable or only white space.
std::optional<std::string> mcp_secret_token(secrets::SecretBackend& store, std::string_view name);
// The stored variables by ascending name; empty when missing, unreadable,
// not one JSON object, or holding a value that is not a string.
std::vector<std::pair<std::string, std::string>> mcp_secret_env(secrets::SecretBackend& store,
                                                                std::string_view name);

// Brings the live set in line with `servers` and connects what is missing,
// one server at a time, each within the attempt limit. Connections that are
// no longer wanted are closed (their children ended) before it returns.
boost::asio::awaitable<void> connect_mcp_servers(async::Runtime& rt, config::McpServers servers,
                                                 std::shared_ptr<McpConnections> connections,
                                                 std::shared_ptr<secrets::SecretBackend> store,
                                                 McpTimings timings = {});

// Drops the server's connection so that the next run connects it again.
void forget_mcp_server(McpConnections& connections, const std::string& name);

struct McpServerStatus {
    std::string name;
    std::string command;
    std::vector<std::string> args;
    std::optional<std::string> url;
    bool token = false;
    std::vector<std::string> env;
    bool enabled = true;
    std::size_t tools = 0;
    std::optional<std::string> error;
    bool operator==(const McpServerStatus&) const = default;
};

// One status per configured server, in name order. A connected server
// whose process has stopped shows no tools and, as its error, how it
// stopped with the last line it wrote to its standard error. The connections are read
// first and the locks released before the secrets are: a keyring that waits
// on D-Bus never holds up a reconciliation. Blocking.
std::vector<McpServerStatus> mcp_status(const config::McpServers& servers, McpConnections& connections,
                                        secrets::SecretBackend& store);

}  // namespace trelvin::mcp
