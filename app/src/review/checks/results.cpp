/*
 * Turns the outcome of a finished check command into the record that is kept, reads that record
 * back, and words a tab's check view as JSON. A record leaves through check_run_json and returns
 * through read_value, so the key names in the two must stay the same. The view has one builder,
 * check_view_json, behind both the compact text and the emitted event, which therefore carry the
 * same fields.
 */
#include "review/checks/results.hpp"

#include <array>

#include "json/record.hpp"
#include "util/chars.hpp"

namespace trelvin::app::review {

CheckRun check_run_of(std::string_view command, const CheckOutcome& outcome,
                      std::chrono::steady_clock::duration elapsed) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    const std::string_view summary = outcome.summary;
    // infra rests on the summary's wording: for the command "make", "make could not run (exit 127:
    // ..." sets it and "make failed (exit 2)" does not. Taking the command off the front first
    // keeps a " could not " inside the command itself from counting.
    return CheckRun{
        .passed = outcome.passed,
        .summary = outcome.summary,
        .output = util::tail_at_char_boundary(outcome.output, kCheckRunOutputBytes),
        .secs = secs > 0 ? static_cast<std::uint64_t>(secs) : 0,
        .infra = !outcome.passed && summary.starts_with(command) &&
                 summary.substr(command.size()).starts_with(" could not "),
    };
}

json::ordered_json check_run_json(const CheckRun& run) {
    json::ordered_json out = json::ordered_json::object();
    out["passed"] = run.passed;
    out["summary"] = run.summary;
    out["output"] = run.output;
    out["secs"] = run.secs;
    out["infra"] = run.infra;
    return out;
}

json::ReadResult<void> read_value(const json::Node& node, CheckRun& out) {
    return json::read_record(node, "struct CheckRun",
                             {
                                 json::required("passed", out.passed),
                                 json::required("summary", out.summary),
                                 json::required("output", out.output),
                                 json::required("secs", out.secs),
                                 json::optional("infra", out.infra),
                             });
}

json::ReadResult<std::optional<CheckRun>> read_check_result(std::string_view text) {
    return json::from_text<std::optional<CheckRun>>(text);
}

std::string_view check_state_word(CheckState state) {
    // The state's number is the index, so the words must keep the order of the enumerators: Failed
    // is 3 and gives "failed".
    static constexpr std::array<std::string_view, 5> kWords = {"checking", "ask", "passed", "failed",
                                                               "skipped"};
    return kWords[static_cast<std::size_t>(state)];
}

json::ordered_json check_view_json(const CheckView& view) {
    json::ordered_json out = json::ordered_json::object();
    out["tab"] = view.tab;
    out["state"] = check_state_word(view.state);
    out["command"] = view.command;
    out["summary"] = view.summary;
    out["output"] = view.output;
    return out;
}

json::WriteResult<std::string> write_check_view(const CheckView& view) {
    return json::write_compact(check_view_json(view));
}

void emit_check_event(events::EventSink& events, const CheckView& view) {
    events.emit(std::string(kCheckEvent), check_view_json(view));
}

}  // namespace trelvin::app::review
