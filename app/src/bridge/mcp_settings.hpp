#pragma once
// The MCP settings page: its view, and the commands that switch a server,
// the share setting, and add or remove a server. Every changing command ends
// in apply_mcp_change: the configuration is read again, the connections are
// brought in line, and the new view is the answer.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "config/config.hpp"
#include "json/value.hpp"
#include "mcp/connections.hpp"
#include "secrets/backend.hpp"

namespace trelvin::async {
class Runtime;
}

namespace trelvin::app::bridge {

using json::ordered_json;
using CommandResult = std::expected<ordered_json, std::string>;

// What the commands need of the running application.
class McpSettingsHost {
public:
    virtual ~McpSettingsHost() = default;
    // The configuration copy, taken under its lock and released at once.
    virtual std::shared_ptr<const config::Config> config() = 0;
    // Reads config.toml again into the copy; the reload's error text.
    virtual boost::asio::awaitable<std::expected<void, std::string>> reload_config() = 0;
    virtual std::shared_ptr<mcp::McpConnections> connections() = 0;
    virtual std::shared_ptr<secrets::SecretBackend> secrets() = 0;
    virtual async::Runtime& runtime() = 0;
    virtual mcp::McpTimings mcp_timings() { return {}; }
};

// {"share_tools", "servers": [McpServerStatus…]}, nulls written out.
boost::asio::awaitable<ordered_json> mcp_settings_view(McpSettingsHost& host);
boost::asio::awaitable<CommandResult> apply_mcp_change(McpSettingsHost& host);

boost::asio::awaitable<CommandResult> mcp_settings(McpSettingsHost& host);
boost::asio::awaitable<CommandResult> mcp_set_enabled(McpSettingsHost& host, std::string name, bool enabled);
boost::asio::awaitable<CommandResult> mcp_set_share(McpSettingsHost& host, bool share);
boost::asio::awaitable<CommandResult> mcp_add(McpSettingsHost& host, std::string name, std::string command,
                                              std::optional<std::string> token,
                                              std::optional<std::map<std::string, std::string>> env);
boost::asio::awaitable<CommandResult> mcp_remove(McpSettingsHost& host, std::string name);

// The text is no URL (it does not begin with "http://" or "https://").
struct NotAUrl {};
struct ServerUrl {
    std::string normalised;
};
struct UrlRefusal {
    std::string message;
};
using CheckedUrl = std::variant<NotAUrl, ServerUrl, UrlRefusal>;
CheckedUrl checked_server_url(std::string_view text);

// Checks the names and stores the variables as one JSON object, or deletes
// the secret when there are none.
std::expected<void, std::string> store_mcp_env(secrets::SecretBackend& store, const std::string& name,
                                               const std::map<std::string, std::string>& env);

// Letters, digits, "-" and "_"; at least one.
bool valid_server_name(std::string_view name);

}  // namespace trelvin::app::bridge
