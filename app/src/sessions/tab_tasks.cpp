/*
 * Keeps the tasks of all tabs in one list under one mutex. Adding, clearing and replacing change
 * the list, release the mutex and then send the event, so a sink may call list_tasks at once
 * without deadlock. Readers get a copy.
 */
#include "sessions/tab_tasks.hpp"

#include <algorithm>

#include "sessions/manager.hpp"

namespace trelvin::app::sessions {

std::string_view task_status_word(TaskStatus status) {
    switch (status) {
        case TaskStatus::Pending:
            return "pending";
        case TaskStatus::InProgress:
            return "in_progress";
        case TaskStatus::Completed:
            return "completed";
    }
    // Reached only by a value outside the enum.
    return "pending";
}

json::ordered_json task_json(const TabTask& task) {
    json::ordered_json out = json::ordered_json::object();
    out["id"] = task.id;
    out["session"] = task.session;
    out["subject"] = task.subject;
    out["status"] = task_status_word(task.status);
    out["created_ms"] = task.created_ms;
    return out;
}

std::vector<TabTask> TabTasks::list_tasks() const {
    std::lock_guard lock(mutex_);
    return tasks_;
}

std::vector<std::string> TabTasks::add_task(const std::string& tab,
                                            const std::vector<std::string>& subjects) {
    std::vector<std::string> ids;
    {
        std::lock_guard lock(mutex_);
        for (const std::string& subject : subjects) {
            TabTask task{"t_" + std::to_string(next_.fetch_add(1)), tab, subject, TaskStatus::Pending,
                         now_ms()};
            // The id is copied out before the move empties the task.
            ids.push_back(task.id);
            tasks_.push_back(std::move(task));
        }
    }
    // Sent even when subjects is empty and nothing was added.
    emit_task_event();
    return ids;
}

void TabTasks::clear_tasks(const std::string& tab) {
    {
        std::lock_guard lock(mutex_);
        std::erase_if(tasks_, [&](const TabTask& t) { return t.session == tab; });
    }
    emit_task_event();
}

void TabTasks::replace_tab_tasks(const std::string& tab,
                                 const std::vector<std::pair<std::string, TaskStatus>>& entries) {
    {
        std::lock_guard lock(mutex_);
        // Removing and adding share one lock, so no reader sees the tab between its old and new
        // tasks. Ids are not reused: replacing "t_1" and "t_2" by two entries gives "t_3" and
        // "t_4" if no other task was made.
        std::erase_if(tasks_, [&](const TabTask& t) { return t.session == tab; });
        for (const auto& [subject, status] : entries)
            tasks_.push_back({"t_" + std::to_string(next_.fetch_add(1)), tab, subject, status, now_ms()});
    }
    emit_task_event();
}

void TabTasks::retain_tab_tasks(const std::set<std::string>& open_ids) {
    std::lock_guard lock(mutex_);
    // An empty set of open ids removes every task.
    std::erase_if(tasks_, [&](const TabTask& t) { return !open_ids.contains(t.session); });
}

void TabTasks::emit_task_event() const {
    if (events_) events_->emit(std::string(kTaskEvent), nullptr);
}

}  // namespace trelvin::app::sessions
