#pragma once
// Cross-reviews and checks on the state the running application assembles:
// a worker fake agent working in a real git repository, a critic fake agent
// for reviewer tabs, the test window sending each tab its prompts as the
// front-end does, and a recording double of the paired phones.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "review/checks/settings.hpp"
#include "review/cross_review/settings.hpp"
#include "secrets/secret_store.hpp"
#include "sessions/manager.hpp"
#include "sessions/tab_info.hpp"
#include "state/app_end.hpp"
#include "state/app_state.hpp"
#include "support/tabs_fixture.hpp"
#include "support/test_window.hpp"
#include "tabs/prompt_command.hpp"
#include "testing/acp_peer.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/run_child.hpp"

namespace trelvin::testing {

class ReviewAppTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (!state_) return;
        finish(runtime_, app::state::end_app(*state_));
        runtime_.stop();
    }

    // "[acp.<key>]" named "<Key>", the fake agent playing `scenario`.
    static std::string agent_entry(const std::string& key, const std::filesystem::path& scenario,
                                   const std::filesystem::path& log) {
        std::string name = key;
        name[0] = static_cast<char>(name[0] - 'a' + 'A');
        return "[acp." + key + "]\nname = \"" + name + "\"\ncommand = \"" + bin_path("fake_agent").string() +
               "\"\nargs = [\"--scenario\", \"" + scenario.string() + "\", \"--log\", \"" + log.string() +
               "\"]\n";
    }

    // The worker plays `worker` in the tab worker_ ("Fix it", space "proj",
    // shown and active), the critic `critic`; cross-review.json and
    // checks.json hold the texts given.
    void start(const std::string& worker, const std::string& critic, const std::string& cross_review,
               const std::string& checks) {
        namespace fs = std::filesystem;
        fs::create_directories(paths::config_dir());
        fs::create_directories(paths::data_dir());
        std::ofstream(worker_scenario_) << worker;
        std::ofstream(critic_scenario_) << critic;
        std::ofstream(paths::config_dir() / "config.toml")
            << agent_entry("worker", worker_scenario_, worker_log_)
            << agent_entry("critic", critic_scenario_, critic_log_);
        std::ofstream(paths::data_dir() / app::review::kCrossReviewFile) << cross_review;
        std::ofstream(paths::data_dir() / app::review::kChecksFile) << checks;
        app::state::AppStart start;
        start.runtime = &runtime_;
        start.events = window_;
        start.secrets = std::make_shared<secrets::SecretStore>(std::make_unique<secrets::MemoryBackend>());
        start.connection_env.secrets = start.secrets;
        auto services = std::make_shared<app::state::AppServices>();
        services->phone = phone_;
        if (notices_) services->notices = notices_;
        if (neighbours_) services->neighbours = neighbours_;
        start.services = services;
        auto started = finish(runtime_, app::state::start_app_state(std::move(start)));
        ASSERT_TRUE(started) << started.error().message();
        state_ = *started;
        state_->tabs->spawn_options.echo_stderr = false;
        state_->cross_reviews->after_turn_wait = std::chrono::milliseconds(1500);
        state_->checks->after_turn_wait = std::chrono::milliseconds(1500);
        worker_ = finish(runtime_,
                         app::sessions::add_tab(*state_->sessions, "proj", repo_, std::nullopt, "Fix it"));
        finish(runtime_, [&]() -> boost::asio::awaitable<void> {
            auto held = co_await worker_->state.write();
            held->acp_agent = "worker";
        }());
        finish(runtime_, app::sessions::set_active_tab(*state_->sessions, worker_->id));
        window_->show_tab(app::sessions::tab_info_json(
            finish(runtime_, app::sessions::tab_info(*state_->sessions, *worker_))));
    }

    // The window hands each prompt to its tab as the person's send does.
    void send(const TestWindow::Sent& sent) {
        app::tabs::PromptCommand command;
        command.session = sent.tab;
        command.prompt = sent.text;
        command.window = "main";
        boost::asio::co_spawn(runtime_.make_strand(),
                              app::tabs::send_prompt_command(*state_->tabs, std::move(command)),
                              boost::asio::detached);
    }

    app::sessions::TabStatus status_of(const app::sessions::SessionPtr& tab) {
        return finish(runtime_, [&]() -> boost::asio::awaitable<app::sessions::TabStatus> {
            auto held = co_await tab->state.read();
            co_return held->status;
        }());
    }
    bool is_open(const std::string& id) {
        return finish(runtime_, app::sessions::find_session(*state_->sessions, id)) != nullptr;
    }
    static std::vector<std::string> prompts(const std::filesystem::path& log) {
        std::vector<std::string> out;
        for (const auto& p : fake_agent_received(log, "session/prompt"))
            out.push_back(p["params"]["prompt"][0]["text"]);
        return out;
    }
    // One turn of the worker, sent by the window; returns once it is done.
    void worker_turn(const std::string& prompt) {
        const std::size_t before = prompts(worker_log_).size();
        window_->submit(worker_->id, prompt);
        ASSERT_TRUE(eventually([&] {
            return prompts(worker_log_).size() == before + 1 &&
                   status_of(worker_) == app::sessions::TabStatus::Done;
        }));
    }

    // A scenario line writing `file` (in the repository) afresh with `text`.
    std::string write_line(const std::string& file, const std::string& text) const {
        return R"(  request fs/write_text_file {"sessionId":"sess-1","path":")" + (repo_ / file).string() +
               R"(","content":)" + json::ordered_json(text).dump() + "}";
    }
    // Each turn runs `edit` and says a word: a turn without one counts as
    // failed.
    static std::string worker_doing(const std::string& edit) {
        return "on session/prompt\n" + edit +
               "\n  update {\"sessionUpdate\":\"agent_message_chunk\",\"content\":{\"type\":\"text\","
               "\"text\":\"Done.\"}}\n  reply {\"stopReason\":\"end_turn\"}\n";
    }

    GitSandbox git_;
    std::filesystem::path worker_scenario_ = git_.root() / "worker.txt";
    std::filesystem::path critic_scenario_ = git_.root() / "critic.txt";
    std::filesystem::path worker_log_ = git_.root() / "worker.log";
    std::filesystem::path critic_log_ = git_.root() / "critic.log";
    std::filesystem::path repo_ = git_.init("proj");
    async::Runtime runtime_{3, 2};
    std::shared_ptr<TestWindow> window_ =
        std::make_shared<TestWindow>([this](const TestWindow::Sent& sent) { send(sent); });
    std::shared_ptr<RecordingPhone> phone_ = std::make_shared<RecordingPhone>();
    // Left as the defaults when unset.
    std::shared_ptr<app::state::DesktopNotices> notices_;
    std::shared_ptr<app::sessions::TabNeighbours> neighbours_;
    std::shared_ptr<app::state::AppState> state_;
    app::sessions::SessionPtr worker_;
};

}  // namespace trelvin::testing
