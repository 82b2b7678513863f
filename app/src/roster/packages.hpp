#pragma once
// Which agents the workspace manages the adapter version of, and where each
// adapter comes from: an npm package, the ACP registry, or a person's own
// [acp] entry that runs a known version. The check and the status walk the
// same keys: built-ins in their list order, then [acp] keys ascending.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agents/adapter_command.hpp"
#include "config/config.hpp"

namespace trelvin::app::roster {

struct Npm {
    std::string package;
    bool operator==(const Npm&) const = default;
};
struct Registry {
    std::string id;
    bool operator==(const Registry&) const = default;
};
// An [acp] entry of the person's own whose command names a version.
struct Configured {
    bool operator==(const Configured&) const = default;
};
using AgentPackage = std::variant<Npm, Registry, Configured>;

// Whether a key may name a folder under agents/: exactly what the agent
// settings accept (1 to 40 of a-z, 0-9, "-", "_"), untrimmed. Keys also
// arrive from settings sync and backups, so "../x" must lead nowhere.
bool managed_key(std::string_view key);

// None for a built-in overridden by an [acp] entry, an entry whose command
// fails or names no version, a key that is neither, or one managed_key
// refuses. Only reads the descriptors, the snapshot and install folders.
std::optional<AgentPackage> agent_package(const config::Config& config, std::string_view key);

// The command the agent starts with: a built-in without an [acp] entry only
// when its adapter is installed or pinned here (not the npx fallback); an
// [acp] entry's own command; none otherwise or on any error.
std::optional<agents::AdapterCommand> agent_launch_command(const config::Config& config,
                                                           std::string_view key);

struct ManagedAgent {
    std::string key;
    AgentPackage package;
    bool operator==(const ManagedAgent&) const = default;
};

enum class Walk {
    // Every managed agent, installed or not.
    Status,
    // Only built-ins installed here, and every managed [acp] key.
    Check,
};

// The managed agents in walk order, each key once.
std::vector<ManagedAgent> managed_agents(const config::Config& config, Walk walk);

}  // namespace trelvin::app::roster
