#pragma once
// The [acp] section: agents of the person's own, and adjustments of the
// built-in agents, each a table named by its agent key.
#include <toml++/toml.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/toml_read.hpp"

namespace trelvin::config {

struct AcpAgentConfig {
    std::string command;  // required
    std::vector<std::string> args;
    std::optional<std::string> name;
    // Ordered by the variables' names, the order they are set in.
    std::map<std::string, std::string> env;
    bool operator==(const AcpAgentConfig&) const = default;
};

// Agent key to entry, ordered by the keys' bytes.
using AcpAgents = std::map<std::string, AcpAgentConfig>;

ReadResult<void> from_toml(const ::toml::node& node, AcpAgentConfig& out);

// The value of `acp`: a table of agent tables ("a map" otherwise).
ReadResult<AcpAgents> read_acp_agents(const ::toml::node& node);

}  // namespace trelvin::config
