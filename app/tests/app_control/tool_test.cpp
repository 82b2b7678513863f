// The app_control tool on the state the running application assembles, with
// a scripted main window that opens a tab for "agent.new", real git
// repositories and clones served from local bare repositories in GitHub's
// place.
#include "app_control/tool.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app_control/folders.hpp"
#include "app_control/invoke.hpp"
#include "approvals/level.hpp"
#include "approvals/questions.hpp"
#include "git/worktrees.hpp"
#include "json/writer.hpp"
#include "paths/paths.hpp"
#include "sessions/manager.hpp"
#include "sessions/tab_info.hpp"
#include "state/app_state.hpp"
#include "support/app_control_fixture.hpp"
#include "tabs/tab_settings.hpp"
#include "testing/ajv_check.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"
#include "testing/mcp_sdk_client.hpp"
#include "testing/run_child.hpp"
#include "testing/slurp.hpp"

namespace trelvin::testing {
namespace {

namespace fs = std::filesystem;
using app::app_control::Input;
using json::ordered_json;

// Most tests act as one tab, own_, which sits in the git repository repo_ and is the tab on
// screen. call(args) runs the tool as that tab; the two-argument form takes another caller, or a
// null pointer for none. The window does nothing about "agent.new" until a test calls
// window_opens_tabs().
class AppControlTest : public AppControlFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_app());
        // These two settings bound how long open_folder waits for a tab to appear: 25 polls, 20 ms
        // apart, make about half a second.
        state_->app_control_settings->tab_poll_interval = std::chrono::milliseconds(20);
        state_->app_control_settings->tab_polls = 25;
        own_ = add_tab("proj", repo_, "Mine");
        finish(runtime_, app::sessions::set_active_tab(*state_->sessions, own_->id));
        tool_ = app::app_control::make_app_control_tool(state_->app_control);
    }

    // A tab that no longer exists gives no level, which compares unequal to each real one.
    std::optional<app::approvals::ApprovalLevel> level_of(const std::string& id) {
        auto tab = finish(runtime_, app::sessions::find_session(*state_->sessions, id));
        if (!tab) return std::nullopt;
        return finish(runtime_, app::approvals::tab_approval_level(*tab));
    }
    // The window answers "agent.new" as the page does: a new tab in that
    // space and folder.
    void window_opens_tabs() {
        window_->set_script([this](const ordered_json& payload) {
            // The default "" lets a payload without a command pass through here unnoticed.
            if (payload.value("command", "") == "agent.new")
                boost::asio::co_spawn(
                    runtime_.make_strand(),
                    [this, payload]() -> boost::asio::awaitable<void> {
                        // In this command "group" holds the space's name and "space" holds the
                        // folder's path.
                        co_await app::sessions::add_tab(
                            *state_->sessions, payload["group"].get<std::string>(),
                            fs::path(payload["space"].get<std::string>()), std::nullopt, "New");
                    },
                    boost::asio::detached);
            // Nothing is answered: the tool learns that the command worked by finding the new tab.
            return std::vector<ordered_json>{};
        });
    }
    using AppControlFixture::call;
    // Declaring this overload hides the ones in the base class, so the using line above is needed
    // for calls that name their tab.
    tools::ToolOutput call(ordered_json args) { return call(std::move(args), own_); }

    // This initialiser runs before SetUp, so the repository is there when own_ is added in it.
    // git_ belongs to the base class and is built first.
    fs::path repo_ = git_.init("proj");
    app::sessions::SessionPtr own_;
};

