#pragma once
// Making an item that another computer left at the account service take
// effect here. UI settings and key bindings take effect at once; of agents,
// MCP servers and skills, removals, switching off and changes that keep the
// launch are written at once, while whatever is new here or would change
// what runs waits in the pending set for the person's consent.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/acp.hpp"
#include "config/mcp.hpp"
#include "events/desktop_notices.hpp"
#include "json/value.hpp"
#include "sync/services.hpp"

namespace trelvin::app::sync {

inline constexpr std::string_view kPendingNoticeTitle = "Sync: allow on this computer?";
inline constexpr std::string_view kPendingNoticeBody =
    "Another computer added an agent, MCP server or skills. It does not run here until you allow it in "
    "Settings.";

// The members of an incoming object, in the order they arrived.
using IncomingMembers = std::vector<std::pair<std::string, json::ordered_json>>;

template <typename Entry>
struct IncomingSplit {
    // Written at once, in the incoming order.
    std::vector<std::pair<std::string, Entry>> write_now;
    // Waits for consent, by name.
    std::map<std::string, Entry> hold;
};

// An incoming entry never brings its own env: every entry is read without
// it. Members that do not read are skipped.
IncomingSplit<config::AcpAgentConfig> split_incoming_agents(const config::AcpAgents& configured,
                                                            const IncomingMembers& members);
IncomingSplit<config::McpServerConfig> split_incoming_mcp_servers(const config::McpServers& configured,
                                                                  const IncomingMembers& members);

// Replace one group of the pending set (and, when given, that group of the
// refused items). An unchanged set saves and sends nothing; after a save
// "sync-pending" goes out, and the notice is started only for a name new to
// the group.
std::expected<void, std::string> replace_pending_agents(
    SyncServices& app, config::AcpAgents group, std::optional<config::AcpAgents> refused = std::nullopt);
std::expected<void, std::string> replace_pending_mcp_servers(
    SyncServices& app, config::McpServers group, std::optional<config::McpServers> refused = std::nullopt);
std::expected<void, std::string> replace_pending_skill_repos(
    SyncServices& app, std::vector<std::string> group,
    std::optional<std::vector<std::string>> refused = std::nullopt);

// The desktop notice that something waits for consent; its outcome is ignored.
boost::asio::awaitable<void> show_sync_pending_notice(std::shared_ptr<events::DesktopNotices> notices);

// `last_body` is the body this computer last exchanged for the key (none
// before the first exchange): only names it held are removed as missing, so
// what was added here since is kept.
boost::asio::awaitable<std::expected<void, std::string>> apply_incoming_item(
    SyncServices& app, std::string key, json::ordered_json value,
    std::optional<json::ordered_json> last_body);

}  // namespace trelvin::app::sync
