// The MCP servers page's commands on the state the running application
// builds: a configured server that stops by itself after listing its tools.
#include <gtest/gtest.h>

#include <filesystem>

#include "process/search_path.hpp"
#include "support/app_commands.hpp"
#include "testing/async_run.hpp"
#include "testing/run_child.hpp"
#include "testing/slurp.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;

// Adds a node server through mcp_add, polls mcp_settings until its entry carries an error, then
// checks that the process is gone. The SDK check and the server script both start from the folder
// returned here.
fs::path sdk_dir() { return trelvin::testing::source_path("testing/mcp_sdk"); }

class McpServers : public trelvin::testing::AppCommandsTest {
protected:
    void SetUp() override {
        // Checked before the base set-up, so nothing is prepared for a test that cannot run; a
        // skip in SetUp also keeps the test body from running.
        if (!fs::exists(sdk_dir() / "node_modules/@modelcontextprotocol/sdk/package.json") ||
            !process::find_program("node"))
            GTEST_SKIP() << "node or the MCP SDK is missing; run scripts/setup";
        AppCommandsTest::SetUp();
    }
};

TEST_F(McpServers, AServerThatStopsAfterListingShowsStoppedAndLeavesNoZombie) {
    ASSERT_NO_FATAL_FAILURE(put_state());
    const fs::path pid_file = home_.root() / "dies.pid";
    auto added =
        run("mcp_add", {{"name", "dies"},
                        {"command", "node " + (sdk_dir() / "sdk_server.mjs").string()},
                        {"token", nullptr},
                        {"env", {{"PEER_MODE", "exit-after-list"}, {"PEER_PID_FILE", pid_file.string()}}}});
    ASSERT_TRUE(added) << added.error();
    ASSERT_TRUE(fs::exists(pid_file));
    const std::string pid = trelvin::testing::slurp(pid_file);

    ordered_json server;
    // The server may stop after mcp_add has answered, so a failed call or a missing entry just
    // means trying again. The entry is kept outside the lambda so a timeout can print it.
    ASSERT_TRUE(trelvin::testing::eventually([&] {
        auto view = run("mcp_settings", ordered_json::object());
        if (!view || (*view)["servers"].size() != 1) return false;
        server = (*view)["servers"][0];
        return !server["error"].is_null();
    })) << server;
    EXPECT_EQ(server["error"], "stopped (exit status: 3): boom: the server gave up");
    // The tools it listed before stopping no longer count.
    EXPECT_EQ(server["tools"], 0);
    // A process that ended but was not waited for would still have its /proc entry.
    EXPECT_FALSE(fs::exists("/proc/" + pid)) << "reaped, not a zombie";
}

}  // namespace
}  // namespace trelvin::desktop