TEST_F(AppControlTest, ReadsTheInputAndDispatchesOnTheExactTrimmedAction) {
    // The file exists without being a folder, and its case expects the same sentence as a path
    // that does not exist.
    const fs::path file = git_.home().home() / "notes.txt";
    std::ofstream(file) << "x";
    struct Case {
        ordered_json args;
        std::string text;  // a prefix for "bad input"
        bool error;
    };
    // The messages repeat the input as trimmed but not otherwise changed: "  Spaces " gives
    // `Spaces`, which is unknown because case counts in an action, and `~/missing` is not
    // expanded. A name or tab of blanks counts as not given.
    const std::vector<Case> cases = {
        {{{"folder", "x"}}, "bad input: ", true},
        {{{"action", 3}}, "bad input: ", true},
        {{{"action", "  Spaces "}}, "Unknown action `Spaces`.", true},
        {{{"action", "   "}}, "Unknown action ``.", true},
        {{{"action", "ui"}}, "`command` is required for ui.", true},
        {{{"action", "spaces"}, {"folder", "notes.txt"}}, "`notes.txt` is not a folder.", true},
        {{{"action", "spaces"}, {"folder", "~/missing"}}, "`~/missing` is not a folder.", true},
        {{{"action", "rename_tab"}, {"tab", "@Agent-1"}, {"name", "  "}},
         "`name` is required for rename_tab.",
         true},
        {{{"action", "focus_tab"}, {"tab", " "}}, "`tab` is required: the tab's agent name.", true},
        {{{"action", "focus_tab"}, {"tab", "agent-99"}},
         "No tab `agent-99`. check_tabs lists them by agent name.",
         true},
        {{{"action", "clone"}, {"repo", "solo"}}, "`solo` is not owner/name or a GitHub URL.", true},
        {{{"action", "clone"}, {"repo", " a/b/c "}}, "`a/b/c` is not owner/name or a GitHub URL.", true},
    };
    for (const auto& c : cases) {
        const auto out = call(c.args);
        EXPECT_EQ(out.is_error, c.error) << c.args.dump();
        // What follows the prefix is the reader's own detail, so the test asks only that there is
        // some. Other messages are compared whole.
        if (c.text == "bad input: ")
            EXPECT_TRUE(out.text.starts_with(c.text) && out.text.size() > c.text.size()) << out.text;
        else
            EXPECT_EQ(out.text, c.text) << c.args.dump();
    }
    // Blank folder: the calling tab's own; from no tab there is none.
    const auto own = call({{"action", " spaces "}, {"folder", "  "}});
    EXPECT_FALSE(own.is_error) << own.text;
    EXPECT_NE(own.text.find(" \u2014 the main checkout"), std::string::npos) << own.text;
    // A null caller has no folder to fall back on.
    EXPECT_EQ(call({{"action", "spaces"}}, nullptr).text,
              "You have no folder of your own; name one with `folder`.");
}

// Offered over the bridge the app assembles, as MCP's own SDK client sees it,
// with the schema of the golden file; a call carries its tab.
TEST_F(AppControlTest, IsOfferedOverTheBridgeWithItsSchemaAndActsForTheCallingTab) {
    EXPECT_EQ(tool_->name(), "app_control");
    const auto golden = source_path("app/tests/app_control/golden/Input.json");
    // The golden file ends in a newline that write_pretty does not add, so one is appended here.
    EXPECT_EQ(json::write_pretty(tool_->input_schema()).value() + "\n", slurp(golden));
    EXPECT_TRUE(tool_->description().starts_with("Drive the Trelvin app, as the person's assistant. "));
    EXPECT_TRUE(tool_->description().ends_with("`call` `schedules` lists them all."));
    const auto verdict = check_schemas_with_ajv({{"Input", tool_->input_schema()}}, git_.root());
    // A missing ajv skips this one check and the test goes on. "VALID 1" stands for the single
    // schema handed over.
    if (!verdict.skipped) {
        EXPECT_EQ(verdict.out, "VALID 1\n") << verdict.err;
    }

    if (!mcp_sdk_ready()) GTEST_SKIP() << "node or the MCP SDK is missing; run scripts/setup";
    ASSERT_TRUE(state_->bridge.url);
    // The results follow the order of this list: the tool names, a valid call, and one that has no
    // action and a number for its folder.
    const auto listed = run_mcp_sdk_client(*state_->bridge.url, state_->bridge.tokens->token_for(own_->id),
                                           {"list", mcp_sdk_call("app_control", {{"action", "spaces"}}),
                                            mcp_sdk_call("app_control", {{"folder", 1}})});
    ASSERT_FALSE(listed.contains("error")) << listed.dump();
    bool offered = false;
    for (const auto& name : listed["steps"][0]) offered = offered || name == "app_control";
    EXPECT_TRUE(offered);
    const auto& own = listed["steps"][1];
    EXPECT_NE(own["isError"], true) << own.dump();
    // The call names no folder, yet own_'s repository is listed: the caller was recognised by the
    // token.
    EXPECT_EQ(own["content"][0]["text"],
              "- main \u2014 " + repo_.string() + " (branch `main`) \u2014 the main checkout");
    EXPECT_EQ(listed["steps"][2]["isError"], true);
}

