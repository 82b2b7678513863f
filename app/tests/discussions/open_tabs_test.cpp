// open_tabs on the state the running application assembles: real git (a
// repository with a bare origin, its worktrees, a plain folder), fake agents
// as the caller and its children, and the test window sending each opened
// tab its instructions and each child's report back to its opener.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "approvals/questions.hpp"
#include "discussions/open_tab.hpp"
#include "discussions/open_tabs.hpp"
#include "discussions/tab_family.hpp"
#include "paths/paths.hpp"
#include "secrets/secret_store.hpp"
#include "sessions/hosted_agent.hpp"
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
#include "testing/slurp.hpp"
#include "tools/tool_output.hpp"

namespace trelvin::app::discussions {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::eventually;
using trelvin::testing::finish;

// Each test calls start() first, then makes a caller with caller_in(). From there it either
// submits a prompt, so that the fake agent calls the tool over the bridge, or calls open_tabs()
// directly, which has no agent turn around it and returns the output at once.
class OpenTabsOfTheApp : public ::testing::Test {
protected:
    void TearDown() override {
        // A test whose start() failed has no state, so there are no agents to close.
        if (!state_) return;
        // As the app ends: its agents close, then no task runs while the state goes.
        finish(runtime_, state::end_app(*state_));
        // Detached prompts from send() may still be running here and they use *state_->tabs;
        // stopping the runtime first keeps them from touching the state while it is destroyed.
        runtime_.stop();
    }

    // One provider table for config.toml. The scenario tells the fake agent what to play, and the
    // log is where the tests later read what it sent and received.
    static std::string agent_entry(const std::string& key, const fs::path& scenario, const fs::path& log) {
        return "[acp." + key + "]\ncommand = \"" + trelvin::testing::bin_path("fake_agent").string() +
               "\"\nargs = [\"--scenario\", \"" + scenario.string() + "\", \"--log\", \"" + log.string() +
               "\"]\n";
    }

    // The caller runs "lead" playing `lead`; opened tabs run "kid" playing
    // `kid`; "broken" cannot start.
    void start(const std::string& lead, const std::string& kid) {
        // The scenarios and config.toml are written before start_app_state, so the three providers
        // are already there when the state is assembled.
        fs::create_directories(paths::config_dir());
        std::ofstream(lead_scenario_) << lead;
        std::ofstream(kid_scenario_) << kid;
        std::ofstream(paths::config_dir() / "config.toml")
            << agent_entry("lead", lead_scenario_, lead_log_) << agent_entry("kid", kid_scenario_, kid_log_)
            << "[acp.broken]\ncommand = \"" << (git_.root() / "no-such-agent").string() << "\"\n";
        state::AppStart start;
        start.runtime = &runtime_;
        start.events = window_;
        // Secrets stay in memory, so a test neither reads nor changes the system's own store. The
        // connection environment below gets the same store, not a second one.
        start.secrets = std::make_shared<secrets::SecretStore>(std::make_unique<secrets::MemoryBackend>());
        start.connection_env.secrets = start.secrets;
        start.services = std::make_shared<state::AppServices>();
        auto started = finish(runtime_, state::start_app_state(std::move(start)));
        // A failed ASSERT returns from this helper only, not from the test, which is why the tests
        // wrap the call in ASSERT_NO_FATAL_FAILURE; without that they would go on with a null
        // state_.
        ASSERT_TRUE(started) << started.error().message();
        state_ = *started;
        state_->tabs->spawn_options.echo_stderr = false;
    }

    // A tab on "lead" in `folder`, shown in the window.
    sessions::SessionPtr caller_in(const fs::path& folder) {
        auto tab = finish(runtime_, sessions::add_tab(*state_->sessions, "proj", folder, std::nullopt, "t"));
        // The lambda is a temporary that the coroutine keeps using through its captures. That
        // holds because finish() waits for the result within the same full expression; spawned and
        // left to run, it would read a dead lambda. The write guard goes when the coroutine ends,
        // before tab_info is asked about the same tab.
        finish(runtime_, [&]() -> boost::asio::awaitable<void> {
            auto state = co_await tab->state.write();
            state->acp_agent = "lead";
        }());
        window_->show_tab(
            sessions::tab_info_json(finish(runtime_, sessions::tab_info(*state_->sessions, *tab))));
        return tab;
    }

