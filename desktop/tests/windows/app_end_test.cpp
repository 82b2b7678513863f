// Nothing the application started outlives it: the real executable with two
// agents (each behind a launcher, with a grandchild; one kept only for its
// sign-in), ended every way it can be, and /proc read afterwards.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "paths/paths.hpp"
#include "support/app_session.hpp"
#include "testing/async_run.hpp"
#include "testing/processes.hpp"
#include "testing/run_child.hpp"

namespace {

namespace fs = std::filesystem;
using trelvin::testing::process_gone;
using trelvin::testing::processes_naming;
using json = nlohmann::json;
using namespace std::chrono_literals;

class AppEnd : public trelvin::testing::AppSession {
protected:
    fs::path working_ = home_.root() / "working.txt";
    fs::path locked_ = home_.root() / "locked.txt";
    fs::path grandchild_ = home_.root() / "grandchild.pid";
    fs::path locked_grandchild_ = home_.root() / "locked-grandchild.pid";
    fs::path folder_ = home_.root() / "work";

    void configure() {
        fs::create_directories(folder_);
        fs::create_directories(trelvin::paths::config_dir());
        // It also asks for a terminal, which leads a process group of its own.
        std::ofstream(working_)
            << "start\n  grandchild " << grandchild_.string()
            << "\n  request terminal/create {\"sessionId\":\"sess-1\",\"command\":\"sh\",\"args\":"
               "[\"-c\",\"echo $$ > terminal.pid; exec sleep 1000\"]}\n";
        std::ofstream(locked_)
            << "start\n  grandchild " << locked_grandchild_.string()
            << "\n"
               "on initialize\n"
               "  reply {\"protocolVersion\":1,\"authMethods\":[{\"id\":\"login\",\"name\":"
               "\"Log in\"}]}\n"
               "on session/new\n"
               "  answer {\"error\":{\"code\":-32000,\"message\":\"Authentication required\"}}\n";
        const std::string agent = trelvin::testing::bin_path("fake_agent").string();
        std::ofstream(trelvin::paths::config_dir() / "config.toml")
            << "[acp.working]\ncommand = \"" << agent << "\"\nargs = [\"--launcher\", \"--scenario\", \""
            << working_.string() << "\"]\n"
            << "[acp.locked]\ncommand = \"" << agent << "\"\nargs = [\"--launcher\", \"--scenario\", \""
            << locked_.string() << "\"]\n";
    }

    std::string tab_on(const std::string& agent) {
        json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", agent}});
        EXPECT_TRUE(made["ok"].get<bool>()) << made.dump();
        return made["value"].value("id", "");
    }

    static pid_t pid_in(const fs::path& file) {
        pid_t pid = 0;
        for (int i = 0; i < 1000 && pid == 0; ++i) {
            std::ifstream in(file);
            if (!(in >> pid)) pid = 0;
            if (pid == 0) std::this_thread::sleep_for(10ms);
        }
        return pid;
    }

    std::string locked_tab_;

    // Both agents run, each a launcher, its child and a grandchild: the
    // working one in its tab, the locked one kept for its sign-in after its
    // start failed. Their grandchildren.
    std::vector<pid_t> start_agents() {
        fs::remove(grandchild_);
        fs::remove(locked_grandchild_);
        fs::remove(folder_ / "terminal.pid");
        configure();
        start_app();
        if (!ready()) return {};
        const std::string working = tab_on("working");
        locked_tab_ = tab_on("locked");
        json started = invoke("hosted_config", {{"session", working}, {"start", true}});
        EXPECT_TRUE(started["ok"].get<bool>()) << started.dump();
        json refused = invoke("hosted_config", {{"session", locked_tab_}, {"start", true}});
        EXPECT_FALSE(refused["ok"].get<bool>()) << refused.dump();
        EXPECT_EQ(processes_naming(working_.string()).size(), 2u);
        EXPECT_EQ(processes_naming(locked_.string()).size(), 2u);
        std::vector<pid_t> pids{pid_in(grandchild_), pid_in(locked_grandchild_),
                                pid_in(folder_ / "terminal.pid")};
        for (pid_t pid : pids) EXPECT_GT(pid, 0);
        return pids;
    }

    void expect_gone(const fs::path& scenario, pid_t grandchild) {
        EXPECT_TRUE(trelvin::testing::eventually([&] { return processes_naming(scenario.string()).empty(); }))
            << scenario;
        EXPECT_TRUE(trelvin::testing::eventually([&] { return process_gone(grandchild); })) << grandchild;
    }

    void expect_nothing_left(const std::vector<pid_t>& pids) {
        ASSERT_EQ(pids.size(), 3u);
        expect_gone(working_, pids[0]);
        expect_gone(locked_, pids[1]);
        EXPECT_TRUE(trelvin::testing::eventually([&] { return process_gone(pids[2]); })) << "the terminal";
    }
};

TEST_F(AppEnd, ClosingATabKeptForSignInEndsItsAgent) {
    const auto pids = start_agents();
    ASSERT_EQ(pids.size(), 3u);
    json closed = invoke("close_session", {{"session", locked_tab_}});
    EXPECT_TRUE(closed["ok"].get<bool>()) << closed.dump();
    expect_gone(locked_, pids[1]);
    // The other tab's agent runs on.
    EXPECT_EQ(processes_naming(working_.string()).size(), 2u);
}

TEST_F(AppEnd, QuitEndsEveryAgentItStarted) {
    const auto pid = start_agents();
    ASSERT_EQ(pid.size(), 3u);
    // The page asks to end, as the menu's quit does; no tab is busy.
    (void)app_->eval(std::string(trelvin::testing::kPageCallJs) +
                     "call('plugin:process|exit', {code: 0}); return null;");
    auto status = app_->wait(60s);
    ASSERT_TRUE(status) << "still running; stderr: " << app_->stderr_text();
    EXPECT_EQ(status->code(), 0);
    expect_nothing_left(pid);
}

TEST_F(AppEnd, ClosingTheMainWindowWithoutAMenuBarEndsEveryAgentItStarted) {
    // The application's own bus has no menu bar: closing quits.
    const auto pid = start_agents();
    ASSERT_EQ(pid.size(), 3u);
    ok({{"op", "close"}, {"window", "main"}});
    auto status = app_->wait(60s);
    ASSERT_TRUE(status) << "still running; stderr: " << app_->stderr_text();
    EXPECT_EQ(status->code(), 0);
    expect_nothing_left(pid);
}

TEST_F(AppEnd, SignalsEndEveryAgentItStarted) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const auto pid = start_agents();
        ASSERT_EQ(pid.size(), 3u);
        // A busy tab asks no question when the ending comes from outside.
        ok({{"op", "tab_statuses"}, {"statuses", {"working"}}});
        ASSERT_EQ(::kill(app_->pid(), signal), 0);
        auto status = app_->wait(60s);
        ASSERT_TRUE(status) << "still running; stderr: " << app_->stderr_text();
        EXPECT_EQ(status->code(), 0) << status->to_string();
        expect_nothing_left(pid);
        app_.reset();
    }
}

}  // namespace
