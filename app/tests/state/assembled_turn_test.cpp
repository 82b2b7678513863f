// Turns on the state the running application assembles (start_app_state
// with the desktop's services): the checkpoint a turn takes of its tab's
// folder, the audit log and approval cards the approvals registry reaches,
// and the work that follows each ended turn. The agent is the real fake
// agent program; the folders are real git repositories.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "approvals/registry.hpp"
#include "paths/paths.hpp"
#include "sessions/host_neighbours.hpp"
#include "sessions/manager.hpp"
#include "sessions/start.hpp"
#include "state/app_end.hpp"
#include "state/app_state.hpp"
#include "support/sessions_fixture.hpp"
#include "tabs/audit_reading.hpp"
#include "tabs/checkpoints.hpp"
#include "tabs/prompt_command.hpp"
#include "tabs/spend_caps.hpp"
#include "tabs/tab_preparation.hpp"
#include "tabs/turn.hpp"
#include "testing/acp_peer.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/run_child.hpp"

namespace {

using namespace trelvin;
namespace fs = std::filesystem;
using app::tabs::TurnEnd;
using json::ordered_json;
using trelvin::testing::eventually;
using trelvin::testing::finish;

// The seam's stand-in: what each ended turn handed on, in order.
class RecordingFollowUps final : public app::state::TurnFollowUps {
public:
    // One call of after_turn. The tab is kept by its id, so a record does not keep the session
    // alive.
    struct Heard {
        TurnEnd end;
        std::string tab;
        std::string reply;
    };
    boost::asio::awaitable<void> after_turn(TurnEnd end, app::sessions::SessionPtr tab,
                                            std::string reply) override {
        // Turns end on the runtime's threads while the test thread reads, so both sides take the
        // mutex. Nothing is awaited while it is held.
        std::lock_guard lock(mutex_);
        heard_.push_back({std::move(end), tab->id, std::move(reply)});
        co_return;
    }
    std::vector<Heard> heard() const {
        // A copy is returned, so a test can go through it while later turns add to the original.
        std::lock_guard lock(mutex_);
        return heard_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Heard> heard_;
};

// Runs whole turns against an assembled application. start() writes the agent's script and the
// configuration and fills `state_`; tab_in() then opens a tab that uses that agent, and prompt()
// sends to it. The helpers other than sent() and write_readme() dereference `state_`, so start()
// must have succeeded first.
class AssembledTurn : public ::testing::Test {
protected:
    void TearDown() override {
        // Empty when start() failed early or when the test already called stop(); there is then
        // nothing to end.
        if (!state_) return;
        // As the app ends: its agents close, then no task runs while the state goes.
        finish(runtime_, app::state::end_app(*state_));
        runtime_.stop();
    }

    std::shared_ptr<const app::state::AppServices> services() {
        using namespace app::state;
        auto s = std::make_shared<AppServices>();
        // As the desktop sets them, with the seam recorded.
        s->neighbours = std::make_shared<app::tabs::CapsNeighbours>(
            std::make_shared<app::tabs::CapsFile>(paths::config_dir() / app::tabs::kCapsFile));
        // The fixture keeps its own pointer to the recorder, so tests can read what the
        // application hands to it.
        s->turn_follow_ups = follow_ups_;
        return s;
    }

    // The application's state with the fake agent under `key` ("fake", or
    // in place of a built-in agent) playing `scenario` on each prompt.
    void start(const std::string& scenario, const std::string& key = "fake") {
        // Remembered so that tab_in() gives its tabs the agent configured here.
        key_ = key;
        fs::create_directories(paths::config_dir());
        // The stream is a temporary that closes at the end of the statement, so the script is
        // complete on disk before the application starts. Opening it also truncates, which lets a
        // second start() replace the earlier script.
        std::ofstream(scenario_) << scenario;
        // With key "codex" this writes a table [acp.codex] whose command is the fake agent, so a
        // built-in name runs the test program. The arguments give it the script to play and the
        // log that tests read back.
        std::ofstream(paths::config_dir() / "config.toml")
            << "[acp." << key << "]\ncommand = \"" << trelvin::testing::bin_path("fake_agent").string()
            << "\"\nargs = [\"--scenario\", \"" << scenario_.string() << "\", \"--log\", \""
            << agent_log_.string() << "\"]\n";
        app::state::AppStart start;
        start.runtime = &runtime_;
        start.events = events_;
        start.secrets = std::make_shared<secrets::SecretStore>(std::make_unique<secrets::MemoryBackend>());
        // Database connections share the application's secret store, so this has to follow the
        // line that creates it.
        start.connection_env.secrets = start.secrets;
        start.services = services();
        auto started = finish(runtime_, app::state::start_app_state(std::move(start)));
        // A failed assertion leaves just this function. Callers wrap start() in
        // ASSERT_NO_FATAL_FAILURE so that they do not go on with an empty `state_`.
        ASSERT_TRUE(started) << started.error().message();
        state_ = *started;
        state_->tabs->spawn_options.echo_stderr = false;
    }

