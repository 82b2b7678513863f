// Discussions on the state the running application assembles: an owner
// tab starts one between tabs it opened, whose fake agents speak through
// the tool bridge mid-turn while the test window delivers each floor prompt;
// silent turns, a closed participant, the stall watcher's reasons, and the
// end_discussion tool's refusals.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "discussions/discussion_tools.hpp"
#include "discussions/floor.hpp"
#include "discussions/store.hpp"
#include "discussions/turns.hpp"
#include "paths/paths.hpp"
#include "secrets/secret_store.hpp"
#include "sessions/manager.hpp"
#include "sessions/tab_info.hpp"
#include "state/app_end.hpp"
#include "state/app_state.hpp"
#include "state/start_services.hpp"
#include "support/test_window.hpp"
#include "tabs/closing.hpp"
#include "tabs/prompt_command.hpp"
#include "tabs/spend_caps.hpp"
#include "testing/acp_peer.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/run_child.hpp"
#include "testing/slurp.hpp"
#include "tools/tool_output.hpp"

namespace trelvin::app::discussions {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::eventually;
using trelvin::testing::finish;

// Handshake block that the scenarios of this file begin with. It declares support for HTTP MCP
// servers, since participants call `say` as an MCP tool. It has to stay above kSilent, whose
// initializer copies it: strings at namespace scope are built in the order they are defined.
const std::string kInit = R"(
on initialize
  reply {"protocolVersion":1,"agentCapabilities":{"loadSession":true,"mcpCapabilities":{"http":true}}}
)";

// A participant that says `args` on every prompt and reports the result.
std::string says(const std::string& args) {
    // `args` is pasted in unquoted, so it has to be the text of a JSON object. The tool's answer
    // goes out again as a `bridge/result` notification, which said_results later picks out of the
    // agent's log.
    return kInit + "on session/prompt\n  mcp_call say " + args +
           "\n  notify bridge/result {\"content\":$r.content,\"isError\":$r.isError}\n  reply "
           "{\"stopReason\":\"end_turn\"}\n";
}
// Answers in words, never with say.
const std::string kSilent =
    kInit +
    "on session/prompt\n  update "
    "{\"sessionUpdate\":\"agent_message_chunk\",\"content\":{\"type\":\"text\",\"text\":"
    "\"Thinking.\"}}\n  reply {\"stopReason\":\"end_turn\"}\n";

// Runs the assembled application against fake agent processes in a git sandbox. A test calls start
// first, then opens tabs. A floor prompt travels from the application to window_, which hands it
// to send if the tab is shown; the agent's turn calls `say` through the bridge, and that brings
// the next floor prompt. This goes on in runtime_ beside the test thread, so tests poll with
// eventually where they have no call to wait for.
class DiscussionsOfTheApp : public ::testing::Test {
protected:
    // state_ stays null when start failed, and there is nothing to end then. end_app is itself a
    // coroutine on runtime_, so the runtime may stop only after it has finished.
    void TearDown() override {
        if (!state_) return;
        finish(runtime_, state::end_app(*state_));
        runtime_.stop();
    }

    // start passes this same path to the agent as `--log`. It depends on the key alone, so tabs on
    // one agent key would share a log.
    fs::path log_of(const std::string& key) const { return root() / (key + ".log"); }
    fs::path root() const { return git_.root(); }

