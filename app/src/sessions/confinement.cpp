/*
 * Builds the function that starts an agent's programs under confinement. confined_starter gathers
 * the folder, the writable state folders, the deny rules and the stop report once, and the
 * returned starter keeps its own copy for use on each command.
 */
#include "sessions/confinement.hpp"

#include <algorithm>

#include "agents/builtin_agents.hpp"
#include "confine/start.hpp"
#include "paths/paths.hpp"
#include "sessions/agent_events.hpp"
#include "tools/shell/exec_judge.hpp"

namespace trelvin::app::sessions {

// An unknown key is no error: it gets just the two common folders.
std::vector<std::filesystem::path> agent_state_folders(const std::string& agent_key) {
    const std::filesystem::path home = paths::home_dir();
    std::vector<std::filesystem::path> out = {home / ".cache", home / ".npm"};
    if (const agents::BuiltinAgent* agent = agents::builtin_agent(agent_key))
        for (std::string_view folder : agent->state_folders) out.push_back(home / folder);
    return out;
}

process::Starter confined_starter(TabConfinement how) {
    // The key must match an entry exactly, and the empty starter returned here cannot be called as
    // it is.
    if (std::find(how.unconfined.begin(), how.unconfined.end(), how.agent_key) != how.unconfined.end())
        return {};
    confine::Confinement confinement;
    confinement.folder = how.folder;
    confinement.read_only = how.shell.read_only;
    confinement.state_folders = agent_state_folders(how.agent_key);
    // With no deny rules no judge is set.
    if (!how.shell.deny.empty()) confinement.judge = tools::exec_judge(how.shell.deny);
    // Weak: the watch lives with the agent, which the events outlive anyway.
    std::weak_ptr<AgentEvents> events = how.events;
    confinement.stopped = [events, tab = how.tab](const std::string& line, const std::string& rule) {
        // If the events are already gone, the stop goes unreported.
        if (auto sink = events.lock())
            sink->send_agent_event(tab, agent_event::Text{tools::stopped_text(line, rule)});
    };
    return [confinement = std::move(confinement)](const process::Command& cmd) -> Result<process::Started> {
        auto started = confine::spawn_confined(cmd, confinement);
        if (!started) return std::unexpected(started.error());
        return process::Started{std::move(started->child), std::move(started->watch)};
    };
}

}  // namespace trelvin::app::sessions
