#pragma once
// The agents a tab can run: the seven built-in ones and the person's own
// from [acp] in config.toml; the default agent of a new tab; and the
// registry entries worth offering beside the built-in ones.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "agents/builtin_agents.hpp"
#include "config/config.hpp"
#include "json/value.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::tabs {

struct AcpAgentInfo {
    std::string key;
    std::string name;
    std::string detail;
    std::optional<config::AcpAgentConfig> config;
    bool built_in = false;
    bool installed = false;
    // The person's entry names a program that is not on this computer.
    bool missing = false;
    // Named in [agents] unconfined: its programs start without confinement.
    bool unconfined = false;
    bool operator==(const AcpAgentInfo&) const = default;
};

// Whether a built-in agent starts without a download (the person's command,
// an installed or pinned adapter, a program on the search path).
bool agent_available(const agents::BuiltinAgent& agent, const config::Config& config);
// The first available built-in agent, else "claude".
std::string pick_default_agent(const config::Config& config);

std::vector<AcpAgentInfo> acp_agent_list(const config::Config& config);
boost::asio::awaitable<std::vector<AcpAgentInfo>> acp_agents(TabServices& services);
boost::asio::awaitable<std::string> default_agent(TabServices& services);

// [{"key","name","detail","built_in","installed","missing","unconfined","config"}].
json::ordered_json acp_agents_json(const std::vector<AcpAgentInfo>& agents);

// The registry's entries less the seven the built-in agents cover, each
// with "added" (an [acp] entry has its id).
std::vector<json::ordered_json> registry_agents_to_offer(const json::ordered_json& entries,
                                                         const config::Config& config);

// A built-in agent or an [acp.<key>] entry of config.toml; else the
// sentence that says so and where agents are set up.
std::expected<void, std::string> check_agent_key(const config::Config& config, const std::string& key);

// The display name: the [acp.<key>] name, else the built-in name, else the key.
std::string agent_label(const config::Config& config, const std::string& key);

}  // namespace trelvin::app::tabs
