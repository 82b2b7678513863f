// The application killed with SIGKILL in the middle of its tabs' turns: the
// test runs the assembled app in a child process of its own (this program
// again, running only the child's half), kills it while the agents are
// still answering, and starts the app again on the same folders. Every tab
// comes back linked to its stored conversation, with its prompt and the
// answer as far as it had streamed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "paths/paths.hpp"
#include "support/app_commands.hpp"
#include "testing/async_run.hpp"
#include "testing/processes.hpp"
#include "testing/run_child.hpp"
#include "testing/slurp.hpp"
#include "testing/sqlite_rows.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using namespace std::chrono_literals;

constexpr int kTabs = 3;
constexpr std::string_view kSoFar = "The answer so far, and more of it.";
// The folders the child takes over from the test, each passed as
// TRELVIN_KILLED_<name>.
const std::vector<std::string> kHomeVars = {"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                            "XDG_CACHE_HOME", "XDG_STATE_HOME",  "XDG_RUNTIME_DIR",
                                            "TMPDIR"};

bool in_child() { return std::getenv("TRELVIN_KILLED_HOME") != nullptr; }

class KilledMidTurn : public testing::AppCommandsTest {};

// The child's half: the app on the test's folders, every tab mid-turn, then
// nothing until the kill.
TEST_F(KilledMidTurn, ChildSide) {
    if (!in_child()) GTEST_SKIP() << "the half of KilledMidTurn.TabsComeBackLinked that is killed";
    for (const std::string& var : kHomeVars)
        ::setenv(var.c_str(), std::getenv(("TRELVIN_KILLED_" + var).c_str()), 1);
    ASSERT_NO_FATAL_FAILURE(put_state());
    state_->tabs->spawn_options.echo_stderr = false;
    const fs::path folder = std::getenv("TRELVIN_KILLED_FOLDER");
    for (int i = 0; i < kTabs; ++i) {
        auto made = run("create_agent", {{"space", folder.string()}, {"acpAgent", "fake"}});
        ASSERT_TRUE(made) << made.error();
        send("send_prompt", {{"session", (*made)["id"]}, {"prompt", "Question " + std::to_string(i)}});
    }
    std::this_thread::sleep_for(120s);
    ADD_FAILURE() << "the test did not kill its child";
    std::_Exit(1);
}

TEST_F(KilledMidTurn, TabsComeBackLinkedWithTheAnswerSoFar) {
    if (in_child()) GTEST_SKIP();
    std::ofstream(scenario_file_)
        << "on session/prompt\n"
           "  update {\"sessionUpdate\":\"agent_message_chunk\",\"content\":{\"type\":"
           "\"text\",\"text\":\"The answer so far, \"}}\n"
           "  update {\"sessionUpdate\":\"agent_message_chunk\",\"content\":{\"type\":"
           "\"text\",\"text\":\"and more of it.\"}}\n"
           "  hang\n";
    std::ofstream(paths::config_dir() / "config.toml")
        << "[acp.fake]\ncommand = \"" << testing::bin_path("fake_agent").string()
        << "\"\nargs = [\"--scenario\", \"" << scenario_file_.string() << "\"]\n";

    std::vector<std::string> env_text;
    for (const std::string& var : kHomeVars)
        env_text.push_back("TRELVIN_KILLED_" + var + "=" + std::getenv(var.c_str()));
    env_text.push_back("TRELVIN_KILLED_FOLDER=" + folder_.string());
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=KilledMidTurn.ChildSide";
    std::vector<char*> argv = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }

    // Each prompt and each answer as far as it came is stored while the
    // agents still work, and each tab's record names its conversation.
    const fs::path db = paths::config_dir() / "sessions.db";
    auto stored = [&](std::string_view text) {
        if (!fs::exists(db)) return 0;
        int count = 0;
        for (const std::string& payload : testing::sqlite_rows(db, "SELECT payload FROM messages"))
            if (payload.find(text) != std::string::npos) ++count;
        return count;
    };
    auto linked = [&] {
        const fs::path rail = paths::config_dir() / "tabs.json";
        if (!fs::exists(rail)) return 0;
        auto tabs = ordered_json::parse(testing::slurp(rail), nullptr, false);
        int count = 0;
        if (tabs.is_array())
            for (const auto& tab : tabs)
                if (tab.contains("store_id") && tab["store_id"].is_number()) ++count;
        return count;
    };
    // Looked at now and then, so the reads never keep the child from
    // writing; the child starts an app and three agents first.
    auto kept = [&] {
        std::this_thread::sleep_for(50ms);
        return linked() == kTabs && stored(kSoFar) == kTabs;
    };
    bool streamed = false;
    for (int round = 0; round < 6 && !streamed; ++round) streamed = testing::eventually(kept);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (pid_t agent : testing::processes_naming(scenario_file_.string())) ::kill(agent, SIGKILL);
    ASSERT_TRUE(streamed) << "answers stored: " << stored(kSoFar) << ", tabs linked: " << linked();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // The app again: every tab shows its prompt and the answer so far.
    ASSERT_NO_FATAL_FAILURE(put_state());
    auto listed = run("list_agents", ordered_json::object());
    ASSERT_TRUE(listed) << listed.error();
    std::set<std::string> prompts;
    int answers = 0;
    for (const auto& tab : (*listed)["sessions"]) {
        auto history = run("session_history", {{"session", tab["id"]}});
        ASSERT_TRUE(history) << history.error();
        const std::string text = history->dump();
        for (int i = 0; i < kTabs; ++i)
            if (text.find("Question " + std::to_string(i)) != std::string::npos)
                prompts.insert(std::to_string(i));
        if (text.find(kSoFar) != std::string::npos) ++answers;
    }
    EXPECT_EQ(prompts.size(), static_cast<std::size_t>(kTabs));
    EXPECT_EQ(answers, kTabs);
}

}  // namespace
}  // namespace trelvin::desktop
