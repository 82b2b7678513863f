#pragma once
// The JSON form of one configured agent, wherever an agent's configuration
// travels as JSON (the agent list the front-end reads, synced and backed-up
// settings, the agent-update checks): one compact object of "command",
// "args" (an empty array when there are none), "name" (null when there is
// none) and, only when there are entries, "env" with its names in byte
// order.
//
// Reading takes "command" (required), "args", "name" and "env" (each may be
// left out), skips any other member, and refuses a member given twice.
#include <string>

#include "config/acp.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace trelvin::config {

json::ordered_json acp_agent_to_json(const AcpAgentConfig& agent);

// Fails only for a text that is not UTF-8.
json::WriteResult<std::string> acp_agent_json_text(const AcpAgentConfig& agent);

json::ReadResult<void> read_value(const json::Node& node, AcpAgentConfig& out);

}  // namespace trelvin::config
