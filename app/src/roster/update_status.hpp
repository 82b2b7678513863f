#pragma once
// What the window shows per managed agent: the adapter version installed,
// the newest known, whether an update is offered, whether an earlier
// version can be restored, and the label of the agent's own tool update.
// Built anew for every question and kept nowhere.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/event_sink.hpp"
#include "json/value.hpp"
#include "roster/packages.hpp"
#include "roster/services.hpp"

namespace trelvin::app::roster {

// Tells the window to read the status again: null after a check or a
// restart, the key after one agent's adapter or tool changed.
inline constexpr std::string_view kAgentUpdatesEvent = "agent-updates";

struct AgentVersion {
    std::string key;
    std::optional<std::string> installed{};
    std::optional<std::string> latest{};
    // latest, when it is newer than installed.
    std::optional<std::string> update{};
    bool roll_back = false;
    // "Update Claude Code" and the like, while the tool is on the search path.
    std::optional<std::string> cli{};
    bool operator==(const AgentVersion&) const = default;
};

struct AgentUpdateStatus {
    std::vector<AgentVersion> agents;
    std::optional<std::string> error{};
    std::uint64_t checked_at = 0;
    bool auto_update = true;
    bool operator==(const AgentUpdateStatus&) const = default;
};

// Whether an earlier version of the agent can be restored: an npm agent's
// current pin, a registry agent's previous.json, a configured agent's
// previous-block.json.
bool can_roll_back(const ManagedAgent& agent);

// The label of the agent's command-line tool update: only claude, copilot and
// opencode, only while a program named like the key is on the search path.
std::optional<std::string> cli_label(std::string_view key);

// Reads the configuration snapshot, updates.json, pins and install folders.
// Does not fail.
boost::asio::awaitable<AgentUpdateStatus> agent_update_status(RosterServices& services);

// {"auto","checked_at","error","agents":[{"key","installed","latest","update","roll_back","cli"}]}
json::ordered_json write_agent_update_status(const AgentUpdateStatus& status);

// After an agent's adapter or tool changed: its reported options are
// forgotten (the next question starts the agent anew), then the window hears
// "agent-updates" with the key.
boost::asio::awaitable<void> agent_changed(events::EventSink& events, std::string key);

// "agent-updates" with null: the versions as a whole may have changed.
void agents_updated(events::EventSink& events);

}  // namespace trelvin::app::roster
