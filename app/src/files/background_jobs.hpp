#pragma once
// The jobs panel: every tab's background work in one list, shell jobs and
// agents' terminals from the job table and the tasks hosted agents report,
// and stopping any of them by id.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "json/value.hpp"
#include "process/jobs.hpp"
#include "sessions/hosted_tasks.hpp"
#include "sessions/manager.hpp"

namespace trelvin::app::files {

inline constexpr std::size_t kOutputTailBytes = 4096;
inline constexpr std::chrono::milliseconds kStopJobGrace = std::chrono::seconds(2);

// One row of the panel.
struct AgentJob {
    std::uint32_t id = 0;
    std::string command;
    std::string session;
    std::uint64_t started = 0;
    std::string output;
    bool operator==(const AgentJob&) const = default;
};

json::ordered_json to_json(const AgentJob& job);

// The last 4 KiB of the file, reaching back to the first byte of a character
// the cut would split; "" when it cannot be read, is no regular file, or the
// tail is not UTF-8. Opened non-blocking, so a FIFO never stalls it, and only
// the tail is read, however large the file.
std::string read_output_tail(const std::filesystem::path& path);

// Reaps shell jobs whose process has ended, then lists the live ones and the
// agents' tasks, newest `started` first (stable: shell jobs by id, then
// tasks newest first). The tasks' output files are read on the blocking
// pool, after the rows were copied out of the table.
boost::asio::awaitable<std::vector<AgentJob>> background_jobs(async::Runtime& runtime,
                                                              process::JobTable& jobs,
                                                              sessions::HostedAgents& tasks);

// An agent task: taken out of the table, then its tab's agent is asked to
// stop it ("No session is available." when the tab is gone; nothing is sent
// when the tab has no live agent). A shell job: its whole process group is
// ended. An unknown id answers null.
boost::asio::awaitable<std::expected<json::ordered_json, std::string>> stop_job(
    sessions::SessionsManager& manager, process::JobTable& jobs, sessions::HostedAgents& tasks,
    std::uint32_t id, std::chrono::milliseconds grace = kStopJobGrace);

}  // namespace trelvin::app::files
