// app_control's `call`, `commands`, `ui`, `setting` and `toolbar` on the
// state the running application assembles, with a scripted main window that
// answers every request with what reached it, and tabs that opened each
// other.
#include "app_control/call.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app_control/call_reach.hpp"
#include "app_control/catalogue.hpp"
#include "app_control/invoke.hpp"
#include "app_control/tool.hpp"
#include "approvals/questions.hpp"
#include "archive/checkpoints.hpp"
#include "discussions/tab_family.hpp"
#include "paths/paths.hpp"
#include "sessions/manager.hpp"
#include "sql_workspace/connection_form.hpp"
#include "state/app_state.hpp"
#include "support/app_control_fixture.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"
#include "testing/mcp_sdk_client.hpp"
#include "util/text.hpp"

namespace trelvin::testing {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;

// Tests call the tool through `call`, as a given tab, and check both sides: the text and error
// flag the agent gets back, and what the scripted window received. A test about refusals therefore
// also needs `requests_sent`, because the right text alone would not show that the window was left
// out of it.
class AppCallTest : public AppControlFixture {
protected:
    // A fatal failure in `start_app` ends `SetUp` here, before the lines below use `state_`, and
    // gtest then skips the test body.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_app());
        own_ = add_tab("proj", repo_, "Mine");
        finish(runtime_, app::sessions::set_active_tab(*state_->sessions, own_->id));
        // The tool is built from the running state's own `app_control`, so changes a test makes
        // through `state_`, such as a shorter limit or a question hook, take effect in later
        // calls.
        tool_ = app::app_control::make_app_control_tool(state_->app_control);
        // The window's answer names what reached it.
        window_->set_script([](const ordered_json& request) {
            ordered_json seen = ordered_json::object();
            seen["cmd"] = request["cmd"];
            seen["args"] = request["args"];
            // The answer carries the id of the request it belongs to. Echoing command and
            // arguments lets a test compare exactly what was sent with what the agent asked for.
            return std::vector<ordered_json>{ok_answer(request["id"].get<std::uint64_t>(), seen)};
        });
    }
    // Sets the parent link directly, without going through a call. `proven` is kept apart from the
    // parent id so that a test can make a tab that names a parent without the link being proven;
    // such a tab must be treated as a stranger's.
    void opened_by(const app::sessions::SessionPtr& tab, const app::sessions::SessionPtr& parent, bool proven,
                   std::optional<app::sessions::RemoteSpace> remote = std::nullopt) {
        // The lambda's captures live in the closure, not in the coroutine's frame. The closure is
        // a temporary that lasts to the end of this full expression, so the coroutine has to be
        // run to its end by `finish` here and not kept for later.
        finish(runtime_, [&]() -> boost::asio::awaitable<void> {
            auto held = co_await tab->state.write();
            held->parent = parent->id;
            held->parent_proven = proven;
            // A remote tab has no local folder, so the local space is cleared in the same write.
            // No reader can then see the tab with both.
            if (remote) {
                held->remote = remote;
                held->space.reset();
            }
        }());
    }
    using AppControlFixture::call;
    // Calls as the test's own tab. The using-declaration above keeps the inherited overload that
    // takes the tab visible, since this one would otherwise hide it. A test passes a null tab
    // there to call with no known caller.
    tools::ToolOutput call(ordered_json args) { return call(std::move(args), own_); }
    // `args` is set apart from the other keys so that it is present even when null:
    // `call_of("stop_turn", ordered_json())` gives an input whose `args` is null, not one without
    // the key. The bridge tests send the input without `args`.
    static ordered_json call_of(std::string command, ordered_json args) {
        ordered_json input = {{"action", "call"}, {"command", std::move(command)}};
        input["args"] = std::move(args);
        return input;
    }
    // What the echoing window saw, read back from the answer.
    static ordered_json seen(const tools::ToolOutput& out) {
        // With exceptions off, text that is not JSON parses to a discarded value rather than
        // throwing from the parse.
        return ordered_json::parse(out.text, nullptr, false);
    }
    // Counts the window's `app-invoke` events and passes over other kinds. The count runs from the
    // start of the test and is not reset, so a check against it covers all calls made so far.
    std::size_t requests_sent() {
        std::size_t n = 0;
        for (const auto& event : window_->events()) n += event == "app-invoke";
        return n;
    }

    // Set while the fixture is constructed, after the base class that owns `git_` and before
    // `SetUp`, which opens a tab on this folder.
    fs::path repo_ = git_.init("proj");
    app::sessions::SessionPtr own_;
};

