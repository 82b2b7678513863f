#pragma once
// What the tests of tab creation and agent start share: the application
// services with a configuration the test sets, the real agent host with the
// approval flow standing in, and records of what was asked of the parts
// beside.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "phone/notices.hpp"
#include "process/jobs.hpp"
#include "support/host_fixture.hpp"
#include "support/sessions_fixture.hpp"
#include "tabs/services.hpp"

namespace trelvin::testing {

// The push notices asked of the phones, as "tab kind-code", and the text
// each carried.
class RecordingPhone final : public app::phone::PhoneNotices {
public:
    void queue_phone_push(const std::string& tab, app::phone::AttentionKind kind, std::optional<std::string>,
                          std::optional<std::string> text) override {
        std::lock_guard lock(mutex_);
        pushes_.push_back(tab + " " + std::to_string(static_cast<int>(kind)));
        texts_.push_back(text.value_or(""));
    }
    void notify_phones_changed() override {}
    std::vector<std::string> pushes() const {
        std::lock_guard lock(mutex_);
        return pushes_;
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> pushes_;
    std::vector<std::string> texts_;
};

class TestServices final : public app::tabs::TabServices {
public:
    TestServices(app::sessions::ManagerPtr manager, std::shared_ptr<app::events::EventSink> events,
                 app::tabs::HostWiring hosts)
        : TabServices(std::move(manager), std::move(events), std::move(hosts)) {}

    boost::asio::awaitable<std::shared_ptr<const config::Config>> config() override {
        std::lock_guard lock(mutex_);
        co_return std::make_shared<const config::Config>(config_);
    }
    void spawn_db_copy_job(const std::filesystem::path& folder, const std::string& agent_name) override {
        std::lock_guard lock(mutex_);
        copies_.emplace_back(folder, agent_name);
    }
    void note_cross_review_tab(std::string_view id) override {
        std::lock_guard lock(mutex_);
        noted_.emplace_back(id);
    }
    boost::asio::awaitable<void> end_tab_workflow(std::string id) override {
        std::lock_guard lock(mutex_);
        workflows_ended_.push_back(std::move(id));
        co_return;
    }

    std::shared_ptr<app::phone::PhoneNotices> phone_notices() override { return phone; }

    void set_config(config::Config config) {
        std::lock_guard lock(mutex_);
        config_ = std::move(config);
    }
    std::vector<std::pair<std::filesystem::path, std::string>> copies() const {
        std::lock_guard lock(mutex_);
        return copies_;
    }
    std::vector<std::string> noted() const {
        std::lock_guard lock(mutex_);
        return noted_;
    }
    std::vector<std::string> workflows_ended() const {
        std::lock_guard lock(mutex_);
        return workflows_ended_;
    }

    const std::shared_ptr<RecordingPhone> phone = std::make_shared<RecordingPhone>();

private:
    mutable std::mutex mutex_;
    config::Config config_ = config::default_config();
    std::vector<std::pair<std::filesystem::path, std::string>> copies_;
    std::vector<std::string> noted_, workflows_ended_;
};

class TabsTest : public HostTest {
protected:
    void SetUp() override {
        // A claude adapter "installed" by the person's command keeps the
        // default agent the same on every machine.
        auto config = config::default_config();
        config.acp["claude"] = {"/bin/true", {}, std::nullopt, {}};
        services_->set_config(std::move(config));
    }

    std::shared_ptr<TestServices> services_ = std::make_shared<TestServices>(
        manager_, events_, app::tabs::HostWiring{app_, gate_, tasks_, subagents_});
};

}  // namespace trelvin::testing
