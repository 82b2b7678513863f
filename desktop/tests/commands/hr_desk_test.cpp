// The HR desk and agent options rows as the window calls them, on the state
// the running application builds: a turn answers null and its words arrive
// as "hr-chat" events; a refused request sends nothing and supersedes
// nothing; the options of the fake agent, asked with its key alone.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/app_commands.hpp"
#include "testing/http_server.hpp"

namespace trelvin::desktop {
namespace {

using json::ordered_json;
using testing::shown;

// Both tests run on an application whose fake agent answers session/new with a single "model"
// option that has no choices.
class HrDeskRows : public testing::AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(
            "on session/new\n  reply "
            "{\"sessionId\":\"s1\",\"configOptions\":[{\"id\":\"model\",\"options\":[]}]}\n"));
    }
};

TEST_F(HrDeskRows, ATurnAnswersNullAndARefusedOneSendsNothing) {
    testing::HttpServer server;
    // A whole turn as a stream of two events, one piece of text and the stop, which should become
    // exactly two "hr-chat" events.
    server.set_handler([](const testing::RecordedRequest&) {
        return testing::ScriptedResponse::events(
            {"data: "
             "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hi"
             "\"}}\n\n",
             "data: {\"type\":\"message_stop\"}\n\n"});
    });
    ordered_json ask = {{"id", 4},
                        {"model", "m"},
                        {"lines", {{{"role", "you"}, {"text", "hello"}}}},
                        {"source", "ollama"},
                        {"base_url", server.base_url()}};
    EXPECT_EQ(shown(run("hr_chat", {{"ask", ask}})), "null");
    // The command may answer before its events arrive, so this looks up to 200 times, 10 ms apart:
    // about 2 seconds at most, and less once both are there.
    for (int i = 0; i < 200 && events("hr-chat").size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto got = events("hr-chat");
    ASSERT_EQ(got.size(), 2u);
    // The text and the end come as separate events: the first has a delta and is not done, the
    // last is done and has none. Both carry the id of the request.
    EXPECT_EQ(got[0].dump(), R"({"id":4,"delta":"Hi","done":false,"error":null})");
    EXPECT_EQ(got[1].dump(), R"({"id":4,"delta":null,"done":true,"error":null})");

    // An unknown source is already refused when the arguments are read, before any turn begins.
    ask["source"] = "openai";
    EXPECT_TRUE(shown(run("hr_chat", {{"ask", ask}})).starts_with("error: invalid args `ask`"));
    // The source is put right again so that only the missing base_url can cause the next refusal.
    ask["source"] = "ollama";
    ask.erase("base_url");
    EXPECT_TRUE(shown(run("hr_chat", {{"ask", ask}})).starts_with("error: invalid args `ask`"));
    ask["base_url"] = server.base_url();
    // Here the line is a pair of role and text instead of an object. It passes the reading of
    // arguments, since the error is about the blank text and not about `ask`.
    ask["lines"] = ordered_json::array({ordered_json::array({"you", "   "})});
    EXPECT_EQ(shown(run("hr_chat", {{"ask", ask}})), "error: Nothing to say.");
    // After three refusals the counts are still those of the first turn: two events and one
    // request to the server.
    EXPECT_EQ(events("hr-chat").size(), 2u);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HrDeskRows, TheOptionsOfAnAgentByItsKeyAlone) {
    EXPECT_EQ(shown(run("agent_options", {{"agent", "fake"}})), R"([{"id":"model","options":[]}])");
    // A null refresh is the same as leaving it out, while the string below is refused as the wrong
    // type.
    EXPECT_EQ(shown(run("agent_options", {{"agent", "fake"}, {"refresh", nullptr}})),
              R"([{"id":"model","options":[]}])");
    EXPECT_TRUE(shown(run("agent_options", {{"agent", "fake"}, {"refresh", "yes"}}))
                    .starts_with("error: invalid args"));
    // The agent's key is the one argument that must be there, and the error names it.
    EXPECT_TRUE(
        shown(run("agent_options", ordered_json::object())).starts_with("error: invalid args `agent`"));
}

}  // namespace
}  // namespace trelvin::desktop
