// A scripted agent (the fake agent program) receives the bridge entry in
// session/new and calls a tool through it with its tab's token.
#include <gtest/gtest.h>

#include "acp/session.hpp"
#include "bridge/bridge_fixture.hpp"
#include "bridge/entries.hpp"
#include "testing/acp_peer.hpp"
#include "testing/memory_secret_backend.hpp"
#include "testing/temp_dir.hpp"

namespace trelvin::app::bridge {
namespace {

using testing::TestApp;

// The params of the agent's "bridge/result" notifications, in order.
std::vector<ordered_json> bridge_results(const trelvin::testing::FakeAgent& agent) {
    // Entries keep the order of the log, and the log keeps growing, so a second call returns the
    // earlier results again in front of the new ones.
    std::vector<ordered_json> out;
    for (const auto& line : agent.log_lines()) {
        if (!line.starts_with("sent ")) continue;
        // With exceptions turned off, a line that is not JSON parses to a discarded value, which
        // fails is_object() and is passed over. The 5 dropped characters are the length of "sent
        // ".
        auto value = ordered_json::parse(line.substr(5), nullptr, false);
        if (value.is_object() && value.value("method", "") == "bridge/result") out.push_back(value["params"]);
    }
    return out;
}

TEST(AgentThroughBridge, TheAgentCallsWithItsTabsTokenUntilTheTabCloses) {
    trelvin::testing::TempDir dir;
    async::Runtime rt{2, 2};
    auto app = std::make_shared<TestApp>(rt, dir.path());
    ToolBridge bridge = start_tool_bridge(rt.executor(), std::make_shared<AppToolsets>(app));
    ASSERT_TRUE(bridge.url);
    app->open_tab("tab-7", std::nullopt);

    trelvin::testing::FakeAgent agent(rt, R"(
on initialize
  reply {"protocolVersion":1,"agentCapabilities":{"mcpCapabilities":{"http":true,"sse":false}}}
on session/new
  mcp_call whoami {}
  notify bridge/result {"content":$r.content,"isError":$r.isError,"status":$r.http_status}
  reply {"sessionId":"sess-1"}
)");
    auto init = rt.block_on(acp::initialize_agent(agent.conn()));
    ASSERT_TRUE(init) << init.error().message();
    secrets::MemoryBackend store;
    config::McpConfig mcp;
    // Built once and handed to both sessions, so the second session presents the very token that
    // was issued while the tab was open.
    auto servers = agent_mcp_servers(store, mcp, bridge, "tab-7",
                                     {.remote = false, .http_supported = agent_supports_http_mcp(*init)});
    ASSERT_EQ(servers.size(), 1u);
    std::vector<ordered_json> list(servers.begin(), servers.end());

    // The script calls the tool and notifies before it replies to session/new, so the result is
    // already in the log when this returns.
    ASSERT_TRUE(rt.block_on(acp::open_acp_session(agent.conn(), dir.path(), list, std::nullopt)));
    auto results = bridge_results(agent);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["content"], (ordered_json::array({{{"type", "text"}, {"text", "tab-7"}}})));
    EXPECT_EQ(results[0]["isError"], false);

    // Only the bridge is told. The application still has tab-7 open, so the 401 below comes from
    // the withdrawn token and not from an unknown tab.
    close_bridge_tab(bridge, "tab-7");
    ASSERT_TRUE(rt.block_on(acp::open_acp_session(agent.conn(), dir.path(), list, std::nullopt)));
    // The agent runs the same script again. Index 0 is still the first session's result and index
    // 1 is the new one.
    results = bridge_results(agent);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1]["status"], 401);
    stop_tool_bridge(bridge);
}

}  // namespace
}  // namespace trelvin::app::bridge