TEST_F(AppControlTest, OpenFolderWaitsForTheWindowsTabAndAsksOutsideReach) {
    window_opens_tabs();
    const fs::path outside = git_.home().home() / "elsewhere";
    fs::create_directories(outside);
    // Outside the caller's reach the person is asked first; no means no tab.
    std::vector<std::string> asked;
    std::string reply = "Don't open it";
    // The hook stands in for the person. It notes the question and answers at once, so the call
    // does not hang. `reply` is captured by reference, so assigning it later changes the next
    // answer.
    state_->questions->question_hook = [&](const app::approvals::QuestionRequest& request) {
        asked.push_back(request.question);
        app::approvals::answer_question(*state_->questions, request.id, reply);
    };
    const auto refused = call({{"action", "open_folder"}, {"folder", "~/elsewhere"}});
    EXPECT_TRUE(refused.is_error);
    EXPECT_EQ(refused.text, "The person did not let you open " + outside.string() +
                                ": it is outside your own folder. Carry on without it.");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], agent_name(own_) + " wants to open " + outside.string() +
                            " as a space, with a tab it can give work to. Open it?");
    // After a refusal the window must not have been told anything.
    EXPECT_TRUE(window_->events().empty());

    reply = "Open it";
    const auto out = call({{"action", "open_folder"}, {"folder", "~/elsewhere"}});
    ASSERT_FALSE(out.is_error) << out.text;
    const auto infos = finish(runtime_, app::sessions::list_tab_infos(*state_->sessions));
    ASSERT_FALSE(infos.empty());
    // The window's tab was added last, so it is at the back of the list.
    const auto& opened = infos.back();
    EXPECT_EQ(opened.group, "elsewhere");
    EXPECT_EQ(out.text, "Opened `" + outside.string() + "` as space `elsewhere`, tab " + opened.agent_name +
                            " in it. Give it work with message_tab, or open more tabs there with open_tabs, "
                            "space = \"elsewhere\".");
    EXPECT_EQ(level_of(opened.id), app::approvals::ApprovalLevel::Ask);
    // A fresh tab already computes to "ask": the level must also have been
    // set, and the window told of it.
    bool told = false;
    // The payload's type is checked before value() is called, because value() throws on anything
    // that is not an object.
    for (const auto& event : events_->events())
        told = told || (event.name == "session-event" && event.payload.is_object() &&
                        event.payload.value("id", "") == opened.id);
    EXPECT_TRUE(told);
    const auto sent = window_->wait_for(1);
    ASSERT_TRUE(sent);
    // The refused call sent nothing, so the first command on record belongs to the accepted one.
    EXPECT_EQ(sent->front(),
              (ordered_json{{"command", "agent.new"}, {"group", "elsewhere"}, {"space", outside.string()}}));

    // A tab found already open at "edits" inside the caller's own folder
    // keeps its level.
    fs::create_directories(repo_ / "sub");
    // This folder lies inside the caller's own and already has a tab, so there is nothing new to
    // open.
    const auto near = add_tab("sub", repo_ / "sub", "Near");
    ASSERT_TRUE(finish(runtime_, app::tabs::set_tab_level(*state_->tabs, near->id, "edits")));
    EXPECT_FALSE(call({{"action", "open_folder"}, {"folder", (repo_ / "sub").string()}}).is_error);
    // Only a newly opened tab is put at "ask"; a level the person chose earlier must not be
    // lowered by opening the folder again.
    EXPECT_EQ(level_of(near->id), app::approvals::ApprovalLevel::Edits);

    // The root has no last part, so the space's name is empty and the message shows a pair of
    // backticks with nothing between them.
    const auto root = call({{"action", "open_folder"}, {"folder", "/"}});
    EXPECT_NE(root.text.find("as space ``"), std::string::npos) << root.text;
}

TEST_F(AppControlTest, OpenFolderWithNoWindowGivesUpWithTheSentence) {
    fs::create_directories(repo_ / "docs");
    // No script opens a tab in this test, so the polls run out. The folder is inside the caller's
    // own, so no question comes first. The sentence's "5 seconds" is fixed text and does not
    // follow the shortened settings of the fixture.
    const auto out = call({{"action", "open_folder"}, {"folder", (repo_ / "docs").string()}});
    EXPECT_TRUE(out.is_error);
    EXPECT_EQ(out.text,
              "Asked the window to open it, but no tab appeared within 5 seconds. Is the main window open?");
}

