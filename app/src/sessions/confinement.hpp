#pragma once
// The confined start of a tab's agent programs: the agent program itself and
// its terminals. The protected places are read-only, a read-only workspace
// writes only to the temporary folder and the agent's own state folders,
// and every program their process trees start meets the deny rules; a stop
// is told to the tab as one line.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/sections.hpp"
#include "process/starter.hpp"

namespace trelvin::app::sessions {

class AgentEvents;

struct TabConfinement {
    std::string tab;
    // The builtin agent's key, for its state folders and the off switch.
    std::string agent_key;
    std::optional<std::filesystem::path> folder;
    config::ShellConfig shell;
    // The agents the person set to start without confinement.
    std::vector<std::string> unconfined;
    std::shared_ptr<AgentEvents> events;
};

// Empty (a plain start) when the agent is set to run unconfined.
process::Starter confined_starter(TabConfinement how);

// The agent's own folders a read-only workspace still lets it write: its
// state folders below the home folder, npm's cache and the cache folder.
std::vector<std::filesystem::path> agent_state_folders(const std::string& agent_key);

}  // namespace trelvin::app::sessions
