// The channels in the real window on a private X server, with the fake
// agent in two tabs: a channel made with both as members, a message typed
// with a member's name completed after "@", which reaches that member's tab
// alone and whose answer comes back into the channel; the channel archived.
// Then the acts on messages: a post with a picture shown on it, a reaction,
// a pin and an edit; a question asked of another tab from a tab's chat,
// answered under it; a rename that the channel and the thread follow.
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

    // The application with two agent tabs of the fake agent, which answers
    // every prompt with `answer`; their records as create_agent gave them.
    // `channels` is the channel store the application starts with.
    void start_with_two_agents(const std::string& answer, const std::string& channels = "") {
        configure(R"(on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":")" +
                      answer + R"("}}
  reply {"stopReason":"end_turn"}
)",
                  log_);
        if (!channels.empty()) std::ofstream(trelvin::paths::config_dir() / "channels.json") << channels;
        ASSERT_NO_FATAL_FAILURE(start_app());
        for (json* made : {&one_, &two_}) {
            *made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
            ASSERT_EQ((*made)["ok"], true) << made->dump();
        }
        ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 3"));
    }

    std::string agent_of(const json& made) { return made["value"]["agent_name"].get<std::string>(); }

    json one_, two_;

    std::filesystem::path log_ = home_.root() / "agents.log";
};

