/*
 * Turns one agent's configuration into compact JSON and back, with the order of the written
 * members set by the order of assignment.
 */
#include "config/acp_json.hpp"

namespace trelvin::config {

json::ordered_json acp_agent_to_json(const AcpAgentConfig& agent) {
    json::ordered_json out = json::ordered_json::object();
    out["command"] = agent.command;
    out["args"] = agent.args;
    out["name"] = json::or_null(agent.name);
    // Unlike args and name, env is left out when empty, so a reader meets either no member or an
    // object with entries.
    if (!agent.env.empty()) {
        json::ordered_json env = json::ordered_json::object();
        for (const auto& [name, value] : agent.env) env[name] = value;  // the map's byte order
        out["env"] = std::move(env);
    }
    return out;
}

json::WriteResult<std::string> acp_agent_json_text(const AcpAgentConfig& agent) {
    return json::write_compact(acp_agent_to_json(agent));
}

json::ReadResult<void> read_value(const json::Node& node, AcpAgentConfig& out) {
    // Filled as a local first, so that a refused node leaves the caller's record as it was.
    AcpAgentConfig agent;
    TRY_VOID(json::read_record(node, "struct AcpAgentConfig",
                               {json::required("command", agent.command), json::optional("args", agent.args),
                                json::optional("name", agent.name), json::optional("env", agent.env)}));
    out = std::move(agent);
    return {};
}

}  // namespace trelvin::config
