/*
 * Works out which agent keys have an adapter to manage, where it comes from and which command
 * would start it. managed_agents gathers the candidate keys and drops those for which
 * agent_package gives nothing; a check also drops built-ins without a launch command. An [acp]
 * entry takes precedence over a built-in of the same key throughout, and no state is kept between
 * calls.
 */
#include "roster/packages.hpp"

#include <set>

#include "agents/builtin_agents.hpp"
#include "agents/launch.hpp"
#include "agents/versions.hpp"
#include "tabs/agent_settings.hpp"

namespace trelvin::app::roster {

bool managed_key(std::string_view key) {
    const std::optional<std::string> accepted = tabs::agent_key(key);
    // agent_key may accept a key only after changing it, and such a key is refused here: if "
    // claude" comes back as "claude", the two differ.
    return accepted && *accepted == key;
}

std::optional<AgentPackage> agent_package(const config::Config& config, std::string_view key) {
    if (!managed_key(key)) return std::nullopt;
    const auto entry = config.acp.find(std::string(key));
    const bool configured = entry != config.acp.end();
    if (const agents::BuiltinAgent* builtin = agents::builtin_agent(key)) {
        // Without this return an overridden built-in would go on to the Configured case below,
        // which is left to keys that are not built in.
        if (configured) return std::nullopt;
        if (builtin->binary) return Registry{std::string(builtin->package)};
        return Npm{std::string(builtin->package)};
    }
    if (!configured) return std::nullopt;
    auto spec = agents::agent_spec_from_config(entry->second);
    if (!spec || !agents::adapter_version(key, *spec)) return std::nullopt;
    return Configured{};
}

std::optional<agents::AdapterCommand> agent_launch_command(const config::Config& config,
                                                           std::string_view key) {
    const auto entry = config.acp.find(std::string(key));
    if (entry != config.acp.end()) {
        auto spec = agents::agent_spec_from_config(entry->second);
        // An entry that fails ends the search; the built-in of the same key is not tried in its
        // place.
        if (!spec) return std::nullopt;
        return std::move(*spec);
    }
    const agents::BuiltinAgent* builtin = agents::builtin_agent(key);
    if (!builtin) return std::nullopt;
    auto command = agents::adapter_command(*builtin, std::nullopt);
    if (!command || !command->installed) return std::nullopt;
    return std::move(*command);
}

std::vector<ManagedAgent> managed_agents(const config::Config& config, Walk walk) {
    std::vector<std::string> keys;
    std::set<std::string, std::less<>> seen;
    for (const agents::BuiltinAgent& builtin : agents::builtin_agents())
        if (seen.emplace(builtin.key).second) keys.emplace_back(builtin.key);
    // With built-ins b, a and entries a, c the walk is b, a, c: a key found in both keeps its
    // built-in place.
    for (const auto& [key, entry] : config.acp)
        if (seen.insert(key).second) keys.push_back(key);

    std::vector<ManagedAgent> out;
    for (std::string& key : keys) {
        auto package = agent_package(config, key);
        if (!package) continue;
        // A check asks only about built-ins that are installed here.
        if (walk == Walk::Check && !config.acp.contains(key) && !agent_launch_command(config, key)) continue;
        // The key is moved out last, because the calls above still read it.
        out.push_back({std::move(key), std::move(*package)});
    }
    return out;
}

}  // namespace trelvin::app::roster
