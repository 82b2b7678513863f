// What a tab's agent reaches beside its host in the state the running
// application builds: the shell deny rules of the configuration in force on
// its terminals, reloads included, and a reply it gives after its turn,
// finished like a turn.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "sessions/manager.hpp"
#include "support/app_commands.hpp"
#include "testing/acp_peer.hpp"
#include "testing/async_run.hpp"
#include "testing/run_child.hpp"
#include "tools/shell/policy.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::shown;

class HostNeighbours : public trelvin::testing::AppCommandsTest {
protected:
    // `config` above the fake agent's entry [acp.fake], which plays `scenario`.
    void write_config(const std::string& config) {
        std::ofstream(paths::config_dir() / "config.toml")
            << config << "[acp.fake]\ncommand = \"" << trelvin::testing::bin_path("fake_agent").string()
            << "\"\nargs = [\"--scenario\", \"" << scenario_file_.string() << "\", \"--log\", \""
            << agent_log_.string() << "\"]\n";
    }
    void start(const std::string& scenario, const std::string& config) {
        std::ofstream(scenario_file_) << scenario;
        write_config(config);
        ASSERT_NO_FATAL_FAILURE(put_state());
        state_->tabs->spawn_options.echo_stderr = false;
    }
    std::string new_tab() { return new_fake_tab(folder_); }
    std::string status_of(const std::string& tab) {
        auto listed = run("list_agents", ordered_json::object());
        if (!listed) return "";
        for (const auto& t : (*listed)["sessions"])
            if (t["id"] == tab) return t["status"];
        return "";
    }
};

// Each prompt asks for a terminal that touches the file named by the turn.
constexpr const char* kTouchOnEachPrompt = R"(
on session/prompt
  request terminal/create {"sessionId":"sess-1","command":"touch","args":["first"]}
  reply {"stopReason":"end_turn"}
on session/prompt
  request terminal/create {"sessionId":"sess-1","command":"touch","args":["second"]}
  reply {"stopReason":"end_turn"}
)";

std::string error_of(const ordered_json& answer) {
    return answer.value(ordered_json::json_pointer("/error/message"), std::string());
}

const std::string kRefused(tools::kDeniedText);

TEST_F(HostNeighbours, ATerminalTheShellRulesDenyNeverStarts) {
    ASSERT_NO_FATAL_FAILURE(start(kTouchOnEachPrompt, "[shell]\ndeny = [\"touch *\"]\n"));
    const std::string tab = new_tab();
    EXPECT_EQ(shown(run("send_prompt", {{"session", tab}, {"prompt", "go"}})), "null");
    const auto answers = trelvin::testing::fake_agent_answers(agent_log_);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(error_of(answers[0]), kRefused) << answers[0].dump();
    EXPECT_FALSE(fs::exists(folder_ / "first"));
}

TEST_F(HostNeighbours, ARuleAddedByAReloadHoldsFromTheNextTerminal) {
    ASSERT_NO_FATAL_FAILURE(start(kTouchOnEachPrompt, "[shell]\ndeny = [\"git push*\"]\n"));
    const std::string tab = new_tab();
    EXPECT_EQ(shown(run("send_prompt", {{"session", tab}, {"prompt", "one"}})), "null");
    ASSERT_TRUE(trelvin::testing::eventually([&] { return fs::exists(folder_ / "first"); }));

    write_config("[shell]\ndeny = [\"git push*\", \"touch *\"]\n");
    auto reloaded = trelvin::testing::finish(runtime_, state_->tabs->reload_config());
    ASSERT_TRUE(reloaded) << reloaded.error();
    EXPECT_EQ(shown(run("send_prompt", {{"session", tab}, {"prompt", "two"}})), "null");

    const auto answers = trelvin::testing::fake_agent_answers(agent_log_);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0].contains("result")) << answers[0].dump();
    EXPECT_EQ(error_of(answers[1]), kRefused) << answers[1].dump();
    EXPECT_FALSE(fs::exists(folder_ / "second"));
}

// A command the agent runs itself meets the same rules: refused without a
// card, even where everything else passes unasked.
TEST_F(HostNeighbours, ACommandTheAgentRunsItselfIsRefusedByTheDenyRules) {
    ASSERT_NO_FATAL_FAILURE(start(R"(
on session/prompt
  request session/request_permission {"sessionId":"sess-1","toolCall":{"toolCallId":"c1","title":"Push","kind":"execute","rawInput":{"command":"true && git push origin main"}},"options":[{"optionId":"yes","name":"Allow","kind":"allow_once"},{"optionId":"no","name":"Reject","kind":"reject_once"}]}
  request session/request_permission {"sessionId":"sess-1","toolCall":{"toolCallId":"c2","title":"List","kind":"execute","rawInput":{"command":["ls","-l"]}},"options":[{"optionId":"yes","name":"Allow","kind":"allow_once"},{"optionId":"no","name":"Reject","kind":"reject_once"}]}
  reply {"stopReason":"end_turn"}
)",
                                  "[shell]\ndeny = [\"git push*\"]\n"));
    const std::string tab = new_tab();
    ASSERT_TRUE(run("set_auto_approve", {{"session", tab}, {"on", true}}));
    EXPECT_EQ(shown(run("send_prompt", {{"session", tab}, {"prompt", "go"}})), "null");
    const auto answers = trelvin::testing::fake_agent_answers(agent_log_);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["result"]["outcome"]["optionId"], "no") << answers[0].dump();
    EXPECT_EQ(answers[1]["result"]["outcome"]["optionId"], "yes") << answers[1].dump();
    EXPECT_TRUE(events("approval-request").empty());
}

TEST_F(HostNeighbours, AnAnswerNoPromptStartedIsFinishedLikeATurn) {
    // The agent answers a background task's notice while the person merely
    // changes an option: text, then usage with a cost that is not the person's.
    ASSERT_NO_FATAL_FAILURE(start(R"(
on session/new
  reply {"sessionId":"sess-1","configOptions":[{"id":"model","currentValue":"small","options":[{"value":"small"},{"value":"large"}]}]}
on session/set_config_option
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"the background run found the bug"}}
  update {"sessionUpdate":"usage_update","used":5,"size":100,"cost":{"amount":0.01,"currency":"USD"},"_meta":{"_claude/origin":{"kind":"task-notification"}}}
  reply {}
)",
                                  ""));
    const std::string tab = new_tab();
    ASSERT_TRUE(run("set_hosted_config", {{"session", tab}, {"configId", "model"}, {"value", "large"}}));
    ASSERT_TRUE(trelvin::testing::eventually([&] { return status_of(tab) == "done"; })) << status_of(tab);

    // The event reaches the window through its loop, after the status.
    EXPECT_TRUE(trelvin::testing::eventually([&] {
        for (const auto& e : events("agent-event"))
            if (e.value("session", "") == tab && e.value("kind", "") == "done") return true;
        return false;
    }));
    auto found = trelvin::testing::finish(runtime_, app::sessions::find_session(*state_->sessions, tab));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->transcript.entries().back().text, "the background run found the bug");
}

}  // namespace
}  // namespace trelvin::desktop