// Covers refusals that can be decided from the input alone, plus one tab name that matches
// nothing. The exact texts matter because they are what the agent reads to learn what to do
// instead.
TEST_F(AppCallTest, RefusesThePersonsCommandsAndLevelChangesBeforeTheWindowHearsOfThem) {
    const std::string level =
        "How much a tab may do without asking is the person's to change, in the window.";
    struct Case {
        ordered_json input;
        std::string text;
    };
    // The command is trimmed before it is judged: ` mcp_remove ` is refused under its bare name,
    // and a command of blanks counts as missing. Case matters, so `Stop_turn` is unknown rather
    // than taken for `stop_turn`. For levels the check leans towards refusing: `set_hosted_config`
    // without a `configId` is refused like one that names `mode`, and `permissions` set to `false`
    // counts as a change, while null or blank text passes in a later test.
    const std::vector<Case> cases = {
        {call_of("run_sql", {{"connection", "c"}, {"sql", "select 1"}}),
         "`run_sql` is the person's to do, not an agent's."},
        {call_of(" mcp_remove ", {{"name", "x"}}), "`mcp_remove` is the person's to do, not an agent's."},
        {call_of("remote_dirs", ordered_json()), "`remote_dirs` is the person's to do, not an agent's."},
        {call_of("undo_write", ordered_json()), "`undo_write` is the person's to do, not an agent's."},
        {call_of("install_skills", ordered_json()),
         "`install_skills` is the person's to do, not an agent's."},
        {call_of("restore_checkpoint", ordered_json()),
         "`restore_checkpoint` is the person's to do, not an agent's."},
        {call_of("clear_checkpoints", ordered_json()),
         "`clear_checkpoints` is the person's to do, not an agent's."},
        {call_of("set_tab_level", ordered_json()), "`set_tab_level` is the person's to do, not an agent's."},
        {call_of("confirm_quit", ordered_json()), "`confirm_quit` is the person's to do, not an agent's."},
        {call_of("update_agent_cli", {{"key", "claude"}}),
         "`update_agent_cli` is the person's to do, not an agent's."},
        {call_of("Stop_turn", ordered_json()), "No app command `Stop_turn`; `commands` lists them."},
        {call_of("  ", ordered_json()), "`command` is required for call."},
        {call_of("set_hosted_config", {{"configId", "mode"}, {"value", "bypass"}}), level},
        {call_of("set_hosted_config", {{"value", "x"}}), level},
        {call_of("prepare_tab", {{"permissions", "bypass"}}), level},
        {call_of("prepare_tab", {{"permissions", false}}), level},
        {call_of("manager_session", {{"permissions", "edits"}}), level},
        {call_of("stop_turn", {{"session", "agent-99"}}),
         "No tab `agent-99`. check_tabs lists them by agent name."},
    };
    for (const auto& c : cases) {
        const auto out = call(c.input);
        EXPECT_TRUE(out.is_error) << c.input.dump();
        EXPECT_EQ(out.text, c.text) << c.input.dump();
    }
    // Checked once after the loop: since the count is a running total, zero here means that none
    // of the cases above reached the window.
    EXPECT_EQ(requests_sent(), 0u);
    // Pins the size of the refusal list, so that a command added to it or dropped from it fails
    // here and has to be a deliberate change.
    EXPECT_EQ(app::app_control::refused_commands().size(), 138u);
    // Every name refused is one the window could otherwise have run.
    EXPECT_NE(app::app_control::find_catalogue_entry("run_sql"), nullptr);
}

