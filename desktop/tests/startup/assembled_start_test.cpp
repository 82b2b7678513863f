// The start of the state the running application assembles (the desktop's
// services): the agent of the first tab, and of a restored tab stored
// without one, and the encrypted connections, which join after start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "config/connection_store.hpp"
#include "ipc/app_events.hpp"
#include "paths/paths.hpp"
#include "secrets/secret_store.hpp"
#include "startup/services.hpp"
#include "support/app_commands.hpp"
#include "testing/async_run.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/scoped_env.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;

class AssembledStart : public trelvin::testing::AppCommandsTest {
protected:
    // Agents are looked for on the search path only in the test's own folder.
    void SetUp() override {
        AppCommandsTest::SetUp();
        fs::create_directories(bin_);
    }

    void install(const std::string& program) {
        const fs::path path = bin_ / program;
        std::ofstream(path) << "#!/bin/sh\n";
        ::chmod(path.c_str(), 0755);
    }
    void store(const std::string& name, const std::string& text) {
        std::ofstream(paths::config_dir() / name) << text;
    }

    // The acp_agent of every open tab, in rail order.
    std::vector<std::string> tab_agents() {
        const auto listed = run("list_agents", ordered_json::object());
        EXPECT_TRUE(listed) << listed.error();
        std::vector<std::string> agents;
        if (listed)
            for (const auto& tab : (*listed)["sessions"])
                agents.push_back(tab["acp_agent"].is_string() ? tab["acp_agent"].get<std::string>()
                                                              : "<none>");
        return agents;
    }

    fs::path bin_ = home_.root() / "bin";
    trelvin::testing::ScopedEnv path_{"PATH", bin_.string()};
};

TEST_F(AssembledStart, TheFirstTabGetsTheOnlyInstalledAgent) {
    install("codex-acp");
    ASSERT_NO_FATAL_FAILURE(put_state());
    EXPECT_EQ(tab_agents(), std::vector<std::string>{"codex"});
}

TEST_F(AssembledStart, ARestoredTabWithoutItsAgentGetsTheOnlyConfiguredOne) {
    store("config.toml", "[acp.gemini]\ncommand = \"/bin/true\"\n");
    store("tabs.json", R"([{"title":"a","group":"g"},{"title":"b","group":"g","acp_agent":"codex"}])");
    ASSERT_NO_FATAL_FAILURE(put_state());
    EXPECT_EQ(tab_agents(), (std::vector<std::string>{"gemini", "codex"}));
}

// Their key is in the keyring, which start-up never waits on: they reach
// the configuration in force and the connection table afterwards.
TEST_F(AssembledStart, StoredConnectionsJoinAfterStart) {
    auto store = std::make_shared<secrets::SecretStore>(std::make_unique<secrets::MemoryBackend>());
    config::ConnectionConfig local;
    local.driver = sql::Driver::sqlite;
    local.database = (home_.root() / "local.db").string();
    ASSERT_TRUE(config::save_connection(*store, "local", local));

    app::state::AppStart start;
    start.runtime = &runtime_;
    start.events = std::make_shared<AppEvents>(app_);
    start.secrets = store;
    start.connection_env.secrets = store;
    start.services = app_services(app_);
    auto started = runtime_.block_on(app::state::start_app_state(std::move(start)));
    ASSERT_TRUE(started) << started.error().message();
    state_ = *started;

    EXPECT_TRUE(trelvin::testing::eventually([&] {
        const auto config = state_->config->latest();
        return config->connections.contains("local") &&
               trelvin::testing::finish(runtime_, [&]() -> boost::asio::awaitable<bool> {
                   auto table = co_await state_->connections->read();
                   co_return table->contains("local");
               }());
    }));
    EXPECT_EQ(state_->config->latest()->connections.at("local"), local);
}

}  // namespace
}  // namespace trelvin::desktop