    // The window hands each prompt to the tab as the person's send does.
    void send(const trelvin::testing::TestWindow::Sent& sent) {
        // Started detached so that the window's callback returns at once. Waiting here would hold
        // the window for the whole turn, and the turn may itself need the window for opened tabs
        // and reports.
        tabs::PromptCommand command;
        command.session = sent.tab;
        command.prompt = sent.text;
        command.window = "main";
        boost::asio::co_spawn(runtime_.make_strand(),
                              tabs::send_prompt_command(*state_->tabs, std::move(command)),
                              boost::asio::detached);
    }

    // Returns a copy taken under the read lock, so it shows one moment: call it again after
    // anything that may have changed the tab. The id must belong to an open tab, since the result
    // of the lookup is used unchecked.
    sessions::TabState state_of(const std::string& id) {
        return finish(runtime_, [&]() -> boost::asio::awaitable<sessions::TabState> {
            auto tab = co_await sessions::find_session(*state_->sessions, id);
            auto state = co_await tab->state.read();
            co_return *state;
        }());
    }

    // The lead scenarios send each tool result on as a "bridge/result" notification, so the
    // agent's log holds what the tool answered, in the order of the calls.
    std::vector<ordered_json> bridge_results() const {
        std::vector<ordered_json> out;
        for (const auto& sent : trelvin::testing::fake_agent_sent(lead_log_, "bridge/result"))
            out.push_back(sent["params"]);
        return out;
    }

    // open_tabs called by `caller`'s agent, as the bridge calls it.
    tools::ToolOutput open_tabs(const sessions::SessionPtr& caller, const ordered_json& args) {
        // The tool knows its caller by tab_id: whose children count, which level is the ceiling
        // and who becomes the parent all follow from it.
        calls::CallContext call;
        call.tab_id = caller->id;
        call.origin = calls::Origin::Agent;
        return finish(runtime_, make_open_tabs_tool({state_->tabs})->call(args, std::move(call)));
    }

    // Counts every tab, the caller included, so tests compare it with a count taken earlier and
    // not with a fixed number.
    std::size_t open_count() { return finish(runtime_, sessions::list_sessions(*state_->sessions)).size(); }

    // A tab `caller` opened, in `folder`, in the middle of a turn.
    sessions::SessionPtr working_child(const sessions::SessionPtr& caller, const fs::path& folder,
                                       const std::string& title) {
        // Sets by hand the link that opening a tab would make, so no agent is started and no turn
        // ever ends. The Working status keeps the tab counted as open for as long as the test
        // runs.
        auto tab =
            finish(runtime_, sessions::add_tab(*state_->sessions, "proj", folder, std::nullopt, title));
        finish(runtime_, [&]() -> boost::asio::awaitable<void> {
            auto state = co_await tab->state.write();
            state->title = title;
            state->parent = caller->id;
            state->parent_proven = true;
            state->status = sessions::TabStatus::Working;
        }());
        return tab;
    }

    // The repository with a bare origin it pushed to.
    fs::path repo_with_origin() {
        // The push with -u creates main in the bare origin and makes it the upstream of the local
        // main, so the repository has a remote branch without any network.
        const fs::path repo = git_.init("proj");
        const fs::path origin = git_.init_bare("origin.git");
        git_.git(repo, {"remote", "add", "origin", origin.string()});
        git_.git(repo, {"push", "-q", "-u", "origin", "main"});
        return repo;
    }