// Here the refusal depends on state: who opened a tab, who owns a saved chat or checkpoint, which
// connection exists, and where a path leads. The setup makes each of these real first, so that a
// case fails for its owner or place and not because the thing is missing.
TEST_F(AppCallTest, RefusesAgentsWhatReachesEveryAgentTheMachineOrAnotherTabsWork) {
    const auto stranger = add_tab("proj", repo_, "Stranger");
    // Names the caller as its parent, but without proof. The cases below expect it to be refused
    // in the same words as the stranger.
    const auto unproven = add_tab("proj", repo_, "Unproven");
    opened_by(unproven, own_, false);
    finish(runtime_, [&]() -> boost::asio::awaitable<void> {
        auto held = co_await stranger->state.write();
        // Ties saved chat 41 to the stranger's tab. Commands that name a chat by number and give
        // no session can then be traced to a tab the caller does not reach.
        held->saved_id = 41;
    }());
    std::ofstream(repo_ / "notes.txt") << "password=hunter2\n";
    // The checkpoint is made in the shared folder but under the stranger's id. It is the owning
    // tab that decides, so the caller is refused its diff even though both tabs work in the same
    // repository.
    const auto checkpoint = finish(runtime_, app::archive::create_checkpoint(*state_->checkpoints, repo_,
                                                                             stranger->id, "before", false));
    // The cases below dereference the id, so the test has to stop here if no checkpoint was made.
    ASSERT_TRUE(checkpoint);
    // The person's own connection, read-only.
    app::sql_workspace::NewConnection ro;
    ro.name = "ro";
    ro.driver = sql::Driver::sqlite;
    ro.database = (repo_ / "ro.db").string();
    ro.read_only = true;
    // The connection must exist under the name `ro` before the cases run: one tries to replace it
    // through `original_name`, the other to add a new one under the same name, and both must be
    // told that it is the person's.
    const auto made = finish(runtime_, app::sql_workspace::add_connection(*state_->sql, ro));
    ASSERT_TRUE(made) << made.error();
    // Lies outside the calling tab's folder but does exist, so the refusal of `read_chat_image`
    // comes from its place.
    const fs::path picture = git_.root() / "elsewhere" / "shot.png";
    fs::create_directories(picture.parent_path());
    std::ofstream(picture) << "\x89PNG\r\n\x1a\n";

    auto persons = [](std::string_view command) {
        return fmt::format("`{}` is the person's to do, not an agent's.", command);
    };
    auto reach = [](std::string_view command) {
        return fmt::format("`{}` reaches only your own tab, or a tab you opened; not this one.", command);
    };
    // Builds the arguments of `add_connection`. `original_name` is present only when `old` is
    // given, which separates taking over a named connection from adding one.
    auto sqlite = [](std::string name, std::string file, std::optional<std::string> old = std::nullopt) {
        ordered_json form = {{"name", std::move(name)}, {"driver", "sqlite"}, {"database", std::move(file)}};
        if (old) form["original_name"] = *old;
        return ordered_json{{"new", form}};
    };
    // Expected texts spell the home folder out, so a case given `~` also shows that it is expanded
    // before the target is judged.
    const std::string home = std::getenv("HOME");
    struct Case {
        ordered_json input;
        std::string text;
    };
    // Clone targets are judged after the parent folder is joined with the last part of the
    // repository's name. Parent `~/.config` with `o/autostart` gives `~/.config/autostart`, and
    // parent `~` with `o/.config` gives `~/.config`, so neither part has to look special by
    // itself. The `clone` action is held to the same rule as `clone_repo`. Saved chat 41 is given
    // both as a number and as text, and both forms must lead to the stranger. `close_tab` takes an
    // agent name where `close_session` takes an id.
    const std::vector<Case> cases = {
        {call_of("update_skills_folder", {{"path", repo_.string()}}), persons("update_skills_folder")},
        {call_of("add_skills_folder", {{"path", repo_.string()}}), persons("add_skills_folder")},
        {call_of("remove_skills_folder", {{"path", repo_.string()}}), persons("remove_skills_folder")},
        {call_of("set_skill_on", {{"name", "x"}, {"on", true}}), persons("set_skill_on")},
        {call_of("push_session_branch", ordered_json()), persons("push_session_branch")},
        {call_of("push_pr", ordered_json()), persons("push_pr")},
        {call_of("create_pr", {{"title", "t"}, {"body", ""}, {"draft", false}}), persons("create_pr")},
        {call_of("commit_files", {{"message", "m"}, {"paths", {"a"}}}), persons("commit_files")},
        {call_of("discussion_stop", {{"id", "d1"}}), persons("discussion_stop")},
        {call_of("revert_checkpoint_file", {{"id", *checkpoint}, {"path", "notes.txt"}}),
         persons("revert_checkpoint_file")},
        {call_of("forget_checkpoint", {{"id", *checkpoint}}), persons("forget_checkpoint")},
        {call_of("remove_connection", {{"name", "ro"}}), persons("remove_connection")},
        {call_of("add_connection", sqlite("mine", (repo_ / "x.db").string(), "ro")),
         std::string(app::app_control::kChangesPersonsConnection)},
        {call_of("add_connection", sqlite("ro", (repo_ / "x.db").string())),
         std::string(app::app_control::kChangesPersonsConnection)},
        {call_of("add_connection", sqlite("chats", (paths::data_dir() / "sessions.db").string())),
         "That database file is Trelvin's own; an agent's connection cannot open it."},
        {call_of("add_connection", sqlite("conf", (paths::config_dir() / "x.duckdb").string())),
         "That database file is Trelvin's own; an agent's connection cannot open it."},
        {call_of("close_session", {{"session", stranger->id}}), reach("close_session")},
        {call_of("close_session", {{"session", unproven->id}}), reach("close_session")},
        {call_of("session_history", {{"session", stranger->id}}), reach("session_history")},
        {call_of("session_history", {{"session", unproven->id}}), reach("session_history")},
        {call_of("fetch_session", {{"session", stranger->id}}), reach("fetch_session")},
        {call_of("btw", {{"session", stranger->id}, {"question", "q"}}), reach("btw")},
        {call_of("load_saved_chat", {{"id", 41}}), reach("load_saved_chat")},
        {call_of("summarize_chat", {{"id", 41}}), reach("summarize_chat")},
        {call_of("resume_saved_chat", {{"id", "41"}}), reach("resume_saved_chat")},
        {call_of("resume_saved_chat", {{"session", stranger->id}, {"id", 7}}), reach("resume_saved_chat")},
        {call_of("checkpoint_file_diff", {{"id", *checkpoint}, {"path", "notes.txt"}}),
         reach("checkpoint_file_diff")},
        {call_of("read_chat_image", {{"path", picture.string()}}),
         "`read_chat_image` reads images in your own folder only."},
        {call_of("clone_repo",
                 {{"parent", home + "/.config"}, {"cloneUrl", "x"}, {"fullName", "o/autostart"}}),
         home + "/.config/autostart holds what this computer runs at start-up; clone somewhere else."},
        {call_of("clone_repo", {{"parent", "~"}, {"cloneUrl", "x"}, {"fullName", "o/.config"}}),
         home + "/.config holds what this computer runs at start-up; clone somewhere else."},
        {call_of("clone_repo",
                 {{"parent", paths::data_dir().string()}, {"cloneUrl", "x"}, {"fullName", "o/r"}}),
         (paths::data_dir() / "r").string() +
             " holds Trelvin's own settings and data; clone somewhere else."},
        {{{"action", "close_tab"}, {"tab", agent_name(stranger)}},
         agent_name(stranger) + " is not your tab nor one you opened; closing it is the person's to do."},
        {{{"action", "clone"}, {"repo", "o/.ssh"}, {"folder", "~"}},
         home + "/.ssh holds what this computer runs at start-up; clone somewhere else."},
    };
    for (const auto& c : cases) {
        const auto out = call(c.input);
        EXPECT_TRUE(out.is_error) << c.input.dump();
        EXPECT_EQ(out.text, c.text) << c.input.dump();
    }
    EXPECT_EQ(requests_sent(), 0u);
    // The refusals are also checked by their effect: the stranger's tab is still open after
    // `close_session` and `close_tab` were tried on it.
    EXPECT_NE(finish(runtime_, app::sessions::find_session(*state_->sessions, stranger->id)), nullptr);
    // The refused clone into `.ssh` must leave no repository behind.
    EXPECT_FALSE(fs::exists(home + "/.ssh/.git"));
}