    // `agents`: key → scenario.
    void start(const std::vector<std::pair<std::string, std::string>>& agents) {
        fs::create_directories(paths::config_dir());
        std::ofstream config(paths::config_dir() / "config.toml");
        for (const auto& [key, scenario] : agents) {
            const fs::path file = root() / (key + ".txt");
            // The temporary stream closes at the end of this statement, so the scenario is on disk
            // before an agent can read it. The key `a` gives a.txt, a.log and the section
            // `[acp.a]`.
            std::ofstream(file) << scenario;
            config << "[acp." << key << "]\ncommand = \"" << trelvin::testing::bin_path("fake_agent").string()
                   << "\"\nargs = [\"--scenario\", \"" << file.string() << "\", \"--log\", \""
                   << log_of(key).string() << "\"]\n";
        }
        // `config` lives to the end of start, so without this close the last sections could still
        // sit in its buffer when the application reads the file.
        config.close();
        state::AppStart start;
        start.runtime = &runtime_;
        start.events = window_;
        start.secrets = std::make_shared<secrets::SecretStore>(std::make_unique<secrets::MemoryBackend>());
        start.connection_env.secrets = start.secrets;
        auto services = std::make_shared<state::AppServices>();
        services->start = std::make_shared<state::AppStartServices>();
        // The spend caps of caps.json, as the desktop sets them.
        services->neighbours = std::make_shared<tabs::CapsNeighbours>(
            std::make_shared<tabs::CapsFile>(paths::config_dir() / tabs::kCapsFile));
        start.services = services;
        auto started = finish(runtime_, state::start_app_state(std::move(start)));
        // ASSERT_ leaves only this function, not the test that called it. Callers therefore wrap
        // start in ASSERT_NO_FATAL_FAILURE; otherwise they would go on with a null state_.
        ASSERT_TRUE(started) << started.error().message();
        state_ = *started;
        state_->tabs->spawn_options.echo_stderr = false;
    }

    // A tab on `agent`, opened by `parent`, shown in the window unless told.
    sessions::SessionPtr tab(const std::string& agent, const sessions::SessionPtr& parent = nullptr,
                             bool shown = true, sessions::TabStatus status = sessions::TabStatus::Idle,
                             std::optional<std::string> waiting_on = std::nullopt) {
        fs::create_directories(root() / "work");
        auto made = finish(
            runtime_, sessions::add_tab(*state_->sessions, "proj", root() / "work", std::nullopt, agent));
        // Capturing locals by reference in a coroutine works here because finish blocks until it
        // is done. The write guard is held until the coroutine returns, so the fields change
        // together.
        finish(runtime_, [&]() -> boost::asio::awaitable<void> {
            auto state = co_await made->state.write();
            state->acp_agent = agent;
            state->status = status;
            state->waiting_on = std::move(waiting_on);
            // The start_discussion tool turns away tabs its caller did not open; these two fields
            // make a tab count as opened by `parent`.
            if (parent) {
                state->parent = parent->id;
                state->parent_proven = true;
            }
        }());
        // Comes after the state is written, so that the window is given the final agent and
        // status. Messages to a tab that is not shown are still recorded in the window, but do not
        // reach an agent.
        if (shown)
            window_->show_tab(
                sessions::tab_info_json(finish(runtime_, sessions::tab_info(*state_->sessions, *made))));
        return made;
    }

    // The application gives out agent names itself, so tests read them back. Discussions name a
    // tab this way, while window messages and call contexts carry its id.
    std::string name_of(const sessions::SessionPtr& t) {
        return finish(runtime_, [&]() -> boost::asio::awaitable<std::string> {
            auto state = co_await t->state.read();
            co_return state->agent_name;
        }());
    }

    // Called by window_ to deliver a message. The command is spawned and not waited for, so an
    // agent's whole turn, with the tool calls in it, runs while the caller continues. Its result
    // is dropped: a failed delivery shows only in a discussion that does not move on.
    void send(const trelvin::testing::TestWindow::Sent& sent) {
        tabs::PromptCommand command;
        command.session = sent.tab;
        command.prompt = sent.text;
        command.window = "main";
        boost::asio::co_spawn(runtime_.make_strand(),
                              tabs::send_prompt_command(*state_->tabs, std::move(command)),
                              boost::asio::detached);
    }

    tools::ToolOutput call(const std::shared_ptr<tools::AgentTool>& tool, const sessions::SessionPtr& caller,
                           const ordered_json& args) {
        calls::CallContext context;
        // A null caller leaves tab_id unset, which is how the refusal tests act as a caller that
        // is no tab.
        if (caller) context.tab_id = caller->id;
        context.origin = calls::Origin::Agent;
        return finish(runtime_, tool->call(args, std::move(context)));
    }
    TabToolsContext context() { return state::tab_tools_context(*state_); }