    // Order matters here. The paths below are built from git_.root(), so git_ must come first; and
    // since members are destroyed in reverse, the state goes before the window, the runtime and
    // the folders it uses.
    trelvin::testing::GitSandbox git_;
    fs::path lead_scenario_ = git_.root() / "lead.txt";
    fs::path kid_scenario_ = git_.root() / "kid.txt";
    fs::path lead_log_ = git_.root() / "lead.log";
    fs::path kid_log_ = git_.root() / "kid.log";
    async::Runtime runtime_{3, 2};
    // The callback reaches state_ through this when a prompt is sent, so the window can be made
    // before start() has filled state_ in.
    std::shared_ptr<trelvin::testing::TestWindow> window_ =
        std::make_shared<trelvin::testing::TestWindow>([this](const auto& sent) { send(sent); });
    std::shared_ptr<state::AppState> state_;
};

// The first prompt opens the tabs, and later prompts, which are the children's reports, only end
// their turn; otherwise each report would open tabs again. The arguments also cover tidying: " Fix
// login " is to be trimmed and "Kid" is to find the provider "kid". The "permissions" of the
// second task asks for more than the caller has.
const std::string kLeadOpens = R"(
on initialize
  reply {"protocolVersion":1,"agentCapabilities":{"loadSession":true,"mcpCapabilities":{"http":true}}}
on session/prompt
  mcp_call open_tabs {"tasks":[{"title":" Fix login ","branch":"fix/login","instructions":"Fix the login redirect."},{"title":"Add docs","instructions":"Document the API.","permissions":"bypass"}],"provider":"Kid","model":"m2"}
  notify bridge/result {"content":$r.content,"isError":$r.isError}
  reply {"stopReason":"end_turn"}
on session/prompt
  reply {"stopReason":"end_turn"}
)";

// The text of the message chunk is what comes back as the body of the child's report, so "Done my
// part." is looked for below.
const std::string kKidReports = R"(
on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Done my part."}}
  reply {"stopReason":"end_turn"}
)";

TEST_F(OpenTabsOfTheApp, TwoTasksOpenTwoLinkedWorktreeTabsThatGetTheirInstructionsAndReportBack) {
    ASSERT_NO_FATAL_FAILURE(start(kLeadOpens, kKidReports));
    const fs::path repo = repo_with_origin();
    const auto lead = caller_in(repo);
    window_->submit(lead->id, "split the work");

    // The agent sends its notification after the tool has returned, so from here on the tabs exist
    // and the event has been sent; the checks below need no waiting of their own.
    ASSERT_TRUE(eventually([&] { return !bridge_results().empty(); }));
    const auto opened_events = window_->payloads("tabs-opened");
    ASSERT_EQ(opened_events.size(), 1u) << trelvin::testing::slurp(lead_log_);
    const ordered_json opened = opened_events[0];
    ASSERT_EQ(opened.size(), 2u) << opened.dump();

    std::vector<std::string> lines;
    const std::vector<std::string> titles = {"Fix login", "Add docs"};
    const std::vector<std::string> seeds = {"fix/login", "Add docs"};
    const std::vector<std::string> instructions = {"Fix the login redirect.", "Document the API."};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(titles[i]);
        const std::string id = opened[i]["id"];
        EXPECT_EQ(opened[i]["title"], titles[i]);
        EXPECT_EQ(opened[i]["model"], "m2");
        EXPECT_EQ(opened[i]["instructions"], std::string(kStartedByAgentNote) + instructions[i]);
        const auto child = state_of(id);
        EXPECT_EQ(child.title, titles[i]);
        EXPECT_EQ(child.parent, lead->id);
        EXPECT_TRUE(child.parent_proven);
        EXPECT_EQ(child.acp_agent, "kid");
        EXPECT_EQ(child.hosted_prefs.at("model"), "m2");
        // "bypass" asked for, lowered to the caller's own level.
        EXPECT_EQ(child.opened_level, "ask");
        // Both optionals are dereferenced in the lines below, so a missing one has to end the test
        // here.
        ASSERT_TRUE(child.auto_branch && child.space);
        EXPECT_NE(*child.space, repo);
        EXPECT_EQ(git_.git(*child.space, {"rev-parse", "--abbrev-ref", "HEAD"}), *child.auto_branch);
        // Only the telling word is checked: "login" comes from the branch asked for, and "docs"
        // from the title, as the second task names no branch.
        EXPECT_NE(child.auto_branch->find(i == 0 ? "login" : "docs"), std::string::npos)
            << *child.auto_branch;
        // Agent name, branch and folder are chosen during the call, so the expected line is put
        // together from the child's own state and compared with the reply further down.
        lines.push_back("- [" + child.agent_name + "] " + titles[i] + " \u2014 kid / m2 \u2014 branch `" +
                        *child.auto_branch + "` in " + child.space->string());
    }
    const auto results = bridge_results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["isError"], false);
    // The reply is compared whole: the count, a line for each tab in task order, then the note on
    // permissions, which is there because the second task asked for "bypass" under a caller at
    // "ask".
    EXPECT_EQ(
        results[0]["content"][0]["text"],
        "Opened 2 tabs; each has its instructions and has started. Their reports and questions will "
        "arrive here; answer with message_tab, or look in with check_tabs:\n" +
            lines[0] + "\n" + lines[1] +
            "\n\nA tab cannot open tabs that may do more without asking than it may itself: where more was "
            "asked for, the tabs were opened at your own level, `ask`.");

    // Each child got its instructions as its first prompt, and its report
    // went back to the opener.
    ASSERT_TRUE(eventually(
        [&] { return trelvin::testing::fake_agent_received(kid_log_, "session/prompt").size() == 2; }));
    // The two children start independently and share one log, so their prompts may come in either
    // order; both lists are sorted before they are compared.
    std::vector<std::string> prompted;
    for (const auto& p : trelvin::testing::fake_agent_received(kid_log_, "session/prompt"))
        prompted.push_back(p["params"]["prompt"][0]["text"]);
    std::sort(prompted.begin(), prompted.end());
    std::vector<std::string> expected = {std::string(kStartedByAgentNote) + instructions[0],
                                         std::string(kStartedByAgentNote) + instructions[1]};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(prompted, expected);
    // Each report reaches the opener as a prompt sent by the window. The prefix tells reports from
    // the "split the work" prompt, which went to the same tab.
    ASSERT_TRUE(eventually([&] {
        std::size_t reports = 0;
        for (const auto& s : window_->sent())
            if (s.tab == lead->id && s.text.starts_with("[Report from ")) ++reports;
        return reports == 2;
    }));
    for (std::size_t i = 0; i < 2; ++i) {
        const auto child = state_of(opened[i]["id"]);
        // The report is built with the function the application uses and then checked against
        // literal text too, so a change in that function cannot pass by agreeing with itself.
        const std::string report = child_turn_report(child.agent_name, titles[i], "Done my part.", false);
        EXPECT_TRUE(report.starts_with("[Report from " + child.agent_name + " (\u201c" + titles[i] +
                                       "\u201d) \u00b7 its turn ended]\n\nDone my part."));
        const auto sent = window_->sent();
        EXPECT_NE(
            std::find(sent.begin(), sent.end(), trelvin::testing::TestWindow::Sent{lead->id, report, true}),
            sent.end());
    }
}