// The counterpart of the refusals above: much the same commands pass once the tab is the caller's
// own or a child with a proven link. Without it, a check that refused everything would satisfy the
// test before.
TEST_F(AppCallTest, ReachesItsOwnTabsAndTheTabsItOpened) {
    const auto child = add_tab("proj", repo_, "Child");
    opened_by(child, own_, true);
    const auto stranger = add_tab("proj", repo_, "Stranger");
    finish(runtime_, [&]() -> boost::asio::awaitable<void> {
        auto held = co_await child->state.write();
        // Lets `load_saved_chat` with id 12 be traced to the child, as id 41 led to the stranger
        // in the test before.
        held->saved_id = 12;
    }());
    std::ofstream(repo_ / "shot.png") << "\x89PNG\r\n\x1a\n";
    // Null arguments to `session_history` stand for the caller's own tab. The echoing window
    // closes nothing, so the child is still there for the checkpoint list below although
    // `close_session` was passed on for it.
    const std::vector<ordered_json> passing = {
        call_of("session_history", {{"session", child->id}}),
        call_of("session_history", ordered_json()),
        call_of("load_saved_chat", {{"id", 12}}),
        call_of("close_session", {{"session", child->id}}),
        call_of("read_chat_image", {{"path", (repo_ / "shot.png").string()}}),
        call_of("add_connection", {{"new", {{"name", "mine"}, {"driver", "sqlite"}, {"database", "x.db"}}}}),
    };
    for (const auto& input : passing) {
        const auto out = call(input);
        EXPECT_FALSE(out.is_error) << input.dump() << ": " << out.text;
        // The echoed command shows that the answer came from the window and was not made up on the
        // way.
        EXPECT_EQ(seen(out)["cmd"], input["command"]) << input.dump();
    }

    // The list of checkpoints keeps those of the tabs it reaches.
    window_->set_script([&](const ordered_json& request) {
        // The window answers with one row for each of the three tabs, the stranger's included, so
        // any filtering has to happen after the answer arrives.
        ordered_json list = ordered_json::array();
        for (const auto& tab : {own_, child, stranger})
            list.push_back({{"id", tab->id}, {"session", tab->id}});
        return std::vector<ordered_json>{ok_answer(request["id"].get<std::uint64_t>(), list)};
    });
    const auto listed = seen(call(call_of("checkpoints", ordered_json())));
    // Three rows came in and two are left, in the order the window gave them. The size is asserted
    // first because the lines below index the list.
    ASSERT_EQ(listed.size(), 2u) << listed.dump();
    EXPECT_EQ(listed[0]["session"], own_->id);
    EXPECT_EQ(listed[1]["session"], child->id);
}

// Tabs made with create_agent join the caller's family: past its bound the
// person is asked, as open_tabs' are.
TEST_F(AppCallTest, CreateAgentCountsAgainstTheFamilyBound) {
    // The tabs are made ahead, as many as may be opened without a question, and have no parent
    // yet. The scripted window then hands them out one by one as if it had just created them.
    std::vector<app::sessions::SessionPtr> made;
    for (std::size_t i = 0; i < app::discussions::kOpenBoundAsk; ++i)
        made.push_back(add_tab("proj", repo_, fmt::format("Made {}", i)));
    std::size_t next = 0;
    window_->set_script([&](const ordered_json& request) {
        // `at` throws if the window is asked for more tabs than were made, so a call past the
        // bound cannot quietly be given one.
        ordered_json info = {{"id", made.at(next++)->id}};
        return std::vector<ordered_json>{ok_answer(request["id"].get<std::uint64_t>(), info)};
    });
    std::vector<std::string> asked;
    // Answers from inside the hook, as a person who declines would. The question is thus settled
    // as soon as it is put, and the call does not wait for anyone.
    state_->questions->question_hook = [&](const app::approvals::QuestionRequest& request) {
        asked.push_back(request.question);
        app::approvals::answer_question(*state_->questions, request.id,
                                        std::string(app::discussions::kDontOpen));
    };
    const auto create = call_of("create_agent", {{"group", "proj"}, {"space", repo_.string()}});
    // Calls up to the bound must go through, and the emptiness of `asked` after the loop shows
    // that none of them put a question.
    for (std::size_t i = 0; i < made.size(); ++i) {
        const auto out = call(create);
        ASSERT_FALSE(out.is_error) << i << ": " << out.text;
    }
    EXPECT_TRUE(asked.empty());
    // The test did not set these parents. Each must have been written by the `create_agent` call
    // that got the tab's id back, and this link is what lets the next call count the tab.
    for (const auto& tab : made)
        EXPECT_EQ(finish(runtime_,
                         [&]() -> boost::asio::awaitable<std::optional<std::string>> {
                             auto held = co_await tab->state.read();
                             co_return held->parent;
                         }()),
                  own_->id);
    // One call past the bound: the family already holds 4 tabs, the person is asked once and
    // declines, and the agent gets an error.
    const auto past = call(create);
    EXPECT_TRUE(past.is_error);
    EXPECT_TRUE(past.text.starts_with("The person did not let you open more tabs: 4 are open under"))
        << past.text;
    ASSERT_EQ(asked.size(), 1u);
    // The total still equals the number of tabs made, so the declined call was stopped before the
    // window was asked to create anything.
    EXPECT_EQ(requests_sent(), made.size());
}

