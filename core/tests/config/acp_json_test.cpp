// One configured agent in its JSON form: what is written, and what reads back.
#include <gtest/gtest.h>

#include <string>

#include "config/acp_json.hpp"

namespace trelvin::config {
namespace {

// Fills just the command unless told otherwise. The defaults equal what reading yields for absent
// keys, so agent("c") also serves as the expected value in the lenient test.
AcpAgentConfig agent(std::string command, std::vector<std::string> args = {},
                     std::optional<std::string> name = std::nullopt,
                     std::map<std::string, std::string> env = {}) {
    return {std::move(command), std::move(args), std::move(name), std::move(env)};
}

TEST(AcpAgentJson, WritesTheFourKeysInOrder) {
    struct Case {
        AcpAgentConfig agent;
        std::string text;
    };
    // An empty env is left out altogether, while empty args and a missing name are written as []
    // and null. The env goes in as B, A and comes out as A, B, because std::map sorts its keys.
    const Case cases[] = {
        {agent("agent"), R"({"command":"agent","args":[],"name":null})"},
        {agent("npx", {"-y", "pkg@1"}, "Pkg", {{"B", "2"}, {"A", "1"}}),
         R"({"command":"npx","args":["-y","pkg@1"],"name":"Pkg","env":{"A":"1","B":"2"}})"},
        {agent("a\"b", {}, "é\n"), R"({"command":"a\"b","args":[],"name":"é\n"})"},
    };
    for (const Case& c : cases) {
        auto text = acp_agent_json_text(c.agent);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.text);
        auto back = json::from_text<AcpAgentConfig>(*text);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(*back, c.agent) << c.text;
    }
    // The byte 0xFF cannot occur in UTF-8, so writing fails.
    EXPECT_FALSE(acp_agent_json_text(agent("bad \xff")));
}

TEST(AcpAgentJson, ReadsLenientlyButRefusesWhatIsWrong) {
    // The unknown key is skipped with all that is nested in it, and the absent args and env read
    // as empty.
    auto lenient = json::from_text<AcpAgentConfig>(R"({"extra":{"deep":[1]},"command":"c","name":null})");
    ASSERT_TRUE(lenient) << lenient.error().message();
    EXPECT_EQ(*lenient, agent("c"));

    // The column is where reading stopped. A missing field is noticed at the closing brace, column
    // 14 in the first row; a duplicate at the end of the second key, column 24 in the next.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"args":["x"]})", "missing field `command` at line 1 column 14"},
        {R"({"command":"a","command":"b"})", "duplicate field `command` at line 1 column 24"},
        {R"({"command":"c","env":{"A":"1","A":"2"}})", "duplicate field `A` at line 1 column 33"},
        {R"({"command":"c","args":"x"})",
         "invalid type: string \"x\", expected a sequence at line 1 column 25"},
        {R"({"command":"c","env":{"A":1}})",
         "invalid type: integer `1`, expected a string at line 1 column 27"},
    };
    for (const auto& [text, error] : refused) {
        auto got = json::from_text<AcpAgentConfig>(text);
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error().message(), error) << text;
    }
}

}  // namespace
}  // namespace trelvin::config
