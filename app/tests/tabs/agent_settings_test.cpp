/*
 * Checks two small helpers for agent settings: one blanks environment values in a command's
 * answer, the other turns typed text into a key or refuses it.
 */
#include "tabs/agent_settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trelvin::app::tabs {
namespace {

using json::ordered_json;

TEST(AgentSettings, MaskAgentEnvHidesOnlyTheAgentListsValues) {
    struct Case {
        std::string command;
        std::string value;
        std::string masked;
    };
    // Masking needs both the right command and an array; the same entry in a bare object or under
    // another command passes unchanged. One literal uses the j delimiter because "(hidden)"
    // contains the characters that would end a plain raw string.
    const Case cases[] = {
        {"acp_agents",
         R"([{"key":"a","config":null},{"key":"b","config":{"command":"x","env":{"K":"v","L":"w"}}},)"
         R"({"key":"c","config":{"command":"y","env":{}}},7])",
         R"j([{"key":"a","config":null},{"key":"b","config":{"command":"x","env":{"K":"(hidden)","L":"(hidden)"}}},)j"
         R"({"key":"c","config":{"command":"y","env":{}}},7])"},
        {"acp_agents", R"({"config":{"env":{"K":"v"}}})", R"({"config":{"env":{"K":"v"}}})"},
        {"list_agents", R"([{"config":{"env":{"K":"v"}}}])", R"([{"config":{"env":{"K":"v"}}}])"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mask_agent_env(c.command, ordered_json::parse(c.value)).dump(), c.masked) << c.command;
}

// Forty characters is the longest key. Upper case is refused rather than lowered, so "Mine" cannot
// quietly become "mine".
TEST(AgentSettings, KeysAreTrimmedAndNeverFolded) {
    EXPECT_EQ(agent_key("  my-agent_2 "), "my-agent_2");
    for (const std::string& bad :
         std::vector<std::string>{"", " ", "Mine", "a.b", "a b", std::string(41, 'a')})
        EXPECT_FALSE(agent_key(bad)) << bad;
    EXPECT_EQ(agent_key(std::string(40, 'z')), std::string(40, 'z'));
}

}  // namespace
}  // namespace trelvin::app::tabs