// Shows what may change between the agent's input and the window's request: the command is
// trimmed, a tab's name becomes its id, and a missing session is filled in. Other arguments must
// arrive as they were given.
TEST_F(AppCallTest, PassesLevelsThatStayAndNamesTabsByIdForTheWindow) {
    const auto other = add_tab("proj", repo_, "Other");
    std::string shout = agent_name(other);
    // `toupper` is undefined for negative values, hence the cast to unsigned char first.
    for (auto& c : shout) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        ordered_json input;
        ordered_json args;  // as the window received them
    };
    // `ordered_json` compares objects key by key in order, so the expected arguments list
    // `session` last, where it is added when the agent left it out. ` effort ` keeps its blanks:
    // they are ignored when deciding whether the option is a level, not removed. A null or blank
    // `permissions` asks for no level and passes. An agent name is matched without regard to case
    // and with a leading `@`.
    const std::vector<Case> cases = {
        {call_of("set_hosted_config", {{"configId", "model"}, {"value", "m"}}),
         {{"configId", "model"}, {"value", "m"}, {"session", own_->id}}},
        {call_of("set_hosted_config", {{"configId", " effort "}, {"value", "high"}}),
         {{"configId", " effort "}, {"value", "high"}, {"session", own_->id}}},
        {call_of("prepare_tab", {{"permissions", nullptr}}),
         {{"permissions", nullptr}, {"session", own_->id}}},
        {call_of("prepare_tab", {{"permissions", "  "}}), {{"permissions", "  "}, {"session", own_->id}}},
        {call_of("stop_turn", {{"session", "@" + shout}}), {{"session", other->id}}},
        {call_of("stop_turn", ordered_json()), {{"session", own_->id}}},
        {call_of("stop_turn", nullptr), {{"session", own_->id}}},
        // The calling tab's own agent, whose turn is running: the window
        // refuses the restart.
        {call_of("hosted_version", ordered_json()), {{"session", own_->id}}},
        {call_of("restart_hosted", ordered_json()), {{"session", own_->id}}},
    };
    for (const auto& c : cases) {
        const auto out = call(c.input);
        ASSERT_FALSE(out.is_error) << c.input.dump() << ": " << out.text;
        const auto got = seen(out);
        EXPECT_EQ(got["cmd"], util::trim(c.input["command"].get<std::string>())) << c.input.dump();
        EXPECT_EQ(got["args"], c.args) << c.input.dump();
    }
    // The window's failure is the agent's, with the flag.
    window_->set_script([](const ordered_json& request) {
        // With `ok` false, the text under `error` becomes the whole answer and the error flag is
        // set.
        return std::vector<ordered_json>{
            {{"id", request["id"]}, {"ok", false}, {"error", "That tab is not working."}}};
    });
    const auto failed = call(call_of("stop_turn", ordered_json()));
    EXPECT_TRUE(failed.is_error);
    EXPECT_EQ(failed.text, "That tab is not working.");
}

TEST_F(AppCallTest, AnswersTheResultAsPrettyJsonCutOnACharacterBoundary) {
    // Captured by reference, so one script serves the whole test: assigning to `result` changes
    // what the window answers next.
    ordered_json result;
    window_->set_script([&result](const ordered_json& request) {
        return std::vector<ordered_json>{ok_answer(request["id"].get<std::uint64_t>(), result)};
    });
    const std::string notice = "\u2026\n(cut at 20,000 characters)";
    struct Case {
        const char* what;
        ordered_json result;
        std::string text;
    };
    // Built by appending: g++ 12 warns wrongly on `"…" + std::string(n, c)`.
    auto quoted = [](std::string_view body, std::string_view end) {
        std::string text(1, '"');
        text.append(body);
        text.append(end);
        return text;
    };
    // 19,998 letters and the two quotes of a JSON string make exactly 20,000 bytes, the longest
    // answer passed on whole.
    const std::string whole = quoted(std::string(19998, 'x'), "\"");
    std::string accents;
    // Each accented letter takes two bytes, so 10,000 of them are 20,000 bytes before the quotes
    // are counted.
    for (int i = 0; i < 10000; ++i) accents += "\u00e9";
    // The limit counts bytes of the JSON text, quotes included. With 19,999 letters the text is
    // 20,001 bytes: the cut keeps the opening quote and all the letters and drops the closing
    // quote, so the notice follows directly. With accents, the opening quote and 9,999 letters
    // fill 19,999 bytes, and the next letter would need bytes 20,000 and 20,001. A null result has
    // nothing to show and reads `done`.
    const std::vector<Case> cases = {
        {"null", nullptr, "done"},
        {"an object", {{"a", 1}, {"b", {true}}}, "{\n  \"a\": 1,\n  \"b\": [\n    true\n  ]\n}"},
        {"exactly the limit", std::string(19998, 'x'), whole},
        {"one byte over", std::string(19999, 'x'), quoted(std::string(19999, 'x'), notice)},
        // The 20,000th byte would start a two-byte character: it is left out.
        {"two-byte characters", accents, quoted(accents.substr(0, 19998), notice)},
    };
    for (const auto& c : cases) {
        result = c.result;
        const auto out = call(call_of("checkpoints", ordered_json()));
        EXPECT_FALSE(out.is_error) << c.what;
        EXPECT_EQ(out.text, c.text) << c.what;
    }
    // Agents' environment values stay hidden in what comes back.
    result =
        ordered_json::array({{{"key", "a"}, {"config", {{"command", "x"}, {"env", {{"TOKEN", "s3cret"}}}}}}});
    const auto agents = call(call_of("acp_agents", ordered_json()));
    // The variable's name stays and its value is replaced, so an agent can still see which
    // variables are set.
    EXPECT_EQ(seen(agents)[0]["config"]["env"]["TOKEN"], "(hidden)") << agents.text;
    // Searches the whole text, so the value may not turn up in some other place either.
    EXPECT_EQ(agents.text.find("s3cret"), std::string::npos);
}

