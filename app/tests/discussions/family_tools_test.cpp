// check_tabs and message_tab on the state the running application
// assembles: tabs in real git clones of a bare origin, a live discussion,
// the spend caps of caps.json, and the window hearing "tab-message".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "discussions/family_tools.hpp"
#include "discussions/record.hpp"
#include "discussions/store.hpp"
#include "paths/paths.hpp"
#include "secrets/secret_store.hpp"
#include "sessions/manager.hpp"
#include "state/app_end.hpp"
#include "state/app_state.hpp"
#include "state/start_services.hpp"
#include "support/test_window.hpp"
#include "tabs/spend_caps.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"
#include "testing/mcp_sdk_client.hpp"
#include "testing/memory_secret_backend.hpp"
#include "tools/tool_output.hpp"

namespace trelvin::app::discussions {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using sessions::SessionPtr;
using trelvin::testing::finish;

// Starts the assembled application afresh for each test and configures no agents. window_ has no
// delivery callback here, so messages are recorded and no agent runs. The application opens a
// first tab of its own, agent-1, so tabs made with tab become agent-2, agent-3 and so on in the
// order of creation, and the expected texts rely on that. Tools are called directly with call,
// apart from the bridge test, which lists them as an MCP client.
class FamilyToolsOfTheApp : public ::testing::Test {
protected:
    // The config directory is made before the application starts, since caps.json is kept there. A
    // failed start leaves state_ null, which TearDown checks for.
    void SetUp() override {
        fs::create_directories(paths::config_dir());
        state::AppStart start;
        start.runtime = &runtime_;
        start.events = window_;
        start.secrets = std::make_shared<secrets::SecretStore>(std::make_unique<secrets::MemoryBackend>());
        start.connection_env.secrets = start.secrets;
        auto services = std::make_shared<state::AppServices>();
        services->start = std::make_shared<state::AppStartServices>();
        services->neighbours = std::make_shared<tabs::CapsNeighbours>(
            std::make_shared<tabs::CapsFile>(paths::config_dir() / tabs::kCapsFile));
        start.services = services;
        auto started = finish(runtime_, state::start_app_state(std::move(start)));
        ASSERT_TRUE(started) << started.error().message();
        state_ = *started;
    }
    void TearDown() override {
        if (!state_) return;
        finish(runtime_, state::end_app(*state_));
        runtime_.stop();
    }

    // Without a folder the tab has no branch or changes to report; without an agent it is listed
    // as `claude`.
    SessionPtr tab(const std::string& title, std::optional<fs::path> folder,
                   const SessionPtr& parent = nullptr, std::optional<std::string> agent = std::nullopt) {
        auto made =
            finish(runtime_, sessions::add_tab(*state_->sessions, "proj", folder, std::nullopt, title));
        finish(runtime_, [&]() -> boost::asio::awaitable<void> {
            auto state = co_await made->state.write();
            state->title = title;
            state->acp_agent = agent;
            if (parent) {
                state->parent = parent->id;
                state->parent_proven = true;
            }
        }());
        return made;
    }

    tools::ToolOutput call(const std::shared_ptr<tools::AgentTool>& tool, const std::string& caller,
                           const ordered_json& args) {
        calls::CallContext context;
        // An empty caller stands for a call from no tab.
        context.tab_id = caller;
        context.origin = calls::Origin::Agent;
        return finish(runtime_, tool->call(args, std::move(context)));
    }
    TabToolsContext context() { return state::tab_tools_context(*state_); }

    // A clone of the origin with its own working branch.
    fs::path clone(const std::string& name, const std::string& branch) {
        // origin_ has to be set, and `main` pushed to it, before this is called. The new branch
        // starts at what the clone checked out, so a fresh clone shows no changes.
        const fs::path dir = git_.root() / name;
        git_.git(git_.root(), {"clone", "-q", origin_.string(), dir.string()});
        git_.git(dir, {"checkout", "-q", "-b", branch});
        return dir;
    }

