#pragma once
// The application's state as start-up assembles it, in a home of the test's
// own, with the fake agent program configured under [acp]: the one-shot
// prompts run real agent processes against it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "state/app_end.hpp"
#include "state/app_state.hpp"
#include "support/sessions_fixture.hpp"
#include "testing/acp_peer.hpp"
#include "testing/async_run.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/run_child.hpp"
#include "testing/slurp.hpp"
#include "testing/test_home.hpp"

namespace trelvin::testing {

// The fake agent processes this process started that are running or not yet
// reaped.
inline std::set<pid_t> fake_agent_children() {
    std::set<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = slurp(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid() && stat.find("(fake_agent)") != std::string::npos)
            out.insert(static_cast<pid_t>(std::stoi(name)));
    }
    return out;
}

class OneshotAppTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (!state_) return;
        finish(runtime_, app::state::end_app(*state_));
        runtime_.stop();
    }

    // [acp.<key>] entries for the fake agent playing `scenario`, each logging
    // to log_of(key) ("fake" to agent_log_); the state started on them.
    void start(const std::string& scenario, const std::vector<std::string>& keys = {"fake"}) {
        std::filesystem::create_directories(paths::config_dir());
        std::ofstream(scenario_) << scenario;
        std::ofstream config(paths::config_dir() / "config.toml");
        for (const auto& key : keys)
            config << "[acp." << key << "]\ncommand = \"" << bin_path("fake_agent").string()
                   << "\"\nargs = [\"--scenario\", \"" << scenario_.string() << "\", \"--log\", \""
                   << log_of(key).string() << "\"]\n";
        config.close();
        app::state::AppStart start;
        start.runtime = &runtime_;
        start.events = std::make_shared<RecordingEvents>();
        start.secrets = std::make_shared<secrets::SecretStore>(std::make_unique<secrets::MemoryBackend>());
        start.connection_env.secrets = start.secrets;
        start.services = std::make_shared<app::state::AppServices>();
        auto started = finish(runtime_, app::state::start_app_state(std::move(start)));
        ASSERT_TRUE(started) << started.error().message();
        state_ = *started;
        state_->tabs->spawn_options.echo_stderr = false;
    }

    std::filesystem::path log_of(const std::string& key) const { return home_.root() / (key + ".log"); }
    std::vector<json::ordered_json> received(const std::string& method,
                                             const std::string& key = "fake") const {
        return fake_agent_received(log_of(key), method);
    }

    TestHome home_;
    std::filesystem::path scenario_ = home_.root() / "scenario.txt";
    std::filesystem::path agent_log_ = home_.root() / "fake.log";
    async::Runtime runtime_{3, 2};
    std::shared_ptr<app::state::AppState> state_;
};

}  // namespace trelvin::testing