    app::sessions::SessionPtr tab_in(const fs::path& folder) {
        auto tab =
            finish(runtime_, app::sessions::add_tab(*state_->sessions, "main", folder, std::nullopt, "t"));
        // The coroutine uses the lambda's captures by reference. That holds because finish()
        // returns its result before the lambda and `tab` go out of scope.
        finish(runtime_, [&]() -> boost::asio::awaitable<void> {
            auto state = co_await tab->state.write();
            state->acp_agent = key_;
        }());
        return tab;
    }

    // As the app ends; start() may follow.
    void stop() {
        finish(runtime_, app::state::end_app(*state_));
        // Clearing the pointer keeps TearDown from ending the same application twice.
        state_.reset();
    }

    // Waits for the command's answer, so it suits turns that need nothing from the test midway.
    // What follows a turn may come later, which is why tests poll with eventually() after this.
    std::expected<void, std::string> prompt(const app::sessions::SessionPtr& tab, std::string text) {
        app::tabs::PromptCommand command;
        command.session = tab->id;
        command.prompt = std::move(text);
        command.window = "main";
        return finish(runtime_, app::tabs::send_prompt_command(*state_->tabs, std::move(command)));
    }

    // The `checkpoints` command's answer.
    ordered_json listed() {
        auto answer = finish(runtime_, app::tabs::checkpoints(*state_->checkpoints));
        EXPECT_TRUE(answer) << answer.error();
        // An error fails the test but still gives an array, so callers can take its size without a
        // check.
        return answer ? *answer : ordered_json::array();
    }

    // Payloads keep the order of sending, so back() is the latest one of that name.
    std::vector<ordered_json> sent(std::string_view name) const {
        std::vector<ordered_json> out;
        for (const auto& s : events_->sent())
            if (s.event == name) out.push_back(s.payload);
        return out;
    }

    std::string write_readme(const fs::path& repo) const {
        // One indented script line, to be placed under an "on session/prompt" line. In the raw
        // string \n stays as two characters; the JSON reader turns it into the newline at the end
        // of the file's content.
        return R"(  request fs/write_text_file {"sessionId":"sess-1","path":")" + (repo / "README").string() +
               R"(","content":"changed\n"})";
    }

    // Declared first because the two paths below are initialised from its root.
    trelvin::testing::GitSandbox git_;
    fs::path scenario_ = git_.root() / "scenario.txt";
    fs::path agent_log_ = git_.root() / "agent.log";
    async::Runtime runtime_{3, 2};
    std::shared_ptr<trelvin::testing::RecordingEvents> events_ =
        std::make_shared<trelvin::testing::RecordingEvents>();
    std::shared_ptr<RecordingFollowUps> follow_ups_ = std::make_shared<RecordingFollowUps>();
    // Declared after the runtime, so a state that is still held is released while the runtime
    // object exists.
    std::shared_ptr<app::state::AppState> state_;
    std::string key_ = "fake";
};

