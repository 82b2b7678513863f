#pragma once
// Background jobs: commands that keep running after the call that started
// them returns (shell commands in background mode, agents' terminals). Each
// job is one child process whose standard output and error are captured,
// interleaved, into one bounded text holding the newest bytes. All jobs of the
// process live in one table keyed by a numeric id.
//
// Lock order: a job's process lock (async) may be held while the table lock or
// an output lock is taken, never the other way round. The table lock and the
// output locks are blocking locks held only for map operations and copies.
#include "async/mutex.hpp"
#include "async/notifier.hpp"
#include "error/error.hpp"
#include "process/child.hpp"
#include "process/command.hpp"
#include "process/starter.hpp"

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trelvin::process {

// Output byte limit of shell jobs and of agent terminals that name none.
inline constexpr std::size_t kDefaultJobOutputLimit = 24000;

// The child process of a job behind its asynchronous lock: held for one poll,
// or across a kill and the wait that follows.
struct JobProcess {
    explicit JobProcess(process::Child c) : child(std::move(c)) {}
    async::Mutex lock;
    process::Child child;
};

// A job's captured output: the newest bytes up to the limit, kept in a ring so
// that a long-running job costs one copy per chunk, never a shift of the
// whole buffer. Appended text is whole UTF-8; text() starts at a character
// boundary even when the ring's cut fell inside a character.
class JobOutput {
public:
    explicit JobOutput(std::size_t limit) : limit_(limit == 0 ? 1 : limit) {}

    void append(std::string_view text);
    std::string text() const;
    bool truncated() const;

private:
    mutable std::mutex mutex_;
    std::size_t limit_;
    std::string ring_;       // grows to limit_, then wraps
    std::size_t start_ = 0;  // index of the oldest byte once ring_ is full
    bool truncated_ = false;
};

// How many output readers of a job still run; 0 once both pipes have ended.
struct JobReaders {
    std::atomic<unsigned> running{0};
    async::Notifier drained;
};

struct ShellJob {
    std::string label{};
    std::string session{};
    std::chrono::system_clock::time_point started{};
    std::shared_ptr<JobProcess> child{};
    std::shared_ptr<JobOutput> output{};
    bool stopped = false;
    std::shared_ptr<JobReaders> readers{};
    bool agent_terminal = false;
    // The tab the job was started for, when its owner is not the tab itself
    // (an agent's terminal belongs to "agent-N/<session>"); empty otherwise.
    std::string tab{};
    // What its starter keeps for it (a confined job's watch).
    std::shared_ptr<void> keep{};
};

// A job as the jobs list shows it.
struct JobInfo {
    std::string label{};
    // The owner, or in the person's list the job's tab when one was recorded.
    std::string session{};
    std::string output{};
    std::uint64_t started = 0;  // whole seconds since the Unix epoch, 0 before it
    std::uint32_t id = 0;
};

// Shares of one job's parts, taken under the table lock and used after it.
struct JobHandles {
    std::string label{};
    std::string session{};  // the owner
    std::shared_ptr<JobProcess> child{};
    std::shared_ptr<JobOutput> output{};
    std::shared_ptr<JobReaders> readers{};
};

// How a process ended, read from its raw wait status.
struct ExitStatusInfo {
    bool exited = false;
    std::uint8_t code = 0;  // meaningful when exited
    std::optional<std::string> signal{};
    bool operator==(const ExitStatusInfo&) const = default;
};

// Every job belongs to the session that started it. Ids are easy to guess,
// so each operation names its session, and a job of another session is
// treated exactly like an id that does not exist.
class JobTable {
public:
    JobTable() = default;
    JobTable(const JobTable&) = delete;
    JobTable& operator=(const JobTable&) = delete;

    std::optional<JobHandles> find(std::uint32_t id, std::string_view session) const;
    // The session's jobs not marked stopped, in ascending id order.
    std::vector<JobInfo> list_jobs(std::string_view session) const;
    // The id and session of every job, stopped ones included, in id order.
    std::vector<std::pair<std::uint32_t, std::string>> every_job() const;
    // Marks the job stopped; a shell job then leaves the table, an agent
    // terminal stays (hidden from the list) until it is released.
    void mark_job_stopped(std::uint32_t id, std::string_view session);
    void remove_job(std::uint32_t id, std::string_view session);

    // The person sees every tab's jobs and stops them by id alone; these
    // never reach an agent, whose calls name their own session.
    std::optional<JobHandles> find_any(std::uint32_t id) const;
    // Every job not marked stopped, in ascending id order, each named by its
    // tab when one was recorded.
    std::vector<JobInfo> list_every_job() const;

    // Takes the next id (the first is 1; ids are never reused) and records the job.
    std::uint32_t insert(ShellJob job);

private:
    mutable std::mutex mutex_;  // "job table"
    std::map<std::uint32_t, ShellJob> jobs_;
    std::atomic<std::uint32_t> counter_{0};
};

// The one table of the process, created empty on first use.
JobTable& job_table();

// Starts `command` with standard input from the null device and both output
// streams captured into the job's output, and records it. The process leads a
// process group of its own, so stopping the job also stops what it started.
// The readers run as tasks on `executor`. Fails with the system's error when
// the process cannot be started; nothing is recorded then.
Result<std::uint32_t> start_job(JobTable& table, const boost::asio::any_io_executor& executor,
                                std::string label, process::Command command,
                                std::optional<std::filesystem::path> folder, std::string session,
                                std::size_t limit, bool agent_terminal, std::string tab = {},
                                const Starter& starter = {});

// `sh -c <command text>` in `folder` with the application's environment.
Result<std::uint32_t> start_shell_job(JobTable& table, const boost::asio::any_io_executor& executor,
                                      const std::string& command_text,
                                      std::optional<std::filesystem::path> folder, std::string session);

// A program with its arguments and environment pairs set over the inherited
// environment; limit none means the default, 0 counts as 1.
Result<std::uint32_t> start_agent_command(JobTable& table, const boost::asio::any_io_executor& executor,
                                          const std::string& program, const std::vector<std::string>& args,
                                          const std::vector<std::pair<std::string, std::string>>& env,
                                          std::optional<std::filesystem::path> folder, std::string session,
                                          std::optional<std::uint64_t> limit, std::string tab = {},
                                          const Starter& starter = {});

// Kills the job's process group, waits until the process is reaped and marks
// the job stopped. An unknown id (or another session's) is no error.
boost::asio::awaitable<void> kill_job(JobTable& table, std::uint32_t id, std::string session);

// The person's stop: TERM to the job's whole process group, up to `grace`,
// then KILL; waits for the process to be reaped and its output to end, then
// marks the job stopped. An unknown id is no error.
boost::asio::awaitable<void> stop_job_group(JobTable& table, std::uint32_t id,
                                            std::chrono::milliseconds grace);

// Kills every job of the table, one after another; for the application's end.
boost::asio::awaitable<void> kill_every_job(JobTable& table);

// Waits until both output readers have ended, at most about `limit` (a process
// that escaped the group may hold a pipe open).
boost::asio::awaitable<void> wait_output_drained(std::shared_ptr<JobReaders> readers,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(2));

ExitStatusInfo exit_status_info(int raw_wait_status);
ExitStatusInfo exit_status_info(const process::ExitStatus& status);

}  // namespace trelvin::process
