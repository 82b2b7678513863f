#pragma once
// The app_control tools on the state the running application assembles: a
// private home with real git, the test window recording every event, and
// the scripted main window on the request channel. A test sets `tool_` to
// the tool it drives and calls it as a tab's agent would.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app_control/invoke.hpp"
#include "calls/call_context.hpp"
#include "json/value.hpp"
#include "paths/paths.hpp"
#include "secrets/secret_store.hpp"
#include "sessions/manager.hpp"
#include "state/app_end.hpp"
#include "state/app_state.hpp"
#include "support/scripted_window.hpp"
#include "support/test_window.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"
#include "testing/memory_secret_backend.hpp"
#include "tools/agent_tool.hpp"

namespace trelvin::testing {

class AppControlFixture : public ::testing::Test {
protected:
    // Starts the state with `services` (fresh when null), the scripted
    // window wired in as the main window.
    void start_app(std::shared_ptr<app::state::AppServices> services = nullptr) {
        namespace fs = std::filesystem;
        fs::create_directories(paths::config_dir());
        fs::create_directories(paths::data_dir());
        app::state::AppStart start;
        start.runtime = &runtime_;
        start.events = events_;
        start.secrets = std::make_shared<secrets::SecretStore>(std::make_unique<secrets::MemoryBackend>());
        start.connection_env.secrets = start.secrets;
        if (!services) services = std::make_shared<app::state::AppServices>();
        requests_ = std::make_shared<app::app_control::WindowRequests>(window_);
        window_->connect(requests_.get());
        services->app_control = std::make_shared<app::app_control::AppControlService>(requests_);
        start.services = std::move(services);
        auto started = finish(runtime_, app::state::start_app_state(std::move(start)));
        ASSERT_TRUE(started) << started.error().message();
        state_ = *started;
    }
    void TearDown() override {
        if (!state_) return;
        finish(runtime_, app::state::end_app(*state_));
        runtime_.stop();
    }

    app::sessions::SessionPtr add_tab(const std::string& group, std::optional<std::filesystem::path> folder,
                                      const std::string& title) {
        return finish(runtime_, app::sessions::add_tab(*state_->sessions, group, std::move(folder),
                                                       std::nullopt, title));
    }
    std::string agent_name(const app::sessions::SessionPtr& tab) {
        return finish(runtime_, [&]() -> boost::asio::awaitable<std::string> {
            auto held = co_await tab->state.read();
            co_return held->agent_name;
        }());
    }
    // `tab` opened by `parent`, proven so or not.
    void opened_by(const app::sessions::SessionPtr& tab, const app::sessions::SessionPtr& parent,
                   bool proven = true) {
        finish(runtime_, [&]() -> boost::asio::awaitable<void> {
            auto held = co_await tab->state.write();
            held->parent = parent->id;
            held->parent_proven = proven;
        }());
    }
    // `tool_` called from the tab `from` (none: from no tab).
    tools::ToolOutput call(json::ordered_json args, const app::sessions::SessionPtr& from) {
        calls::CallContext context;
        if (from) {
            context.tab_id = from->id;
            context.tab_name = agent_name(from);
        }
        return finish(runtime_, tool_->call(std::move(args), context));
    }

    GitSandbox git_;
    async::Runtime runtime_{3, 2};
    std::shared_ptr<TestWindow> events_ = std::make_shared<TestWindow>();
    std::shared_ptr<ScriptedWindow> window_ = std::make_shared<ScriptedWindow>();
    std::shared_ptr<app::app_control::WindowRequests> requests_;
    std::shared_ptr<app::state::AppState> state_;
    std::shared_ptr<tools::AgentTool> tool_;
};

}  // namespace trelvin::testing