// A lead that takes no part: these tests call the tool directly, and a report sent to this tab
// just gets an ended turn.
const std::string kLeadWaits = "on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n";

TEST_F(OpenTabsOfTheApp, PlanningFailuresOpenNothing) {
    ASSERT_NO_FATAL_FAILURE(start(kLeadWaits, kKidReports));
    const fs::path repo = repo_with_origin();
    const auto lead = caller_in(repo);
    const std::size_t before = open_count();
    struct Case {
        ordered_json args;
        std::string starts;
    };
    // The first case has a good task before the bad one: "a" takes the call's provider "kid", "b"
    // overrides it with "nope", and still neither is opened. Planning covers the whole list before
    // the first tab is made.
    const std::vector<Case> cases = {
        {{{"tasks",
           {{{"title", "a"}, {"instructions", "x"}},
            {{"title", "b"}, {"instructions", "y"}, {"provider", "nope"}}}},
          {"provider", "kid"}},
         "Unknown provider `nope`. Providers: "},
        {{{"tasks", ordered_json::array()}}, "No tasks given."},
        {{{"tasks", {{{"title", "a"}}}}}, "bad input: missing field `instructions`"},
        {{{"tasks", {{{"title", "a"}, {"instructions", "x"}, {"space", "no-such-space"}}}}},
         "No space or folder called `no-such-space`."},
        {{{"tasks", {{{"title", "a"}, {"instructions", "x"}, {"review_of", "agent-99"}}}}},
         "No tab `agent-99` to review."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        const auto out = open_tabs(lead, c.args);
        EXPECT_TRUE(out.is_error);
        EXPECT_TRUE(out.text.starts_with(c.starts)) << out.text;
    }
    // The count shows that no tab was left behind, and the missing event that the window was told
    // nothing, not even an empty list.
    EXPECT_EQ(open_count(), before);
    EXPECT_TRUE(window_->payloads("tabs-opened").empty());
}

TEST_F(OpenTabsOfTheApp, ATaskAlreadyOpenIsSkippedAndAReviewerOpensInTheReviewedFolderAtAsk) {
    ASSERT_NO_FATAL_FAILURE(start(kLeadWaits, kKidReports));
    const fs::path repo = repo_with_origin();
    const fs::path plain = git_.root() / "plain";
    fs::create_directories(plain);
    const auto lead = caller_in(repo);
    // The child sits in a plain folder, so the review further down has neither a branch nor a base
    // commit to name.
    const auto child = working_child(lead, plain, "Fix login");
    const std::string child_name = state_of(child->id).agent_name;

    // Titles are matched trimmed and without regard to case, so " fix LOGIN" finds "Fix login".
    // The reply repeats the title as this call wrote it, only trimmed.
    auto out =
        open_tabs(lead, {{"tasks", {{{"title", " fix LOGIN"}, {"instructions", "x"}}}}, {"provider", "kid"}});
    EXPECT_FALSE(out.is_error);
    EXPECT_EQ(out.text, "No new tabs. A tab of yours is already on each task:\n- [" + child_name +
                            "] fix LOGIN \u2014 already open: message it instead");
    // When everything is skipped the event is still sent, with an empty list. That is why the
    // review below is the second event, at index 1.
    ASSERT_EQ(window_->payloads("tabs-opened"), std::vector<ordered_json>{ordered_json::array()});

    // The same title once more, as a reviewer of that tab: never skipped.
    out = open_tabs(lead, {{"tasks",
                            {{{"title", "Fix login"},
                              {"instructions", "Look closely."},
                              {"review_of", child_name},
                              {"permissions", "bypass"}}}},
                           {"provider", "kid"}});
    ASSERT_FALSE(out.is_error) << out.text;
    const auto announced = window_->payloads("tabs-opened");
    ASSERT_EQ(announced.size(), 2u);
    ASSERT_EQ(announced[1].size(), 1u);
    const std::string id = announced[1][0]["id"];
    // The parts come in a fixed order: the note that an agent started the tab, the reviewer's
    // brief, then the task's own text. Without git the brief falls back to "HEAD" and no base.
    EXPECT_EQ(announced[1][0]["instructions"],
              std::string(kStartedByAgentNote) + reviewer_brief("HEAD", std::nullopt) + "Look closely.");
    // A reviewer works in the very folder it reviews, so it gets no worktree and no branch of its
    // own, and it opens at "ask" although "bypass" was requested.
    const auto reviewer = state_of(id);
    EXPECT_EQ(reviewer.space, plain);
    EXPECT_EQ(reviewer.auto_branch, std::nullopt);
    EXPECT_EQ(reviewer.opened_level, "ask");
    EXPECT_EQ(reviewer.reviews, child->id);
    EXPECT_FALSE(reviewer.auto_approve);
    // No model named: the provider alone.
    EXPECT_TRUE(out.text.find("\u2014 kid \u2014 reviewing the work in " + plain.string()) !=
                std::string::npos)
        << out.text;
}

TEST_F(OpenTabsOfTheApp, AFolderTheCallerCouldNotReachOpensAtAsk) {
    ASSERT_NO_FATAL_FAILURE(start(kLeadWaits, kKidReports));
    const fs::path repo = repo_with_origin();
    const fs::path elsewhere = git_.root() / "elsewhere";
    fs::create_directories(elsewhere);
    const auto lead = caller_in(repo);
    // This raises the caller to "bypass", so the caller's level no longer lowers anything and the
    // folder alone can explain a tab opened at "ask".
    finish(runtime_, [&]() -> boost::asio::awaitable<void> {
        auto state = co_await lead->state.write();
        state->auto_approve = true;  // the caller may do anything
    }());
    // "bypass" is given once for the whole call and holds for both tasks. They differ in the
    // folder: "Here" starts from the caller's repository and keeps "bypass", while "There" names a
    // folder outside it and drops to "ask".
    const auto out =
        open_tabs(lead, {{"tasks",
                          {{{"title", "Here"}, {"instructions", "x"}},
                           {{"title", "There"}, {"instructions", "y"}, {"space", elsewhere.string()}}}},
                         {"provider", "kid"},
                         {"permissions", "bypass"}});
    ASSERT_FALSE(out.is_error) << out.text;
    const auto announced = window_->payloads("tabs-opened");
    ASSERT_EQ(announced.size(), 1u);
    ASSERT_EQ(announced[0].size(), 2u);
    const auto here = state_of(announced[0][0]["id"]);
    const auto there = state_of(announced[0][1]["id"]);
    EXPECT_EQ(here.opened_level, "bypass");
    EXPECT_EQ(there.space, elsewhere);
    EXPECT_EQ(there.opened_level, "ask");
    // Not a git folder: opened in place.
    EXPECT_TRUE(out.text.find("branch `(none: not a git folder, opened in place)` in " +
                              elsewhere.string()) != std::string::npos)
        << out.text;
}

// A ".." or a link inside the caller's folder never passes for that folder.
TEST_F(OpenTabsOfTheApp, AWayOutOfTheCallersFolderOpensAtAsk) {
    ASSERT_NO_FATAL_FAILURE(start(kLeadWaits, kKidReports));
    const fs::path repo = repo_with_origin();
    const fs::path elsewhere = git_.root() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, repo / "link");
    const auto lead = caller_in(repo);
    // Read as text, both paths begin with the caller's folder, so comparing prefixes would take
    // them for places inside it. Resolved, each of them is "elsewhere".
    const std::vector<std::string> ways = {(repo / ".." / "elsewhere").string(), (repo / "link").string()};
    ordered_json tasks = ordered_json::array();
    for (std::size_t i = 0; i < ways.size(); ++i)
        tasks.push_back({{"title", "Out " + std::to_string(i)}, {"instructions", "x"}, {"space", ways[i]}});
    const auto out = open_tabs(lead, {{"tasks", tasks}, {"provider", "kid"}, {"permissions", "bypass"}});
    ASSERT_FALSE(out.is_error) << out.text;
    const auto announced = window_->payloads("tabs-opened");
    ASSERT_EQ(announced.size(), 1u);
    ASSERT_EQ(announced[0].size(), ways.size());
    // The caller is itself at "ask" in this test, so these tabs have two grounds for that level:
    // the way out and the caller's own ceiling.
    for (std::size_t i = 0; i < ways.size(); ++i)
        EXPECT_EQ(state_of(announced[0][i]["id"]).opened_level, "ask") << ways[i];
}

