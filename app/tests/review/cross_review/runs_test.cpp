// Cross-reviews on the state the running application assembles: a worker
// fake agent edits a real git repository, a critic fake agent reviews in the
// reviewer tab the run opens, and the test window sends the reviewer its
// instructions as the front-end does.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "paths/paths.hpp"
#include "review/cross_review/commands.hpp"
#include "review/cross_review/runs.hpp"
#include "review/cross_review/settings.hpp"
#include "secrets/secret_store.hpp"
#include "sessions/manager.hpp"
#include "sessions/tab_info.hpp"
#include "state/app_end.hpp"
#include "state/app_state.hpp"
#include "support/test_window.hpp"
#include "tabs/prompt_command.hpp"
#include "testing/acp_peer.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/run_child.hpp"

namespace trelvin::app::review {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::eventually;
using trelvin::testing::finish;

class CrossReviewOfTheApp : public ::testing::Test {
protected:
    void TearDown() override {
        if (!state_) return;
        finish(runtime_, state::end_app(*state_));
        runtime_.stop();
    }

    static std::string agent_entry(const std::string& key, const fs::path& scenario, const fs::path& log) {
        return "[acp." + key + "]\nname = \"" + std::string(1, static_cast<char>(std::toupper(key[0]))) +
               key.substr(1) + "\"\ncommand = \"" + trelvin::testing::bin_path("fake_agent").string() +
               "\"\nargs = [\"--scenario\", \"" + scenario.string() + "\", \"--log\", \"" + log.string() +
               "\"]\n";
    }

    // The worker plays `worker`, the critic `critic`; the space "proj" has
    // cross-review on with the critic as its reviewer.
    void start(const std::string& worker, const std::string& critic) {
        fs::create_directories(paths::config_dir());
        fs::create_directories(paths::data_dir());
        std::ofstream(worker_scenario_) << worker;
        std::ofstream(critic_scenario_) << critic;
        std::ofstream(paths::config_dir() / "config.toml")
            << agent_entry("worker", worker_scenario_, worker_log_)
            << agent_entry("critic", critic_scenario_, critic_log_);
        std::ofstream(paths::data_dir() / kCrossReviewFile)
            << R"({"proj": {"on": true, "provider": "critic"}})";
        state::AppStart start;
        start.runtime = &runtime_;
        start.events = window_;
        start.secrets = std::make_shared<secrets::SecretStore>(std::make_unique<secrets::MemoryBackend>());
        start.connection_env.secrets = start.secrets;
        start.services = std::make_shared<state::AppServices>();
        auto started = finish(runtime_, state::start_app_state(std::move(start)));
        ASSERT_TRUE(started) << started.error().message();
        state_ = *started;
        state_->tabs->spawn_options.echo_stderr = false;
        state_->cross_reviews->after_turn_wait = std::chrono::milliseconds(1500);
        worker_ =
            finish(runtime_, sessions::add_tab(*state_->sessions, "proj", repo_, std::nullopt, "Fix it"));
        finish(runtime_, [&]() -> boost::asio::awaitable<void> {
            auto held = co_await worker_->state.write();
            held->acp_agent = "worker";
        }());
        finish(runtime_, sessions::set_active_tab(*state_->sessions, worker_->id));
        window_->show_tab(
            sessions::tab_info_json(finish(runtime_, sessions::tab_info(*state_->sessions, *worker_))));
    }

    void send(const trelvin::testing::TestWindow::Sent& sent) {
        tabs::PromptCommand command;
        command.session = sent.tab;
        command.prompt = sent.text;
        command.window = "main";
        boost::asio::co_spawn(runtime_.make_strand(),
                              tabs::send_prompt_command(*state_->tabs, std::move(command)),
                              boost::asio::detached);
    }

    sessions::TabStatus status_of(const sessions::SessionPtr& tab) {
        return finish(runtime_, [&]() -> boost::asio::awaitable<sessions::TabStatus> {
            auto held = co_await tab->state.read();
            co_return held->status;
        }());
    }
    std::optional<CrossReview> record() { return state_->cross_reviews->cross_review_of(worker_->id); }
    bool is_open(const std::string& id) {
        return finish(runtime_, sessions::find_session(*state_->sessions, id)) != nullptr;
    }
    std::vector<std::string> critic_prompts() {
        std::vector<std::string> out;
        for (const auto& p : trelvin::testing::fake_agent_received(critic_log_, "session/prompt"))
            out.push_back(p["params"]["prompt"][0]["text"]);
        return out;
    }
    std::size_t worker_turns() {
        return trelvin::testing::fake_agent_received(worker_log_, "session/prompt").size();
    }

