// Review rounds on the state the running application builds, driven through
// the command table as the review panel drives them: comments, a round sent
// to the fake agent as its next turn, the agent's answers through
// review_reply on the tool bridge mid-turn, the round closed at turn end,
// queued rounds, withdrawn rounds and the review diff. Real git throughout.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "review/reply_tool.hpp"
#include "review/rounds.hpp"
#include "schedules/store.hpp"
#include "sessions/manager.hpp"
#include "sessions/spend.hpp"
#include "support/app_commands.hpp"
#include "tabs/turn.hpp"
#include "testing/acp_peer.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"
#include "testing/mcp_sdk_client.hpp"
#include "testing/slurp.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::eventually;
using trelvin::testing::finish;
using trelvin::testing::shown;

// Put in front of each script so that the agent can complete the handshake. It declares MCP over
// HTTP, which an agent needs to be offered the tool bridge; the scripts that call review_reply
// rely on it.
const std::string kInit = R"(
on initialize
  reply {"protocolVersion":1,"agentCapabilities":{"loadSession":true,"mcpCapabilities":{"http":true}}}
)";

std::string lines(int from, int to, int changed = 0) {
    std::string text;
    for (int i = from; i <= to; ++i) text += (i == changed ? "changed " : "line ") + std::to_string(i) + "\n";
    return text;
}

// A test starts the application with a script, opens a tab in repo_, writes comments and sends
// them as a round. The turn runs in the background, so results are polled with eventually, while
// finish runs a coroutine to its end on the application's runtime. What the agent received and
// sent is read back from its log.
class ReviewRounds : public trelvin::testing::AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        repo_ = git_.init("proj");
        git_.commit(repo_, "a.txt", lines(1, 10), "a");
        // Both commits come before the edit below, because a commit here takes along whatever else
        // has changed in the repository.
        git_.commit(repo_, "b.txt", lines(1, 3), "b");
        // The work the person reviews: line 2 of a.txt, not committed.
        std::ofstream(repo_ / "a.txt") << lines(1, 10, 2);
    }

    // A failed ASSERT returns from this helper only, so the tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void start(const std::string& prompts) {
        ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(kInit + prompts));
    }

    // The pointer keeps the session alive for the test, so a test that closes the tab fetches it
    // first and can go on using it.
    app::sessions::SessionPtr session(const std::string& id) {
        return finish(runtime_, app::sessions::find_session(*state_->sessions, id));
    }

    // Gives the command's answer as shown: the new comment's id as JSON, quotes included
    // ("\"c1\""), or a text starting with "error: ". Callers compare the id, which also checks
    // that the comment was accepted.
    std::string comment(const std::string& tab, const std::string& path, int line,
                        const std::string& window = "main") {
        return shown(
            run("review_comment",
                {{"session", tab}, {"anchor", {{"path", path}, {"line", line}}}, {"text", "Look here."}},
                window));
    }

    // ASSERT needs a void function, so a refusal is recorded with EXPECT and an empty value handed
    // back. The answer is a fresh copy each time, which makes this fit for polling.
    ordered_json review(const std::string& tab) {
        auto answer = run("review", {{"session", tab}});
        EXPECT_TRUE(answer) << answer.error();
        return answer ? *answer : ordered_json();
    }

    std::vector<std::string> states(const std::string& tab) {
        std::vector<std::string> out;
        // The review is held in a local for the loop's sake: looping over review(tab)["comments"]
        // directly would refer into a temporary that is already gone. The states come in the order
        // of the comments, and a deleted comment leaves no gap.
        const ordered_json r = review(tab);
        for (const auto& c : r["comments"]) out.push_back(c["state"]);
        return out;
    }

    // Read from the agent's own log, so a round that was queued or refused does not show up here.
    std::vector<ordered_json> prompts() {
        return trelvin::testing::fake_agent_received(agent_log_, "session/prompt");
    }
    static std::string text_of(const ordered_json& prompt) { return prompt["params"]["prompt"][0]["text"]; }

    // Only what a script passes on: the result of an mcp_call reaches the log through the `notify
    // bridge/result` line after it.
    std::vector<ordered_json> bridge_results() {
        return trelvin::testing::fake_agent_sent(agent_log_, "bridge/result");
    }

    // The count is compared first, so with one round or more expected, back() is not reached on an
    // empty list. An ended_at that is still null means the round's turn has not been closed yet.
    bool round_closed(const std::string& tab, std::size_t rounds = 1) {
        const auto r = review(tab);
        return r["rounds"].size() == rounds && !r["rounds"].back()["ended_at"].is_null();
    }

    // The agent has the turn's prompt and the tab shows it working.
    void wait_until_working(const std::string& tab) {
        // Two waits, since the agent's log and the tab's status change at different moments. The
        // count must be exactly one, so this fits the first prompt of a test and no later one.
        ASSERT_TRUE(eventually([&] { return prompts().size() == 1; }));
        ASSERT_TRUE(eventually([&] {
            return finish(runtime_, [&]() -> boost::asio::awaitable<bool> {
                auto held = co_await session(tab)->state.read();
                co_return held->status == app::sessions::TabStatus::Working;
            }());
        }));
    }

    trelvin::testing::GitSandbox git_;
    fs::path repo_;
};

