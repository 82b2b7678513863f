/*
 * Boots a complete application state for each test and lets the test thread drive it. SetUp puts
 * the files, the repository and the remote in place first, then starts the state over them,
 * because start-up is handed what is already on disk. The helpers run each coroutine to its end on
 * the fixture's runtime, so a test reads as plain sequential code. Events arrive through a window
 * shared by the state and the fixture, which locks its record because emits may come from runtime
 * threads. TearDown ends the state while the runtime still runs.
 */
#pragma once
// What the tests of scheduled run tabs share: the application's state as
// start-up assembles it, with the fake agent set up under "fake", a real
// repository with a bare origin, jobs.json in the test's home, and a window
// that records every event together with the tab rail on disk at the
// moment each "schedules" event came.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "events/event_sink.hpp"
#include "json/value.hpp"
#include "paths/paths.hpp"
#include "schedules/jobs.hpp"
#include "schedules/store.hpp"
#include "sessions/manager.hpp"
#include "sessions/rail.hpp"
#include "state/app_end.hpp"
#include "state/app_state.hpp"
#include "tabs/spend_caps.hpp"
#include "testing/acp_peer.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"
#include "testing/memory_secret_backend.hpp"

namespace trelvin::testing {

class RunTabWindow final : public app::events::EventSink {
public:
    // An empty rail has two readings: the event was not "schedules", or it was and no tab was on
    // disk. Check the event name before the rail.
    struct Sent {
        std::string event;
        json::ordered_json payload;
        // For "schedules": each tab of tabs.json as "name" or "name active".
        std::vector<std::string> rail;
    };
    // Reads the rail on the emitting thread before returning, so the snapshot shows what was saved
    // by the time of the event; a rail saved only afterwards would be missed. An active tab "mine"
    // is recorded as "mine active", and a tab without a name as "?".
    void emit(const std::string& event, const json::ordered_json& payload) override {
        std::vector<std::string> rail;
        if (event == app::schedules::kSchedulesEvent)
            for (const auto& tab : app::sessions::load_rail())
                rail.push_back(tab.agent_name.value_or("?") + (tab.active ? " active" : ""));
        // Taken after the rail is loaded, so no file is read while a reader of sent() waits.
        std::lock_guard lock(mutex_);
        sent_.push_back({event, payload, std::move(rail)});
    }
    // Hands out a copy, so a test can walk it while more events come in.
    std::vector<Sent> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Sent> sent_;
};

class RunTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        fs::create_directories(trelvin::paths::config_dir());
        std::ofstream(scenario_) << "on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n";
        // The paths go into TOML basic strings as they are, so neither may hold a quote or a
        // backslash. The temporary stream closes at the end of the statement, which leaves the
        // file complete before start-up.
        std::ofstream(trelvin::paths::config_dir() / "config.toml")
            << "[acp.fake]\ncommand = \"" << bin_path("fake_agent").string()
            << "\"\nargs = [\"--scenario\", \"" << scenario_.string() << "\"]\n";
        repo_ = git_.init("proj");
        const fs::path origin = git_.init_bare("origin.git");
        git_.git(repo_, {"remote", "add", "origin", origin.string()});
        git_.git(repo_, {"push", "--quiet", "origin", "main"});