TEST_F(OpenTabsOfTheApp, AnAgentThatCannotStartLeavesAFailedTabWithoutInstructions) {
    ASSERT_NO_FATAL_FAILURE(start(kLeadWaits, kKidReports));
    const fs::path repo = repo_with_origin();
    const auto lead = caller_in(repo);
    const auto out =
        open_tabs(lead, {{"tasks", {{{"title", "Doomed"}, {"instructions", "x"}}}}, {"provider", "broken"}});
    ASSERT_FALSE(out.is_error) << out.text;
    // The failed tab is left out of the event, so it has no id to look up there and is found by
    // its title among all open tabs.
    const auto tabs = finish(runtime_, sessions::list_sessions(*state_->sessions));
    const auto failed = std::find_if(tabs.begin(), tabs.end(),
                                     [&](const auto& t) { return state_of(t->id).title == "Doomed"; });
    ASSERT_NE(failed, tabs.end());
    const auto state = state_of((*failed)->id);
    EXPECT_EQ(state.status, sessions::TabStatus::Failed);
    // With no tab started the list after the first colon is empty, which leaves its newline
    // directly before the blank line of the next paragraph. The text stops just before the reason,
    // which depends on the system.
    const std::string prefix =
        "Opened 0 tabs; each has its instructions and has started. Their reports and "
        "questions will arrive here; answer with message_tab, or look in with check_tabs:\n"
        "\n\nThese agents could not start, so they were given no task. Fix the cause or "
        "choose another provider:\n- [" +
        state.agent_name + "] Doomed \u2014 broken could not start: ";
    EXPECT_TRUE(out.text.starts_with(prefix)) << out.text;
    const auto entries = (*failed)->transcript.entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().role, sessions::TranscriptRole::Error);
    // Whatever follows the prefix is the reason, so this checks that the tab's transcript gives
    // the same one as the reply. It works because this failure is the last thing in the reply.
    EXPECT_EQ(entries.back().text, "Could not start: " + out.text.substr(prefix.size()));
    EXPECT_EQ(window_->payloads("tabs-opened"), std::vector<ordered_json>{ordered_json::array()});
}