    std::optional<Discussion> discussion(const std::string& id) {
        // Returns a copy out of a fresh snapshot: a value held by a test does not follow later
        // changes, so polling means calling again.
        for (auto& d : finish(runtime_, discussions_snapshot(*state_->discussions)))
            if (d.id == id) return d;
        return std::nullopt;
    }
    std::vector<ordered_json> messages_to(const std::string& tab) {
        std::vector<ordered_json> out;
        for (const auto& m : window_->payloads("tab-message"))
            if (m["id"] == tab) out.push_back(m);
        return out;
    }
    // The log grows while the agent runs, so the list may be empty at first; check its size before
    // indexing.
    std::vector<std::string> said_results(const std::string& key) {
        std::vector<std::string> out;
        for (const auto& r : trelvin::testing::fake_agent_sent(log_of(key), "bridge/result"))
            out.push_back(r["params"]["content"][0]["text"]);
        return out;
    }

    // A discussion put straight into the list.
    void put(Discussion d) {
        // Skips the checks of the start tool and hands the floor to nobody; a test that needs a
        // prompt or a watcher calls give_floor afterwards. The argument is taken by value, so the
        // caller's own Discussion stays as it was.
        finish(runtime_, [&]() -> boost::asio::awaitable<void> {
            auto guard = co_await state_->discussions->lock.lock();
            state_->discussions->list.insert(state_->discussions->list.begin(), std::move(d));
        }());
    }

    // Members are destroyed in reverse order: state_ is released first, and the sandbox with the
    // scenarios and logs goes last.
    trelvin::testing::GitSandbox git_;
    async::Runtime runtime_{3, 2};
    std::shared_ptr<trelvin::testing::TestWindow> window_ =
        std::make_shared<trelvin::testing::TestWindow>([this](const auto& sent) { send(sent); });
    std::shared_ptr<state::AppState> state_;
};

