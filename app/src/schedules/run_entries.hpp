#pragma once
// What a scheduled run writes of itself into jobs.json as it goes on: its
// tab and its stored conversation, a workflow waiting and resuming, a
// failure before the work, a skip, the result, the archiving of its tab,
// and the head the next run compares with. Each is one read-modify-write of the file as it is then, under the
// schedules lock; "schedules" follows after the lock, only when the write
// went through. A failing file never stops the run. All of them block on
// the disk: callers on the runtime reach them through run_blocking.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/event_sink.hpp"
#include "schedules/jobs.hpp"

namespace trelvin::app::schedules {

inline constexpr std::string_view kDetailSeparator = " · ";
inline constexpr std::string_view kRunningDetail = "running";
inline constexpr std::string_view kJobDeletedNote = "job deleted";

// The texts in order, " · " between each two.
std::string join_detail(const std::vector<std::string>& texts);

// The run's tab is open under that agent name: "running".
void record_tab_opened(events::EventSink* app, std::string_view job_id, std::string_view run_id,
                       std::string agent_name);
// The run's tab stores its conversation under `saved`.
void record_saved_conversation(events::EventSink* app, std::string_view job_id, std::string_view run_id,
                               std::int64_t saved);
// Waiting, "needs you: {step}".
void record_waiting(events::EventSink* app, std::string_view job_id, std::string_view run_id,
                    std::string_view step);
// Running, "running" again.
void record_resumed(events::EventSink* app, std::string_view job_id, std::string_view run_id);
// Failed, "failed: {message}", before the work began.
void record_early_failure(events::EventSink* app, std::string_view job_id, std::string_view run_id,
                          std::string_view message);
// Skipped, the notes alone as the detail.
void mark_run_skipped(events::EventSink* app, std::string_view job_id, std::string_view run_id,
                      const std::vector<std::string>& notes);
// The job's head for the next run; none clears it.
void save_last_head(events::EventSink* app, std::string_view job_id, std::optional<std::string> head);
// The run's tab is gone for good.
void mark_run_archived(events::EventSink* app, std::string_view job_id, std::string_view run_id);

// Why the result update recorded nothing: the entry is no longer in the
// file (its job was pruned), or the file could not be read or written (the
// store's sentence for it).
struct NotRecorded {
    enum class Why { EntryGone, FileFailed };
    Why why = Why::EntryGone;
    std::string reason;
    bool operator==(const NotRecorded&) const = default;
};

// The run's end: the status, and as detail the text, the notes, "{n}
// refused" when calls were refused, and "job deleted" when the job is. The
// entry as written.
std::expected<JobRun, NotRecorded> record_result(events::EventSink* app, std::string_view job_id,
                                                 std::string_view run_id, JobRunStatus status,
                                                 std::string text, std::vector<std::string> notes);

}  // namespace trelvin::app::schedules
