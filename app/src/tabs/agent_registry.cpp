/*
 * Lists the agents of the public registry for the window and installs a chosen one. Listing
 * fetches the registry, turns its agents into JSON and lets registry_agents_to_offer filter and
 * mark them. Adding checks the id, installs the program and then stores the result through
 * set_acp_agent, the same path that settings edits take.
 */
#include "tabs/agent_registry.hpp"

#include <utility>

#include "agents/registry.hpp"
#include "agents/registry_install.hpp"
#include "tabs/agent_list.hpp"
#include "tabs/agent_settings.hpp"

namespace trelvin::app::tabs {

namespace {

using json::ordered_json;

ordered_json registry_agent_json(const agents::RegistryAgent& agent) {
    ordered_json j = ordered_json::object();
    j["id"] = agent.id;
    j["name"] = agent.name;
    j["version"] = agent.version;
    j["description"] = agent.description;
    j["website"] = agent.website ? ordered_json(*agent.website) : ordered_json(nullptr);
    j["via"] = agent.via;
    return j;
}

}  // namespace

boost::asio::awaitable<std::expected<ordered_json, std::string>> acp_registry(TabServices& services) {
    agents::RegistryOptions options;
    auto fetched = co_await agents::fetch_registry(std::move(options));
    if (!fetched) co_return std::unexpected(fetched.error().message());
    ordered_json entries = ordered_json::array();
    for (const auto& agent : agents::registry_agents_by_id(*fetched))
        entries.push_back(registry_agent_json(agent));
    // Read after the fetch, so that "added" reflects an entry made while the download was running.
    const auto config = co_await services.config();
    ordered_json offered = ordered_json::array();
    for (auto& entry : registry_agents_to_offer(entries, *config)) offered.push_back(std::move(entry));
    co_return offered;
}

// agent_key trims its input, so comparing its result with the id also refuses " foo", which
// set_acp_agent alone would accept as "foo".
boost::asio::awaitable<std::expected<void, std::string>> add_registry_agent(TabServices& services,
                                                                            std::string id) {
    // The id names the install folder too: one that is no agent key (a path,
    // "..") is refused before anything is fetched or written.
    if (!agent_key(id) || *agent_key(id) != id) co_return std::unexpected(std::string(kBadAgentKey));
    agents::RegistryOptions options;
    std::string label = "Adding " + id;
    auto installed = co_await agents::install_agent(services.manager().runtime(), std::move(label), id,
                                                    services.background_reporter(), std::move(options));
    if (!installed) co_return std::unexpected(installed.error().message());
    config::AcpAgentConfig agent{.command = std::move(installed->program),
                                 .args = std::move(installed->args),
                                 .name = std::move(installed->name),
                                 .env = std::move(installed->env)};
    // Runs last, so the entry is written only for a program that was installed. It writes
    // config.toml and reloads the config; an error from either is returned although the install
    // itself is already done.
    auto result = co_await set_acp_agent(services, std::move(id), std::move(agent));
    co_return result;
}

}  // namespace trelvin::app::tabs
