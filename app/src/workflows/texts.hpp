#pragma once
// Every text the engine sends about a run: to the run's tab, to the agent
// that opened the tab and to the person. Outside pieces are cleaned and cut
// before they go in; check outputs are quoted only by their tails.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "workflows/runs.hpp"

namespace trelvin::app::workflows {

inline constexpr std::string_view kTag = "[Trelvin workflow]";
inline constexpr std::size_t kNameLimit = 80;
inline constexpr std::size_t kCommandLimit = 200;
inline constexpr std::size_t kDetailLimit = 200;
inline constexpr std::size_t kSummaryLimit = 300;
inline constexpr std::size_t kReportNoteLimit = 300;
inline constexpr std::size_t kRunNoteLimit = 2000;
inline constexpr std::size_t kBodyLimit = 4000;
inline constexpr std::size_t kEchoedIdLimit = 32;
inline constexpr std::size_t kRetryTailBytes = 4000;
inline constexpr std::size_t kStuckTailBytes = 1500;

// Every tag taken out, trimmed, then its first n characters.
std::string clean(std::string_view text, std::size_t n);

// An approval step the tab's own agent decides: approver auto, no parent,
// and a workflow no agent wrote.
bool agent_decides(const Run& run, const Step& step);

// For the tab's agent. Those naming the current step need `current` below
// the number of steps; otherwise they give the tag alone.
std::string workflow_intro_message(const Run& run);
std::string current_step_text(const Run& run);
std::string step_done_message(const Run& run);
std::string pass_done_message(const Run& run);
std::string step_failed_message(const Run& run, std::string_view reason, std::string_view output);
std::string check_on_hold_message(const Run& run);
std::string remind_step_report(const Run& run);
std::string all_steps_done_message(const Run& run);
std::string stopped_message(const Run& run);

// For the parent, before the wrapper.
std::string step_line(const Run& run, std::size_t index, std::string_view state, std::string_view detail);
std::string stuck_line(const Run& run, std::size_t index, std::string_view output);
std::string end_line(RunStatus status, std::string_view reason, std::int64_t secs);
std::string resumed_line(std::size_t step_number);
std::string parent_wrapper(const Run& run, std::string_view text);

}  // namespace trelvin::app::workflows