        app::state::AppStart start;
        start.runtime = &runtime_;
        // The fixture keeps its own reference, so the window can still be read after start is
        // moved away.
        start.events = window_;
        start.secrets = std::make_shared<secrets::SecretStore>(std::make_unique<secrets::MemoryBackend>());
        // The same store as above, so connections and the rest of the state see the same secrets.
        start.connection_env.secrets = start.secrets;
        auto services = std::make_shared<app::state::AppServices>();
        services->neighbours = std::make_shared<app::tabs::CapsNeighbours>(
            std::make_shared<app::tabs::CapsFile>(trelvin::paths::config_dir() / app::tabs::kCapsFile));
        start.services = std::move(services);
        auto started = finish(runtime_, app::state::start_app_state(std::move(start)));
        // A failure here ends SetUp and GoogleTest skips the test body, but TearDown still runs,
        // with state_ null.
        ASSERT_TRUE(started) << started.error().message();
        state_ = *started;
        state_->tabs->spawn_options.echo_stderr = false;
        // The tab the app opens at start, on an empty rail.
        at_start_ = open_names();
    }
    // end_app is a coroutine and needs a running runtime, so stop() comes last.
    void TearDown() override {
        if (state_) finish(runtime_, app::state::end_app(*state_));
        runtime_.stop();
    }

    app::schedules::Job job(std::string id = "j1") const {
        app::schedules::Job j;
        j.id = std::move(id);
        j.name = "nightly";
        j.space = "proj";
        j.folder = repo_;
        // Must match the [acp.fake] table that SetUp writes to config.toml.
        j.agent = "fake";
        j.model = "opus";
        j.prompt = "Run the tests";
        j.on = true;
        j.allow = {"make test", "npm run lint"};
        return j;
    }
    // Each run carries the same time, so two runs differ only by what is passed in. Any status
    // other than Running, a failed one too, gets the detail "done".
    static app::schedules::JobRun run(std::string id, app::schedules::JobRunStatus status,
                                      std::optional<std::string> tab = std::nullopt) {
        app::schedules::JobRun r;
        r.id = std::move(id);
        r.at = 1'770'109'500;
        r.status = status;
        r.detail = status == app::schedules::JobRunStatus::Running ? "starting" : "done";
        r.tab = std::move(tab);
        return r;
    }
    // A failed read also gives an empty list, so an empty result alone does not show that the file
    // was written.
    std::vector<app::schedules::Job> on_file() const {
        return app::schedules::read_jobs_file(app::schedules::jobs_file())
            .value_or(std::vector<app::schedules::Job>{});
    }

    // A tab of the person's, made the active one.
    app::sessions::SessionPtr persons_tab() {
        auto tab =
            finish(runtime_, app::sessions::add_tab(*state_->sessions, "proj", repo_, std::nullopt, "mine"));
        EXPECT_TRUE(finish(runtime_, app::sessions::set_active_tab(*state_->sessions, tab->id)));
        return tab;
    }
    app::sessions::TabState state_of(const app::sessions::SessionPtr& tab) {
        // The state is copied while the read guard is held, so the caller gets a snapshot that
        // later changes do not touch. The lambda lives until finish returns, which keeps its
        // capture valid for the whole coroutine.
        return finish(runtime_, [tab]() -> boost::asio::awaitable<app::sessions::TabState> {
            co_return *co_await tab->state.read();
        }());
    }
    std::string active() { return finish(runtime_, app::sessions::active_tab_id(*state_->sessions)); }
    // Clears only the id in memory; nothing here saves the rail or emits an event.
    void no_tab_active() {
        finish(runtime_, [this]() -> boost::asio::awaitable<void> {
            auto id = co_await state_->sessions->active_id.write();
            id->clear();
        }());
    }
    // The open tabs' names after the ones the app opened at start.
    std::vector<std::string> after_start(const std::vector<std::string>& names) const {
        // If start-up opened "a", then after_start({"mine"}) gives {"a", "mine"}, so tests need
        // not know the first name.
        std::vector<std::string> out = at_start_;
        out.insert(out.end(), names.begin(), names.end());
        return out;
    }
    std::vector<std::string> open_names() {
        std::vector<std::string> names;
        // Each tab is read in a task of its own, so the names are not one atomic snapshot if tabs
        // are being renamed meanwhile.
        for (const auto& tab : finish(runtime_, app::sessions::list_sessions(*state_->sessions)))
            names.push_back(state_of(tab).agent_name);
        return names;
    }

    GitSandbox git_;
    // Built from git_, so git_ has to stay declared above it.
    std::filesystem::path scenario_ = git_.root() / "scenario.txt";
    std::filesystem::path repo_;
    async::Runtime runtime_{3, 2};
    std::shared_ptr<RunTabWindow> window_ = std::make_shared<RunTabWindow>();
    // Declared after runtime_, so this reference is released before the runtime is destroyed.
    std::shared_ptr<app::state::AppState> state_;
    std::vector<std::string> at_start_;
};

}  // namespace trelvin::testing
