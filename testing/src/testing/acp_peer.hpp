#pragma once
// Helpers for tests of the agent protocol client against the real fake agent
// (testing/peers/fake_agent.cpp): a scenario in a temporary folder, the log of
// what the agent read, and a host that records what the client handed it.
#include "acp/agent_process.hpp"
#include "acp/host.hpp"
#include "async/notifier.hpp"
#include "async/runtime.hpp"
#include "cancel/cancel.hpp"
#include "process/jobs.hpp"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace trelvin::testing {

// Records updates and requests; answers files from `root` and terminals
// through the job table.
class RecordingHost : public acp::AcpHost {
public:
    RecordingHost(boost::asio::any_io_executor executor, process::JobTable& jobs, std::filesystem::path root)
        : executor_(std::move(executor)), jobs_(jobs), root_(std::move(root)) {}

    boost::asio::awaitable<void> on_session_update(acp::SessionUpdate update,
                                                   calls::CallContext context) override;
    boost::asio::awaitable<std::optional<std::string>> request_permission(
        json::ordered_json tool_call, std::vector<acp::PermissionOption> options,
        calls::CallContext context) override;
    boost::asio::awaitable<Result<std::string>> read_text_file(std::string path,
                                                               std::optional<std::uint32_t> line,
                                                               std::optional<std::uint32_t> limit,
                                                               calls::CallContext context) override;
    boost::asio::awaitable<Result<void>> write_text_file(std::string path, std::string content,
                                                         calls::CallContext context) override;
    boost::asio::awaitable<Result<std::uint32_t>> create_terminal(acp::TerminalRequest request,
                                                                  calls::CallContext context) override;

    // The answer every permission request gets.
    void set_permission_answer(std::optional<std::string> answer);
    // Permission requests wait until release_permissions().
    void hold_permissions();
    void release_permissions();

    std::vector<acp::SessionUpdate> updates() const;
    std::vector<calls::CallContext> update_contexts() const;
    std::vector<std::vector<acp::PermissionOption>> permission_requests() const;
    struct FileRead {
        std::string path;
        std::optional<std::uint32_t> line, limit;
    };
    std::vector<FileRead> reads() const;
    std::vector<acp::TerminalRequest> terminals() const;
    // The jobs create_terminal started: id and job session.
    std::vector<std::pair<std::uint32_t, std::string>> started_jobs() const;

    // Waits (blocking the test thread) until at least `n` updates / permission
    // requests arrived; false after `limit`.
    bool wait_updates(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool wait_permissions(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20));

private:
    bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit);

    boost::asio::any_io_executor executor_;
    process::JobTable& jobs_;
    std::filesystem::path root_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<acp::SessionUpdate> updates_;
    std::vector<calls::CallContext> contexts_;
    std::vector<std::vector<acp::PermissionOption>> permissions_;
    std::vector<FileRead> reads_;
    std::vector<acp::TerminalRequest> terminals_;
    std::vector<std::pair<std::uint32_t, std::string>> started_;
    std::optional<std::string> answer_;
    std::shared_ptr<CancelToken> hold_;
};

// How the fake agent is started: itself, or behind a launcher process that
// runs it as a child sharing its streams (as wrappers of real agents do).
enum class AgentForm { Plain, Launcher };

// One fake agent run: writes the scenario, starts the agent and keeps its log.
// Its terminals go to a job table of its own unless options.jobs names one.
class FakeAgent {
public:
    FakeAgent(async::Runtime& rt, const std::string& scenario, acp::SpawnOptions options = {},
              AgentForm form = AgentForm::Plain);
    ~FakeAgent();  // closes the agent and waits for its tasks

    const std::shared_ptr<acp::AcpConnection>& connection() const { return connection_; }
    acp::AcpConnection& conn() const { return *connection_; }
    const std::shared_ptr<RecordingHost>& host() const { return host_; }
    process::JobTable& jobs() { return *jobs_; }
    const std::filesystem::path& dir() const { return dir_; }
    const std::filesystem::path& log_path() const { return log_; }
    // Names this run's processes (processes_naming).
    std::filesystem::path scenario_path() const { return dir_ / "scenario.txt"; }

    // The lines the agent read, parsed (a line that is not JSON is skipped).
    std::vector<json::ordered_json> received() const;
    // Those of one method.
    std::vector<json::ordered_json> received(const std::string& method) const;
    // Raw log entries ("recv ..." / "sent ...").
    std::vector<std::string> log_lines() const;
    // Waits until the agent has read a line of `method`.
    bool wait_received(const std::string& method, std::size_t count = 1,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    // Closes the agent and waits until the reader and every task ended.
    void close(const std::string& reason = "the agent was closed");

private:
    async::Runtime& rt_;
    std::filesystem::path dir_, log_;
    process::JobTable own_jobs_;
    process::JobTable* jobs_ = nullptr;
    std::shared_ptr<RecordingHost> host_;
    std::shared_ptr<acp::AcpConnection> connection_;
    bool closed_ = false;
};

// Milliseconds-scale waits so tests never sleep long.
acp::AcpTimings quick_timings();

// What the fake agent logging to `log` read of `method`, in order (lines
// that are not JSON skipped).
std::vector<json::ordered_json> fake_agent_received(const std::filesystem::path& log,
                                                    const std::string& method);
// What the fake agent logging to `log` wrote of `method`, in order.
std::vector<json::ordered_json> fake_agent_sent(const std::filesystem::path& log, const std::string& method);
// The answers the fake agent read to its own requests, in order.
std::vector<json::ordered_json> fake_agent_answers(const std::filesystem::path& log);

}  // namespace trelvin::testing