    std::string edit_readme(const std::string& text) const {
        return R"(  request fs/write_text_file {"sessionId":"sess-1","path":")" +
               (repo_ / "README").string() + R"(","content":")" + text + R"(\n"})";
    }

    trelvin::testing::GitSandbox git_;
    fs::path worker_scenario_ = git_.root() / "worker.txt";
    fs::path critic_scenario_ = git_.root() / "critic.txt";
    fs::path worker_log_ = git_.root() / "worker.log";
    fs::path critic_log_ = git_.root() / "critic.log";
    fs::path repo_ = git_.init("proj");
    async::Runtime runtime_{3, 2};
    std::shared_ptr<trelvin::testing::TestWindow> window_ =
        std::make_shared<trelvin::testing::TestWindow>([this](const auto& sent) { send(sent); });
    std::shared_ptr<state::AppState> state_;
    sessions::SessionPtr worker_;
};

// The worker's turns each change README (the file is written afresh); a
// turn without a word of answer would count as failed.
std::string worker_edits(const std::string& edit) {
    return "on session/prompt\n" + edit +
           "\n  update {\"sessionUpdate\":\"agent_message_chunk\",\"content\":{\"type\":\"text\","
           "\"text\":\"Done.\"}}\n  reply {\"stopReason\":\"end_turn\"}\n";
}

const std::string kCriticFinds = R"(
on initialize
  reply {"protocolVersion":1,"agentCapabilities":{"loadSession":true,"mcpCapabilities":{"http":true}}}
on session/prompt
  mcp_list
  notify bridge/tools {"tools":$r.tools}
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"**Summary:** fix first\n- `docs/a.md:3` \u2014 stale\n- src/x.c:9 \u2014 leaks"}}
  reply {"stopReason":"end_turn"}
)";

TEST_F(CrossReviewOfTheApp, AFinishedTurnIsReviewedOnceInAReviewerTabThatClosesWhenDone) {
    ASSERT_NO_FATAL_FAILURE(start(worker_edits(edit_readme("changed")), kCriticFinds));
    // The second turn follows within the wait: only its own run goes ahead.
    window_->submit(worker_->id, "Tidy the readme");
    ASSERT_TRUE(
        eventually([&] { return worker_turns() == 1 && status_of(worker_) == sessions::TabStatus::Done; }));
    window_->submit(worker_->id, "And again");
    ASSERT_TRUE(eventually([&] { return worker_turns() == 2; }));
    EXPECT_TRUE(window_->payloads("tabs-opened").empty());

    const auto opened = window_->wait_for("tabs-opened");
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->payload.size(), 1u);
    const ordered_json& entry = opened->payload[0];
    const std::string reviewer = entry["id"];
    EXPECT_EQ(entry["title"], "Review: Fix it");
    EXPECT_EQ(entry["model"], "");
    const std::string instructions = entry["instructions"];
    EXPECT_TRUE(instructions.starts_with("You are reviewing another agent's work on branch `main`"))
        << instructions;
    EXPECT_NE(instructions.find("(\u201cFix it\u201d):\n\nTidy the readme\n\n(Latest message:)\nAnd again"),
              std::string::npos)
        << instructions;
    EXPECT_NE(instructions.find("+changed"), std::string::npos);
    // The person's view stays on the reviewed tab.
    EXPECT_EQ(finish(runtime_, sessions::active_tab_id(*state_->sessions)), worker_->id);

    ASSERT_TRUE(eventually([&] { return record() && record()->state == CrossReviewState::Done; }));
    const CrossReview done = *record();
    EXPECT_EQ(done.reviewer, reviewer);
    EXPECT_EQ(done.agent, "Critic");
    EXPECT_EQ(done.model, "default model");
    EXPECT_EQ(done.summary, "fix first");
    EXPECT_EQ(done.notes, (std::vector<CrossReviewNote>{{"docs/a.md", 3, "stale"}, {"src/x.c", 9, "leaks"}}));
    EXPECT_EQ(done.status, "Reviewed by Critic: 2 notes");
    EXPECT_EQ(critic_prompts(), std::vector<std::string>{instructions});
    ASSERT_TRUE(eventually([&] { return !is_open(reviewer); }));
    EXPECT_EQ(window_->payloads("tabs-opened").size(), 1u);

    // The reviewer was offered nothing that writes.
    const auto tools = trelvin::testing::fake_agent_sent(critic_log_, "bridge/tools");
    ASSERT_EQ(tools.size(), 1u);
    std::vector<std::string> names;
    for (const auto& tool : tools[0]["params"]["tools"]) names.push_back(tool["name"]);
    EXPECT_NE(std::find(names.begin(), names.end(), "describe_schema"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "run_query"), names.end());

    // The same change set again: refused unless forced.
    auto again = finish(runtime_, run_cross_review(state_, worker_, false));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), kAlreadyReviewed);
}