// One round decides it: a speaks and proposes in turn #1, b agrees, and c's agreement is the last
// one needed. After the start the test sends nothing itself; each `say` before the last passes the
// floor on. b writes the id as `D1 `, which still finds d1, as case and outer blanks do not count.
TEST_F(DiscussionsOfTheApp, ParticipantsProposeAndAgreeThroughTheBridgeAndTheOwnerGetsTheConclusion) {
    ASSERT_NO_FATAL_FAILURE(
        start({{"lead", kSilent},
               {"a", says(R"({"discussion":"d1","text":"Use Postgres.","propose":true})")},
               {"b", says(R"({"discussion":"D1 ","agree":true})")},
               {"c", says(R"({"discussion":"d1","text":"Fine by me.","agree":true})")}}));
    // Not shown: its agent never starts while the test ends.
    const auto lead = tab("lead", nullptr, false);
    const auto a = tab("a", lead), b = tab("b", lead), c = tab("c", lead);
    const std::string na = name_of(a), nb = name_of(b), nc = name_of(c), nl = name_of(lead);

    // One participant is named with an at-sign, and the answer lists it without. No number of
    // rounds is given, so the `3 rounds` in the answer is the default.
    const auto out = call(make_start_discussion_tool(context()), lead,
                          {{"topic", "Which database?"}, {"participants", {na, "@" + nb, nc}}});
    ASSERT_FALSE(out.is_error) << out.text;
    EXPECT_EQ(out.text,
              "Started discussion d1 between " + na + ", " + nb + ", " + nc + ", 3 rounds at most. " + na +
                  " speaks first. The conclusion will arrive here as a message; so will any question for "
                  "you. You do not need to relay anything or check on it.");
    // The file is already on disk when the tool call returns. Only the count and the id are
    // checked, since agents may be taking turns by now and changing the rest.
    const auto stored = json::from_text<std::vector<Discussion>>(
        trelvin::testing::slurp(paths::config_dir() / "discussions.json"));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ(stored->at(0).id, "d1");

    ASSERT_TRUE(eventually([&] {
        auto d = discussion("d1");
        return d && d->state == DiscussionState::Agreed;
    })) << trelvin::testing::slurp(log_of("a"));
    const auto first = messages_to(a->id).at(0);
    EXPECT_EQ(first["replace"], "discussion:d1");
    EXPECT_TRUE(first["text"].get<std::string>().starts_with(
        "[Discussion d1 \u00b7 round 1 of 3 \u00b7 your turn, " + na + "]\n"));
    const auto d = *discussion("d1");
    ASSERT_EQ(d.turns.size(), 3u);
    EXPECT_EQ(d.turns[0].model, "a");
    EXPECT_EQ(d.turns[2].text, "Fine by me.");
    // The proposer is not counted among those who agreed, so three participants give two names.
    EXPECT_EQ(d.agreed, (std::vector<std::string>{nb, nc}));
    ASSERT_EQ(said_results("a").size() >= 1, true);
    EXPECT_EQ(said_results("a")[0],
              "Said (#1). " + nb + " has the floor now; its answer will be delivered to you. End your turn.");
    // The discussion turns Agreed inside c's `say`, before c's agent has received the answer and
    // logged it, so this result needs a wait of its own.
    ASSERT_TRUE(eventually([&] { return !said_results("c").empty(); }));
    EXPECT_EQ(said_results("c")[0], "Agreed: discussion d1 is concluded. End your turn.");

    // The owner hears the conclusion, not queued under the discussion's key.
    ASSERT_TRUE(eventually([&] { return !messages_to(lead->id).empty(); }));
    ordered_json conclusion;
    for (const auto& m : messages_to(lead->id))
        if (m["text"].get<std::string>().starts_with("[Discussion d1 ended: agreed")) conclusion = m;
    ASSERT_FALSE(conclusion.is_null());
    // The key is there but null, unlike a floor prompt, which names its discussion there, and
    // unlike a stall notice, which has no such key.
    EXPECT_TRUE(conclusion.contains("replace") && conclusion["replace"].is_null());
    EXPECT_EQ(conclusion["text"], "[Discussion d1 ended: agreed \u00b7 1 round \u00b7 " + na + ", " + nb +
                                      ", " + nc + "]\n\nTopic: Which database?\n\nConclusion (proposed by " +
                                      na + ", accepted by " + nb + ", " + nc + "):\n  Use Postgres.\n");
    // Every change was announced; the last announcement is the end.
    const auto announced = window_->payloads("discussion");
    ASSERT_GE(announced.size(), 4u);
    EXPECT_EQ(announced.back()["state"], "agreed");
    EXPECT_EQ(nl, d.owner);
}

// a ends its turn without `say`, keeps the floor and is reminded; after the second silent end a
// Skipped turn is stored in its name and the floor goes to b. b's scenario hangs on its prompt, so
// the discussion stands still there and the checks do not race with further turns.
TEST_F(DiscussionsOfTheApp, ASilentTurnIsRemindedThenSkipped) {
    ASSERT_NO_FATAL_FAILURE(
        start({{"lead", kSilent}, {"a", kSilent}, {"b", kInit + "on session/prompt\n  hang\n"}}));
    // Not shown: its agent never starts while the test ends.
    const auto lead = tab("lead", nullptr, false);
    const auto a = tab("a", lead), b = tab("b", lead);
    const std::string na = name_of(a), nb = name_of(b);
    ASSERT_FALSE(
        call(make_start_discussion_tool(context()), lead, {{"topic", "T"}, {"participants", {na, nb}}})
            .is_error);
    ASSERT_TRUE(eventually([&] {
        auto d = discussion("d1");
        // `floor` is an index into the participants: 0 is a, 1 is b.
        return d && d->floor == 1;
    }));
    const auto d = *discussion("d1");
    // Two silent endings make one stored turn; the reminder itself is not recorded.
    ASSERT_EQ(d.turns.size(), 1u);
    EXPECT_EQ(d.turns[0].kind, TurnKind::Skipped);
    EXPECT_EQ(d.turns[0].who, na);
    EXPECT_EQ(d.turns[0].text, "Ended its turn twice without speaking.");
    const auto to_a = messages_to(a->id);
    ASSERT_EQ(to_a.size(), 2u);
    EXPECT_NE(
        to_a[1]["text"].get<std::string>().find(
            "\nYou ended your turn without calling `say`, so nobody heard you. You still hold the floor.\n"),
        std::string::npos);
    // b was handed the floor and took it up; its agent runs the turn.
    ASSERT_TRUE(eventually([&] { return discussion("d1")->picked_up; }));
    ASSERT_TRUE(eventually(
        [&] { return !trelvin::testing::fake_agent_received(log_of("b"), "session/prompt").empty(); }));
}

