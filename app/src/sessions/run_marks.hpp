#pragma once
// What a tab's unattended scheduled run changes in its entry of the job
// store, which the scheduler above keeps: a call refused for it, and the
// person taking the tab over. The entry is the first open run naming the
// tab's agent, or the tagged run when the tab carries a tag. Until the
// scheduler is wired the null service stands in and nothing is recorded.
// Both block on the disk: callers on the runtime reach them through
// run_blocking. Failures are dropped.
#include <optional>
#include <string_view>

#include "sessions/tab_state.hpp"

namespace trelvin::app::events {
class EventSink;
}

namespace trelvin::app::sessions {

class ScheduledRunMarks {
public:
    virtual ~ScheduledRunMarks() = default;
    // One more refused call on the run; announced through `app` when given.
    virtual void count_refused(events::EventSink* app, std::string_view agent_name,
                               const std::optional<ScheduledRunTag>& tag) = 0;
    // The person took over the tab: its run becomes interactive.
    virtual void mark_interactive(events::EventSink* app, std::string_view agent_name,
                                  const std::optional<ScheduledRunTag>& tag) = 0;
};

class NullScheduledRunMarks final : public ScheduledRunMarks {
public:
    void count_refused(events::EventSink*, std::string_view, const std::optional<ScheduledRunTag>&) override {
    }
    void mark_interactive(events::EventSink*, std::string_view,
                          const std::optional<ScheduledRunTag>&) override {}
};

}  // namespace trelvin::app::sessions
