/*
 * Reads the `acp` table into a map of agents; a refusal anywhere in it gives the caller the error
 * alone, as the partly filled map is dropped.
 */
#include "config/acp.hpp"

namespace trelvin::config {

ReadResult<void> from_toml(const ::toml::node& node, AcpAgentConfig& out) {
    return read_record(node, "struct AcpAgentConfig",
                       {required_field("command", out.command), optional_field("args", out.args),
                        optional_field("name", out.name), optional_field("env", out.env)});
}

ReadResult<AcpAgents> read_acp_agents(const ::toml::node& node) {
    AcpAgents out;
    TRY_VOID(from_toml(node, out));
    return out;
}

}  // namespace trelvin::config