TEST_F(DiscussionsOfTheApp, AClosedParticipantStallsTheDiscussionAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start({{"lead", kSilent}}));
    const auto lead = tab("lead", nullptr, false);
    const auto b = tab("b", lead, false);
    // No tab bears the name `ghost`, which the hand-over treats like a participant whose tab was
    // closed. As the first of the two it holds the floor.
    auto made = new_discussion("d4", "T", std::nullopt, name_of(lead), {"ghost", name_of(b)}, 2, 1);
    put(made.discussion);
    // give_floor records the stall in the list, so the discussion is put there first. The stall is
    // in place when the call returns, hence no eventually below.
    finish(runtime_, give_floor(context(), made.discussion, {made.prompt}));
    const auto d = *discussion("d4");
    EXPECT_EQ(d.state, DiscussionState::Stalled);
    EXPECT_EQ(d.why, "ghost's tab is closed");
    const auto notices = messages_to(lead->id);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_FALSE(notices[0].contains("replace"));
    EXPECT_TRUE(
        notices[0]["text"].get<std::string>().starts_with("[Discussion d4 stalled: ghost's tab is closed]"));
    EXPECT_EQ(window_->payloads("discussion").back()["state"], "stalled");
}

// Each row opens a holder in some state, hands it the floor and expects the watcher to name that
// state in `why`. The rows run on one application, each with its own tabs and discussion id.
TEST_F(DiscussionsOfTheApp, TheWatcherStallsAnUntouchedFloorWithTheLikeliestReason) {
    ASSERT_NO_FATAL_FAILURE(start({{"lead", kSilent}}));
    state_->discussions->stall_wait = std::chrono::milliseconds(50);
    sessions::Caps caps;
    // The cap is 1000 tokens a tab. The paused row sets exactly 1000 for today, so reaching the
    // cap already counts as over it; rows with 0 leave the spend alone.
    caps.tab = {1000, 0.0};
    ASSERT_TRUE(finish(runtime_, tabs::set_spend_caps(*state_->tabs, caps)));
    const auto lead = tab("lead", nullptr, false);
    struct Case {
        sessions::TabStatus status;
        std::optional<std::string> waiting_on;
        std::string reason;
        std::uint64_t tokens_today = 0;
        bool closed = false;
    };
    // `waiting_on` alone separates the first two rows: with a value a blocked tab waits on its
    // parent agent, without one on an approval in general.
    const std::vector<Case> cases = {
        {sessions::TabStatus::Blocked, "s1", "it waits on its parent agent's approval"},
        {sessions::TabStatus::Blocked, std::nullopt, "it is blocked on an approval"},
        {sessions::TabStatus::Working, std::nullopt, "it is still busy with other work"},
        {sessions::TabStatus::Done, std::nullopt, "its queue is not moving"},
        // The pause comes before whatever else the tab is doing.
        {sessions::TabStatus::Working, std::nullopt, "it is paused over its spend cap", 1000},
        {sessions::TabStatus::Idle, std::nullopt, "its tab is closed", 0, true},
    };
    // Six rows take d10 to d15, clear of the d20 used at the end.
    int n = 10;
    for (const Case& c : cases) {
        // Not shown: the window keeps the prompt, as for a tab that cannot take it.
        const auto holder = tab("h", lead, false, c.status, c.waiting_on);
        const auto other = tab("o", lead, false);
        const std::string holder_name = name_of(holder);
        if (c.tokens_today)
            finish(runtime_, [&]() -> boost::asio::awaitable<void> {
                auto state = co_await holder->state.write();
                state->spend = {sessions::today_local(), c.tokens_today, 0.0};
            }());
        const std::string id = "d" + std::to_string(n++);
        auto made = new_discussion(id, "T", std::nullopt, name_of(lead), {holder_name, name_of(other)}, 2, 1);
        put(made.discussion);
        if (!c.closed) {
            // This hand-over starts its own watcher in the background, which is why the result is
            // polled for below.
            finish(runtime_, give_floor(context(), made.discussion, {made.prompt}));
        } else {
            // The watcher of this hand-over ends at once, as at quit; the
            // test runs its own once the holder's tab is closed.
            auto quitting = context();
            quitting.shutdown = std::make_shared<CancelToken>();
            quitting.shutdown->cancel();
            // The holder is still open at this point. Handing the floor to a closed tab would
            // stall the discussion inside give_floor, with another wording, and leave the watcher
            // nothing to judge.
            finish(runtime_, give_floor(quitting, made.discussion, {made.prompt}));
            finish(runtime_, tabs::close_session(*state_->tabs, holder->id, false, std::nullopt));
            ASSERT_FALSE(finish(runtime_, sessions::resolve_tab(*state_->sessions, holder_name)));
            // Closing the holder does not stall the discussion by itself, so the stall checked
            // below is the work of the watcher run next.
            EXPECT_EQ(discussion(id)->state, DiscussionState::Open);
            // The epoch binds a watcher to one hand-over of the floor.
            finish(runtime_, watch_discussion_stalls(context(), id, made.discussion.epoch));
        }
        ASSERT_TRUE(eventually([&] { return discussion(id)->state == DiscussionState::Stalled; }))
            << c.reason;
        EXPECT_EQ(discussion(id)->why, holder_name + " has not taken its turn: " + c.reason);
    }
    // A floor taken up in time is never stalled; nor is an older hand-over.
    const auto holder = tab("h", lead, false);
    auto made = new_discussion("d20", "T", std::nullopt, name_of(lead), {name_of(holder), "x"}, 2, 1);
    made.discussion.picked_up = true;
    put(made.discussion);
    // Counted beforehand, because the rows above already announced their stalls: the last check
    // wants no new announcement.
    const std::size_t before = window_->payloads("discussion").size();
    finish(runtime_, watch_discussion_stalls(context(), "d20", made.discussion.epoch));
    finish(runtime_, watch_discussion_stalls(context(), "d20", made.discussion.epoch + 5));
    EXPECT_EQ(discussion("d20")->state, DiscussionState::Open);
    EXPECT_EQ(window_->payloads("discussion").size(), before);
}