TEST_F(AppControlTest, ListsAndMakesSpaces) {
    const fs::path other = git_.root() / "proj-other";
    // The second checkout lies beside the repository, not in it, and gets the new branch "side".
    // It must be listed although the call names only the first folder.
    git_.git(repo_, {"worktree", "add", "-b", "side", other.string()});
    const auto listed = call({{"action", "spaces"}, {"folder", repo_.string()}});
    ASSERT_FALSE(listed.is_error) << listed.text;
    const std::string branch = "main";
    // The main checkout comes first and is the only one with a closing remark.
    EXPECT_EQ(listed.text, "- " + branch + " \u2014 " + repo_.string() + " (branch `" + branch +
                               "`) \u2014 the main checkout\n- side \u2014 " + other.string() +
                               " (branch `side`)");

    const fs::path plain = git_.root() / "plain";
    fs::create_directories(plain);
    const auto none = call({{"action", "spaces"}, {"folder", plain.string()}});
    // A folder outside git has no spaces, which is a plain answer and not an error.
    EXPECT_FALSE(none.is_error);
    EXPECT_EQ(none.text, "No spaces: this folder is not a git repository.");

    // No folder is given, so the space is made in the caller's repository. The slash in the name
    // must survive in both the space's name and the branch.
    const auto made = call({{"action", "new_space"}, {"name", "fix/login"}});
    ASSERT_FALSE(made.is_error) << made.text;
    const auto spaces = finish(runtime_, git::worktrees_of_repo(repo_, std::nullopt));
    // Three are expected: the main checkout, "side" and the new one.
    ASSERT_EQ(spaces.size(), 3u);
    const auto fresh = *std::ranges::find(spaces, std::string("fix/login"), &git::Space::branch);
    // The path is taken from what git reports, so the test does not fix where new spaces are put.
    EXPECT_EQ(made.text, "Made space `fix/login` on branch `fix/login` at " + fresh.path +
                             ". Open tabs in it with open_tabs, space = \"" + fresh.path + "\".");
}

TEST_F(AppControlTest, ClonesEveryFormOfTheNameFromGithubsPlace) {
    // git fetches https://github.com/<owner>/<name>.git from <served>/<owner>/<name>.git.
    const fs::path served = git_.root() / "served";
    const fs::path source = git_.init("source");
    // Without a commit the clone would hold no files, and README is what shows below that the
    // content arrived.
    git_.commit(source, "README", "hello", "first");
    fs::create_directories(served / "acme");
    git_.git(git_.root(), {"clone", "--bare", source.string(), (served / "acme" / "tool.git").string()});
    const fs::path config = git_.root() / "gitconfig";
    std::ofstream(config) << "[url \"" << served.string() << "/\"]\n\tinsteadOf = https://github.com/\n";
    const char* before = std::getenv("GIT_CONFIG_GLOBAL");
    // The value is copied because the pointer from getenv may no longer hold after setenv. An
    // unset variable is kept apart from an empty one, so that each can be put back as it was.
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("GIT_CONFIG_GLOBAL", config.c_str(), 1);

    const fs::path home = git_.home().home();
    fs::create_directories(home / "code");
    struct Case {
        std::string repo;
        // Without a value the `folder` key is left out altogether, and the clone goes to
        // "Projects" in the home folder, which this test does not create.
        std::optional<std::string> folder;
        fs::path lands;
    };
    // The folder is given once from "~", once as a full path and once as "c", which is taken from
    // the home folder. The ".git" ending and the last slash are not part of the name, so each
    // clone lands in "tool".
    const std::vector<Case> cases = {
        {"acme/tool", std::nullopt, home / "Projects" / "tool"},
        {"https://github.com/acme/tool.git", "~/code", home / "code" / "tool"},
        {"https://github.com/acme/tool/", (home / "b").string(), home / "b" / "tool"},
        {"git@github.com:acme/tool.git", "c", home / "c" / "tool"},
    };
    fs::create_directories(home / "b");
    fs::create_directories(home / "c");
    for (const auto& c : cases) {
        ordered_json args{{"action", "clone"}, {"repo", c.repo}};
        if (c.folder) args["folder"] = *c.folder;
        const auto out = call(args);
        ASSERT_FALSE(out.is_error) << c.repo << ": " << out.text;
        // The message names the repository as acme/tool whichever form was given.
        EXPECT_EQ(out.text, "Cloned acme/tool into " + c.lands.string() +
                                ". Make a space in it with new_space "
                                "(folder = \"" +
                                c.lands.string() + "\"), or open tabs there.");
        EXPECT_TRUE(fs::is_regular_file(c.lands / "README")) << c.repo;
    }
    const auto jobs = events_->payloads("background");
    // Each clone reports when it starts and when it ends, so the first two events belong to the
    // first case.
    ASSERT_GE(jobs.size(), 2u);
    EXPECT_EQ(jobs[0]["label"], "Cloning acme/tool");
    EXPECT_EQ(jobs[0]["state"], "running");
    EXPECT_EQ(jobs[1]["state"], "done");
    // The duration differs from run to run, so only its type is checked.
    EXPECT_TRUE(jobs[1]["ms"].is_number());

    // A second clone into the same place fails, reported as a failed job.
    const auto again = call({{"action", "clone"}, {"repo", "acme/tool"}});
    EXPECT_TRUE(again.is_error);
    // The first case already put a clone there, and it must not be overwritten.
    EXPECT_EQ(again.text, (home / "Projects" / "tool").string() + " already exists.");
    // Nothing is served under this name, so the fetch itself fails. The words after the prefix are
    // not fixed by the test.
    const auto missing = call({{"action", "clone"}, {"repo", "acme/nothing"}});
    EXPECT_TRUE(missing.is_error);
    EXPECT_TRUE(missing.text.starts_with("clone failed: ")) << missing.text;
    EXPECT_EQ(events_->payloads("background").back()["state"], "failed");
    // The background job carries the same sentence that the caller gets.
    EXPECT_EQ(events_->payloads("background").back()["error"], missing.text);

    // The variable belongs to the whole process, so later tests would read this test's git
    // configuration if it were not put back.
    if (saved)
        ::setenv("GIT_CONFIG_GLOBAL", saved->c_str(), 1);
    else
        ::unsetenv("GIT_CONFIG_GLOBAL");
}

