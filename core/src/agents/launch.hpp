#pragma once
// How the system works out the launch command of an agent: a person's own
// [acp] entry, a built-in agent on this machine (the person's command, a
// pinned install, the search path, a downloaded binary, npx), or a built-in
// agent on a remote host over ssh.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/adapter_command.hpp"
#include "agents/builtin_agents.hpp"
#include "config/acp.hpp"
#include "error/error.hpp"

namespace trelvin::agents {

// An [acp] entry's command for an agent of the person's own: the command
// trimmed, as one program text (not split); its args; its environment in
// name order. Fails with Config "The [acp] block names no command.".
Result<AdapterCommand> agent_spec_from_config(const config::AcpAgentConfig& entry);

// The command the person set for a built-in agent: a command text (split at
// white space) and an argument list that is kept as given, so arguments that
// hold spaces survive.
struct CommandOverride {
    std::string command;
    std::vector<std::string> args;
};
CommandOverride command_override(const config::AcpAgentConfig& entry);

// The local launch command of a built-in agent, first that applies: the
// person's command (when not blank), the pinned npm install, the agent's
// programs on the search path, a downloaded binary's current.json, npx with
// "{package}@latest". Fails with Config "{name} is not downloaded yet." or
// "Could not find {name} or Node.js. …".
Result<AdapterCommand> adapter_command(const BuiltinAgent& agent,
                                       const std::optional<CommandOverride>& custom);

// ssh to `host` running a bash script that finds the agent there (its
// programs, then npx for npm agents). Not interactive: BatchMode, so ssh
// never waits for a password it cannot ask for. Fails with Config "no remote
// host given" or "{host} does not look like an SSH destination".
Result<AdapterCommand> remote_adapter_command(const BuiltinAgent& agent, std::string_view host,
                                              bool interactive);

// The script remote_adapter_command runs on the host (before quoting).
std::string remote_launch_script(const BuiltinAgent& agent);

// The adapter version a command runs, read from its install folder or its
// package.json; none when it cannot tell.
std::optional<std::string> installed_adapter_version(std::string_view key, const AdapterCommand& command);

}  // namespace trelvin::agents
