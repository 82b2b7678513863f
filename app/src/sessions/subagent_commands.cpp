/*
 * Turns the sub-agent registry and the task list into JSON answers. The lists are read as copies,
 * so the JSON is built with no registry lock held. Stopping goes through the caller's stop_turn on
 * the run's tab and changes no record here.
 */
#include "sessions/subagent_commands.hpp"

namespace trelvin::app::sessions {

json::ordered_json subagents_answer(const Subagents& registry) {
    json::ordered_json out = json::ordered_json::array();
    for (const Subagent& run : registry.list()) out.push_back(subagent_json(run));
    return out;
}

json::ordered_json clear_subagents_answer(Subagents& registry) {
    registry.clear_ended();
    return nullptr;
}

std::optional<std::string> running_subagent_tab(const Subagents& registry, std::string_view id) {
    // Ended runs with the same id don't match, so an ended id and an unknown one both give none.
    for (const Subagent& run : registry.list())
        if (run.id == id && run.state == SubagentState::Running) return run.session;
    return std::nullopt;
}

std::expected<json::ordered_json, std::string> stop_subagent_answer(const Subagents& registry,
                                                                    std::string_view id,
                                                                    const StopTurn& stop_turn) {
    auto tab = running_subagent_tab(registry, id);
    if (!tab) return std::unexpected(std::string(kSubagentNotRunning));
    // The whole tab's turn is stopped, since the callback gets the tab and not the run's id.
    auto stopped = stop_turn(*tab);
    if (!stopped) return std::unexpected(stopped.error());
    return nullptr;
}

json::ordered_json subagent_transcript_answer(std::string_view) { return json::ordered_json::array(); }

json::ordered_json tasks_answer(const TabTasks& tasks) {
    json::ordered_json out = json::ordered_json::array();
    for (const TabTask& task : tasks.list_tasks()) out.push_back(task_json(task));
    return out;
}

}  // namespace trelvin::app::sessions