TEST_F(AppControlTest, ActsOnTabsByAgentNameOrId) {
    const auto other = add_tab("proj", repo_, "Other");
    opened_by(other, own_);
    const std::string name = agent_name(other);
    std::string upper = name;
    // toupper is undefined for negative values, so the character goes through unsigned char first.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

    // Neither the "@" nor the case counts when a tab is looked up by agent name, and the reply
    // uses the name as stored.
    const auto focused = call({{"action", "focus_tab"}, {"tab", "@" + upper}});
    EXPECT_EQ(focused.text, "Focused " + name + ".");
    EXPECT_EQ(finish(runtime_, app::sessions::active_tab_id(*state_->sessions)), other->id);
    const auto commands = events_->payloads("app-command");
    ASSERT_FALSE(commands.empty());
    // Focusing does two things: it changes the active tab in the state and tells the window to
    // show it.
    EXPECT_EQ(commands.back(), (ordered_json{{"command", "agent.focus"}, {"tab", other->id}}));

    // This time the tab is given by its id. The reply still uses the agent name, and the title is
    // trimmed.
    const auto renamed = call({{"action", "rename_tab"}, {"tab", other->id}, {"name", " Login fix "}});
    EXPECT_EQ(renamed.text, name + " is now titled \u201cLogin fix\u201d.");
    EXPECT_EQ(events_->payloads("session-event").back()["title"], "Login fix");
    // The file on disk is read, because a new title has to outlast the running application.
    std::ifstream rail(paths::config_dir() / "tabs.json");
    const std::string saved((std::istreambuf_iterator<char>(rail)), std::istreambuf_iterator<char>());
    EXPECT_NE(saved.find("Login fix"), std::string::npos);

    const auto refused = call({{"action", "rename_agent"}, {"tab", name}, {"name", "Everyone"}});
    EXPECT_TRUE(refused.is_error);
    EXPECT_EQ(refused.text, "Everyone is reserved: pick another name.");
    // A refused name must leave the old one in place.
    EXPECT_EQ(agent_name(other), name);
    const auto called = call({{"action", "rename_agent"}, {"tab", name}, {"name", "scout"}});
    EXPECT_EQ(called.text, name + " is now called scout.");
    EXPECT_EQ(agent_name(other), "scout");

    // The tab is found under "scout", so the new name counts for lookups at once.
    EXPECT_EQ(call({{"action", "close_tab"}, {"tab", "scout"}}).text, "Closed scout.");
    EXPECT_EQ(finish(runtime_, app::sessions::find_session(*state_->sessions, other->id)), nullptr);
    // The last tab, closed by itself: a fresh one takes its place.
    const std::string mine = agent_name(own_);
    EXPECT_EQ(call({{"action", "close_tab"}, {"tab", mine}}).text, "Closed " + mine + ".");
    const auto left = finish(runtime_, app::sessions::list_tab_infos(*state_->sessions));
    // One tab is left and its id is new, so the closed tab was replaced, not kept. The new one
    // must also be the active tab.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left.front().id, own_->id);
    EXPECT_EQ(finish(runtime_, app::sessions::active_tab_id(*state_->sessions)), left.front().id);
}

