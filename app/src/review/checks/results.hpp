#pragma once
// What a check's outcome becomes for its two audiences: the CheckRun that a
// workflow run keeps, and the CheckView of a tab that the front-end shows
// and hears of as the "check" event.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "events/event_sink.hpp"
#include "json/read_error.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "review/checks/run.hpp"

namespace trelvin::json {
class Node;
}

namespace trelvin::app::review {

inline constexpr std::size_t kCheckRunOutputBytes = 8000;
inline constexpr std::string_view kCheckEvent = "check";

struct CheckRun {
    bool passed = false;
    std::string summary{};
    // The end of the output, at most 8000 bytes, cut at a character boundary.
    std::string output{};
    std::uint64_t secs = 0;
    // The command did not start or did not run, as opposed to failing.
    bool infra = false;
    // The person stopped the command; read only as the result comes in,
    // never kept in the record.
    bool stopped = false;
    bool operator==(const CheckRun&) const = default;
};

// The record a check step keeps of the outcome of `command`.
CheckRun check_run_of(std::string_view command, const CheckOutcome& outcome,
                      std::chrono::steady_clock::duration elapsed);

// {"passed", "summary", "output", "secs", "infra"}.
json::ordered_json check_run_json(const CheckRun& run);
json::ReadResult<void> read_value(const json::Node& node, CheckRun& out);
// The value of a stored "check" field: null gives none.
json::ReadResult<std::optional<CheckRun>> read_check_result(std::string_view text);

enum class CheckState { Checking, Ask, Passed, Failed, Skipped };

// "checking", "ask", "passed", "failed", "skipped".
std::string_view check_state_word(CheckState state);

struct CheckView {
    std::string tab{};
    CheckState state = CheckState::Checking;
    std::string command{};
    std::string summary{};
    // Empty until the check has run.
    std::string output{};
    bool operator==(const CheckView&) const = default;
};

// {"tab", "state", "command", "summary", "output"}, all strings.
json::ordered_json check_view_json(const CheckView& view);
// The same as compact JSON text; fails only for a text that is not UTF-8.
json::WriteResult<std::string> write_check_view(const CheckView& view);
// Sends "check" with the view to every window.
void emit_check_event(events::EventSink& events, const CheckView& view);

}  // namespace trelvin::app::review
