// The MCP server list a starting agent receives.
#include "bridge/entries.hpp"

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "testing/memory_secret_backend.hpp"

namespace trelvin::app::bridge {
namespace {

class EntriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No bridge is started: the entries are built from the token store and the URL text alone,
        // and nothing connects to that port.
        bridge.tokens = std::make_shared<BridgeTokens>();
        bridge.url = "http://127.0.0.1:4321/mcp";
        // The values are command, arguments, URL and whether the server is enabled. They are put
        // in as b, a, c, so that the order of the finished list can be checked against the names.
        mcp.servers["b-http"] = {"", {}, "https://mcp.example.com/mcp", true};
        mcp.servers["a-prog"] = {"node", {"server.js", "--port", "3000"}, std::nullopt, true};
        mcp.servers["c-off"] = {"off", {}, std::nullopt, false};
    }
    // Needs an entry with at least one header; the first one is taken to be the authorization.
    std::string token_header(const ordered_json& entry) { return entry["headers"][0]["value"]; }

    secrets::MemoryBackend store;
    ToolBridge bridge;
    config::McpConfig mcp;
};

TEST_F(EntriesTest, EnabledServersInNameOrderThenTheBridgeLast) {
    // Stored with Z before A; the entry below must list the variables by name, A first.
    ASSERT_TRUE(store.set("mcp.a-prog.env", R"({"Z":"1","A":"2"})"));
    ASSERT_TRUE(store.set("mcp.b-http", "  Bearer tok "));
    auto list = agent_mcp_servers(store, mcp, bridge, "tab-1", {.remote = false, .http_supported = true});
    // Two enabled servers and the bridge; c-off is left out.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0],
              (ordered_json{{"name", "a-prog"},
                            {"command", "node"},
                            {"args", {"server.js", "--port", "3000"}},
                            {"env", {{{"name", "A"}, {"value", "2"}}, {{"name", "Z"}, {"value", "1"}}}}}));
    EXPECT_EQ(list[1], (ordered_json{{"type", "http"},
                                     {"name", "b-http"},
                                     {"url", "https://mcp.example.com/mcp"},
                                     {"headers", {{{"name", "Authorization"}, {"value", "Bearer tok"}}}}}));
    EXPECT_EQ(list[2]["name"], "trelvin");
    EXPECT_EQ(list[2]["url"], "http://127.0.0.1:4321/mcp");
    EXPECT_EQ(token_header(list[2]), "Bearer " + bridge.tokens->token_for("tab-1"));
    // The same tab keeps its token across agent starts; another tab gets its own.
    EXPECT_EQ(token_header(tool_bridge_server_entry(bridge, "tab-1")), token_header(list[2]));
    // token_header includes the "Bearer " prefix on both sides, so a difference can only come from
    // the tokens.
    EXPECT_NE(token_header(tool_bridge_server_entry(bridge, "tab-2")), token_header(list[2]));
}

TEST_F(EntriesTest, WhoGetsWhat) {
    // A remote agent gets an empty list, even the program servers are withheld.
    EXPECT_TRUE(agent_mcp_servers(store, mcp, bridge, "t", {.remote = true, .http_supported = true}).empty());
    auto no_http = agent_mcp_servers(store, mcp, bridge, "t", {.remote = false, .http_supported = false});
    ASSERT_EQ(no_http.size(), 1u) << "an agent without HTTP MCP gets the program servers only";
    EXPECT_EQ(no_http[0]["name"], "a-prog");
    mcp.share_tools = false;
    // The two left are a-prog and b-http: switching sharing off removes the bridge and leaves the
    // user's own servers.
    EXPECT_EQ(agent_mcp_servers(store, mcp, bridge, "t", {.remote = false, .http_supported = true}).size(),
              2u);
    // Sharing is switched on again so that the missing URL is the only reason left for the bridge
    // to be absent.
    mcp.share_tools = true;
    bridge.url.reset();
    EXPECT_EQ(agent_mcp_servers(store, mcp, bridge, "t", {.remote = false, .http_supported = true}).size(),
              2u);
}

TEST_F(EntriesTest, TokensAsStoredBecomeOneBearerHeader) {
    // The prefix is matched with its exact case: "Bearer abc" is used as it is, while "bearer abc"
    // counts as a bare token and gets a second prefix. A blank token gives an empty header list,
    // not an empty header.
    const std::vector<std::pair<const char*, ordered_json>> cases = {
        {"Bearer abc", {{{"name", "Authorization"}, {"value", "Bearer abc"}}}},
        {"bearer abc", {{{"name", "Authorization"}, {"value", "Bearer bearer abc"}}}},
        {"   ", ordered_json::array()},
    };
    for (const auto& [stored, headers] : cases) {
        ASSERT_TRUE(store.set("mcp.b-http", stored));
        EXPECT_EQ(mcp_server_entry(store, "b-http", mcp.servers["b-http"])["headers"], headers) << stored;
    }
    // Never to plain http on another machine, whatever the file says.
    ASSERT_TRUE(store.set("mcp.far", "tok"));
    // The entry is still made, but its header list is empty although a token is stored.
    EXPECT_EQ(mcp_server_entry(store, "far", {"", {}, "http://10.1.2.3/mcp", true})["headers"],
              ordered_json::array());
    // The same token is sent over plain http when the host is this computer.
    EXPECT_EQ(mcp_server_entry(store, "far", {"", {}, "http://localhost:9/mcp", true})["headers"].size(), 1u);
}

}  // namespace
}  // namespace trelvin::app::bridge
