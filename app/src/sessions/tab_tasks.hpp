#pragma once
// The tasks shown beside each tab's conversation: the agent's current plan,
// or tasks added from the phone. One list for all tabs, in the order tasks
// were made; every change sends "task-event" (no payload), after which the
// window reads the list again. Nothing is stored on disk.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "events/event_sink.hpp"
#include "json/value.hpp"

namespace trelvin::app::sessions {

inline constexpr std::string_view kTaskEvent = "task-event";

enum class TaskStatus : std::uint8_t { Pending, InProgress, Completed };

// "pending", "in_progress", "completed".
std::string_view task_status_word(TaskStatus status);

struct TabTask {
    std::string id;  // "t_" and a number
    std::string session;
    std::string subject;
    TaskStatus status = TaskStatus::Pending;
    std::uint64_t created_ms = 0;
    bool operator==(const TabTask&) const = default;
};

// {"id", "session", "subject", "status", "created_ms"}.
json::ordered_json task_json(const TabTask& task);

class TabTasks {
public:
    explicit TabTasks(std::shared_ptr<events::EventSink> events) : events_(std::move(events)) {}

    // Every task of every tab, in list order.
    std::vector<TabTask> list_tasks() const;
    // New pending tasks, one per subject; their ids in order.
    std::vector<std::string> add_task(const std::string& tab, const std::vector<std::string>& subjects);
    void clear_tasks(const std::string& tab);
    // The tab's tasks become the entries, with new ids, at the end of the list.
    void replace_tab_tasks(const std::string& tab,
                           const std::vector<std::pair<std::string, TaskStatus>>& entries);
    // Drops the tasks of tabs no longer open.
    void retain_tab_tasks(const std::set<std::string>& open_ids);
    void emit_task_event() const;

private:
    std::shared_ptr<events::EventSink> events_;
    mutable std::mutex mutex_;  // the list
    std::vector<TabTask> tasks_;
    std::atomic<std::uint64_t> next_{1};
};

}  // namespace trelvin::app::sessions