// The rows share one discussion and their order counts: the first refusals come while d3 is open,
// the fifth row ends it, and the last one finds it ended.
TEST_F(DiscussionsOfTheApp, EndDiscussionIsTheOwnersAlone) {
    ASSERT_NO_FATAL_FAILURE(start({{"lead", kSilent}}));
    const auto lead = tab("lead", nullptr, false);
    const auto a = tab("a", lead, false), b = tab("b", lead, false);
    auto made = new_discussion("d3", "T", std::nullopt, name_of(lead), {name_of(a), name_of(b)}, 2, 1);
    // No floor is handed over, so no agent and no watcher changes d3 during the test.
    put(made.discussion);
    const auto tool = make_end_discussion_tool(context());
    struct Case {
        sessions::SessionPtr caller;
        ordered_json args;
        std::string answer;
        bool error;
    };
    const std::string owner = name_of(lead);
    const std::vector<Case> cases = {
        {lead, {{"discussion", 3}}, "bad input: ", true},
        {lead, {{"discussion", "d9"}}, "No discussion `d9`.", true},
        {a, {{"discussion", "d3"}}, "Only its owner (" + owner + ") can end discussion d3.", true},
        {nullptr, {{"discussion", "d3"}}, "Only its owner (" + owner + ") can end discussion d3.", true},
        {lead,
         {{"discussion", " D3 "}, {"conclusion", "Mine."}},
         "Ended discussion d3. " + name_of(a) + " and " + name_of(b) + " told.",
         false},
        {lead, {{"discussion", "d3"}}, "Discussion d3 has already ended.", true},
    };
    for (const Case& c : cases) {
        const auto out = call(tool, c.caller, c.args);
        // Compared as a prefix, so that `bad input: ` can stand for whatever the parser says after
        // it.
        EXPECT_EQ(out.text.substr(0, c.answer.size()), c.answer);
        EXPECT_EQ(out.is_error, c.error) << out.text;
    }
    const auto d = *discussion("d3");
    EXPECT_EQ(d.state, DiscussionState::EndedByOwner);
    EXPECT_EQ(d.conclusion->text, "Mine.");
}

