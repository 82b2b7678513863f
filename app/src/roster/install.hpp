#pragma once
// Installing one chosen version of an agent's adapter and making it the one
// the agent runs: an npm package into a folder of its own per version, then
// pinned; a registry agent through the registry installer; a person's own
// [acp] entry reinstalled from the registry, the replaced entry kept in
// previous-block.json so that a roll-back can restore it.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/acp.hpp"
#include "error/error.hpp"
#include "json/writer.hpp"
#include "roster/services.hpp"
#include "roster/update_status.hpp"

namespace trelvin::app::roster {

// The operating system's message alone, without the "io error: " prefix; any
// other error's display text.
std::string plain_text(const CoreError& error);

// data_dir/agents/<key>/previous-block.json; only builds the path.
std::filesystem::path previous_block_file(std::string_view key);

// The one JSON form of an [acp] entry (config/acp_json.hpp).
json::WriteResult<std::string> acp_agent_config_json(const config::AcpAgentConfig& agent);

// The version must be a plain one and the key managed; the npm and registry
// kinds run as the background job "Updating {key} to {version}". On success
// the agent's options are forgotten, "agent-updates" carries the key, and
// the new status is returned. Fails with one display text.
boost::asio::awaitable<std::expected<AgentUpdateStatus, std::string>> update_agent_adapter(
    RosterServices& services, std::string key, std::string version);

}  // namespace trelvin::app::roster
