// The "tab-message" payload every sender shares: the keys each kind of
// sender gives, in the order the front-end reads them.
#include "events/tab_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sessions_fixture.hpp"

namespace trelvin::app::events {
namespace {

TEST(TabMessage, ThePayloadCarriesTheKeysItsSenderGives) {
    struct Case {
        TabMessage message;
        std::string payload;
    };
    const std::vector<Case> cases = {
        // A retry or a message from another tab.
        {{"s1", "go on", std::nullopt, std::nullopt}, R"({"id":"s1","text":"go on"})"},
        // A prompt queued under a key.
        {{"s1", "hi", "mention:c#1", std::nullopt}, R"({"id":"s1","text":"hi","replace":"mention:c#1"})"},
        // The approvals always send all four keys.
        {{"s2", "wait", std::nullopt, false}, R"({"id":"s2","text":"wait","replace":null,"update":false})"},
        // A discussion's notice to its owner: no key, said so.
        {{"s3", "over", std::nullopt, std::nullopt, true}, R"({"id":"s3","text":"over","replace":null})"},
        // Withdrawing a queued prompt.
        {{"s2", "", "mention:c#1", true}, R"({"id":"s2","text":"","replace":"mention:c#1","update":true})"},
    };
    testing::RecordingEvents sink;
    for (const Case& c : cases) emit_tab_message(sink, c.message);
    const auto sent = sink.sent();
    ASSERT_EQ(sent.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(sent[i].event, "tab-message");
        EXPECT_EQ(sent[i].payload.dump(), cases[i].payload);
    }
}

}  // namespace
}  // namespace trelvin::app::events
