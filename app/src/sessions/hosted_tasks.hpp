#pragma once
// HostedAgents: the background tasks that hosted agents report while they
// work (not agent connections, which each tab keeps itself). Keys count down
// from 4294967295, so ascending key order lists the newest task first.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace trelvin::app::sessions {

struct HostedTask {
    // The agent's own id of the task, sent back to stop it.
    std::string task;
    // The tab whose agent reported it.
    std::string session;
    std::string command;
    std::optional<std::string> output;
    // Whole seconds since the Unix epoch when recorded.
    std::uint64_t started = 0;
    bool operator==(const HostedTask&) const = default;
};

class HostedAgents {
public:
    // Records a task the agent reported as started, stamping `started`;
    // gives its key.
    std::uint32_t record(HostedTask task);
    // Drops every task of the tab; nothing is sent to its agent.
    void forget_hosted_agent(std::string_view tab);
    // Drops the tab's entries of the task the agent reported gone.
    void forget_task(std::string_view tab, std::string_view task);
    // Removes and gives the task of that key, if there is one.
    std::optional<HostedTask> take(std::uint32_t key);
    // A copy, newest first.
    std::map<std::uint32_t, HostedTask> tasks() const;

private:
    mutable std::mutex mutex_;  // "hosted lock"
    std::map<std::uint32_t, HostedTask> tasks_;
    std::atomic<std::uint32_t> sequence_{0};
};

}  // namespace trelvin::app::sessions
