// Cross-reviews on the state the running application assembles: a worker
// fake agent edits a real git repository, a critic fake agent reviews in the
// reviewer tab the run opens, and the test window sends the reviewer its
// instructions as the front-end does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "review/cross_review/commands.hpp"
#include "review/cross_review/runs.hpp"
#include "review/cross_review/settings.hpp"
#include "sessions/manager.hpp"
#include "support/review_app_fixture.hpp"
#include "testing/acp_peer.hpp"
#include "testing/async_run.hpp"

namespace trelvin::app::review {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::eventually;
using trelvin::testing::finish;

// Drives whole runs between two scripted agents. Tests that need a worker turn pass a worker
// script; the others pass an empty one and edit the repository themselves.
class CrossReviewOfTheApp : public trelvin::testing::ReviewAppTest {
protected:
    // The space "proj" has cross-review on with the critic as its reviewer,
    // and its checks off.
    void start(const std::string& worker, const std::string& critic) {
        ReviewAppTest::start(worker, critic, R"({"proj": {"on": true, "provider": "critic"}})", "{}");
    }
    // Empty until a run has stored a record for the worker's tab, so waiting code tests it before
    // reading the state.
    std::optional<CrossReview> record() { return state_->cross_reviews->cross_review_of(worker_->id); }
    std::vector<std::string> critic_prompts() { return prompts(critic_log_); }
};

// Reports the tools it was offered before it answers, which puts them in the critic's log for the
// test to read. The answer mixes a bold summary label with one quoted and one plain finding, so
// both forms pass through the parser.
const std::string kCriticFinds = R"(
on initialize
  reply {"protocolVersion":1,"agentCapabilities":{"loadSession":true,"mcpCapabilities":{"http":true}}}
on session/prompt
  mcp_list
  notify bridge/tools {"tools":$r.tools}
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"**Summary:** fix first\n- `docs/a.md:3` \u2014 stale\n- src/x.c:9 \u2014 leaks"}}
  reply {"stopReason":"end_turn"}
)";

// Follows a run from start to end: two turns, one reviewer tab, the parsed answer in the record,
// the tab closed, and a refusal for the same change set.
TEST_F(CrossReviewOfTheApp, AFinishedTurnIsReviewedOnceInAReviewerTabThatClosesWhenDone) {
    ASSERT_NO_FATAL_FAILURE(start(worker_doing(write_line("README", "changed\n")), kCriticFinds));
    // The second turn follows within the wait: only its own run goes ahead.
    ASSERT_NO_FATAL_FAILURE(worker_turn("Tidy the readme"));
    ASSERT_NO_FATAL_FAILURE(worker_turn("And again"));
    // No tab may open yet, because the wait after the second turn is still running.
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
    // Finding both messages proves that the run started after the second turn: the first turn's
    // run would have had only "Tidy the readme" to show.
    EXPECT_NE(instructions.find("(\u201cFix it\u201d):\n\nTidy the readme\n\n(Latest message:)\nAnd again"),
              std::string::npos)
        << instructions;
    EXPECT_NE(instructions.find("+changed"), std::string::npos);
    // The person's view stays on the reviewed tab.
    EXPECT_EQ(finish(runtime_, sessions::active_tab_id(*state_->sessions)), worker_->id);

    // The answer arrives on the runtime's own time, so the record is polled; the first half guards
    // against reading an empty one.
    ASSERT_TRUE(eventually([&] { return record() && record()->state == CrossReviewState::Done; }));
    const CrossReview done = *record();
    EXPECT_EQ(done.reviewer, reviewer);
    EXPECT_EQ(done.agent, "Critic");
    EXPECT_EQ(done.model, "default model");
    EXPECT_EQ(done.summary, "fix first");
    EXPECT_EQ(done.notes, (std::vector<CrossReviewNote>{{"docs/a.md", 3, "stale"}, {"src/x.c", 9, "leaks"}}));
    EXPECT_EQ(done.status, "Reviewed by Critic: 2 notes");
    // Exactly one prompt reached the critic, and it is the text the window was given with the new
    // tab.
    EXPECT_EQ(critic_prompts(), std::vector<std::string>{instructions});
    // Polled, since the tab may still be open at the moment the record turns Done.
    ASSERT_TRUE(eventually([&] { return !is_open(reviewer); }));
    EXPECT_EQ(window_->payloads("tabs-opened").size(), 1u);

    // The reviewer was offered nothing that writes.
    const auto tools = trelvin::testing::fake_agent_sent(critic_log_, "bridge/tools");
    ASSERT_EQ(tools.size(), 1u);
    std::vector<std::string> names;
    for (const auto& tool : tools[0]["params"]["tools"]) names.push_back(tool["name"]);
    // Finding a tool that only reads shows that the list really arrived; otherwise the missing
    // run_query below would prove nothing.
    EXPECT_NE(std::find(names.begin(), names.end(), "describe_schema"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "run_query"), names.end());

    // The same change set again: refused unless forced.
    auto again = finish(runtime_, run_cross_review(state_->review, worker_, false));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), kAlreadyReviewed);
}

