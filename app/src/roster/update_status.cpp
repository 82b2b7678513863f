/*
 * Joins the saved check record with what is installed here into one row per managed agent, writes
 * that status as JSON and tells the front-end when it has changed. agent_update_status makes no
 * registry request: the newest versions come from load_update_check, the installed ones from each
 * agent's launch command. agent_changed reports one agent, agents_updated all of them, both
 * through the same event.
 */
#include "roster/update_status.hpp"

#include <filesystem>
#include <system_error>

#include "agents/launch.hpp"
#include "agents/pins.hpp"
#include "agents/registry_install.hpp"
#include "agents/versions.hpp"
#include "process/search_path.hpp"
#include "roster/install.hpp"
#include "roster/update_check.hpp"
#include "sessions/command_helpers.hpp"

namespace trelvin::app::roster {

namespace fs = std::filesystem;

bool can_roll_back(const ManagedAgent& agent) {
    // Pins are found by the agent's key, but a registry install by its registry id, which need not
    // be the same text.
    if (std::holds_alternative<Npm>(agent.package))
        return agents::load_pins(agents::agent_install_dir(agent.key)).current.has_value();
    if (const Registry* registry = std::get_if<Registry>(&agent.package))
        return agents::has_previous_install(registry->id);
    std::error_code ec;
    // The form taking ec does not throw; a path that cannot be examined counts as no block to
    // restore.
    return fs::exists(previous_block_file(agent.key), ec);
}

std::optional<std::string> cli_label(std::string_view key) {
    std::string_view label;
    if (key == "claude")
        label = "Update Claude Code";
    else if (key == "copilot")
        label = "Update Copilot CLI";
    else if (key == "opencode")
        label = "Update OpenCode";
    else
        return std::nullopt;
    // The key doubles as the program's name, so the label is offered only when a program called
    // that is found.
    if (!process::find_program(key)) return std::nullopt;
    return std::string(label);
}

boost::asio::awaitable<AgentUpdateStatus> agent_update_status(RosterServices& services) {
    const std::shared_ptr<const config::Config> config = co_await services.config->current();
    Checked checked = load_update_check();
    // Only the error is moved out of checked; the loop below still reads its latest.
    AgentUpdateStatus status{.agents = {},
                             .error = std::move(checked.error),
                             .checked_at = checked.checked_at,
                             .auto_update = checked.auto_update};
    for (const ManagedAgent& agent : managed_agents(*config, Walk::Status)) {
        AgentVersion row;
        row.key = agent.key;
        // Without a launch command installed stays empty, and so does update, but the agent keeps
        // its row.
        if (auto command = agent_launch_command(*config, agent.key))
            row.installed = agents::installed_adapter_version(agent.key, *command);
        if (auto it = checked.latest.find(agent.key); it != checked.latest.end()) row.latest = it->second;
        // Both versions must be known and the latest strictly newer: 1.4.0 installed with 1.5.0
        // latest offers 1.5.0, while 1.4.0 or 1.3.9 as the latest offers nothing.
        if (row.installed && row.latest && agents::version_is_newer(*row.latest, *row.installed))
            row.update = row.latest;
        row.roll_back = can_roll_back(agent);
        row.cli = cli_label(agent.key);
        status.agents.push_back(std::move(row));
    }
    co_return status;
}

json::ordered_json write_agent_update_status(const AgentUpdateStatus& status) {
    json::ordered_json agents = json::ordered_json::array();
    for (const AgentVersion& row : status.agents) {
        json::ordered_json item = json::ordered_json::object();
        item["key"] = row.key;
        // An empty value is written as null rather than left out, so each row has the same fields.
        item["installed"] = json::or_null(row.installed);
        item["latest"] = json::or_null(row.latest);
        item["update"] = json::or_null(row.update);
        item["roll_back"] = row.roll_back;
        item["cli"] = json::or_null(row.cli);
        agents.push_back(std::move(item));
    }
    json::ordered_json out = json::ordered_json::object();
    out["auto"] = status.auto_update;
    out["checked_at"] = status.checked_at;
    out["error"] = json::or_null(status.error);
    out["agents"] = std::move(agents);
    return out;
}

boost::asio::awaitable<void> agent_changed(events::EventSink& events, std::string key) {
    const std::shared_ptr<sessions::AgentOptionsEntry> entry = sessions::agent_options_entry(key);
    {
        // The lock is held only for this block, so it is released before the event goes out. The
        // reset comes first so that whoever asks for the options on hearing the event does not get
        // the old ones.
        auto options = co_await entry->options.lock();
        options->reset();
    }
    events.emit(std::string(kAgentUpdatesEvent), json::ordered_json(key));
}

void agents_updated(events::EventSink& events) {
    // Null in place of a key means that no single agent is named.
    events.emit(std::string(kAgentUpdatesEvent), json::ordered_json(nullptr));
}

}  // namespace trelvin::app::roster