TEST_F(OpenTabsOfTheApp, ATabThatCannotBeMadeStillLetsTheOnesMadeBeforeItStart) {
    // The opened agent stays in its first turn.
    ASSERT_NO_FATAL_FAILURE(start(kLeadWaits, "on session/prompt\n  hang\n"));
    // "First" has its own space, which wins over the call's missing folder, so it is made.
    // "Second" has none, falls back to that folder and fails, after the first tab already exists.
    const fs::path repo = repo_with_origin();
    const auto lead = caller_in(repo);
    // The first task names its space; the second falls back to a folder
    // that is not there.
    const auto out =
        open_tabs(lead, {{"tasks",
                          {{{"title", "First"}, {"instructions", "Go."}, {"space", repo.string()}},
                           {{"title", "Second"}, {"instructions", "y"}}}},
                         {"provider", "kid"},
                         {"folder", (git_.root() / "gone").string()}});
    // One failure makes the whole call an error, even though a tab was opened. The event is what
    // shows that the first one was kept.
    EXPECT_TRUE(out.is_error);
    EXPECT_FALSE(out.text.empty());
    const auto announced = window_->payloads("tabs-opened");
    ASSERT_EQ(announced.size(), 1u);
    ASSERT_EQ(announced[0].size(), 1u) << announced[0].dump();
    EXPECT_EQ(announced[0][0]["title"], "First");
    // Announced, it got its instructions; a retry finds it already open.
    ASSERT_TRUE(eventually(
        [&] { return trelvin::testing::fake_agent_received(kid_log_, "session/prompt").size() == 1; }));
    // The hanging turn keeps "First" at work, so the retry has to skip it; had it finished, the
    // same title could be opened once more.
    const auto again =
        open_tabs(lead, {{"tasks", {{{"title", "First"}, {"instructions", "Go."}}}}, {"provider", "kid"}});
    const auto first = state_of(announced[0][0]["id"]);
    EXPECT_FALSE(again.is_error) << again.text;
    EXPECT_EQ(again.text, "No new tabs. A tab of yours is already on each task:\n- [" + first.agent_name +
                              "] First \u2014 already open: message it instead");
}