TEST_F(ReviewRounds, ARoundGoesToTheAgentWhoseAnswersAndTurnEndSettleEachComment) {
    // The agent edits a.txt first and then answers two of the four comments. The second id is
    // padded, " c2 ", and must still be found. Each result is sent on as a notification so that
    // the test can read what the bridge told the agent.
    ASSERT_NO_FATAL_FAILURE(start(R"(on session/prompt
  request fs/write_text_file {"sessionId":$session,"path":")" +
                                  (repo_ / "a.txt").string() + R"(","content":")" +
                                  [] {
                                      std::string t;
                                      for (int i = 1; i <= 10; ++i)
                                          t += (i == 2   ? std::string("changed ")
                                                : i == 8 ? "edited "
                                                         : "line ") +
                                               std::to_string(i) + "\\n";
                                      return t;
                                  }() +
                                  R"("}
  mcp_call review_reply {"id":"c1","state":"fixed","text":"Renamed it."}
  notify bridge/result {"content":$r.content,"isError":$r.isError}
  mcp_call review_reply {"id":" c2 ","state":"question","text":"Which name do you mean?"}
  notify bridge/result {"content":$r.content,"isError":$r.isError}
  reply {"stopReason":"end_turn"}
)"));
    const std::string tab = new_fake_tab(repo_);
    EXPECT_EQ(comment(tab, "a.txt", 2), "\"c1\"");
    EXPECT_EQ(comment(tab, "a.txt", 3), "\"c2\"");
    EXPECT_EQ(comment(tab, "a.txt", 8), "\"c3\"");
    EXPECT_EQ(comment(tab, "b.txt", 1), "\"c4\"");

    EXPECT_EQ(shown(run("review_send", {{"session", tab}, {"note", "  Please look.  "}})), "\"sent\"");
    // The streamed part is evaluated only if the wait fails. It then prints the review, the events
    // and the agent's log, which show where the round got stuck.
    ASSERT_TRUE(eventually([&] { return round_closed(tab); })) << review(tab).dump() << [&] {
        std::string out;
        for (const auto& e : events("agent-event")) out += e.dump() + "\n";
        return out + trelvin::testing::slurp(agent_log_);
    }();

    ASSERT_EQ(prompts().size(), 1u);
    const std::string message = text_of(prompts()[0]);
    EXPECT_NE(message.find("<review-notes round=\"1\">"), std::string::npos) << message;
    EXPECT_NE(message.find("Please look."), std::string::npos) << message;

    const auto results = bridge_results();
    ASSERT_EQ(results.size(), 2u);
    for (const auto& result : results) {
        EXPECT_EQ(result["params"]["isError"], false) << result.dump();
        EXPECT_EQ(result["params"]["content"][0]["text"], "recorded");
    }

    const auto r = review(tab);
    const std::string key = "tab:" + tab;
    // The ref names the round's tree directly, without a commit, and keeps git from collecting it.
    // git allows no colon in a ref name, hence "tab_" in front of the tab's id.
    EXPECT_EQ(git_.git(repo_, {"rev-parse", "refs/trelvin/review/tab_" + tab + "/1"}),
              r["rounds"][0]["tree"]);
    EXPECT_EQ(r["rounds"][0]["note"], "Please look.");
    EXPECT_EQ(r["rounds"][0]["bridge"], true);
    EXPECT_EQ(r["rounds"][0]["files_changed"], 1);
    EXPECT_EQ(r["root"], repo_.string());
    // Answered, answered, lines changed without an answer, untouched file.
    EXPECT_EQ(states(tab), (std::vector<std::string>{"addressed", "question", "no_reply", "sent"}));
    EXPECT_EQ(r["comments"][1]["thread"].back()["text"], "Which name do you mean?");
    EXPECT_EQ(r["comments"][1]["thread"].back()["reply"], "question");

    // Every reply told the windows: c1 addressed in one event, c2 in the next.
    int addressed = 0;
    // Sending the round raises review events too, so the filter looks for the single state between
    // the two replies: c1 settled and c2 not. The size is checked first because events from before
    // the fourth comment hold fewer entries. If both replies came in one event the count would be
    // 0.
    for (const auto& e : events("review"))
        if (e["review"]["comments"].size() == 4 && e["review"]["comments"][0]["state"] == "addressed" &&
            e["review"]["comments"][1]["state"] == "sent")
            ++addressed;
    EXPECT_EQ(addressed, 1);
}

// Sending is accepted first and fails afterwards, so the round has to be undone in the background.
// Its note and its comments must come back to the person, and nothing may reach the agent.
TEST_F(ReviewRounds, ARoundThatNeverReachedTheAgentIsTakenBack) {
    ASSERT_NO_FATAL_FAILURE(start("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    const std::string tab = new_fake_tab(repo_);
    ASSERT_EQ(comment(tab, "a.txt", 2), "\"c1\"");
    // Fetched before the close, since the round is sent on this pointer once the tab is gone.
    const auto held = session(tab);
    // rfind with position 0 matches at the very start alone, so npos means the answer does not
    // begin with "error".
    ASSERT_EQ(shown(run("close_session", {{"session", tab}, {"archive", false}, {"dropCopy", false}}))
                  .rfind("error", 0),
              std::string::npos);

    // The closed tab refuses the round's turn: "Not sent: the tab is closed."
    auto sent = finish(runtime_, app::review::send_review_round(state_->review, held, "the note"));
    ASSERT_TRUE(sent) << sent.error();
    const std::string key = "tab:" + tab;
    // The tab can no longer be asked through the command table, so the review is read from the
    // store under its key.
    ASSERT_TRUE(eventually([&] {
        auto r = finish(runtime_, app::review::get_review(*state_->reviews, key));
        return r && r->rounds.empty() && r->unsent;
    }));
    // The note moves to unsent and the comment returns to Pending, so the same round can be sent
    // again.
    auto r = *finish(runtime_, app::review::get_review(*state_->reviews, key));
    EXPECT_EQ(r.unsent, "the note");
    EXPECT_EQ(r.comments[0].state, app::sessions::CommentState::Pending);
    // The notice has a wait of its own: the review being restored does not mean the event has
    // arrived.
    ASSERT_TRUE(eventually([&] {
        for (const auto& e : events("agent-event"))
            if (e.value("kind", "") == "notice") return true;
        return false;
    }));
    // Comparing the dumps of ordered JSON checks the order of the fields as well. The wait above
    // has made sure that the loop meets at least one notice.
    for (const auto& e : events("agent-event"))
        if (e.value("kind", "") == "notice")
            EXPECT_EQ(e.dump(), ordered_json({{"session", tab},
                                              {"kind", "notice"},
                                              {"text", "Review round 1 Not sent: the tab is closed."}})
                                    .dump());
    EXPECT_TRUE(prompts().empty());
}

// The first prompt holds its turn open until the tab is stopped, which gives a test time to queue
// a round. The second is answered at once. There is no third block, so the tests using this script
// send two prompts at most.
const std::string kWorksUntilStopped = R"(on session/prompt
  expect session/cancel
  reply {"stopReason":"cancelled"}
on session/prompt
  reply {"stopReason":"end_turn"}
)";

TEST_F(ReviewRounds, ARoundQueuedWhileTheAgentWorksGoesOutWhenItsTurnEnds) {
    ASSERT_NO_FATAL_FAILURE(start(kWorksUntilStopped));
    const std::string tab = new_fake_tab(repo_);
    ASSERT_EQ(comment(tab, "a.txt", 2), "\"c1\"");
    // send does not wait for the answer, as the turn stays open until stop_turn; answer(working)
    // collects it further down.
    const int working = send("send_prompt", {{"session", tab}, {"prompt", "work"}});
    ASSERT_NO_FATAL_FAILURE(wait_until_working(tab));

    EXPECT_EQ(shown(run("review_send", {{"session", tab}, {"note", "  first  "}})), "\"queued\"");
    // The ideographic space counts as blank too, so the note becomes "second". A tab holds one
    // queued round: the later send replaces "first" instead of adding a round behind it.
    EXPECT_EQ(shown(run("review_send", {{"session", tab}, {"note", "\u3000 second \n"}})), "\"queued\"");
    EXPECT_EQ(review(tab)["queued"], "second");
    // A queued round is not a round yet. It gets its number when it goes out, which is why the
    // prompt below says round 1 although review_send ran twice.
    EXPECT_TRUE(review(tab)["rounds"].empty());

    EXPECT_EQ(shown(run("stop_turn", {{"session", tab}})), "null");
    answer(working);
    ASSERT_TRUE(eventually([&] { return prompts().size() == 2; })) << trelvin::testing::slurp(agent_log_);
    EXPECT_NE(text_of(prompts()[1]).find("<review-notes round=\"1\">"), std::string::npos);
    ASSERT_TRUE(eventually([&] { return round_closed(tab); }));
    const auto r = review(tab);
    EXPECT_TRUE(r["queued"].is_null());
    EXPECT_EQ(r["rounds"][0]["note"], "second");
}

TEST_F(ReviewRounds, AnUnqueuedRoundStaysHome) {
    ASSERT_NO_FATAL_FAILURE(start(kWorksUntilStopped));
    const std::string tab = new_fake_tab(repo_);
    ASSERT_EQ(comment(tab, "a.txt", 2), "\"c1\"");
    send("send_prompt", {{"session", tab}, {"prompt", "work"}});
    ASSERT_NO_FATAL_FAILURE(wait_until_working(tab));
    // The blank note is trimmed to "" and queued all the same. An empty text means queued without
    // a note and null means not queued, so the two must not be treated alike.
    EXPECT_EQ(shown(run("review_send", {{"session", tab}, {"note", " "}})), "\"queued\"");
    EXPECT_EQ(review(tab)["queued"], "");
    EXPECT_EQ(shown(run("review_unqueue", {{"session", tab}})), "null");
    EXPECT_TRUE(review(tab)["queued"].is_null());

    EXPECT_EQ(shown(run("stop_turn", {{"session", tab}})), "null");
    // The turn's end task has run when the tab is idle again and a later
    // prompt has gone through.
    EXPECT_EQ(shown(run("send_prompt", {{"session", tab}, {"prompt", "again"}})), "null");
    // "work" and "again" make two prompts. A round that had slipped out between them would be a
    // third, and would stand in the place of "again".
    ASSERT_EQ(prompts().size(), 2u);
    EXPECT_EQ(text_of(prompts()[1]), "again");
    EXPECT_TRUE(review(tab)["rounds"].empty());
    EXPECT_EQ(states(tab), std::vector<std::string>{"pending"});
}

// The cap is checked when the queued round's turn comes. A refusal there must not lose the round:
// it stays queued, its comments unsent, and the person reads the reason in the transcript.
TEST_F(ReviewRounds, AQueuedRoundOverTheCapStaysQueuedAndSaysWhyInTheTranscript) {
    ASSERT_NO_FATAL_FAILURE(start(kWorksUntilStopped));
    const std::string tab = new_fake_tab(repo_);
    ASSERT_EQ(comment(tab, "a.txt", 2), "\"c1\"");
    send("send_prompt", {{"session", tab}, {"prompt", "work"}});
    ASSERT_NO_FATAL_FAILURE(wait_until_working(tab));
    EXPECT_EQ(shown(run("review_send", {{"session", tab}, {"note", "n"}})), "\"queued\"");

    app::sessions::Caps caps;
    // Cap and spend are set only after the prompt is running and the round is queued, so it is the
    // queued round that meets them.
    caps.tab = {100000, 0};
    ASSERT_TRUE(state_->sessions->neighbours().save_caps(caps));
    const auto held = session(tab);
    finish(runtime_, [&]() -> boost::asio::awaitable<void> {
        auto s = co_await held->state.write();
        // The spend carries today's date because the cap is counted per day. 150000 used against
        // 100000 allowed gives the two numbers in the expected message.
        s->spend = {app::sessions::today_local(), 150000, 0.0, false};
    }());
    EXPECT_EQ(shown(run("stop_turn", {{"session", tab}})), "null");

    const std::string expected =
        "The queued review did not go out: This tab has used 150000 tokens today, over your 100000 token "
        "cap.";
    // The line is looked for in the transcript, through the session held above, and the whole text
    // must match.
    ASSERT_TRUE(eventually([&] {
        for (const auto& line : held->transcript.entries())
            if (line.text == expected) return true;
        return false;
    }));
    // The note is still queued and the agent's log still holds the first prompt alone.
    EXPECT_EQ(review(tab)["queued"], "n");
    EXPECT_TRUE(review(tab)["rounds"].empty());
    EXPECT_EQ(prompts().size(), 1u);
}

// A person who sends a review into a scheduled run takes that run over. The tab loses its list of
// unattended permissions and the run is marked interactive in the jobs file.
TEST_F(ReviewRounds, ARoundSentToAScheduledRunsTabHandsTheRunToThePerson) {
    ASSERT_NO_FATAL_FAILURE(start("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    const std::string tab = new_fake_tab(repo_);
    const auto held = session(tab);
    std::string agent;
    finish(runtime_, [&]() -> boost::asio::awaitable<void> {
        auto s = co_await held->state.write();
        // A value here, even an empty list, is what makes the tab unattended; the test looks for
        // its absence after the round.
        s->unattended_allow = std::vector<std::string>{"make"};
        // Copied out for the job below, whose run is tied to the tab by the agent's name and not
        // by the tab's id.
        agent = s->agent_name;
    }());
    app::schedules::Job job;
    job.id = "j1";
    job.name = "nightly";
    job.space = "s";
    job.folder = repo_.string();
    job.agent = "fake";
    app::schedules::JobRun job_run;
    job_run.id = "r1";
    job_run.at = 1;
    job_run.status = app::schedules::JobRunStatus::Waiting;
    job_run.tab = agent;
    job.runs.push_back(job_run);
    ASSERT_TRUE(app::schedules::write_jobs_file(app::schedules::jobs_file(), {job}));

    ASSERT_EQ(comment(tab, "a.txt", 2), "\"c1\"");
    EXPECT_EQ(shown(run("review_send", {{"session", tab}, {"note", ""}})), "\"sent\"");
    // Read without polling: the file must already be changed when review_send answers.
    auto jobs = app::schedules::read_jobs_file(app::schedules::jobs_file());
    ASSERT_TRUE(jobs) << jobs.error();
    EXPECT_TRUE((*jobs)[0].runs[0].interactive);
    finish(runtime_, [&]() -> boost::asio::awaitable<void> {
        auto s = co_await held->state.read();
        EXPECT_FALSE(s->unattended_allow.has_value());
    }());

    // The tab runs attended from now on: a later round leaves the runs alone.
    (*jobs)[0].runs[0].interactive = false;
    // The flag is put back on disk by hand, so a second takeover would show as a change.
    ASSERT_TRUE(app::schedules::write_jobs_file(app::schedules::jobs_file(), *jobs));
    // The first round must be closed, or the second send would be queued instead of sent. It also
    // needs a comment of its own, since a send with nothing pending is refused.
    ASSERT_TRUE(eventually([&] { return round_closed(tab); }));
    ASSERT_EQ(comment(tab, "b.txt", 1), "\"c2\"");
    EXPECT_EQ(shown(run("review_send", {{"session", tab}, {"note", ""}})), "\"sent\"");
    jobs = app::schedules::read_jobs_file(app::schedules::jobs_file());
    ASSERT_TRUE(jobs) << jobs.error();
    EXPECT_FALSE((*jobs)[0].runs[0].interactive);
}

}  // namespace
}  // namespace trelvin::desktop

namespace trelvin::desktop {
namespace {

// The branch the person reviews: two commits on "feature" and one change not
// committed, with names git would quote or read as patterns.
class ReviewDiff : public ReviewRounds {
protected:
    void SetUp() override {
        ReviewRounds::SetUp();
        git_.git(repo_, {"checkout", "-q", "-b", "feature"});
        // The name is written as two literals because a hex escape runs on through every hex
        // digit: unsplit, \xbc would swallow the b and e that follow.
        git_.commit(repo_,
                    "\xc3\xbc"
                    "ber.txt",
                    "new\n", "umlaut");
        // Read as a pattern this name also matches a.txt and the others, so a diff asked for
        // without care would carry their changes too.
        git_.commit(repo_, "*.txt", "star\n", "star");
        // The commits took a.txt's change along; a new one stays uncommitted.
        std::ofstream(repo_ / "a.txt") << lines(1, 10, 5);
    }

    // The answer holds `files`, each a pair of path and diff, and `now`, the id of the tree that
    // stands for the working files. Asking for a diff also moves the comments' anchors to that
    // tree, so the call is not a mere read.
    ordered_json diff(const std::string& tab, ordered_json range) {
        auto answer = run("review_diff", {{"session", tab}, {"range", std::move(range)}});
        EXPECT_TRUE(answer) << answer.error();
        return answer ? *answer : ordered_json();
    }

    static std::vector<std::string> paths_of(const ordered_json& d) {
        std::vector<std::string> out;
        for (const auto& f : d["files"]) out.push_back(f[0]);
        return out;
    }
};

TEST_F(ReviewDiff, EachRangeListsItsFilesInGitsOrderWithEachFilesOwnDiff) {
    ASSERT_NO_FATAL_FAILURE(start("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    const std::string tab = new_fake_tab(repo_);

    const auto main = diff(tab, {{"kind", "main"}});
    // The order is by bytes: '*' is 0x2a, 'a' is 0x61 and the umlaut starts with 0xc3. b.txt is
    // the same as on main and is not listed.
    EXPECT_EQ(paths_of(main), (std::vector<std::string>{"*.txt", "a.txt",
                                                        "\xc3\xbc"
                                                        "ber.txt"}));
    // An id of 40 hex digits, the length of a SHA-1 object name.
    EXPECT_EQ(main["now"].get<std::string>().size(), 40u);
    // "*.txt" matched itself only: one file's diff, its own.
    const std::string star = main["files"][0][1];
    EXPECT_TRUE(star.starts_with("diff --git a/*.txt b/*.txt")) << star;
    EXPECT_EQ(star.find("a.txt b/a.txt"), std::string::npos) << star;
    EXPECT_NE(star.find("+star"), std::string::npos);
    const std::string umlaut = main["files"][2][1];
    EXPECT_NE(umlaut.find("+new"), std::string::npos) << umlaut;
    EXPECT_NE(std::string(main["files"][1][1]).find("+changed 5"), std::string::npos);

    // The two new files are committed, so a.txt alone is left in this range.
    const auto uncommitted = diff(tab, {{"kind", "uncommitted"}});
    EXPECT_EQ(paths_of(uncommitted), std::vector<std::string>{"a.txt"});
    // `now` depends on the working files and not on the range, so both diffs name the same tree.
    EXPECT_EQ(uncommitted["now"], main["now"]);

    EXPECT_EQ(shown(run("review_diff", {{"session", tab}, {"range", {{"kind", "since"}, {"n", 4}}}})),
              "error: No round 4.");
    EXPECT_EQ(shown(run("review_diff", {{"session", "nope"}, {"range", {{"kind", "main"}}}})),
              "error: No such tab.");
    // There are no comments whose anchors could move, so the diffs raised no review event.
    EXPECT_TRUE(events("review").empty());

    // A branch with no base to leave from.
    git_.git(repo_, {"branch", "-q", "-m", "main", "old"});
    EXPECT_EQ(shown(run("review_diff", {{"session", tab}, {"range", {{"kind", "main"}}}})),
              "error: No base branch to compare with.");
}

// A comment must stay with its line while the file changes around it. The diff works out the new
// place, saves it and tells the windows before the person looks at the diff.
TEST_F(ReviewDiff, SinceARoundShowsOnlyWhatChangedAfterItAndFollowedAnchorsAreToldFirst) {
    ASSERT_NO_FATAL_FAILURE(start("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    const std::string tab = new_fake_tab(repo_);
    ASSERT_EQ(comment(tab, "a.txt", 5), "\"c1\"");
    EXPECT_EQ(shown(run("review_send", {{"session", tab}, {"note", ""}})), "\"sent\"");
    ASSERT_TRUE(eventually([&] { return round_closed(tab); }));

    // Two lines in front of line 5, after the round.
    std::ofstream(repo_ / "a.txt") << "top\ntop\n" + lines(1, 10, 5);
    ASSERT_TRUE(eventually([&] { return !events("review").empty(); }));
    // Counted before the diff is asked for, so that what the diff adds can be told from the events
    // of the round.
    const std::size_t told = events("review").size();
    const auto since = diff(tab, {{"kind", "since"}, {"n", 1}});
    // The range starts at the tree saved with round 1. The files committed on the branch were
    // already in it, so they are left out.
    EXPECT_EQ(paths_of(since), std::vector<std::string>{"a.txt"});
    // One event carried the comment to its line's new place.
    ASSERT_TRUE(eventually([&] { return events("review").size() == told + 1; }));
    EXPECT_EQ(events("review").back()["review"]["comments"][0]["anchor"]["line"], 7);
    // The anchor now names the tree it was moved to, and the next diff follows the line from
    // there. That is why the second diff below has nothing to tell.
    EXPECT_EQ(events("review").back()["review"]["comments"][0]["anchor"]["at"], since["now"]);

    // Nothing moved since: no event.
    diff(tab, {{"kind", "uncommitted"}});
    EXPECT_EQ(events("review").size(), told + 1);
}

TEST_F(ReviewRounds, OnlyThePersonsWindowsChangeAReviewAndTheyAreAskedFirst) {
    ASSERT_NO_FATAL_FAILURE(start("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    const std::vector<std::pair<std::string, ordered_json>> calls = {
        {"review_comment", {{"session", "nope"}, {"anchor", {{"path", "a"}, {"line", 1}}}, {"text", "x"}}},
        {"review_edit", {{"session", "nope"}, {"id", "c1"}, {"text", "x"}}},
        {"review_delete", {{"session", "nope"}, {"id", "c1"}}},
        {"review_resolve", {{"session", "nope"}, {"id", "c1"}}},
        {"review_follow_up", {{"session", "nope"}, {"id", "c1"}, {"text", "x"}}},
        {"review_send", {{"session", "nope"}, {"note", ""}}},
        {"review_unqueue", {{"session", "nope"}}},
    };
    // The same arguments go in from both windows. "pet" is refused for being the wrong window
    // although the tab does not exist either, so the check on the window comes before the lookup
    // of the tab. A new command that changes a review belongs in this list.
    for (const auto& [command, args] : calls) {
        SCOPED_TRACE(command);
        EXPECT_EQ(shown(run(command, args, "pet")), "error: Only the person can do that.");
        EXPECT_EQ(shown(run(command, args, "main")), "error: No such tab.");
    }
    // Reading needs no person.
    const std::string tab = new_fake_tab(repo_);
    // A tab without a review answers with an empty one and not with an error. next_id is 0 before
    // the first comment, which then becomes c1.
    EXPECT_EQ(shown(run("review", {{"session", tab}}, "pet")),
              R"({"rounds":[],"comments":[],"next_id":0,"queued":null,"root":null})");
}

TEST_F(ReviewRounds, TheThreadCommandsWorkThroughTheFrame) {
    ASSERT_NO_FATAL_FAILURE(start("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    const std::string tab = new_fake_tab(repo_);
    ASSERT_EQ(comment(tab, "a.txt", 2), "\"c1\"");
    ASSERT_EQ(comment(tab, "a.txt", 3), "\"c2\"");
    EXPECT_EQ(shown(run("review_edit", {{"session", tab}, {"id", "c2"}, {"text", " better "}})), "null");
    EXPECT_EQ(review(tab)["comments"][1]["thread"][0]["text"], "better");
    EXPECT_EQ(shown(run("review_delete", {{"session", tab}, {"id", "c1"}})), "null");
    // Ids are not used again: c1 is deleted, yet the next comment is c3. An agent's late answer to
    // an old id can thus not land on a new comment.
    EXPECT_EQ(comment(tab, "a.txt", 4), "\"c3\"");
    // c2 has not been sent yet, so there is nothing to settle; once its round has gone out the
    // same call succeeds.
    EXPECT_EQ(shown(run("review_resolve", {{"session", tab}, {"id", "c2"}})),
              "error: Send or delete a pending comment first.");
    EXPECT_EQ(shown(run("review_send", {{"session", tab}, {"note", ""}})), "\"sent\"");
    ASSERT_TRUE(eventually([&] { return round_closed(tab); }));
    EXPECT_EQ(shown(run("review_resolve", {{"session", tab}, {"id", "c2"}})), "null");
    EXPECT_EQ(shown(run("review_resolve", {{"session", tab}, {"id", "c2"}})),
              "error: c2 is already resolved.");
    EXPECT_EQ(shown(run("review_follow_up", {{"session", tab}, {"id", "c2"}, {"text", "  "}})),
              "error: Write something first.");
    EXPECT_EQ(shown(run("review_follow_up", {{"session", tab}, {"id", "c2"}, {"text", "And?"}})), "null");
    // The follow-up reopens the resolved c2 and makes it pending for the next round. With c1
    // deleted, c2 is the first entry and c3 the second.
    EXPECT_EQ(states(tab), (std::vector<std::string>{"pending", "sent"}));
    // Nothing queued while the tab is idle; unqueueing still answers.
    EXPECT_EQ(shown(run("review_unqueue", {{"session", tab}})), "null");
    // An unknown kind of range must be refused. Only the start of the message is fixed here: rfind
    // with position 0 gives 0 when the text begins with "error: ".
    EXPECT_EQ(
        shown(run("review_diff", {{"session", tab}, {"range", {{"kind", "later"}}}})).rfind("error: ", 0),
        0u);
}

}  // namespace
}  // namespace trelvin::desktop

namespace trelvin::desktop {
namespace {

// review_reply called as an agent calls it: MCP's own SDK client on the tool
// bridge with the tab's token.
TEST_F(ReviewRounds, ReviewReplyRefusesWhatItCannotRecord) {
    if (!trelvin::testing::mcp_sdk_ready()) GTEST_SKIP() << "node or the MCP SDK is missing";
    ASSERT_NO_FATAL_FAILURE(start("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    const std::string tab = new_fake_tab(repo_);
    ASSERT_EQ(comment(tab, "a.txt", 2), "\"c1\"");
    ASSERT_EQ(comment(tab, "b.txt", 1), "\"c2\"");
    EXPECT_EQ(shown(run("review_send", {{"session", tab}, {"note", ""}})), "\"sent\"");
    // The turn has ended without an answer or a changed file, so both comments are still in state
    // sent and may still be answered.
    ASSERT_TRUE(eventually([&] { return round_closed(tab); }));

    // 600 characters of two bytes each, 1200 bytes in all. The limit counts characters, so this
    // text is accepted and one character more is refused.
    std::string long_text;
    for (int i = 0; i < 600; ++i) long_text += "\xc3\xa9";
    struct Case {
        ordered_json args;
        bool error;
        std::string text;
    };
    // The cases run in this order on one review, and the later ones build on the earlier. The
    // second has both an unknown id and too long a text and gets the message on length, so the
    // text is checked before the id. Ids are trimmed, but "C2" and "[c2]" do not match c2. Once c2
    // is answered it drops out of the open ids, which leaves c1 in the last message.
    const std::vector<Case> cases = {
        {{{"id", "c2"}, {"state", "fixed"}, {"text", " \n "}}, true, "Write something first."},
        {{{"id", "nope"}, {"state", "fixed"}, {"text", long_text + "\xc3\xa9"}},
         true,
         "Too long: at most 600 characters."},
        {{{"id", "C2"}, {"state", "fixed"}, {"text", "x"}},
         true,
         "C2 is not a comment waiting for your answer. Open ids: c1, c2."},
        {{{"id", "[c2]"}, {"state", "fixed"}, {"text", "x"}},
         true,
         "[c2] is not a comment waiting for your answer. Open ids: c1, c2."},
        {{{"id", "c2"}, {"state", "done"}, {"text", "x"}},
         true,
         "bad input: unknown variant `done`, expected one of `fixed`, `wont_fix`, `question`"},
        {{{"id", " c2 "}, {"state", "fixed"}, {"text", long_text}}, false, "recorded"},
        // Answered in this round: revised, never listed as open.
        {{{"id", "c2"}, {"state", "question"}, {"text", "Which?"}}, false, "recorded"},
        {{{"id", "c3"}, {"state", "fixed"}, {"text", "x"}},
         true,
         "c3 is not a comment waiting for your answer. Open ids: c1."},
    };
    std::vector<std::string> steps;
    for (const auto& c : cases) steps.push_back(trelvin::testing::mcp_sdk_call("review_reply", c.args));
    // The token alone tells the bridge which tab is calling, as the tool's arguments name none.
    // All steps go through one client run, so the results line up with the cases by index.
    const auto out = trelvin::testing::run_mcp_sdk_client(*state_->bridge.url,
                                                          state_->bridge.tokens->token_for(tab), steps);
    // If the client failed there are no steps to index, so the test stops here and prints what it
    // got.
    ASSERT_TRUE(out.contains("steps")) << out.dump();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].args.dump());
        // MCP lets a result leave out isError when the call succeeded, so a missing field counts
        // as false.
        EXPECT_EQ(out["steps"][i].value("isError", false), cases[i].error);
        EXPECT_EQ(out["steps"][i]["content"][0].value("text", ""), cases[i].text);
    }
    const auto r = review(tab);
    EXPECT_EQ(states(tab), (std::vector<std::string>{"sent", "question"}));
    // The person's text and one reply. c2 was answered twice in the same round, and the second
    // answer took the place of the first instead of being added.
    EXPECT_EQ(r["comments"][1]["thread"].size(), 2u);

    // Outside a tab's call, and for a tab closed meanwhile.
    auto tool = app::review::make_review_reply_tool(state_->review);
    const ordered_json args = {{"id", "c1"}, {"state", "fixed"}, {"text", "x"}};
    // An empty context stands for a call that comes from no tab.
    auto no_caller = finish(runtime_, tool->call(args, calls::CallContext{}));
    EXPECT_TRUE(no_caller.is_error);
    EXPECT_EQ(no_caller.text, "This tab has no review.");
    ASSERT_EQ(shown(run("close_session", {{"session", tab}, {"archive", false}, {"dropCopy", false}}))
                  .rfind("error", 0),
              std::string::npos);
    auto closed = finish(runtime_, tool->call(args, calls::CallContext{tab}));
    EXPECT_TRUE(closed.is_error);
    EXPECT_EQ(closed.text, "No such tab.");
}

}  // namespace
}  // namespace trelvin::desktop

namespace trelvin::desktop {
namespace {

TEST_F(ReviewRounds, WithoutSharedToolsTheRoundSaysTheAgentHadNoBridge) {
    ASSERT_NO_FATAL_FAILURE(
        start_with_fake_agent(kInit + "on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n",
                              "[mcp]\nshare_tools = false\n"));
    const std::string tab = new_fake_tab(repo_);
    ASSERT_EQ(comment(tab, "a.txt", 2), "\"c1\"");
    EXPECT_EQ(shown(run("review_send", {{"session", tab}, {"note", ""}})), "\"sent\"");
    // The agent declares MCP over HTTP as in the other tests, so it is the setting that makes the
    // difference. The round records whether the agent had the tool to answer with.
    EXPECT_EQ(review(tab)["rounds"][0]["bridge"], false);
    // A second send finds nothing pending.
    EXPECT_EQ(shown(run("review_send", {{"session", tab}, {"note", ""}})),
              "error: There is nothing to send: write a comment first.");
}

TEST_F(ReviewDiff, AFileDeletedSinceTheBaseShowsItsDeletion) {
    ASSERT_NO_FATAL_FAILURE(start("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    const std::string tab = new_fake_tab(repo_);
    // Removed from disk only, neither staged nor committed: the diff compares the working files
    // with the base, so the deletion shows anyway.
    fs::remove(repo_ / "b.txt");
    const auto main = diff(tab, {{"kind", "main"}});
    // In git's order, by name.
    EXPECT_EQ(paths_of(main), (std::vector<std::string>{"*.txt", "a.txt", "b.txt",
                                                        "\xc3\xbc"
                                                        "ber.txt"}));
    const std::string deleted = main["files"][2][1];
    EXPECT_NE(deleted.find("deleted file mode"), std::string::npos) << deleted;
    EXPECT_NE(deleted.find("-line 1"), std::string::npos) << deleted;
}

}  // namespace
}  // namespace trelvin::desktop

namespace trelvin::desktop {
namespace {

TEST_F(ReviewDiff, AnAnchorWhoseTreeIsGoneKeepsItsLinesAndTakesTheNewTree) {
    ASSERT_NO_FATAL_FAILURE(start("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    const std::string tab = new_fake_tab(repo_);
    const ordered_json anchor = {{"path", "a.txt"}, {"line", 4}, {"end", 6}, {"at", std::string(40, 'e')}};
    ASSERT_EQ(shown(run("review_comment", {{"session", tab}, {"anchor", anchor}, {"text", "x"}})), "\"c1\"");
    const auto now = diff(tab, {{"kind", "uncommitted"}})["now"];
    // Read straight after the diff, since the anchors are moved before review_diff answers. With
    // no old tree to compare with, the lines stay as they are.
    const auto kept = review(tab)["comments"][0]["anchor"];
    EXPECT_EQ(kept["at"], now);
    EXPECT_EQ(kept["line"], 4);
    EXPECT_EQ(kept["end"], 6);
    EXPECT_EQ(review(tab)["comments"][0]["outdated"], false);
}

}  // namespace
}  // namespace trelvin::desktop