// `open_file_beside` has its own reach rule and its own treatment of paths. The first half checks
// who may ask and for which tab, the second what becomes of the path before the window gets it.
TEST_F(AppCallTest, OpensFilesBesideOnlyTheCallersOwnTabOrAProvenChild) {
    const fs::path kids = git_.root() / "kids";
    // Makes 25 folders, `d10` to `d34`, more than the twenty matches that are sent. Two-digit
    // numbers keep name order and number order the same, so the last match kept can be told in
    // advance.
    for (int i = 10; i < 35; ++i) {
        const fs::path dir = kids / fmt::format("d{}", i);
        fs::create_directories(dir);
        std::ofstream(dir / "a.ts") << i;
    }
    // A folder of that name is no match.
    fs::create_directories(kids / "a.ts");
    const auto child = add_tab("kids", kids, "Child");
    opened_by(child, own_, true);
    const auto unproven = add_tab("kids", kids, "Unproven");
    opened_by(unproven, own_, false);
    const auto stranger = add_tab("proj", repo_, "Stranger");
    const auto remote = add_tab("far", std::nullopt, "Remote");
    // Gives the tab a remote folder and no local one, unlike the chat tab below, which has
    // neither. The two are told apart when a relative path comes in.
    opened_by(remote, own_, true, app::sessions::RemoteSpace{"box", "/srv/app"});
    const auto chat = add_tab("chat", std::nullopt, "Chat");
    opened_by(chat, own_, true);

    auto beside = [](ordered_json args) { return call_of("open_file_beside", std::move(args)); };
    const std::string not_this =
        "`open_file_beside` opens files in your own tab's chat, or a tab you opened; not this one.";
    // `from` is the tab that makes the call, which may differ from the `session` in the arguments.
    // Null means that the caller is unknown.
    struct Refused {
        ordered_json input;
        app::sessions::SessionPtr from;
        std::string text;
    };
    // Reach runs from parent to child only: the child is refused its parent's tab although the
    // link between them is proven. An unknown caller is refused even for an existing tab. A `path`
    // that is blank or not text counts as missing. A relative path needs a folder to start from,
    // which the chat tab lacks.
    const std::vector<Refused> refused = {
        {beside({{"path", "/etc/hosts"}, {"session", own_->id}}), nullptr,
         "`open_file_beside` needs to know which tab is asking."},
        {beside({{"path", "/etc/hosts"}, {"session", stranger->id}}), own_, not_this},
        {beside({{"path", "/etc/hosts"}, {"session", unproven->id}}), own_, not_this},
        {beside({{"path", "/etc/hosts"}, {"session", own_->id}}), child, not_this},
        {beside({{"path", "  "}}), own_, "`path` is required."},
        {beside({{"path", 3}}), own_, "`path` is required."},
        {beside({{"path", "a.ts"}, {"session", chat->id}}), own_,
         "That tab has no folder: give a full path."},
    };
    for (const auto& c : refused) {
        const auto out = call(c.input, c.from);
        EXPECT_TRUE(out.is_error) << c.input.dump();
        EXPECT_EQ(out.text, c.text) << c.input.dump();
    }
    // Checked before the passing cases below, since those add to the same running total.
    EXPECT_EQ(requests_sent(), 0u);

    struct Sent {
        ordered_json input;
        ordered_json args;
    };
    // A path that is absolute, starts with `~` or is a `file:` address goes on untouched, blanks
    // included. A relative path with a folder in it is joined to the tab's local folder:
    // `src/a.ts` becomes the repository's path followed by `src/a.ts`, though this test writes no
    // such file. For a remote tab it stays relative, as there is no local folder to join it to.
    const std::vector<Sent> sent = {
        {beside({{"path", " /etc/hosts "}}), {{"path", " /etc/hosts "}, {"session", own_->id}}},
        {beside({{"path", "~/notes.md"}, {"session", child->id}}),
         {{"path", "~/notes.md"}, {"session", child->id}}},
        {beside({{"path", "file:///x"}, {"session", child->id}}),
         {{"path", "file:///x"}, {"session", child->id}}},
        {beside({{"path", "src/a.ts"}, {"line", 4}}),
         {{"path", (repo_ / "src/a.ts").string()}, {"line", 4}, {"session", own_->id}}},
        {beside({{"path", "lib/x.rs"}, {"session", remote->id}}),
         {{"path", "lib/x.rs"}, {"session", remote->id}}},
    };
    for (const auto& c : sent) {
        const auto out = call(c.input);
        ASSERT_FALSE(out.is_error) << c.input.dump() << ": " << out.text;
        EXPECT_EQ(seen(out)["args"], c.args) << c.input.dump();
    }

    // A bare name: the first twenty files of that name in walk order.
    const auto out = call(beside({{"path", "a.ts"}, {"session", child->id}}));
    ASSERT_FALSE(out.is_error) << out.text;
    const auto args = seen(out)["args"];
    // A bare name is not joined to the folder. It goes on as given, with the folder as `root` and
    // the matches as `tree`, their paths relative to that root.
    EXPECT_EQ(args["path"], "a.ts");
    EXPECT_EQ(args["root"], kids.string());
    // 20 of the 25 files are sent, so the list runs from `d10` to `d29`. The folder that is itself
    // named `a.ts` is not among them.
    ASSERT_EQ(args["tree"].size(), 20u);
    EXPECT_EQ(args["tree"][0], (ordered_json{{"path", "d10/a.ts"}, {"is_dir", false}}));
    EXPECT_EQ(args["tree"][19], (ordered_json{{"path", "d29/a.ts"}, {"is_dir", false}}));
}

