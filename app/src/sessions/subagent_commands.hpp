#pragma once
// The command bodies that show the sub-agent runs and the tab task list.
// There is no Task tool runner of our own, so no run has a conversation of
// its own: a run's transcript is always empty.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "sessions/subagents.hpp"
#include "sessions/tab_tasks.hpp"

namespace trelvin::app::sessions {

inline constexpr std::string_view kSubagentNotRunning = "That subagent is no longer running.";

// Every run, in the order they started.
json::ordered_json subagents_answer(const Subagents& registry);
// Removes the ended runs, sends "subagent-event"; null.
json::ordered_json clear_subagents_answer(Subagents& registry);
// The tab of the run with the id while it runs; none once it has ended.
std::optional<std::string> running_subagent_tab(const Subagents& registry, std::string_view id);
// Stops the turn of the running run's tab (which ends its sub-agents);
// null, or the stop's failure text.
using StopTurn = std::function<std::expected<void, std::string>(const std::string& tab)>;
std::expected<json::ordered_json, std::string> stop_subagent_answer(const Subagents& registry,
                                                                    std::string_view id,
                                                                    const StopTurn& stop_turn);
json::ordered_json subagent_transcript_answer(std::string_view id);
// Every tab's tasks, in list order.
json::ordered_json tasks_answer(const TabTasks& tasks);

}  // namespace trelvin::app::sessions