    trelvin::testing::GitSandbox git_;
    fs::path origin_;
    async::Runtime runtime_{3, 2};
    std::shared_ptr<trelvin::testing::TestWindow> window_ = std::make_shared<trelvin::testing::TestWindow>();
    std::shared_ptr<state::AppState> state_;
};

TEST_F(FamilyToolsOfTheApp, CheckTabsReportsEachTabInRailOrder) {
    const fs::path repo = git_.init("proj");
    git_.commit(repo, "a.txt", "one\n", "first");
    origin_ = git_.init_bare("origin.git");
    git_.git(repo, {"remote", "add", "origin", origin_.string()});
    git_.git(repo, {"push", "-q", "-u", "origin", "main"});
    const fs::path login = clone("login", "fix/login");
    // One line added and not committed: this is the `1 file changed, 1 insertion(+)` of the
    // report.
    std::ofstream(login / "a.txt") << "one\ntwo\n";
    const fs::path docs = clone("docs", "docs");
    // A folder in no repository: the report leaves out the branch and the changes for it.
    fs::create_directories(git_.root() / "plain");

    const auto lead = tab("Lead", std::nullopt, nullptr, "codex");
    const auto first = tab("Fix login", login, lead);
    const auto second = tab("Docs", docs, lead);
    const auto plain = tab("Plain", git_.root() / "plain", lead);
    // The later note from the person does not displace the answer: the report still shows the
    // agent's two lines, indented.
    first->transcript.note(sessions::TranscriptRole::Agent, "Fixed.\nTests pass.");
    first->transcript.note(sessions::TranscriptRole::You, "thanks");
    second->transcript.note(sessions::TranscriptRole::Agent, "old answer");
    // An error after an answer does take its place: the report shows `it broke` and not the old
    // answer.
    second->transcript.note(sessions::TranscriptRole::Error, "it broke");
    Discussion d;
    d.id = "d1";
    d.owner = "agent-2";
    d.participants = {"agent-3", "agent-4"};
    d.max_rounds = 2;
    // An index into participants: 1 is agent-4, the floor named in the report.
    d.floor = 1;
    // Five turns between two speakers go past the two full rounds allowed, and the report still
    // says `round 2 of 2`, so the shown round is held at max_rounds.
    for (int i = 0; i < 5; ++i)
        push_turn(d, i % 2 ? "agent-4" : "agent-3", "m", sessions::TurnKind::Say, "x", {}, 0);
    finish(runtime_, [&]() -> boost::asio::awaitable<void> {
        auto guard = co_await state_->discussions->lock.lock();
        state_->discussions->list.push_back(std::move(d));
    }());

    const auto check = make_check_tabs_tool(context());
    // No `tabs` field means the whole rail, including the caller itself and agent-1, which is not
    // in its family.
    const auto all = call(check, lead->id, ordered_json::object());
    EXPECT_FALSE(all.is_error);
    EXPECT_EQ(
        all.text,
        "You are agent-2.\n\n"
        // The application's first tab leads the rail.
        "[agent-1] New session — claude — idle\n  (no answer yet)\n\n"
        "[agent-2] Lead — codex — idle\n  (no answer yet)\n\n"
        "[agent-3] Fix login — claude — idle — in discussion d1, round 2 of 2, floor: agent-4 — branch "
        "`fix/login` — 1 file changed, 1 insertion(+)\n  latest answer:\n  Fixed.\n  Tests pass.\n\n"
        "[agent-4] Docs — claude — idle — in discussion d1, round 2 of 2, floor: agent-4 — branch `docs` "
        "— no changes\n  error:\n  it broke\n\n"
        "[agent-5] Plain — claude — idle\n  (no answer yet)");

    // Named in the opposite order, one twice, with blanks and an at-sign: rail order, once each.
    const auto two = call(check, "", ordered_json{{"tabs", {"agent-4", " @Agent-3 ", "agent-4"}}});
    EXPECT_FALSE(two.is_error);
    // With no caller the `You are` line is missing and the text starts at the first tab.
    EXPECT_TRUE(two.text.starts_with("[agent-3] Fix login")) << two.text;
    EXPECT_NE(two.text.find("\n\n[agent-4] Docs"), std::string::npos);
    EXPECT_EQ(two.text.find("agent-5"), std::string::npos);

    // One unknown name refuses the whole call, though agent-3 exists. The refusal shows the name
    // without its blanks.
    const auto unknown = call(check, lead->id, ordered_json{{"tabs", {"agent-3", " agent-9 "}}});
    EXPECT_TRUE(unknown.is_error);
    EXPECT_EQ(unknown.text, "No tab `agent-9`. Pass tabs by agent name, or none for all.");
    // A null `tabs` is not the same as leaving it out.
    const auto bad = call(check, lead->id, ordered_json{{"tabs", nullptr}});
    EXPECT_TRUE(bad.is_error);
    EXPECT_TRUE(bad.text.starts_with("bad input: ")) << bad.text;
    (void)plain;
}

// A worktree just made has files as new as its index, which every read would
// hash again: the check writes the index anew, unless an agent's own git
// command holds it, which it then leaves alone.
TEST_F(FamilyToolsOfTheApp, CheckTabsRefreshesAFreshIndexUnlessItIsHeld) {
    const fs::path repo = git_.init("proj");
    git_.commit(repo, "a.txt", "one\n", "first");
    const fs::path tree = git_.root() / "tree";
    git_.git(repo, {"worktree", "add", "-q", "-b", "task", tree.string(), "main"});
    std::ofstream(tree / "a.txt") << "one\ntwo\n";
    // The index of a linked worktree lies inside the main repository's .git folder, not in the
    // worktree, so git is asked for the path.
    const fs::path index = git_.git(tree, {"rev-parse", "--path-format=absolute", "--git-path", "index"});
    const auto lead = tab("Lead", std::nullopt);
    const auto worker = tab("Work", tree, lead);
    const auto check = make_check_tabs_tool(context());
    const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const std::string expected = "branch `task` — 1 file changed, 1 insertion(+)";

    // Ageing the index makes a.txt newer than it, the case in which git cannot rely on the stored
    // file times. It also makes a rewrite visible, as the time then jumps forward by about an
    // hour.
    fs::last_write_time(index, an_hour_ago);
    auto out = call(check, lead->id, ordered_json{{"tabs", {"agent-3"}}});
    EXPECT_NE(out.text.find(expected), std::string::npos) << out.text;
    // an_hour_ago plus 59 minutes is one minute before the test took the time, so an index that
    // was not rewritten fails here.
    EXPECT_GT(fs::last_write_time(index), an_hour_ago + std::chrono::minutes(59));

    // Git marks an index as held by the file index.lock beside it; an empty one is enough.
    std::ofstream(fs::path(index.string() + ".lock")) << "";
    // Set back again, since the check above has just rewritten the index.
    fs::last_write_time(index, an_hour_ago);
    out = call(check, lead->id, ordered_json{{"tabs", {"agent-3"}}});
    EXPECT_NE(out.text.find(expected), std::string::npos) << out.text;
    // An unchanged time shows that the index was left alone, while the report above is still
    // right.
    EXPECT_EQ(fs::last_write_time(index), an_hour_ago);
    // The lock belongs to another command, so the check must not remove it.
    EXPECT_TRUE(fs::exists(index.string() + ".lock"));
    (void)worker;
}

// Through the bridge the app assembles, as MCP's own SDK client lists them.
TEST_F(FamilyToolsOfTheApp, AReviewerIsOfferedNothingThatOpensInstructsOrDecides) {
    if (!trelvin::testing::mcp_sdk_ready())
        GTEST_SKIP() << "node or the MCP SDK is missing; run scripts/setup";
    ASSERT_TRUE(state_->bridge.url);
    const auto worker = tab("Fix login", std::nullopt);
    const auto reviewer = tab("Review", std::nullopt);
    // `reviews` is what makes a tab a reviewer. Apart from the title it is the one thing the test
    // sets differently on the two tabs, so a difference between their lists comes from it.
    finish(runtime_, [&]() -> boost::asio::awaitable<void> {
        (co_await reviewer->state.write())->reviews = worker->id;
    }());
    auto names_of = [&](const SessionPtr& of) {
        // The token belongs to one tab, and through it the bridge knows for whom it lists the
        // tools.
        auto listed = trelvin::testing::run_mcp_sdk_client(
            *state_->bridge.url, state_->bridge.tokens->token_for(of->id), {"list"});
        // EXPECT and not ASSERT: the lambda returns a value, and ASSERT_ needs a void function.
        EXPECT_FALSE(listed.contains("error")) << listed.dump();
        std::set<std::string> names;
        for (const auto& name : listed["steps"][0]) names.insert(name.get<std::string>());
        return names;
    };
    const auto ordinary = names_of(worker);
    const auto reviewing = names_of(reviewer);
    // The workflow and app-control tools are left out too, where the app offers them.
    for (const char* name :
         {"app_control", "create_workflow", "start_workflow", "unstick_workflow", "workflow_step"})
        EXPECT_FALSE(reviewing.contains(name)) << name;
    // Each name has to be in the ordinary list as well, or its absence from the other would prove
    // nothing: a misspelt or removed tool would pass.
    for (const char* name :
         {"answer_approval", "end_discussion", "open_tabs", "run_query", "say", "start_discussion"}) {
        EXPECT_TRUE(ordinary.contains(name)) << name;
        EXPECT_FALSE(reviewing.contains(name)) << name;
    }
    for (const char* kept :
         {"ask", "check_tabs", "describe_schema", "flag", "list_connections", "message_tab"})
        EXPECT_TRUE(reviewing.contains(kept)) << kept;
}

TEST_F(FamilyToolsOfTheApp, MessageTabReachesTheFamilyOnly) {
    // Names follow the order of creation: the parent is agent-2, the child agent-3, the sibling
    // agent-4, the stranger agent-5, and the reviewer further down agent-6.
    const auto parent = tab("Lead", std::nullopt);
    const auto child = tab("Fix login", std::nullopt, parent);
    const auto sibling = tab("Docs", std::nullopt, parent);
    const auto stranger = tab("Other", std::nullopt);
    // The manager is a session placed in manager_slot, not a tab added to the rail, so it takes no
    // agent number and is found by the id `m`.
    auto manager = std::make_shared<sessions::Session>("m", sessions::TabState{});
    finish(runtime_, [&]() -> boost::asio::awaitable<void> {
        (co_await manager->state.write())->agent_name = "manager";
        *co_await state_->sessions->manager_slot.write() = manager;
    }());
    const auto tool = make_message_tab_tool(context());
    struct Row {
        std::string name;
        std::string caller;
        std::string to;
        std::string text;
        bool is_error;
    };
    const std::string not_yours =
        "You did not open it, so its reply will not arrive here: read it with "
        "check_tabs once its turn ends.";
    // The order counts: the manager's row is the last one that sends, and the check after the loop
    // reads the last message in the window.
    const std::vector<Row> rows = {
        {"the parent to its child", parent->id, "agent-3",
         "Sent to agent-3 (“Fix login”). Its reply will arrive here when its turn ends.", false},
        {"a child to its parent", child->id, "@AGENT-2", "Sent to agent-2 (“Lead”). " + not_yours, false},
        {"a child to a sibling", child->id, "agent-4", "Sent to agent-4 (“Docs”). " + not_yours, false},
        {"the manager to a stranger", "m", "agent-5", "Sent to agent-5 (“Other”). " + not_yours, false},
        {"a stranger to a child", stranger->id, "agent-3",
         "agent-3 is not in your family: message the tabs you opened, the tab that opened you, or its other "
         "tabs.",
         true},
        {"no caller", "", "agent-3",
         "agent-3 is not in your family: message the tabs you opened, the tab that opened you, or its other "
         "tabs.",
         true},
        {"an unknown tab", parent->id, " agent-9 ",
         "No tab `agent-9` is open. check_tabs lists them by agent name.", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Counted anew for each row, so that a refusal which still sent a message would be
        // noticed.
        const std::size_t before = window_->payloads("tab-message").size();
        const auto out = call(tool, row.caller, ordered_json{{"tab", row.to}, {"text", "  next step \n"}});
        EXPECT_EQ(out.text, row.text);
        EXPECT_EQ(out.is_error, row.is_error);
        const auto sent = window_->payloads("tab-message");
        ASSERT_EQ(sent.size(), before + (row.is_error ? 0 : 1));
        if (!row.is_error) {
            // A message has two fields, the tab's id and the text; a `replace` key would make a
            // third.
            EXPECT_EQ(sent.back().size(), 2u) << sent.back().dump();
        }
    }
    const auto last = window_->payloads("tab-message").back();
    // The text went in as `  next step \n`: the outer blanks are cut and a line naming the sender
    // goes on top.
    EXPECT_EQ(last["text"], "[Message from manager, sent with message_tab]\n\nnext step");

    // A reviewer reaches the tab it reviews, and nobody else, not even the family of that tab.
    const auto reviewer = tab("Review", std::nullopt);
    finish(runtime_, [&]() -> boost::asio::awaitable<void> {
        (co_await reviewer->state.write())->reviews = child->id;
    }());
    // The reviewer has no parent link to agent-3, so the family rule would refuse this; `reviews`
    // alone opens the way.
    const auto to_reviewed =
        call(tool, reviewer->id, ordered_json{{"tab", "agent-3"}, {"text", "see line 4"}});
    EXPECT_FALSE(to_reviewed.is_error) << to_reviewed.text;
    EXPECT_EQ(window_->payloads("tab-message").back()["text"],
              "[Message from agent-6, sent with message_tab]\n\nsee line 4");
    for (const char* other : {"agent-2", "agent-4", "agent-5"}) {
        const std::size_t before = window_->payloads("tab-message").size();
        const auto out = call(tool, reviewer->id, ordered_json{{"tab", other}, {"text", "go on"}});
        EXPECT_TRUE(out.is_error) << other;
        EXPECT_EQ(out.text,
                  std::string("You review another tab's work: message_tab reaches only that tab, not ") +
                      other + ".");
        EXPECT_EQ(window_->payloads("tab-message").size(), before);
    }

    EXPECT_EQ(call(tool, parent->id, ordered_json{{"tab", "agent-3"}, {"text", " \n "}}).text,
              "Nothing to send.");
    // An array where an object is expected. `bad input: ` is 11 characters long, and the wording
    // after it is left unchecked.
    EXPECT_EQ(call(tool, parent->id, ordered_json::array({"agent-3"})).text.substr(0, 11), "bad input: ");

    // Tabs in one live discussion speak there.
    Discussion d;
    // Added only now, because a row above sends from agent-3 to agent-4, which this discussion
    // makes the tool refuse.
    d.id = "d7";
    d.owner = "agent-2";
    d.participants = {"agent-3", "agent-4"};
    finish(runtime_, [&]() -> boost::asio::awaitable<void> {
        auto guard = co_await state_->discussions->lock.lock();
        state_->discussions->list.push_back(std::move(d));
    }());
    const auto in_discussion = call(tool, child->id, ordered_json{{"tab", "agent-4"}, {"text", "hi"}});
    EXPECT_TRUE(in_discussion.is_error);
    EXPECT_EQ(
        in_discussion.text,
        "You and agent-4 are in discussion d7: speak there with `say` when you hold the floor, not with "
        "message_tab. Its turns are delivered to you.");
    // Its owner is no participant: it may still message them.
    EXPECT_FALSE(call(tool, parent->id, ordered_json{{"tab", "agent-3"}, {"text", "hi"}}).is_error);

    // A target over its spend cap still gets the message, queued.
    sessions::Caps caps;
    caps.tab = {1000, 0.0};
    ASSERT_TRUE(finish(runtime_, tabs::set_spend_caps(*state_->tabs, caps)));
    finish(runtime_, [&]() -> boost::asio::awaitable<void> {
        auto state = co_await child->state.write();
        // Today's spend equals the cap of 1000, and that already counts as over it.
        state->spend = {sessions::today_local(), 1000, 0.0};
    }());
    const std::size_t before = window_->payloads("tab-message").size();
    const auto queued = call(tool, parent->id, ordered_json{{"tab", "agent-3"}, {"text", "go on"}});
    EXPECT_FALSE(queued.is_error);
    EXPECT_EQ(
        queued.text,
        "Queued for agent-3 (“Fix login”), but it is paused over its spend cap: it waits until the person "
        "continues it.");
    // The message goes to the window as it would without a cap; it is the answer to the sender
    // that differs.
    EXPECT_EQ(window_->payloads("tab-message").size(), before + 1);
}

}  // namespace
}  // namespace trelvin::app::discussions
