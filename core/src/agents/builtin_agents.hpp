#pragma once
// The seven agents the system knows by key: the npm package (or registry id)
// that holds each adapter, the programs that run it and the arguments it
// always gets. Callers walk the table in its order (the first is the default).
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace trelvin::agents {

struct BuiltinAgent {
    std::string_view key;
    std::string_view name;
    // The npm package; for a binary agent its id in the agent registry.
    std::string_view package;
    // Tried in order; the first is also the program inside a pinned install.
    std::vector<std::string_view> executables;
    std::vector<std::string_view> args;
    std::string_view description;
    // Downloaded from the agent registry as an archive, not installed by npm.
    bool binary = false;
    // Below the home folder: where the program keeps its own settings,
    // sessions and caches, the only places it writes in a read-only tab
    // besides the temporary folder.
    std::vector<std::string_view> state_folders{};
};

std::span<const BuiltinAgent> builtin_agents();

// The row whose key equals `key` exactly (case-sensitive).
const BuiltinAgent* builtin_agent(std::string_view key);

}  // namespace trelvin::agents