TEST_F(AppCallTest, CommandsListsTheCatalogueAndPaletteWithOrWithoutTheWindow) {
    std::string catalogue;
    for (const auto& line : app::app_control::catalogue_listing()) catalogue += line + "\n";
    // The shared start of every listing here: the catalogue's lines, then the palette. This part
    // must come out the same whether or not the window answers, so the checks below reuse it.
    const std::string head = "call (command, args):\n" + catalogue + "ui (command):\n- panel.visuals\n- ";

    window_->set_script([](const ordered_json& request) {
        // Only the describe request gets the real text. Any other command would be answered `?`
        // and fail the check on the ending.
        const std::string text = request["cmd"] == "app_control_describe" ? "setting (key, value):" : "?";
        return std::vector<ordered_json>{ok_answer(request["id"].get<std::uint64_t>(), text)};
    });
    const auto open = call({{"action", "commands"}});
    EXPECT_FALSE(open.is_error);
    EXPECT_TRUE(open.text.starts_with(head)) << open.text.substr(0, 300);
    EXPECT_TRUE(open.text.ends_with("\n- settings.import\nsetting (key, value):")) << open.text;

    window_->set_exists(false);
    // Called without a tab as well as without a window: listing commands needs neither. The
    // missing part is reported in a note at the end, and the answer is still no error.
    const auto closed = call({{"action", "commands"}}, nullptr);
    EXPECT_FALSE(closed.is_error);
    EXPECT_TRUE(closed.text.starts_with(head));
    EXPECT_TRUE(closed.text.ends_with(
        "\n- settings.import\n(settings and toolbar: the window did not answer: the window went away)"))
        << closed.text;

    // A window that stays silent is given up on at the limit.
    window_->set_exists(true);
    window_->set_script([](const ordered_json&) { return std::vector<ordered_json>{}; });
    // Keeps the wait short. The message gives the limit in whole seconds, which is why 50
    // milliseconds reads as 0 in the expected text.
    state_->app_control_settings->describe_limit = std::chrono::milliseconds(50);
    const auto silent = call({{"action", "commands"}});
    EXPECT_FALSE(silent.is_error);
    EXPECT_TRUE(silent.text.ends_with(
        "(settings and toolbar: the window did not answer: `app_control_describe` did not answer within 0 "
        "seconds)"))
        << silent.text.substr(silent.text.size() - 200);
}

TEST_F(AppCallTest, UiSettingAndToolbarReachTheWindowTrimmedOrAreRefused) {
    // `request` is what the window must have received, so each case ties the agent's answer to the
    // request behind it. For a refusal it is null.
    struct Case {
        ordered_json input;
        std::string text;
        bool error;
        ordered_json request;  // null: nothing reached the window
    };
    // Keys and commands are trimmed, but a setting's value is not: ` 14 ` arrives with its blanks,
    // and a missing value is sent as empty text. The check on which settings an agent may change
    // comes after trimming, so blanks around `closeChoice` do not get past it. For `ui`, `key`
    // becomes `row` with `settings.open` alone; with `panel.stats` it is dropped and `row` is
    // null.
    const std::vector<Case> cases = {
        {{{"action", "setting"}, {"key", " closeChoice "}, {"value", "archive"}},
         "`closeChoice` is not an agent's to change. Open Settings at its row (ui settings.open) and ask the "
         "person.",
         true,
         nullptr},
        {{{"action", "setting"}, {"key", "tibbetOllama"}},
         "`tibbetOllama` is not an agent's to change. Open Settings at its row (ui settings.open) and ask "
         "the "
         "person.",
         true,
         nullptr},
        {{{"action", "setting"}, {"value", "x"}}, "`key` is required for setting.", true, nullptr},
        {{{"action", "setting"}, {"key", " fontSize "}, {"value", " 14 "}},
         "Set `fontSize` to ` 14 `.",
         false,
         {{"cmd", "app_setting"}, {"args", {{"key", "fontSize"}, {"value", " 14 "}}}}},
        {{{"action", "setting"}, {"key", "newTabAgent"}},
         "Set `newTabAgent` to ``.",
         false,
         {{"cmd", "app_setting"}, {"args", {{"key", "newTabAgent"}, {"value", ""}}}}},
        {{{"action", "toolbar"}, {"key", "jobs"}}, "`command` is required for toolbar.", true, nullptr},
        {{{"action", "toolbar"}, {"command", "pin"}, {"key", " "}},
         "`key` is required for toolbar.",
         true,
         nullptr},
        {{{"action", "toolbar"}, {"command", " left "}, {"key", " jobs "}},
         "Done: left jobs.",
         false,
         {{"cmd", "app_toolbar"}, {"args", {{"op", "left"}, {"key", "jobs"}}}}},
        {{{"action", "toolbar"}, {"command", "section_hide"}, {"key", "spaces"}},
         "done",
         false,
         {{"cmd", "app_toolbar"}, {"args", {{"op", "section_hide"}, {"key", "spaces"}}}}},
        // `ui` waits for the window to say whether it carried the command out.
        {{{"action", "ui"}, {"command", " settings.open "}},
         "Ran `settings.open`.",
         false,
         {{"cmd", "app_command"}, {"args", {{"command", "settings.open"}, {"row", nullptr}}}}},
        {{{"action", "ui"}, {"command", "settings.open"}, {"key", " caps "}},
         "Ran `settings.open`.",
         false,
         {{"cmd", "app_command"}, {"args", {{"command", "settings.open"}, {"row", "caps"}}}}},
        {{{"action", "ui"}, {"command", "panel.stats"}, {"key", "caps"}},
         "Ran `panel.stats`.",
         false,
         {{"cmd", "app_command"}, {"args", {{"command", "panel.stats"}, {"row", nullptr}}}}},
        {{{"action", "ui"}, {"command", "panel.workflows"}},
         "The window cannot do `panel.workflows` yet.",
         true,
         {{"cmd", "app_command"}, {"args", {{"command", "panel.workflows"}, {"row", nullptr}}}}},
    };
    ordered_json got;
    for (const auto& c : cases) {
        // Cleared before each case, so that a request left over from the case before cannot pass
        // for this one's.
        got = nullptr;
        window_->set_script([&got](const ordered_json& request) {
            got = {{"cmd", request["cmd"]}, {"args", request["args"]}};
            const auto& args = request["args"];
            // A text answers as the page's handlers do; other answers are just done.
            ordered_json answer = nullptr;
            // The order of the branches matters: `op` is read last, when the request can no longer
            // be `app_setting` or `app_command`, whose arguments have no such key. For
            // `app_command` the answer is a yes or no, and no turns into the error that the window
            // cannot do it yet. `section_hide` is left with null, which the agent reads as `done`.
            if (request["cmd"] == "app_setting")
                answer = "Set `" + args["key"].get<std::string>() + "` to `" +
                         args["value"].get<std::string>() + "`.";
            else if (request["cmd"] == "app_command")
                answer = args["command"] != "panel.workflows";
            else if (args["op"] == "left")
                answer = "Done: left " + args["key"].get<std::string>() + ".";
            return std::vector<ordered_json>{ok_answer(request["id"].get<std::uint64_t>(), answer)};
        });
        const auto out = call(c.input);
        EXPECT_EQ(out.is_error, c.error) << c.input.dump();
        EXPECT_EQ(out.text, c.text) << c.input.dump();
        EXPECT_EQ(got, c.request) << c.input.dump();
    }

    // The script from the last case is still in place and would fill `got` again, so it is cleared
    // to show that the unknown command does not reach the window.
    got = nullptr;
    const auto bad = call({{"action", "ui"}, {"command", "panel.nope"}});
    EXPECT_TRUE(bad.is_error);
    // The refusal lists the commands that can be run, from the first to the last of the palette,
    // so the agent can correct itself without another call.
    EXPECT_TRUE(bad.text.starts_with("`panel.nope` is not a command I can run. One of: panel.visuals, "));
    EXPECT_TRUE(bad.text.ends_with(", settings.import.")) << bad.text;
    EXPECT_EQ(got, nullptr);
    // Nothing in this test may go out as an `app-command` event either: a command sent that way
    // would have no answer to wait for.
    EXPECT_TRUE(events_->payloads("app-command").empty());
}