// An agent that opens two tabs on every prompt, each child's report coming
// back as a new prompt: it opens up to the bound at its level (4 at ask),
// then the person is asked, and their "stop" stops it with its tabs.
const std::string kLeadLoops = R"(
on initialize
  reply {"protocolVersion":1,"agentCapabilities":{"loadSession":true,"mcpCapabilities":{"http":true}}}
on session/prompt
  mcp_call open_tabs {"tasks":[{"title":"Part a","instructions":"Do a."},{"title":"Part b","instructions":"Do b."}],"provider":"kid"}
  notify bridge/result {"content":$r.content,"isError":$r.isError}
  reply {"stopReason":"end_turn"}
)";

TEST_F(OpenTabsOfTheApp, AnAgentOpeningTabsInALoopIsStoppedAtTheBoundWithAQuestion) {
    ASSERT_NO_FATAL_FAILURE(start(kLeadLoops, kKidReports));
    const fs::path repo = repo_with_origin();
    const auto lead = caller_in(repo);
    const std::string lead_name = state_of(lead->id).agent_name;
    // Taken before the prompt, so the caller is already counted and the difference is the opened
    // tabs alone.
    const std::size_t before = open_count();
    window_->submit(lead->id, "split the work");

    // Four tabs are made one after another, each with its worktree.
    bool asked = false;
    // Making worktrees can outlast one wait of eventually(), so it is tried up to six times, and
    // the loop ends as soon as a question shows up.
    for (int i = 0; i < 6 && !asked; ++i)
        asked = eventually([&] { return !window_->payloads("question-request").empty(); });
    ASSERT_TRUE(asked) << trelvin::testing::slurp(lead_log_);
    // The bound is reached exactly: the call that would go past it waits for the answer and has
    // opened nothing yet. How many tabs that call wants depends on which children have finished,
    // so the question's number is not checked below.
    EXPECT_EQ(open_count(), before + kOpenBoundAsk);
    const ordered_json question = window_->payloads("question-request")[0];
    // A child still at work on a task counts as already open.
    EXPECT_TRUE(question["question"].get<std::string>().starts_with(lead_name + " wants to open "))
        << question.dump();
    ASSERT_EQ(question["options"].size(), 3u);
    // A question is answered with the label of one of its options, so the label is taken from the
    // question itself and passed back unchanged.
    const std::string stop = question["options"][2]["label"];
    EXPECT_EQ(stop, "Stop " + lead_name + " and the tabs it opened");
    approvals::resolve_question(*state_->questions, question["id"], stop);

    ASSERT_TRUE(eventually([&] { return !window_->payloads("tabs-stopped").empty(); }));
    // The caller comes first, followed by the tabs it opened: 1 + 4 = 5 ids.
    EXPECT_EQ(window_->payloads("tabs-stopped")[0].size(), 1 + kOpenBoundAsk);
    EXPECT_EQ(window_->payloads("tabs-stopped")[0][0], lead->id);
    // Earlier calls succeeded and left their results in the same log, so the refusal is looked for
    // in the last one, and waited for, as it may be logged after the stop event.
    ASSERT_TRUE(eventually([&] {
        const auto results = bridge_results();
        return !results.empty() && results.back()["isError"] == true;
    }));
    EXPECT_TRUE(bridge_results().back()["content"][0]["text"].get<std::string>().starts_with(
        "The person did not let you open more tabs: 4 are open under " + lead_name));
    // Stopped, the family asks before every opening: nothing more opens unasked.
    EXPECT_TRUE(state_of(lead->id).opening_stopped);
    // Stopping ends the work but keeps the tabs, so the count is still the four opened ones on top
    // of the earlier tabs.
    EXPECT_EQ(open_count(), before + kOpenBoundAsk);
    // Reports that came in meanwhile may have set off further calls, each waiting for its own
    // answer. They are declined here so that no call is still waiting when TearDown closes the
    // agents.
    for (const auto& waiting : approvals::pending_questions(*state_->questions))
        approvals::resolve_question(*state_->questions, waiting.id, std::string(kDontOpen));
}

