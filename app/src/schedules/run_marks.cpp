/*
 * Passes a tab's refused calls and its turn to interactive on to the job store; the class holds no
 * state of its own.
 */
#include "schedules/run_marks.hpp"

#include <cstdint>
#include <limits>

#include "schedules/store.hpp"

namespace trelvin::app::schedules {
namespace {

class JobRunMarks final : public sessions::ScheduledRunMarks {
public:
    void count_refused(events::EventSink* app, std::string_view agent_name,
                       const std::optional<sessions::ScheduledRunTag>& tag) override {
        change_open_run(
            app, jobs_file(), agent_name,
            [](JobRun& run) {
                // Stops at 4294967295: one more would wrap to 0, and record_result would then
                // leave out the refused note.
                if (run.refused < std::numeric_limits<std::uint32_t>::max()) ++run.refused;
            },
            tag);
    }

    void mark_interactive(events::EventSink* app, std::string_view agent_name,
                          const std::optional<sessions::ScheduledRunTag>& tag) override {
        mark_job_run_interactive(app, agent_name, tag);
    }
};

}  // namespace

std::shared_ptr<sessions::ScheduledRunMarks> job_run_marks() { return std::make_shared<JobRunMarks>(); }

}  // namespace trelvin::app::schedules
