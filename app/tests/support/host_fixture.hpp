#pragma once
// What the agent host tests share: a session manager with the tab task list,
// the sub-agents and the events of the window recorded; stand-ins for the
// approval flow and the channel and shell neighbours that answer as the
// test sets them; and the real fake agent program started with a tab's host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "acp/agent_process.hpp"
#include "json/value.hpp"
#include "process/jobs.hpp"
#include "sessions/acp_host.hpp"
#include "sessions/host_neighbours.hpp"
#include "support/sessions_fixture.hpp"
#include "testing/acp_peer.hpp"
#include "testing/run_child.hpp"
#include "testing/temp_dir.hpp"

namespace trelvin::testing {

// Decides every held call as set, and keeps what it was handed.
class FixedGate final : public app::sessions::PermissionGate {
public:
    app::sessions::HoldOutcome outcome;

    boost::asio::awaitable<app::sessions::HoldOutcome> hold_tool_call(
        app::sessions::HeldToolCall call) override {
        std::lock_guard lock(mutex_);
        held_.push_back(std::move(call));
        co_return outcome;
    }
    void record_decision(const std::string& agent, const std::string& tab, const std::string& text) override {
        std::lock_guard lock(mutex_);
        records_.push_back(agent + "|" + tab + "|" + text);
    }
    std::vector<app::sessions::HeldToolCall> held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }
    std::vector<std::string> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<app::sessions::HeldToolCall> held_;
    std::vector<std::string> records_;
};

// A channel that may be owed an answer, the shell settings, and what was asked.
class RecordingNeighbours final : public app::sessions::HostNeighbours {
public:
    config::ShellConfig shell;
    std::optional<app::sessions::ChannelAnswer> owed;

    void mark_channel_answer_start(const std::string& tab, std::size_t position) override {
        std::lock_guard lock(mutex_);
        marks_.push_back(tab + "@" + std::to_string(position));
    }
    std::optional<app::sessions::ChannelAnswer> take_channel_answer(const std::string&,
                                                                    const std::string& reply) override {
        std::lock_guard lock(mutex_);
        replies_seen_.push_back(reply);
        return std::exchange(owed, std::nullopt);
    }
    boost::asio::awaitable<void> post_turn_answer_to_channel(std::string tab,
                                                             app::sessions::ChannelAnswer answer) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(tab + ":" + answer.text);
        co_return;
    }
    boost::asio::awaitable<void> finish_unprompted_answer(std::string tab) override {
        std::lock_guard lock(mutex_);
        unprompted_.push_back(tab);
        co_return;
    }
    config::ShellConfig shell_settings() override { return shell; }

    std::vector<std::string> marks() const {
        std::lock_guard lock(mutex_);
        return marks_;
    }
    std::vector<std::string> posted() const {
        std::lock_guard lock(mutex_);
        return posted_;
    }
    std::vector<std::string> unprompted() const {
        std::lock_guard lock(mutex_);
        return unprompted_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> marks_, replies_seen_, posted_, unprompted_;
};

class HostTest : public SessionsTest {
protected:
    HostTest() {
        app_->runtime = &runtime_;
        app_->manager = manager_;
        app_->agent_events =
            std::make_shared<app::sessions::AgentEvents>(runtime_, events_, std::chrono::hours(1));
        app_->hosted_agents = hosted_;
        app_->jobs = &jobs_;
        app_->neighbours = neighbours_;
    }
    ~HostTest() override {
        for (auto& agent : agents_) stop(agent);
        // Terminals a test left running end while the runtime still lives.
        for (std::uint32_t id = 1; id < 64; ++id)
            for (const auto& session : job_sessions_) run(process::kill_job(jobs_, id, session));
    }

    std::shared_ptr<app::sessions::TabHost> host_for(const std::string& tab,
                                                     std::optional<std::filesystem::path> folder) {
        return app::sessions::new_acp_host(app_, tab, "Fake Agent", gate_, std::move(folder), reply_, calls_,
                                           tasks_, subagents_);
    }

    // The fake agent with `scenario`, speaking to `host`.
    std::shared_ptr<acp::AcpConnection> spawn(const std::string& scenario,
                                              std::shared_ptr<app::sessions::TabHost> host,
                                              const std::filesystem::path& cwd) {
        const auto file = scratch_.path() / ("scenario-" + std::to_string(agents_.size()) + ".txt");
        std::ofstream(file) << scenario;
        log_ = scratch_.path() / ("agent-" + std::to_string(agents_.size()) + ".log");
        acp::SpawnOptions options;
        options.timings = quick_timings();
        // These tests never wait out a silent agent; an instrumented build
        // under load can take more than the quick limit to answer.
        options.timings.setup_limit = std::chrono::seconds(10);
        options.jobs = &jobs_;
        options.echo_stderr = false;
        options.context.tab_id = host->tab();
        auto conn =
            acp::spawn_agent(runtime_.executor(), bin_path("fake_agent").string(),
                             {"--scenario", file.string(), "--log", log_.string()}, {}, cwd, host, options);
        EXPECT_TRUE(conn) << conn.error().message();
        if (!conn) return nullptr;
        agents_.push_back(*conn);
        job_sessions_.push_back((*conn)->job_session("sess-1"));
        return *conn;
    }

    void stop(const std::shared_ptr<acp::AcpConnection>& conn) {
        if (!conn) return;
        auto closing = [](std::shared_ptr<acp::AcpConnection> c) -> boost::asio::awaitable<void> {
            co_await c->close_agent("the agent was closed");
            co_await c->finished();
        };
        run(closing(conn));
    }

    // The results the agent received for its own requests, in order.
    std::vector<json::ordered_json> answers() const {
        std::vector<json::ordered_json> out;
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.starts_with("recv ")) continue;
            auto value = json::ordered_json::parse(line.substr(5), nullptr, false);
            if (value.is_object() && !value.contains("method") && value.contains("id")) out.push_back(value);
        }
        return out;
    }
    // Waits until the agent has received `n` answers.
    bool wait_answers(std::size_t n) const {
        return eventually([&] { return answers().size() >= n; });
    }

    // The events sent to the window of one name.
    std::vector<json::ordered_json> events_named(std::string_view name) const {
        std::vector<json::ordered_json> out;
        for (const auto& s : events_->sent())
            if (s.event == name) out.push_back(s.payload);
        return out;
    }

    std::shared_ptr<app::sessions::SessionsManager> manager_ = make_manager();
    std::shared_ptr<app::sessions::HostApp> app_ = std::make_shared<app::sessions::HostApp>();
    std::shared_ptr<app::sessions::HostedAgents> hosted_ = std::make_shared<app::sessions::HostedAgents>();
    std::shared_ptr<app::sessions::TabTasks> tasks_ = std::make_shared<app::sessions::TabTasks>(events_);
    std::shared_ptr<app::sessions::Subagents> subagents_ =
        std::make_shared<app::sessions::Subagents>(events_);
    std::shared_ptr<FixedGate> gate_ = std::make_shared<FixedGate>();
    std::shared_ptr<RecordingNeighbours> neighbours_ = std::make_shared<RecordingNeighbours>();
    std::shared_ptr<app::sessions::ReplyBuffer> reply_ = std::make_shared<app::sessions::ReplyBuffer>();
    std::shared_ptr<app::sessions::CallSet> calls_ = std::make_shared<app::sessions::CallSet>();
    process::JobTable jobs_;
    TempDir scratch_{"trelvin-host"};
    std::filesystem::path log_;
    std::vector<std::shared_ptr<acp::AcpConnection>> agents_;
    std::vector<std::string> job_sessions_;
};

}  // namespace trelvin::testing
