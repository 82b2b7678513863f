/*
 * Runs the application state over a config file that the test writes first. Start-up is a helper
 * and not part of SetUp, so a test calls write_config, then start, then works through app().
 * Results are read back from the file, the live connections, the recorded events and the recorded
 * notices. The recorders lock and return copies because the state works on the runtime's threads.
 * TearDown also copes with a test that never started the state.
 */
#pragma once
// Settings sync's writers over a private home and the application state as
// start-up assembles it: config.toml on disk, the secret store's sealed
// file, the live MCP connections, and the desktop's notices recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "paths/paths.hpp"
#include "state/app_end.hpp"
#include "state/app_state.hpp"
#include "support/sessions_fixture.hpp"
#include "sync/services.hpp"
#include "testing/async_run.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/slurp.hpp"
#include "testing/test_home.hpp"

namespace trelvin::app::sync {

// Stands in for the desktop's notification service: what was shown.
class RecordedNotices final : public events::DesktopNotices {
public:
    // Records when awaited, not when called, and always reports success. The lock is held to the
    // end of the coroutine, so no co_await may be added below it: the coroutine could resume on
    // another thread with the mutex still held.
    boost::asio::awaitable<std::expected<void, std::string>> notify(std::string title,
                                                                    std::string body) override {
        std::lock_guard lock(mutex_);
        shown_.emplace_back(std::move(title), std::move(body));
        co_return std::expected<void, std::string>{};
    }
    std::vector<std::pair<std::string, std::string>> shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> shown_;
};

class SyncAppTest : public ::testing::Test {
protected:
    // Replaces the whole file, byte for byte. Nothing here tells a state that is already running
    // about the change.
    void write_config(const std::string& text) {
        std::filesystem::create_directories(paths::config_dir());
        std::ofstream(paths::config_dir() / "config.toml", std::ios::binary | std::ios::trunc) << text;
    }
    std::string config_text() { return trelvin::testing::slurp(paths::config_dir() / "config.toml"); }
    // Parses the file anew on each call, so it shows what is on disk and not what the running
    // state holds.
    config::Config config_now() { return config::load_config_file().value(); }

    // Starts the state over the config.toml written so far.
    void start() {
        // Needed for a test that starts without write_config, which would have made the directory.
        std::filesystem::create_directories(paths::config_dir());
        state::AppStart start;
        start.runtime = &runtime_;
        start.events = events_;
        start.secrets = std::make_shared<secrets::SecretStore>(std::make_unique<secrets::MemoryBackend>());
        start.connection_env.secrets = start.secrets;
        auto services = std::make_shared<state::AppServices>();
        services->notices = notices_;
        start.services = services;
        auto started = trelvin::testing::finish(runtime_, state::start_app_state(std::move(start)));
        // A failure leaves only this function, not the test that called it; state_ then stays
        // null.
        ASSERT_TRUE(started) << started.error().message();
        state_ = *started;
        // Can only be set after start-up, because the sync services are part of the state.
        state_->sync->mcp_timings.close_grace = std::chrono::milliseconds(300);
    }
    // The state ends first, since end_app needs the runtime to be running.
    void TearDown() override {
        if (state_) trelvin::testing::finish(runtime_, state::end_app(*state_));
        runtime_.stop();
    }

    // Valid only after start() has succeeded.
    SyncServices& app() { return *state_->sync; }
    std::vector<std::string> live_servers() {
        // Held while the names are copied, so the map cannot change during the walk and the result
        // outlives the connections.
        std::shared_lock lock(state_->mcp_connections->servers_mutex);
        std::vector<std::string> names;
        for (const auto& [name, connection] : state_->mcp_connections->servers) names.push_back(name);
        return names;
    }
    // The notice runs as a task of its own: wait a bounded while for it.
    std::size_t notices_after_wait(std::size_t want) {
        // Gives up after 200 waits of 10 ms, about 2 seconds, and then returns the count it has,
        // so the caller's comparison shows the shortfall. A want of 0 returns at once and does not
        // prove that no notice follows.
        for (int i = 0; i < 200 && notices_->shown().size() < want; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return notices_->shown().size();
    }
    std::vector<std::string> events_named(const std::string& name) {
        std::vector<std::string> out;
        // Ordered JSON keeps its keys as they were inserted, so expected text must list them in
        // the emitter's order.
        for (const auto& sent : events_->sent())
            if (sent.event == name) out.push_back(sent.payload.dump());
        return out;
    }

    // Declared first, so the private home is there before the other members and goes away after
    // them.
    trelvin::testing::TestHome home_;
    async::Runtime runtime_{2, 2};
    std::shared_ptr<trelvin::testing::RecordingEvents> events_ =
        std::make_shared<trelvin::testing::RecordingEvents>();
    std::shared_ptr<RecordedNotices> notices_ = std::make_shared<RecordedNotices>();
    std::shared_ptr<state::AppState> state_;
};

}  // namespace trelvin::app::sync