// Stands in for the archive, which keeps closed tabs: what closing hands it
// and the window setting it reads.
class RecordingArchive final : public app::sessions::CloseNeighbours {
public:
    explicit RecordingArchive(std::string choice) : choice_(std::move(choice)) {}
    // The application hands entries over from its own tasks while the test reads them, so both
    // sides take the lock.
    void add_to_archive(app::sessions::ArchiveEntry entry) override {
        std::lock_guard lock(mutex_);
        kept_.push_back(std::move(entry));
    }
    std::optional<ordered_json> load_ui_settings() override { return ordered_json{{"closeChoice", choice_}}; }
    // Cleaning up build output plays no part in these tests, so the call does nothing.
    void free_build_output(std::filesystem::path, std::set<std::filesystem::path>) override {}
    // Returns a copy, so the test can look through the entries without holding the lock.
    std::vector<app::sessions::ArchiveEntry> kept() {
        std::lock_guard lock(mutex_);
        return kept_;
    }

private:
    std::string choice_;
    std::mutex mutex_;  // "archived entries"
    std::vector<app::sessions::ArchiveEntry> kept_;
};

// This derives from the plain fixture because AppControlTest starts the application in SetUp, and
// here the archive has to be in the services before that happens.
class AppControlArchiveTest : public AppControlFixture, public ::testing::WithParamInterface<std::string> {};

// The window's "closeChoice" decides: "archive" keeps the closed tab's
// folder in the archive, anything else closes it without a trace.
TEST_P(AppControlArchiveTest, CloseTabArchivesAsTheWindowsCloseChoiceSays) {
    const std::string choice = GetParam();
    auto archive = std::make_shared<RecordingArchive>(choice);
    auto services = std::make_shared<app::state::AppServices>();
    // The test keeps its own pointer to the archive, so it can read the entries after the
    // application has used it.
    services->close_neighbours = archive;
    ASSERT_NO_FATAL_FAILURE(start_app(services));
    tool_ = app::app_control::make_app_control_tool(state_->app_control);
    const fs::path other = git_.init("other");
    // The two tabs have separate repositories, so the archived folder shows which of them was
    // closed.
    const auto mine = add_tab("proj", git_.init("mine"), "Mine");
    const auto closing = add_tab("other", other, "Other");
    opened_by(closing, mine);
    const std::string name = agent_name(closing);

    EXPECT_EQ(call({{"action", "close_tab"}, {"tab", name}}, mine).text, "Closed " + name + ".");
    EXPECT_EQ(finish(runtime_, app::sessions::find_session(*state_->sessions, closing->id)), nullptr);
    const auto kept = archive->kept();
    if (choice == "archive") {
        // The count is asserted first, because front() below needs an entry.
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept.front().tab.title, "Other");
        EXPECT_EQ(kept.front().tab.space, other);
        // The closed tab sat in a repository's own folder, so the entry is of the checkout kind
        // and its path is that folder.
        EXPECT_EQ(kept.front().archive_kind, app::sessions::ArchiveKind::Checkout);
        EXPECT_EQ(fs::path(kept.front().path), other);
    } else {
        EXPECT_TRUE(kept.empty());
    }
}

// "delete" stands for the values other than "archive". Each value runs as a test of its own, with
// a freshly started application.
INSTANTIATE_TEST_SUITE_P(CloseChoices, AppControlArchiveTest, ::testing::Values("archive", "delete"));

}  // namespace
}  // namespace trelvin::testing
