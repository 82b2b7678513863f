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
    // Sends the command; its answer is number `call`.
    int send(std::string command, json::ordered_json args);
    // Waits for answer number `call` ("no answer" when none came).
    desktop::CommandResult answer(int call);
    desktop::CommandResult run(std::string command, json::ordered_json args) {
        return answer(send(std::move(command), std::move(args)));
    }
    // The payloads of one event the windows got, in order.
    std::vector<json::ordered_json> events(const std::string& name);

    TestHome home_;
    std::filesystem::path folder_ = home_.root() / "work";
    LoopThread loop_;
    async::Runtime runtime_{3, 2};
    desktop::AppHandle app_{runtime_, loop_.context()};
    Answers answers_;
    RecordingSink sink_;
    std::shared_ptr<app::state::AppState> state_;
    int sent_ = 0;
};

// "null", the JSON answer, or "error: " and the sentence.
std::string shown(const desktop::CommandResult& result);

}  // namespace trelvin::testing
