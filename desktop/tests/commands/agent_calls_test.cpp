// Calls the main page makes to answer app control's requests, through the
// command table on the state the running application builds: each is the
// requesting tab's agent's, never the person's. Real git with a bare origin
// and hooks that leave a marker when they run.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "app_control/invoke.hpp"
#include "ipc/answered_requests.hpp"
#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"
#include "paths/paths.hpp"
#include "support/app_commands.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"
#include "tools/shell/policy.hpp"
#include "windows/window_host.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::shown;

// The fake agent ends each turn as soon as it is prompted; these tests need tabs with an agent,
// not its work.
constexpr const char* kEndTurn = R"(
on session/prompt
  reply {"stopReason":"end_turn"}
)";

// Sets up a repository with something to commit and to push, two tabs on it, and both ends of app
// control's request path. for_agent sends a request as a tab's agent and page_call answers it as
// the page, while the inherited run stands for the person, so one command can be tried from either
// side.
class AgentCalls : public trelvin::testing::AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        origin_ = git_.init_bare("shop.git");
        repo_ = git_.init("shop");
        git_.git(repo_, {"remote", "add", "origin", origin_.string()});
        // The branch exists in the clone alone, so origin_has_feature turns true when something
        // pushes it. The new a.txt gives commit_files its work.
        git_.git(repo_, {"switch", "-q", "-c", "feature"});
        std::ofstream(repo_ / "a.txt") << "changed\n";
        // The hooks are written after the switch above, which would itself have run post-checkout
        // and left a marker. Each hook appends its name to a log outside the working tree, where
        // git status does not see it.
        for (const char* hook :
             {"pre-push", "pre-commit", "post-merge", "post-checkout", "reference-transaction"}) {
            const fs::path file = repo_ / ".git" / "hooks" / hook;
            std::ofstream(file) << "#!/bin/sh\necho " << hook << " >> '" << hooks_ran_.string() << "'\n";
            // Git passes over a hook that is not executable, and the log would then stay empty for
            // the wrong reason.
            fs::permissions(file, fs::perms::owner_all);
        }
        // The deny rule is what the stash_pop case runs into.
        ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(kEndTurn, "[shell]\ndeny = [\"git stash*\"]\n"));
        // Both tabs work in the same repository, so a refusal about other_ rests on whose tab it
        // is and not on the folder.
        tab_ = new_fake_tab(repo_);
        other_ = new_fake_tab(repo_);
        control_ =
            std::dynamic_pointer_cast<app::app_control::AppControlService>(state_->services->app_control);
        ASSERT_TRUE(control_);
        // As the application wires the page's answers to the requests.
        app_.events().listen_sourced(
            "app-invoke-result",
            [control = control_](const ordered_json& p, std::optional<std::string_view> source) {
                control->on_app_invoke_result(p, source);
            });
        open_windows(app_)->opened("main");
    }

    // App control asks the window to run `command` for `tab`'s agent; the
    // test plays the page, which runs it with the request's id.
    app::app_control::InvokeResult for_agent(const std::string& tab, const std::string& command,
                                             ordered_json args) {
        // The tab id in the context is what makes the call that tab's agent's.
        calls::CallContext requester;
        requester.tab_id = tab;
        // Events pile up over the whole test, so the request of this call is known by the list
        // growing past its earlier size.
        const std::size_t before = events("app-invoke").size();
        // Waiting for the answer blocks, and this thread has to play the page that gives it, so
        // the asking runs on another. Capturing by reference holds because get() below waits for
        // that thread before the locals go.
        auto asked = std::async(std::launch::async, [&] {
            return trelvin::testing::finish(
                runtime_,
                control_->requests()->app_invoke(command, args, std::chrono::seconds(60), requester));
        });
        std::vector<ordered_json> requests;
        // Waits up to 3000 times 5 ms, 15 seconds, well inside the request's own 60.
        for (int i = 0; i < 3000 && requests.size() <= before; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            requests = events("app-invoke");
        }
        EXPECT_GT(requests.size(), before);
        if (requests.size() > before) {
            const ordered_json& request = requests.back();
            // The page runs what the event says, not this method's parameters, so the test covers
            // what app control really sent. The numeric id travels as decimal text in the header.
            page_call(request["cmd"].get<std::string>(), request["args"],
                      std::to_string(request["id"].get<std::uint64_t>()));
        }
        return asked.get();
    }
    // The page's call carrying `id` in the answering header; its own answer.
    int page_call(std::string command, const ordered_json& args, std::string id) {
        Invocation c;
        c.command = std::move(command);
        c.body.bytes = args.dump();
        c.body.headers = {{std::string(kAnswersRequestHeader), std::move(id)}};
        // Window and origin are those of the person's own page; the header alone marks the call as
        // an answer to an agent's request.
        c.window = c.webview = "main";
        c.origin = CallOrigin::local();
        const int call = sent_++;
        c.responder = answers_.responder(call);
        // Done before dispatch, so the outcome is tied to the request however soon the command
        // answers.
        answer_request_with_outcome(app_, c);
        EXPECT_TRUE(dispatch_command(command_table(), app_, c));
        return call;
    }
    std::string hooks_that_ran() {
        // If no hook has run the file does not exist, the stream fails to open and the result is
        // an empty string.
        std::ifstream in(hooks_ran_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // A failed list_agents also counts as not open.
    bool is_open(const std::string& tab) {
        auto listed = run("list_agents", ordered_json::object());
        if (listed)
            for (const auto& info : (*listed)["sessions"])
                if (info["id"] == tab) return true;
        return false;
    }
    bool origin_has_feature() {
        // Asked of the bare origin itself; rev-parse exits with 0 when the ref is there.
        return git_.git_result(origin_, {"rev-parse", "--verify", "-q", "refs/heads/feature"}).exit_code == 0;
    }

    trelvin::testing::GitSandbox git_;
    fs::path origin_, repo_;
    // The initializer uses git_, which must therefore stay declared above it.
    fs::path hooks_ran_ = git_.root() / "hooks-ran";
    std::string tab_, other_;
    std::shared_ptr<app::app_control::AppControlService> control_;
};

TEST_F(AgentCalls, ThePersonsCommandsAndGitGuardsHoldForAnAgentsCallsAndNotForThePerson) {
    auto persons = [](std::string_view command) {
        return fmt::format("`{}` is the person's to do, not an agent's.", command);
    };
    struct Case {
        std::string command;
        ordered_json args;
        std::string text;
    };
    // The arguments are complete, so no case can fail for a lacking key instead. Ids such as "d1"
    // and "c1" name nothing that was set up, which shows that the refusal comes before any lookup.
    // The later cases are refused for what they touch: another tab, the application's own
    // database, or a git command the shell rules deny.
    const std::vector<Case> cases = {
        {"push_session_branch", {{"session", tab_}}, persons("push_session_branch")},
        {"push_pr", {{"session", tab_}}, persons("push_pr")},
        {"create_pr",
         {{"session", tab_}, {"title", "t"}, {"body", ""}, {"draft", false}},
         persons("create_pr")},
        {"commit_files",
         {{"session", tab_}, {"message", "m"}, {"paths", {"a.txt"}}},
         persons("commit_files")},
        {"update_skills_folder", {{"path", repo_.string()}}, persons("update_skills_folder")},
        {"add_skills_folder", {{"path", repo_.string()}}, persons("add_skills_folder")},
        {"remove_skills_folder", {{"path", repo_.string()}}, persons("remove_skills_folder")},
        {"set_skill_on", {{"session", tab_}, {"name", "x"}, {"on", true}}, persons("set_skill_on")},
        {"discussion_stop", {{"id", "d1"}}, persons("discussion_stop")},
        {"forget_checkpoint", {{"id", "c1"}}, persons("forget_checkpoint")},
        {"revert_checkpoint_file", {{"id", "c1"}, {"path", "a.txt"}}, persons("revert_checkpoint_file")},
        {"remove_connection", {{"name", "ro"}}, persons("remove_connection")},
        {"close_session",
         {{"session", other_}},
         "`close_session` reaches only your own tab, or a tab you opened; not this one."},
        {"add_connection",
         {{"new",
           {{"name", "chats"},
            {"driver", "sqlite"},
            {"database", (paths::data_dir() / "sessions.db").string()}}}},
         "That database file is Trelvin's own; an agent's connection cannot open it."},
        {"stash_pop", {{"session", tab_}, {"id", "stash@{0}"}}, std::string(tools::kDeniedText)},
        {"session_history",
         {{"session", other_}},
         "`session_history` reaches only your own tab, or a tab you opened; not this one."},
        {"load_saved_chat",
         {{"id", 1}},
         "`load_saved_chat` reaches only your own tab, or a tab you opened; not this one."},
    };
    for (const auto& c : cases) {
        const auto got = for_agent(tab_, c.command, c.args);
        ASSERT_FALSE(got) << c.command << ": " << got->dump();
        EXPECT_EQ(got.error(), c.text) << c.command;
    }
    // A header naming no known request is no person either.
    const int stray = page_call("push_session_branch", {{"session", tab_}}, "not-a-request");
    EXPECT_EQ(shown(answer(stray)), "error: " + persons("push_session_branch"));

    // Refusal must also mean no effect: no hook ran, nothing reached the origin, and a.txt is
    // still untracked, so it was neither staged nor committed.
    EXPECT_EQ(hooks_that_ran(), "");
    EXPECT_FALSE(origin_has_feature());
    EXPECT_EQ(git_.git(repo_, {"status", "--porcelain"}), "?? a.txt");
    EXPECT_TRUE(is_open(other_));

    // Its own tab's conversation it reads.
    EXPECT_TRUE(for_agent(tab_, "session_history", {{"session", tab_}}));
    // The tab's own agent still closes a tab it is about: its own.
    const auto closed = for_agent(other_, "close_session", {{"session", other_}});
    // The command and arguments are those refused above for tab_; only the asking tab differs.
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_FALSE(is_open(other_));

    // From the person's window the same commands work as before, hooks and all.
    EXPECT_EQ(shown(run("commit_files", {{"session", tab_}, {"message", "m"}, {"paths", {"a.txt"}}})),
              "null");
    EXPECT_EQ(shown(run("push_session_branch", {{"session", tab_}})), "null");
    EXPECT_TRUE(origin_has_feature());
    // The log was empty before these two commands, so pre-commit stems from the commit and
    // pre-push from the push.
    const std::string ran = hooks_that_ran();
    EXPECT_NE(ran.find("pre-commit"), std::string::npos) << ran;
    EXPECT_NE(ran.find("pre-push"), std::string::npos) << ran;
}

}  // namespace
}  // namespace trelvin::desktop
