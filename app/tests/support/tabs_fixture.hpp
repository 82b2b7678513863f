#pragma once
// What the tests of tab creation and agent start share: the application
// services with a configuration the test sets, a host that records the
// updates that reach it (none while the agent replays a loaded session),
// and records of what was asked of the parts beside.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "process/jobs.hpp"
#include "support/sessions_fixture.hpp"
#include "tabs/services.hpp"
#include "testing/acp_peer.hpp"

namespace trelvin::testing {

// Drops the updates that arrive while its tab's agent replays a session.
class ReplayAwareHost final : public RecordingHost {
public:
    ReplayAwareHost(boost::asio::any_io_executor executor, process::JobTable& jobs,
                    std::filesystem::path root, std::shared_ptr<std::atomic<bool>> replaying)
        : RecordingHost(std::move(executor), jobs, std::move(root)), replaying_(std::move(replaying)) {}

    boost::asio::awaitable<void> on_session_update(acp::SessionUpdate update,
                                                   calls::CallContext context) override {
        if (replaying_->load()) co_return;
        co_await RecordingHost::on_session_update(std::move(update), std::move(context));
    }

private:
    std::shared_ptr<std::atomic<bool>> replaying_;
};

class TestServices final : public app::tabs::TabServices {
public:
    TestServices(async::Runtime& runtime, app::sessions::ManagerPtr manager,
                 std::shared_ptr<app::events::EventSink> events)
        : TabServices(std::move(manager), std::move(events)), runtime_(runtime) {}

    boost::asio::awaitable<std::shared_ptr<const config::Config>> config() override {
        std::lock_guard lock(mutex_);
        co_return std::make_shared<const config::Config>(config_);
    }
    std::shared_ptr<acp::AcpHost> new_acp_host(const app::tabs::HostParts& parts) override {
        auto host = std::make_shared<ReplayAwareHost>(
            runtime_.executor(), jobs_, parts.folder.value_or(std::filesystem::path("/")), parts.replaying);
        std::lock_guard lock(mutex_);
        hosts_.push_back(host);
        parts_.push_back(parts);
        return host;
    }
    void spawn_db_copy_job(const std::filesystem::path& folder, const std::string& agent_name) override {
        std::lock_guard lock(mutex_);
        copies_.emplace_back(folder, agent_name);
    }
    void note_cross_review_tab(std::string_view id) override {
        std::lock_guard lock(mutex_);
        noted_.emplace_back(id);
    }
    boost::asio::awaitable<void> clear_tasks(std::string id) override {
        std::lock_guard lock(mutex_);
        cleared_.push_back(std::move(id));
        co_return;
    }
    boost::asio::awaitable<void> end_tab_workflow(std::string id) override {
        std::lock_guard lock(mutex_);
        workflows_ended_.push_back(std::move(id));
        co_return;
    }

    void set_config(config::Config config) {
        std::lock_guard lock(mutex_);
        config_ = std::move(config);
    }
    std::vector<std::shared_ptr<ReplayAwareHost>> hosts() const {
        std::lock_guard lock(mutex_);
        return hosts_;
    }
    std::vector<app::tabs::HostParts> parts() const {
        std::lock_guard lock(mutex_);
        return parts_;
    }
    std::vector<std::pair<std::filesystem::path, std::string>> copies() const {
        std::lock_guard lock(mutex_);
        return copies_;
    }
    std::vector<std::string> noted() const {
        std::lock_guard lock(mutex_);
        return noted_;
    }
    std::vector<std::string> cleared() const {
        std::lock_guard lock(mutex_);
        return cleared_;
    }
    std::vector<std::string> workflows_ended() const {
        std::lock_guard lock(mutex_);
        return workflows_ended_;
    }

private:
    async::Runtime& runtime_;
    process::JobTable jobs_;
    mutable std::mutex mutex_;
    config::Config config_ = config::default_config();
    std::vector<std::shared_ptr<ReplayAwareHost>> hosts_;
    std::vector<app::tabs::HostParts> parts_;
    std::vector<std::pair<std::filesystem::path, std::string>> copies_;
    std::vector<std::string> noted_, cleared_, workflows_ended_;
};

class TabsTest : public SessionsTest {
protected:
    void SetUp() override {
        // A claude adapter "installed" by the person's command keeps the
        // default agent the same on every machine.
        auto config = config::default_config();
        config.acp["claude"] = {"/bin/true", {}, std::nullopt, {}};
        services_->set_config(std::move(config));
    }

    app::sessions::ManagerPtr manager_ = make_manager();
    std::shared_ptr<TestServices> services_ = std::make_shared<TestServices>(runtime_, manager_, events_);
};

}  // namespace trelvin::testing
