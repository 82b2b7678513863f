/*
 * Holds the reported tasks in one map behind a mutex: record stamps and files a task, the two
 * forget calls drop entries by tab, and take removes one under the same lock that finds it, so two
 * callers never get the same entry.
 */
#include "sessions/hosted_tasks.hpp"

#include <chrono>
#include <utility>

#include "util/clock.hpp"

namespace trelvin::app::sessions {

std::uint32_t HostedAgents::record(HostedTask task) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(util::now().time_since_epoch()).count();
    task.started = seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
    // Inverting a rising counter gives falling keys: counter 0 becomes 4294967295, counter 1
    // becomes 4294967294.
    const std::uint32_t key = ~sequence_.fetch_add(1);
    std::lock_guard lock(mutex_);
    tasks_.insert_or_assign(key, std::move(task));
    return key;
}

void HostedAgents::forget_hosted_agent(std::string_view tab) {
    std::lock_guard lock(mutex_);
    std::erase_if(tasks_, [&](const auto& entry) { return entry.second.session == tab; });
}

void HostedAgents::forget_task(std::string_view tab, std::string_view task) {
    std::lock_guard lock(mutex_);
    std::erase_if(
        tasks_, [&](const auto& entry) { return entry.second.session == tab && entry.second.task == task; });
}

std::optional<HostedTask> HostedAgents::take(std::uint32_t key) {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(key);
    if (it == tasks_.end()) return std::nullopt;
    // Moved out first, because the erase destroys the map's element.
    HostedTask task = std::move(it->second);
    tasks_.erase(it);
    return task;
}

std::map<std::uint32_t, HostedTask> HostedAgents::tasks() const {
    std::lock_guard lock(mutex_);
    return tasks_;
}

}  // namespace trelvin::app::sessions