TEST_F(CrossReviewOfTheApp, AFailedReviewKeepsItsTabAndTheLastErrorLine) {
    ASSERT_NO_FATAL_FAILURE(start("", R"(
on session/prompt
  answer {"error":{"code":-32603,"message":"model overloaded"}}
)"));
    std::ofstream(repo_ / "README", std::ios::trunc) << "edited by hand\n";
    auto run = finish(runtime_, cross_review_now_command(state_, worker_->id));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ((*run)["state"], "running");
    EXPECT_EQ((*run)["status"], "Critic is reviewing");
    EXPECT_EQ((*run)["summary"], "Critic reviews, as this space chose");
    const std::string reviewer = (*run)["reviewer"];
    ASSERT_TRUE(eventually([&] { return record() && record()->state == CrossReviewState::Failed; }));
    EXPECT_EQ(record()->status, "Critic's review failed");
    EXPECT_NE(record()->body.find("model overloaded"), std::string::npos) << record()->body;
    EXPECT_TRUE(is_open(reviewer));
    auto now = finish(runtime_, cross_review_now_command(state_, worker_->id));
    ASSERT_TRUE(now) << now.error();
    EXPECT_NE((*now)["reviewer"], reviewer);
}

TEST_F(CrossReviewOfTheApp, ASkipWhileTheReviewerWorksClosesItAndItsLateAnswerChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(start("", R"(
on session/prompt
  sleep 1500
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"SUMMARY: No issues."}}
  reply {"stopReason":"end_turn"}
)"));
    std::ofstream(repo_ / "README", std::ios::trunc) << "edited by hand\n";
    auto run = finish(runtime_, cross_review_now_command(state_, worker_->id));
    ASSERT_TRUE(run) << run.error();
    const std::string reviewer = (*run)["reviewer"];
    ASSERT_TRUE(eventually([&] { return critic_prompts().size() == 1; }));
    const std::size_t events = window_->payloads("cross-review").size();
    auto skipped = finish(runtime_, cross_review_skip_command(state_, worker_->id));
    ASSERT_TRUE(skipped) << skipped.error();
    EXPECT_EQ(*skipped, ordered_json(nullptr));
    EXPECT_FALSE(is_open(reviewer));
    const auto sent = window_->payloads("cross-review");
    ASSERT_EQ(sent.size(), events + 1);
    EXPECT_EQ(
        sent.back().dump(),
        R"({"tab":")" + worker_->id +
            R"(","state":"skipped","reviewer":null,"agent":"Critic","model":"default model","summary":"","notes":[],"body":"","status":"Review skipped"})");
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(record()->state, CrossReviewState::Skipped);
    // The skipped change set is not reviewed again on its own.
    auto again = finish(runtime_, run_cross_review(state_, worker_, false));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), kAlreadyReviewed);
    EXPECT_TRUE(finish(runtime_, cross_review_now_command(state_, worker_->id)));
}

TEST_F(CrossReviewOfTheApp, RefusalsComeInOrder) {
    ASSERT_NO_FATAL_FAILURE(start("", kCriticFinds));
    auto nothing = finish(runtime_, cross_review_now_command(state_, worker_->id));
    EXPECT_EQ(nothing.error(), kNothingToReview);
    EXPECT_EQ(finish(runtime_, cross_review_now_command(state_, "no-such-tab")).error(), "No such tab.");
    finish(runtime_, [&]() -> boost::asio::awaitable<void> {
        auto held = co_await worker_->state.write();
        held->reviews = "other";
    }());
    EXPECT_EQ(finish(runtime_, cross_review_now_command(state_, worker_->id)).error(), kReviewerNotReviewed);
    EXPECT_TRUE(window_->payloads("cross-review").empty());
    EXPECT_EQ(cross_reviews_command(*state_)->dump(), "[]");
}

}  // namespace
}  // namespace trelvin::app::review