// Without anyone to ask (a call made outside the window's question flow),
// past the bound and too deep are refused before anything opens.
TEST_F(OpenTabsOfTheApp, PastTheBoundOrTooDeepNothingOpens) {
    ASSERT_NO_FATAL_FAILURE(start(kLeadWaits, kKidReports));
    const fs::path repo = repo_with_origin();
    const auto lead = caller_in(repo);
    const std::string lead_name = state_of(lead->id).agent_name;
    // Builds a line of tabs, each opened by the one before: the lead at depth 0 and then levels 1
    // to 3. The extra child "one" brings the tabs under the lead to 3 + 1 = 4, the bound at "ask".
    std::vector<sessions::SessionPtr> chain = {lead};
    for (std::size_t depth = 1; depth <= kMaxOpenDepth; ++depth)
        chain.push_back(working_child(chain.back(), repo, "level " + std::to_string(depth)));
    working_child(lead, repo, "one");
    const ordered_json args = {{"tasks", {{{"title", "more"}, {"instructions", "x"}}}}, {"provider", "kid"}};
    const std::size_t before = open_count();
    struct Case {
        sessions::SessionPtr caller;
        std::string starts;
    };
    // The deepest tab is refused for its depth, although the bound is reached as well, so depth is
    // checked first. chain[1] has only two tabs below it and is still refused with the lead's name
    // and 4: the bound counts the whole family from its top tab, so a child cannot get round it by
    // opening tabs itself.
    const std::vector<Case> cases = {
        {chain.back(), "This tab was opened 3 tabs down"},
        {lead, "4 tabs are open under " + lead_name + "; more need the person's yes"},
        {chain[1], "4 tabs are open under " + lead_name},
    };
    for (const Case& c : cases) {
        const auto out = open_tabs(c.caller, args);
        EXPECT_TRUE(out.is_error);
        EXPECT_TRUE(out.text.starts_with(c.starts)) << out.text;
    }
    // Refusals come before anything is made, so both the number of tabs and the list of events
    // stay as they were.
    EXPECT_EQ(open_count(), before);
    EXPECT_TRUE(window_->payloads("tabs-opened").empty());
}

}  // namespace
}  // namespace trelvin::app::discussions