// A failed run leaves its tab open with the error in the record's body, and asking again starts
// over in a new tab.
TEST_F(CrossReviewOfTheApp, AFailedReviewKeepsItsTabAndTheLastErrorLine) {
    ASSERT_NO_FATAL_FAILURE(start("", R"(
on session/prompt
  answer {"error":{"code":-32603,"message":"model overloaded"}}
)"));
    // The temporary stream closes at the end of this statement, so the edit is on disk before the
    // review reads the diff.
    std::ofstream(repo_ / "README", std::ios::trunc) << "edited by hand\n";
    auto run = finish(runtime_, cross_review_now_command(state_->review, worker_->id));
    ASSERT_TRUE(run) << run.error();
    // The command returns once the review is under way, not when it ends, so its record still says
    // running.
    EXPECT_EQ((*run)["state"], "running");
    EXPECT_EQ((*run)["status"], "Critic is reviewing");
    EXPECT_EQ((*run)["summary"], "Critic reviews, as this space chose");
    const std::string reviewer = (*run)["reviewer"];
    ASSERT_TRUE(eventually([&] { return record() && record()->state == CrossReviewState::Failed; }));
    EXPECT_EQ(record()->status, "Critic's review failed");
    EXPECT_NE(record()->body.find("model overloaded"), std::string::npos) << record()->body;
    EXPECT_TRUE(is_open(reviewer));
    // The change set is the same as before, yet the command goes ahead: unlike the unforced run,
    // it is not held back by an earlier claim.
    auto now = finish(runtime_, cross_review_now_command(state_->review, worker_->id));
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
    auto run = finish(runtime_, cross_review_now_command(state_->review, worker_->id));
    ASSERT_TRUE(run) << run.error();
    const std::string reviewer = (*run)["reviewer"];
    // Waits until the critic has its prompt, so the skip lands during the 1500 ms sleep and not
    // before the review has begun.
    ASSERT_TRUE(eventually([&] { return critic_prompts().size() == 1; }));
    // Counted before the skip, so that exactly one further event can be laid to it.
    const std::size_t events = window_->payloads("cross-review").size();
    auto skipped = finish(runtime_, cross_review_skip_command(state_->review, worker_->id));
    ASSERT_TRUE(skipped) << skipped.error();
    EXPECT_EQ(*skipped, ordered_json(nullptr));
    // Checked without polling: the tab has to be closed by the time the command returns.
    EXPECT_FALSE(is_open(reviewer));
    const auto sent = window_->payloads("cross-review");
    ASSERT_EQ(sent.size(), events + 1);
    // The skipped record drops the reviewer's id but keeps the agent and model. Comparing the
    // dumped text also fixes the order of the keys.
    EXPECT_EQ(
        sent.back().dump(),
        R"({"tab":")" + worker_->id +
            R"(","state":"skipped","reviewer":null,"agent":"Critic","model":"default model","summary":"","notes":[],"body":"","status":"Review skipped"})");
    // Longer than the critic's 1500 ms sleep, so its answer would have come by now and a run still
    // listening would have overwritten the skipped state.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(record()->state, CrossReviewState::Skipped);
    // The skipped change set is not reviewed again on its own.
    auto again = finish(runtime_, run_cross_review(state_->review, worker_, false));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), kAlreadyReviewed);
    EXPECT_TRUE(finish(runtime_, cross_review_now_command(state_->review, worker_->id)));
}

TEST_F(CrossReviewOfTheApp, AReviewerTabThePersonSelectedStaysOpen) {
    ASSERT_NO_FATAL_FAILURE(start("", R"(
on session/prompt
  sleep 800
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"SUMMARY: No issues."}}
  reply {"stopReason":"end_turn"}
)"));
    std::ofstream(repo_ / "README", std::ios::trunc) << "edited by hand\n";
    auto run = finish(runtime_, cross_review_now_command(state_->review, worker_->id));
    ASSERT_TRUE(run) << run.error();
    const std::string reviewer = (*run)["reviewer"];
    // Marks the tab as selected while the critic still sleeps its 800 ms, so the mark is there
    // when the review ends and the tab would otherwise close.
    state_->tabs->note_cross_review_tab(reviewer);
    ASSERT_TRUE(eventually([&] { return record() && record()->state == CrossReviewState::Done; }));
    EXPECT_EQ(record()->status, "Reviewed by Critic: No issues");
    EXPECT_EQ(record()->summary, "No issues.");
    EXPECT_TRUE(record()->notes.empty());
    // A tab staying open cannot be polled for; this pause gives a close that follows Done time to
    // happen.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(is_open(reviewer));
}

TEST_F(CrossReviewOfTheApp, RefusalsComeInOrder) {
    ASSERT_NO_FATAL_FAILURE(start("", kCriticFinds));
    auto nothing = finish(runtime_, cross_review_now_command(state_->review, worker_->id));
    EXPECT_EQ(nothing.error(), kNothingToReview);
    EXPECT_EQ(finish(runtime_, cross_review_now_command(state_->review, "no-such-tab")).error(),
              "No such tab.");
    // The guard is local to the coroutine and finish runs it to its end, so the lock is released
    // before the next command. The tab now counts as a reviewer of another.
    finish(runtime_, [&]() -> boost::asio::awaitable<void> {
        auto held = co_await worker_->state.write();
        held->reviews = "other";
    }());
    // The repository is still unchanged, yet this refusal comes instead of the one for nothing to
    // review, so the reviewer check runs first.
    EXPECT_EQ(finish(runtime_, cross_review_now_command(state_->review, worker_->id)).error(),
              kReviewerNotReviewed);
    // None of the refusals sent an event or left a record behind.
    EXPECT_TRUE(window_->payloads("cross-review").empty());
    EXPECT_EQ(cross_reviews_command(*state_->review)->dump(), "[]");
}

}  // namespace
}  // namespace trelvin::app::review
