#pragma once
// A fixture for commands sent through the application's command table as
// the main window sends them, against the state the running application
// builds, in a home folder of the test's own. Agents still running when the
// test ends are closed.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "async/runtime.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/call.hpp"
#include "json/value.hpp"
#include "phone/notices.hpp"
#include "state/app_state.hpp"
#include "support/answers.hpp"
#include "support/loop_thread.hpp"
#include "support/recording_sink.hpp"
#include "testing/test_home.hpp"

namespace trelvin::testing {

class AppCommandsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the application state from the config.toml in place.
    void put_state();
    // The state with the fake agent configured under "fake", playing
    // `scenario` (its log in agent_log_); `extra_config` follows its entry.
    void start_with_fake_agent(const std::string& scenario, const std::string& extra_config = "");
    // A new tab on the fake agent in `folder`; its id.
    std::string new_fake_tab(const std::filesystem::path& folder);
    // Sends the command from the window `window`; its answer is number `call`.
    int send(std::string command, json::ordered_json args, std::string window = "main");
    // Waits for answer number `call` ("no answer" when none came).
    desktop::CommandResult answer(int call);
    desktop::CommandResult run(std::string command, json::ordered_json args, std::string window = "main") {
        return answer(send(std::move(command), std::move(args), std::move(window)));
    }
    // The payloads of one event the windows got, in order.
    std::vector<json::ordered_json> events(const std::string& name);
    // The first approval card the windows got, once one came (null when none).
    json::ordered_json first_card();

    TestHome home_;
    std::filesystem::path folder_ = home_.root() / "work";
    LoopThread loop_;
    async::Runtime runtime_{3, 2};
    desktop::AppHandle app_{runtime_, loop_.context()};
    Answers answers_;
    RecordingSink sink_;
    std::shared_ptr<app::state::AppState> state_;
    std::filesystem::path scenario_file_ = home_.root() / "scenario.txt";
    std::filesystem::path agent_log_ = home_.root() / "agent.log";
    int sent_ = 0;
    // When set before the start, the state's paired phones.
    std::shared_ptr<app::phone::PhoneNotices> phone_;
};

// Records a ready SQLite copy of connection `source` at `copy`, made for the
// tab working in `folder` ("Agent 1").
void save_ready_copy(const std::string& source, const std::filesystem::path& copy,
                     const std::filesystem::path& folder);

// "null", the JSON answer, or "error: " and the sentence.
std::string shown(const desktop::CommandResult& result);

}  // namespace trelvin::testing