// Over the bridge the app assembles, as MCP's own SDK client calls it: the
// call carries its tab, whose id the window receives.
TEST_F(AppCallTest, ACallOverTheBridgeActsForTheCallingTab) {
    if (!mcp_sdk_ready()) GTEST_SKIP() << "node or the MCP SDK is missing; run scripts/setup";
    ASSERT_TRUE(state_->bridge.url);
    // A second tab makes the calls, while the fixture's own tab is the active one. The window
    // receiving this tab's id shows that the session is taken from the caller's token and not from
    // the tab in front.
    const auto other = add_tab("proj", repo_, "Other");
    const auto steps =
        run_mcp_sdk_client(*state_->bridge.url, state_->bridge.tokens->token_for(other->id),
                           {mcp_sdk_call("app_control", {{"action", "call"}, {"command", "stop_turn"}}),
                            mcp_sdk_call("app_control", {{"action", "call"}, {"command", "run_sql"}})});
    ASSERT_FALSE(steps.contains("error")) << steps.dump();
    const auto& stop = steps["steps"][0];
    EXPECT_NE(stop["isError"], true) << stop.dump();
    // The tool's answer travels as text inside the protocol's content list, so it has to be parsed
    // once more to get at what the window echoed.
    const auto parsed = ordered_json::parse(stop["content"][0]["text"].get<std::string>(), nullptr, false);
    EXPECT_EQ(parsed["args"], (ordered_json{{"session", other->id}})) << stop.dump();
    // The refusal of `run_sql` holds over the bridge too and arrives as the protocol's own error
    // flag, not just as text.
    EXPECT_EQ(steps["steps"][1]["isError"], true);
}

// MCP wants structured content to be an object, so a result that is a list, a number or plain text
// is also sent wrapped under `value`. The text part carries the bare result in every case.
TEST_F(AppCallTest, AnswersThatAreNoJsonObjectReachTheSdkClientAlsoAsOne) {
    if (!mcp_sdk_ready()) GTEST_SKIP() << "node or the MCP SDK is missing; run scripts/setup";
    ASSERT_TRUE(state_->bridge.url);
    // Three results that need wrapping and one object that does not.
    const std::vector<ordered_json> results = {ordered_json::array({"a", 2}), 42, "text",
                                               ordered_json{{"k", true}}};
    std::size_t next = 0;
    window_->set_script([&](const ordered_json& request) {
        // Results are handed out in the order of the calls, so step `i` of the client belongs to
        // `results[i]`.
        return std::vector<ordered_json>{ok_answer(request["id"].get<std::uint64_t>(), results.at(next++))};
    });
    std::vector<std::string> calls;
    for (std::size_t i = 0; i < results.size(); ++i)
        calls.push_back(mcp_sdk_call("app_control", {{"action", "call"}, {"command", "stop_turn"}}));
    // One run of the client makes all the calls, one after another, which keeps the steps in line
    // with the results.
    const auto steps =
        run_mcp_sdk_client(*state_->bridge.url, state_->bridge.tokens->token_for(own_->id), calls);
    ASSERT_FALSE(steps.contains("error")) << steps.dump();
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& step = steps["steps"][i];
        EXPECT_NE(step["isError"], true) << step.dump();
        const auto text = ordered_json::parse(step["content"][0]["text"].get<std::string>());
        EXPECT_EQ(text, results[i]);
        // An object must come without structured content. The others must have it with the value
        // unchanged inside: 42 comes back as text `42` and as an object whose `value` is 42.
        if (results[i].is_object())
            EXPECT_FALSE(step.contains("structuredContent")) << step.dump();
        else
            EXPECT_EQ(step["structuredContent"], (ordered_json{{"value", results[i]}})) << step.dump();
    }
}

}  // namespace
}  // namespace trelvin::testing