// The blank-topic row names b, who is busy in d7, and still gets the answer about the topic, so
// the topic is checked before that.
TEST_F(DiscussionsOfTheApp, StartRefusalsStoreNothing) {
    ASSERT_NO_FATAL_FAILURE(start({{"lead", kSilent}}));
    const auto lead = tab("lead", nullptr, false);
    const auto a = tab("a", lead, false), b = tab("b", lead, false);
    const auto stranger = tab("s", nullptr, false);
    const std::string na = name_of(a), nb = name_of(b);
    auto busy = new_discussion("d7", "Other", std::nullopt, "someone", {nb, "x"}, 2, 1);
    put(busy.discussion);
    const auto tool = make_start_discussion_tool(context());
    struct Case {
        sessions::SessionPtr caller;
        ordered_json args;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {lead, {{"participants", {na}}}, "bad input: missing field `topic`"},
        {nullptr,
         {{"topic", "T"}, {"participants", {na, nb}}},
         "Only a tab can start a discussion, between tabs it opened."},
        {lead,
         {{"topic", "T"}, {"participants", {na, " nobody "}}},
         "No tab `nobody` is open. check_tabs lists them by agent name."},
        {lead,
         {{"topic", "T"}, {"participants", {na, name_of(stranger)}}},
         name_of(stranger) + " is not a tab you opened. You can start a discussion only between tabs you "
                             "opened with open_tabs."},
        {lead, {{"topic", "  "}, {"participants", {na, nb}}}, "A discussion needs a topic."},
        {lead, {{"topic", "T"}, {"participants", {na}}}, "A discussion is between 2 and 5 tabs."},
        {lead, {{"topic", "T"}, {"participants", {na, na}}}, na + " is listed twice."},
        {lead,
         {{"topic", "T"}, {"participants", {na, nb}}},
         nb + " is already in discussion d7 (\u201cOther\u201d). A tab is in one discussion at a time: wait "
              "for it, or end it with end_discussion."},
    };
    for (const Case& c : cases) {
        const auto out = call(tool, c.caller, c.args);
        EXPECT_TRUE(out.is_error);
        EXPECT_EQ(out.text.substr(0, c.answer.size()), c.answer);
    }
    // The one entry left is d7, put there by the test.
    EXPECT_EQ(finish(runtime_, discussions_snapshot(*state_->discussions)).size(), 1u);
}

TEST_F(DiscussionsOfTheApp, TheAgentLabelNamesTheProgramAndItsModel) {
    ASSERT_NO_FATAL_FAILURE(start({{"lead", kSilent}}));
    struct Case {
        std::optional<std::string> agent;
        std::optional<std::string> model;
        std::string label;
    };
    // No agent at all means `claude`, while an empty agent name is kept and gives an empty label.
    // An empty model adds nothing, so no dangling dot follows `codex`.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "claude"},
        {std::nullopt, "opus", "claude \u00b7 opus"},
        {"codex", "", "codex"},
        {"", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const auto t = tab("x", nullptr, false);
        finish(runtime_, [&]() -> boost::asio::awaitable<void> {
            auto state = co_await t->state.write();
            state->acp_agent = c.agent;
            if (c.model) state->hosted_prefs["model"] = *c.model;
        }());
        EXPECT_EQ(finish(runtime_, tab_agent_label(*t)), c.label);
    }
}

}  // namespace
}  // namespace trelvin::app::discussions