TEST_F(ChannelsPage, AMessageWithAMentionReachesThatTabAndItsAnswerComesBack) {
    ASSERT_NO_FATAL_FAILURE(start_with_two_agents("On it."));
    const std::string first = agent_of(one_), second = agent_of(two_);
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
        << eval(
               "return [document.querySelector('.channel-text').value, document.activeElement?.className, "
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

TEST_F(ChannelsPage, MessagesAreActedOnAndATabsChatAsksAnotherTab) {
    ASSERT_NO_FATAL_FAILURE(start_with_two_agents("All green."));
    const std::string first = agent_of(one_), second = agent_of(two_);
    const std::string second_id = two_["value"]["id"].get<std::string>();

    // From the first tab's chat, a question to the second tab.
    eval("[...document.querySelectorAll('.rail .tab')].at(-2).click(); return null;");
    ASSERT_TRUE(shows(".composer textarea"));
    type_into(".composer textarea", "@" + second + " status?");
    click(".composer .send");
    const std::string thread = ".mention-thread[data-to='" + second + "']";
    ASSERT_TRUE(shows(thread)) << text_of(".conversation");
    ASSERT_TRUE(holds("document.querySelector(\"" + thread +
                      ".answered .mention-answer\")?.textContent.trim() === 'All green.'"))
        << text_of(".conversation");
    EXPECT_EQ(text_of(".mention-q"), "You asked @" + second + " status?");
    EXPECT_EQ(prompts_with("status?"), 1);
    EXPECT_EQ(prompts_with("from the person in " + first + "'s chat"), 1);
    // Shown, so seen; the first tab's own agent was not sent the question.
    const json seen = read_until([&] { return invoke("mention_threads")["value"]; },
                                 [](const json& v) { return v.size() == 1 && v[0]["seen"] == true; }, 500);
    ASSERT_EQ(seen.size(), 1u) << seen.dump();
    EXPECT_EQ(seen[0]["seen"], true) << seen.dump();
    EXPECT_EQ(text_of(".composer textarea"), "");
    shot("mention-answered");

    // A channel of the two; a post with a picture, to the second.
    eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
    click(".pane-head .channels-toggle");
    click(".channel-new-open");
    type_into(".channel-name", "shots");
    for (const std::string& name : {first, second})
        eval("document.querySelector(\".channel-new input[value='" + name + "']\").click(); return null;");
    click(".channel-create");
    ASSERT_TRUE(shows(".channel-text"));
    eval(
        R"(const png = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='), (c) => c.charCodeAt(0));
const dt = new DataTransfer();
dt.items.add(new File([png], 'dot.png', {type: 'image/png'}));
const input = document.querySelector('.channel-file-input');
input.files = dt.files;
input.dispatchEvent(new Event('change', {bubbles: true}));
return null;)");
    ASSERT_TRUE(holds("document.querySelector('.channel-staged-name')?.textContent === 'dot.png'"))
        << text_of(".channels-panel");
    type_into(".channel-text", "@" + second + " see the dot");
    click(".channel-send");
    const std::string mine = ".channel-msg[data-who='you']";
    const std::string theirs = ".channel-msg[data-who='" + second + "']";
    ASSERT_TRUE(holds("document.querySelector(\"" + mine +
                      " .channel-image img\")?.src.startsWith('data:image/png;base64,')"))
        << text_of(".channels-panel");
    EXPECT_TRUE(holds("document.querySelector('.channel-staged') === null"));
    ASSERT_TRUE(holds("document.querySelector(\"" + theirs + "\") !== null", 1500))
        << text_of(".channels-panel");
    EXPECT_GE(prompts_with("see the dot"), 1);
    json listed = invoke("channels")["value"][0];
    ASSERT_EQ(listed["files"].size(), 1u) << listed.dump();

    // A reaction and a pin on the agent's answer; an edit of the person's post.
    const std::string thumbs = "\U0001F44D";
    click(theirs + " .channel-react-open");
    click(theirs + " .channel-reaction-choice");
    ASSERT_TRUE(holds("document.querySelector(\"" + theirs + " .channel-reaction\")?.textContent === '" +
                      thumbs + "'"))
        << text_of(".channels-panel");
    click(theirs + " .channel-pin-act");
    ASSERT_TRUE(shows(".channel-pins .channel-pin")) << text_of(".channels-panel");
    click(mine + " .channel-edit");
    type_into(".channel-edit-text", "  @" + second + " see the dot, please  ");
    click(".channel-edit-save");
    ASSERT_TRUE(holds("document.querySelector(\"" + mine + " .channel-edited\") !== null"))
        << text_of(".channels-panel");
    EXPECT_EQ(text_of(mine + " .channel-text-of"), "@" + second + " see the dot, please");
    listed = invoke("channels")["value"][0];
    const std::string answer_n = std::to_string(listed["turns"][1]["n"].get<int>());
    EXPECT_EQ(listed["reactions"][answer_n], json::array({thumbs})) << listed.dump();
    EXPECT_EQ(listed["pinned"], json::array({listed["turns"][1]["n"]}));
    EXPECT_EQ(listed["edited"], json::array({listed["turns"][0]["n"]}));
    shot("channel-acts");
    // The same reaction again takes it back.
    click(theirs + " .channel-reaction");
    ASSERT_TRUE(holds("document.querySelector(\"" + theirs + " .channel-reaction\") === null"));
    EXPECT_FALSE(invoke("channels")["value"][0].contains("reactions"));

    // The person's post removed, with its picture.
    const std::filesystem::path picture = listed["files"].begin()->at(0).get<std::string>();
    ASSERT_TRUE(std::filesystem::exists(picture));
    click(mine + " .channel-remove");
    click(".channel-remove-yes");
    ASSERT_TRUE(holds("document.querySelector(\"" + mine + "\") === null")) << text_of(".channels-panel");
    listed = invoke("channels")["value"][0];
    EXPECT_EQ(listed["turns"].size(), 1u) << listed.dump();
    EXPECT_FALSE(listed.contains("files") || listed.contains("edited")) << listed.dump();
    EXPECT_FALSE(std::filesystem::exists(picture));

    // The second agent renamed: the channel and the thread follow.
    const json renamed = invoke("rename_agent", {{"session", second_id}, {"name", "reviewer"}});
    ASSERT_EQ(renamed["ok"], true) << renamed.dump();
    ASSERT_TRUE(holds("document.querySelector('.channel-members').textContent === '" + first + ", reviewer'"))
        << text_of(".channel-members");
    EXPECT_TRUE(shows(".channel-msg[data-who='reviewer']"));
    EXPECT_EQ(invoke("mention_threads")["value"][0]["to"], "reviewer");
}

// A question left without an answer by the last run is interrupted; asked
// again from the chat it came from, it is answered under it. An answer not
// read yet marks its chat's tab until the chat is shown.
TEST_F(ChannelsPage, AnInterruptedQuestionIsAskedAgain) {
    // The tabs' agents are named in the order they are made, after the first tab's.
    const json stored = {{"channels", json::array()},
                         {"threads", json::array({{{"tag", "m5"},
                                                   {"from", "agent-2"},
                                                   {"to", "agent-3"},
                                                   {"q", "@agent-3 done?"},
                                                   {"at", 1690000000},
                                                   {"answer", "Yes."},
                                                   {"failed", false},
                                                   {"answered_at", 1690000050},
                                                   {"seen", false},
                                                   {"interrupted", false},
                                                   {"rev", 1}},
                                                  {{"tag", "m7"},
                                                   {"from", "agent-2"},
                                                   {"to", "agent-3"},
                                                   {"q", "@agent-3 which tests fail?"},
                                                   {"at", 1700000000},
                                                   {"answer", nullptr},
                                                   {"failed", false},
                                                   {"answered_at", nullptr},
                                                   {"seen", false},
                                                   {"interrupted", false},
                                                   {"rev", 0}}})},
                         {"seq", 7}};
    ASSERT_NO_FATAL_FAILURE(start_with_two_agents("None now.", stored.dump()));
    ASSERT_EQ(agent_of(one_), "agent-2");
    ASSERT_EQ(agent_of(two_), "agent-3");
    const std::string asking_tab = "[...document.querySelectorAll('.rail .tab')].at(-2)";
    ASSERT_TRUE(holds(asking_tab + ".querySelector('.answers-mark')?.textContent === '1'"))
        << text_of(".rail");
    EXPECT_EQ(eval("return document.querySelectorAll('.rail .answers-mark').length;"), 1);

    eval("[...document.querySelectorAll('.rail .tab')].at(-2).click(); return null;");
    ASSERT_TRUE(shows(".mention-thread[data-tag='m7'].interrupted .mention-reask"))
        << text_of(".conversation");
    EXPECT_NE(text_of(".mention-thread[data-tag='m5'] .mention-answer").find("Yes."), std::string::npos)
        << text_of(".mention-thread[data-tag='m5']");
    ASSERT_TRUE(holds(asking_tab + ".querySelector('.answers-mark') === null")) << text_of(".rail");
    shot("mention-interrupted");
    click(".mention-reask");
    ASSERT_TRUE(
        holds("document.querySelector(\".mention-thread[data-tag='m7'].answered .mention-answer\")"
              "?.textContent.trim() === 'None now.'"))
        << text_of(".conversation");
    EXPECT_EQ(prompts_with("which tests fail?"), 1);
    const json threads = invoke("mention_threads")["value"];
    ASSERT_EQ(threads.size(), 2u) << threads.dump();
    EXPECT_EQ(threads[0]["seen"], true);
    EXPECT_EQ(threads[1]["answer"], "None now.");
    EXPECT_EQ(threads[1]["interrupted"], false);
}

// From a tab's chat "@" offers the other tabs' agents; a question to four
// of them waits for the person to say so, then goes to each.
TEST_F(ChannelsPage, AQuestionToManyTabsIsConfirmedFirst) {
    ASSERT_NO_FATAL_FAILURE(start_with_two_agents("Fine here."));
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}})["ok"], true);
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 5"));
    const std::string asker = agent_of(one_);
    eval(
        "[...document.querySelectorAll('.rail .tab')].find(t => t.querySelector('.tab-who').textContent === "
        "'" +
        asker + "').click(); return null;");
    ASSERT_TRUE(holds("document.querySelector('.pane-head')?.textContent.includes('New session')"));

    eval("document.querySelector('.composer textarea').focus(); return null;");
    press("at");
    ASSERT_TRUE(holds("document.querySelectorAll('.composer .mention-option').length === 5"))
        << text_of(".composer");
    const json offered =
        eval("return [...document.querySelectorAll('.composer .mention-option')].map(b => b.textContent);");
    EXPECT_EQ(offered.back(), "@everyone");
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "@" + asker), 0) << offered.dump();

    type_into(".composer textarea", "@everyone status?");
    click(".composer .send");
    ASSERT_TRUE(shows(".mention-confirm")) << text_of(".composer");
    EXPECT_NE(text_of(".mention-confirm").find("This asks 4 tabs."), std::string::npos)
        << text_of(".mention-confirm");
    EXPECT_TRUE(invoke("mention_threads")["value"].empty());
    click(".mention-confirm-yes");
    // The first tab's agent has no folder to work in: its turn fails, and says so under the question.
    ASSERT_TRUE(
        holds("document.querySelectorAll('.mention-thread.answered').length === 3 && "
              "document.querySelectorAll('.mention-thread.failed').length === 1",
              1500))
        << text_of(".conversation");
    EXPECT_TRUE(holds("document.querySelector('.mention-confirm') === null"));
    EXPECT_EQ(prompts_with("status?"), 3);
    shot("mention-many");
}

}  // namespace
