// The channels in the real window on a private X server, with the fake
// agent in two tabs: a channel made with both as members, a message typed
// with a member's name completed after "@", which reaches that member's tab
// alone and whose answer comes back into the channel; the channel archived.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/workspace_page.hpp"
#include "testing/acp_peer.hpp"

namespace {

using json = nlohmann::json;
using trelvin::testing::read_until;

class ChannelsPage : public trelvin::testing::WorkspacePage {
protected:
    // The prompts the agents were sent that hold `text`.
    int prompts_with(const std::string& text) {
        const auto all = trelvin::testing::fake_agent_received(log_, "session/prompt");
        return static_cast<int>(std::count_if(
            all.begin(), all.end(), [&](const auto& m) { return m.dump().find(text) != std::string::npos; }));
    }

    std::string agent_of(const json& made) { return made["value"]["agent_name"].get<std::string>(); }

    std::filesystem::path log_ = home_.root() / "agents.log";
};

TEST_F(ChannelsPage, AMessageWithAMentionReachesThatTabAndItsAnswerComesBack) {
    configure(R"(on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"On it."}}
  reply {"stopReason":"end_turn"}
)",
              log_);
    ASSERT_NO_FATAL_FAILURE(start_app());
    const json one = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
    const json two = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
    ASSERT_EQ(one["ok"], true) << one.dump();
    ASSERT_EQ(two["ok"], true) << two.dump();
    const std::string first = agent_of(one), second = agent_of(two);
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 3"));
    eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
    click(".pane-head .channels-toggle");
    ASSERT_TRUE(shows(".channels-panel .channel-empty"));

    // A channel of the two.
    click(".channel-new-open");
    type_into(".channel-name", "Team Room");
    for (const std::string& name : {first, second})
        eval("document.querySelector(\".channel-new input[value='" + name + "']\").click(); return null;");
    click(".channel-create");
    ASSERT_TRUE(shows(".channel-head h3")) << text_of(".channels-panel");
    const json listed = invoke("channels")["value"];
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(text_of(".channel-head h3"), "#" + listed[0]["name"].get<std::string>());
    EXPECT_EQ(listed[0]["members"], json::array({first, second}));

    // "@" offers the members; what is typed narrows them, Return takes one.
    eval("document.querySelector('.channel-text').focus(); return null;");
    press("at");
    ASSERT_TRUE(holds("document.querySelectorAll('.mention-option').length === 3"))
        << eval("return [document.querySelector('.channel-text').value, document.activeElement?.className, "
                "document.hasFocus()];")
               .dump();
    EXPECT_EQ(eval("return [...document.querySelectorAll('.mention-option')].map(b => b.textContent);"),
              json::array({"@" + first, "@" + second, "@everyone"}));
    for (char c : second) press(c == '-' ? "minus" : std::string(1, c));
    ASSERT_TRUE(
        holds("document.querySelectorAll('.mention-option').length === 1 && "
              "document.querySelector('.mention-option').textContent === '@" +
              second + "'"))
        << eval("return [...document.querySelectorAll('.mention-option')].map(b => b.textContent);").dump();
    press("Return");
    ASSERT_TRUE(holds("document.querySelector('.channel-text').value === '@" + second + " '"))
        << text_of(".channel-text");
    EXPECT_TRUE(holds("document.querySelector('.mention-option') === null"));
    press("l o o k space h e r e");
    shot("channel-compose");
    press("Return");

    // Posted, delivered to the tagged member alone, answered in the channel.
    ASSERT_TRUE(holds("document.querySelector(\".channel-msg[data-who='you']\") !== null"))
        << text_of(".channels-panel");
    EXPECT_EQ(text_of(".channel-msg[data-who='you'] .channel-text-of"), "@" + second + " look here");
    ASSERT_TRUE(holds("document.querySelector(\".channel-msg[data-who='" + second + "']\") !== null", 1500))
        << text_of(".channels-panel");
    EXPECT_EQ(text_of(".channel-msg[data-who='" + second + "'] .channel-text-of"), "On it.");
    EXPECT_EQ(prompts_with("look here"), 1);
    EXPECT_TRUE(holds("document.querySelector('.channel-waiting') === null"));
    EXPECT_EQ(eval("return document.querySelectorAll(\".channel-msg[data-who='" + first + "']\").length;"),
              0);
    shot("channel-answered");

    // Archived: apart in the list, read-only.
    click(".channel-archive");
    ASSERT_TRUE(shows(".channels-archived .channel-item")) << text_of(".channels-panel");
    EXPECT_EQ(invoke("channels")["value"][0]["archived"], true);
    click(".channels-archived .channel-item");
    ASSERT_TRUE(shows(".channel-closed"));
    EXPECT_TRUE(eval("return document.querySelector('.channel-text') === null;").get<bool>());
    EXPECT_EQ(eval("return document.querySelectorAll('.channel-msg').length;"), 2);
}

}  // namespace