TEST_F(AssembledTurn, ATurnThatEditsAFileLeavesItsCheckpointWithTheFile) {
    const fs::path repo = git_.init("proj");
    ASSERT_NO_FATAL_FAILURE(start("on session/prompt\n" + write_readme(repo) + R"(
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Edited."}}
  reply {"stopReason":"end_turn"}
)"));
    const auto tab = tab_in(repo);
    ASSERT_TRUE(prompt(tab, "edit the readme"));

    // The changed files are counted after the turn has answered.
    ASSERT_TRUE(eventually([&] {
        // One answer is kept for both conditions, so the size and the first entry come from the
        // same moment. `changed` is null until the count is done, so a listed checkpoint alone
        // does not end the wait.
        const auto list = listed();
        return list.size() == 1 && !list[0]["changed"].is_null();
    })) << listed().dump();
    const ordered_json checkpoint = listed()[0];
    EXPECT_EQ(checkpoint["session"], tab->id);
    EXPECT_EQ(checkpoint["label"], "edit the readme");
    EXPECT_EQ(checkpoint["root"], repo.string());
    EXPECT_EQ(checkpoint["changed"], 1);
    EXPECT_EQ(checkpoint["files"], ordered_json::array({"README"}));
    // The commit holds the folder as it was before the prompt.
    EXPECT_EQ(git_.git(repo, {"show", checkpoint["commit"].get<std::string>() + ":README"}),
              git_.git(repo, {"show", "HEAD:README"}));
    // The checkpoint has a ref of its own, named by its id. A commit that a ref reaches is not
    // pruned by git's garbage collection.
    EXPECT_EQ(
        git_.git(repo, {"rev-parse", "refs/trelvin/checkpoints/" + checkpoint["id"].get<std::string>()}),
        checkpoint["commit"]);
}

TEST_F(AssembledTurn, ATurnRefusedOverTheCapForgetsItsCheckpoint) {
    const fs::path repo = git_.init("proj");
    ASSERT_NO_FATAL_FAILURE(start("on session/prompt\n" + write_readme(repo) + R"(
  reply {"stopReason":"end_turn"}
)"));
    const auto tab = tab_in(repo);
    app::sessions::Caps caps;
    // A cap of 100 tokens for the tab, saved through the same neighbours that the turn's check
    // reads.
    caps.tab = {100, 0};
    ASSERT_TRUE(state_->sessions->neighbours().save_caps(caps));
    finish(runtime_, [&]() -> boost::asio::awaitable<void> {
        auto state = co_await tab->state.write();
        // The spend is dated today because the cap counts by day. 500 tokens against a cap of 100
        // gives the two numbers in the refusal below.
        state->spend = {app::sessions::today_local(), 500, 0.0, false};
    }());

    // The turn's own last check, past the checkpoint.
    app::tabs::TurnInput input;
    input.prompt = "edit the readme";
    auto refused = finish(runtime_, app::tabs::send_prompt(*state_->tabs, tab, std::move(input)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Not sent: This tab has used 500 tokens today, over your 100 token cap.");

    // Taken, then forgotten: two announcements, no record and no ref left.
    EXPECT_EQ(sent("checkpoint-event").size(), 2u);
    EXPECT_EQ(listed(), ordered_json::array());
    // Looking under the whole prefix also shows that no ref was left under another name.
    EXPECT_EQ(git_.git_result(repo, {"for-each-ref", "refs/trelvin/"}).out, "");
    // The agent's own log has no prompt, so the refusal came before anything was sent to it; the
    // file edit in the script never runs.
    EXPECT_TRUE(trelvin::testing::fake_agent_received(agent_log_, "session/prompt").empty());
    EXPECT_TRUE(follow_ups_->heard().empty());
}

TEST_F(AssembledTurn, EachEndedTurnIsHandedOnOnceWithItsEndAndReply) {
    // The three blocks for the same method answer the three prompts in turn: text with a normal
    // end, a normal end without text, and a cancelled end after some text.
    ASSERT_NO_FATAL_FAILURE(start(R"(
on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"All done."}}
  reply {"stopReason":"end_turn"}
on session/prompt
  reply {"stopReason":"end_turn"}
on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Stopping"}}
  reply {"stopReason":"cancelled"}
)"));
    const fs::path folder = git_.root() / "plain";
    fs::create_directories(folder);
    const auto tab = tab_in(folder);

    struct Case {
        std::string prompt;
        TurnEnd end;
        std::string reply;
    };
    // The second turn ends normally for the agent, but with no reply text it is handed on as
    // failed, with the notice for an empty answer. A cancelled turn still passes on the text that
    // arrived before it stopped.
    const std::vector<Case> cases = {
        {"first", TurnEnd::ended(), "All done."},
        {"second", TurnEnd::failed(*app::tabs::no_answer_notice("fake", "end_turn", "", 0)), ""},
        {"third", TurnEnd::cancelled(), "Stopping"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].prompt);
        ASSERT_TRUE(prompt(tab, cases[i].prompt));
        // The hand-over can come after the prompt is answered, so the test waits for it before
        // sending the next prompt.
        ASSERT_TRUE(eventually([&] { return follow_ups_->heard().size() >= i + 1; }));
        const auto heard = follow_ups_->heard();
        // The exact size catches a turn handed on twice: a late second call for prompt 0 would
        // make the size 3 where round 1 expects 2.
        ASSERT_EQ(heard.size(), i + 1);
        EXPECT_EQ(heard[i].end, cases[i].end);
        EXPECT_EQ(heard[i].tab, tab->id);
        EXPECT_EQ(heard[i].reply, cases[i].reply);
    }
    // A folder outside git gets no checkpoint.
    EXPECT_EQ(listed(), ordered_json::array());
}

TEST_F(AssembledTurn, ARefusedPermissionReachesTheAuditLogAndTheCardKnowsTheCheckpoint) {
    const fs::path repo = git_.init("proj");
    const std::string readme = (repo / "README").string();
    ASSERT_NO_FATAL_FAILURE(start(
        R"(
on session/prompt
  request session/request_permission {"sessionId":"sess-1","toolCall":{"toolCallId":"c1","title":"Edit README","kind":"edit","rawInput":{"path":")" +
        readme +
        R"("}},"options":[{"optionId":"yes","name":"Allow","kind":"allow_once"},{"optionId":"no","name":"Reject","kind":"reject_once"}]}
  reply {"stopReason":"end_turn"}
)"));
    const auto tab = tab_in(repo);
    app::tabs::PromptCommand command;
    command.session = tab->id;
    command.prompt = "edit the readme";
    command.window = "main";
    // The turn stays open until the permission is settled, and this test is what settles it.
    // Waiting through prompt() would block before the card could be answered, so the command runs
    // on the runtime and is collected through a future.
    auto answered = boost::asio::co_spawn(runtime_.make_strand(),
                                          app::tabs::send_prompt_command(*state_->tabs, std::move(command)),
                                          boost::asio::use_future);

    ASSERT_TRUE(eventually([&] { return !sent("approval-request").empty(); }));
    const ordered_json card = sent("approval-request")[0];
    EXPECT_EQ(card["session_id"], tab->id);
    // The edit is covered by the checkpoint taken at the prompt.
    EXPECT_EQ(card["decision"]["undo"], "instant") << card.dump();
    // Settling by the card's id lets the waiting turn go on.
    EXPECT_TRUE(app::approvals::settle_approval(*state_->approvals, card["id"], app::approvals::kDenied));
    // The time limit turns a stuck turn into a failure; get() alone would wait without end.
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Denying the tool does not fail the prompt: the agent gets its answer and ends the turn
    // normally.
    EXPECT_TRUE(answered.get());

    const fs::path log = state_->audit->path();
    EXPECT_EQ(log, paths::config_dir() / "audit.log");
    // Polled, so the entry need not be on disk at the moment the prompt is answered.
    ASSERT_TRUE(eventually([&] { return !app::tabs::audit_tail_json(log, 10)["entries"].empty(); }));
    const ordered_json entries = app::tabs::audit_tail_json(log, 10)["entries"];
    ASSERT_EQ(entries.size(), 1u) << entries.dump();
    EXPECT_EQ(entries[0]["origin"], "you");
    EXPECT_EQ(entries[0]["kind"], "tool");
    EXPECT_EQ(entries[0]["decision"], "denied");
    // The log and the card must describe the request in the same words, so that an entry can be
    // matched to what was shown.
    EXPECT_EQ(entries[0]["sql"], card["sql"]);
    EXPECT_EQ(app::tabs::count_audit_decisions(log, 0).denied, 1u);
}

TEST_F(AssembledTurn, AtEditsTheBuiltInAgentsReadOnlyBridgeCallsPassWithoutACard) {
    const fs::path repo = git_.init("proj");
    // Builds a script in which one prompt makes the agent ask permission for the given tool call.
    // The option ids yes and no are what the log check at the end looks for.
    auto asks = [](const std::string& tool_call) {
        return R"(
on session/prompt
  request session/request_permission {"sessionId":"sess-1","toolCall":)" +
               tool_call +
               R"(,"options":[{"optionId":"yes","name":"Allow","kind":"allow_once"},{"optionId":"no","name":"Reject","kind":"reject_once"}]}
  reply {"stopReason":"end_turn"}
)";
    };
    const std::string claude_asks =
        asks(R"({"toolCallId":"c1","title":"mcp__trelvin__check_tabs","rawInput":{}})");
    // codex names the tool only in its question, the arguments in metadata.
    const std::string codex_asks = asks(
        R"({"toolCallId":"c1","title":"Approve MCP tool call","rawInput":{"server_name":"trelvin","request":{"message":"Allow the trelvin MCP server to run tool \"check_tabs\"?","_meta":{"tool_params":{"tabs":["x"]}}}}})");
    // A mode option as the agent reports it. The four choices stay the same, covering both agents,
    // and just the current value changes.
    auto reports = [](const std::string& mode) {
        return R"({"id":"mode","currentValue":")" + mode +
               R"(","options":[{"value":"read-only"},{"value":"agent"},{"value":"default"},{"value":"acceptEdits"}]})";
    };
    auto opens_in = [&](const std::string& mode) {
        return "on session/new\n  reply {\"sessionId\":\"sess-1\",\"configOptions\":[" + reports(mode) +
               "]}\n";
    };
    // The agent accepts the change and reports "agent" as its current mode.
    const std::string takes_agent =
        "on session/set_config_option\n  reply {\"configOptions\":[" + reports("agent") + "]}\n";
    // -32602 is the JSON-RPC code for invalid parameters. The agent turns the change down, so the
    // mode it reported when the session opened still holds.
    const std::string refuses =
        "on session/set_config_option\n  answer {\"error\":{\"code\":-32602,\"message\":\"no\"}}\n";
    // `card` tells whether the test must approve by hand. It is true where the agent stays in a
    // mode that still asks.
    struct Case {
        std::string what, key, scenario;
        bool card;
    };
    // In the second case codex opens in read-only and then reports agent, so its call passes. In
    // the third it refuses the change and stays in read-only, so the same call raises a card.
    const std::vector<Case> cases = {
        // The agent reports no mode: the one the app set for the level holds.
        {"claude reporting no options", "claude", claude_asks, false},
        {"codex taking the app's mode", "codex", codex_asks + opens_in("read-only") + takes_agent, false},
        // The agent's own mode decides when it reports one.
        {"codex refusing the app's mode", "codex", codex_asks + opens_in("read-only") + refuses, true},
        {"claude refusing the app's mode", "claude", claude_asks + opens_in("default") + refuses, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log is cleared for each case; otherwise the permission answer of an earlier case
        // could satisfy the check at the end.
        fs::remove(agent_log_);
        // The recorded events carry over from case to case, so cards are counted from this number
        // on.
        const std::size_t before = sent("approval-request").size();
        ASSERT_NO_FATAL_FAILURE(start(c.scenario, c.key));
        const auto tab = tab_in(repo);
        // Set before the prompt, so the level is in place when the session opens and the agent
        // asks.
        finish(runtime_, app::tabs::set_agent_mode(*tab, std::nullopt, "edits"));
        app::tabs::PromptCommand command;
        command.session = tab->id;
        command.prompt = "how are the tabs doing?";
        command.window = "main";
        auto answered = boost::asio::co_spawn(
            runtime_.make_strand(), app::tabs::send_prompt_command(*state_->tabs, std::move(command)),
            boost::asio::use_future);
        // Where a card is expected the turn waits for it, so it has to be approved here before the
        // future can be ready.
        if (c.card) {
            ASSERT_TRUE(eventually([&] { return sent("approval-request").size() > before; }));
            const ordered_json card = sent("approval-request").back();
            // The card names the tool, under either agent's form.
            EXPECT_EQ(card["decision"]["touches"], ordered_json::array({"Trelvin's check_tabs"}))
                << card.dump();
            EXPECT_TRUE(
                app::approvals::settle_approval(*state_->approvals, card["id"], app::approvals::kApproved));
        }
        ASSERT_EQ(answered.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_TRUE(answered.get());
        // Checked after the turn has ended, so a card raised in a case that expects none is caught
        // as well.
        EXPECT_EQ(sent("approval-request").size() - before, c.card ? 1u : 0u);
        std::ifstream in(agent_log_);
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Both routes must end with the agent being told yes, whether a person approved or the
        // call passed by itself.
        EXPECT_NE(log.find(R"("optionId":"yes")"), std::string::npos) << log;
        stop();
    }
}

TEST_F(AssembledTurn, EachStartMakesItsOwnRelayRecordWithTheLinkOff) {
    ASSERT_NO_FATAL_FAILURE(start("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    // Holding this pointer keeps the first record alive past stop(). The second start then cannot
    // reuse its address, so the comparison of pointers at the end is meaningful.
    const auto first = state_->remote_shared;
    ASSERT_TRUE(first);
    {
        // The relay's fields are read under its mutex, and the block releases it before stop()
        // ends the application.
        std::lock_guard lock(first->relay.mutex);
        EXPECT_EQ(first->relay.state.kind, app::remote::RelayStateKind::Off);
        EXPECT_TRUE(first->relay.clients.empty());
        EXPECT_FALSE(first->relay.outbox);
    }
    EXPECT_EQ(first->outbox_byte_cap, app::remote::kOutboxByteCap);
    stop();
    ASSERT_NO_FATAL_FAILURE(start("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n"));
    EXPECT_NE(state_->remote_shared, first);
}

}  // namespace
