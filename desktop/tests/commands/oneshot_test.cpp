// The one-shot commands through the application's command table, as the
// window sends them: a side question about a tab whose own agent is busy
// with a turn is answered by a separate process of that agent program, in a
// throw-away folder, while the tab's turn goes on; a summary answers its
// sentence for a chat too long.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "sessions/incognito.hpp"
#include "support/app_commands.hpp"
#include "testing/acp_peer.hpp"
#include "testing/async_run.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::shown;

// Runs the one-shot commands against agent processes that all play the same script, then reads the
// agents' log to learn how many started, in which folder and with what prompt. The log gathers
// every process of a test, so each one started adds an initialize, and a count that stays low
// shows that a command answered without an agent. The order of prompts in the log is only known
// where a test waits for the first before sending the second.
class OneshotCommands : public trelvin::testing::AppCommandsTest {
protected:
    std::vector<ordered_json> received(const std::string& method) const {
        // Reads the log afresh at each call, so it can be polled while agents are still writing.
        return trelvin::testing::fake_agent_received(agent_log_, method);
    }
};

TEST_F(OneshotCommands, ASideQuestionRunsBesideTheTabsOwnTurn) {
    // Every agent process plays this: the tab's turn takes a while.
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(R"(on session/prompt
  sleep 1500
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"\n It is testing. \n"}}
  reply {"stopReason":"end_turn"}
)"));
    fs::create_directories(folder_);
    const std::string tab = new_fake_tab(folder_);
    // Sent without waiting, so the tab is still in its turn when the side question comes.
    const int turn = send("send_prompt", {{"session", tab}, {"prompt", "run the tests"}});
    // Without this wait the side question's prompt could be logged first, and prompts[0] below
    // would be the wrong one.
    ASSERT_TRUE(trelvin::testing::eventually([&] { return received("session/prompt").size() == 1; }));

    // The agent's text has a newline and spaces around it; the answer comes trimmed.
    EXPECT_EQ(
        shown(run("btw",
                  {{"session", tab}, {"transcript", "PERSON: run the tests"}, {"question", "what now?"}})),
        R"("It is testing.")");
    // The tab's own turn still ends normally after the side question was answered.
    EXPECT_EQ(shown(answer(turn)), "null");

    // Two processes: the tab's in its folder, the question's in a throw-away one.
    std::set<std::string> folders;
    for (const auto& opened : received("session/new"))
        folders.insert(opened["params"]["cwd"].get<std::string>());
    EXPECT_EQ(received("initialize").size(), 2u);
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_TRUE(folders.contains(folder_.string()));
    // With the tab's folder taken out, the one left is the side question's. It lay in the folder
    // for incognito chats and is already deleted.
    folders.erase(folder_.string());
    EXPECT_EQ(fs::path(*folders.begin()).parent_path(), app::sessions::incognito_chats_dir());
    EXPECT_FALSE(fs::exists(*folders.begin()));
    const auto prompts = received("session/prompt");
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[0]["params"]["prompt"][0]["text"], "run the tests");
    const std::string asked = prompts[1]["params"]["prompt"][0]["text"];
    EXPECT_TRUE(asked.starts_with("The person is mid-conversation with a coding agent")) << asked;
    // The transcript stands between its two markers and the question comes last.
    EXPECT_TRUE(
        asked.ends_with("--- the conversation so far ---\nPERSON: run the tests\n--- end ---\n\n"
                        "Side question: what now?"))
        << asked;
}

TEST_F(OneshotCommands, TheCommandsAnswerTheirSentences) {
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(""));
    // Two spaces count as no question.
    EXPECT_EQ(shown(run("btw", {{"transcript", "x"}, {"question", "  "}})),
              "error: Ask something after /btw.");
    EXPECT_EQ(shown(run("summarize_for_humans", {{"agent", "acp:fake"},
                                                 {"transcript", std::string(60'001, 'a')},
                                                 {"language", "English"}})),
              "error: This chat is too long to summarize.");
    // The script is empty, so the agent ends its turn without any text. The language may be left
    // out.
    EXPECT_EQ(shown(run("summarize_for_humans", {{"agent", "acp:fake"}, {"transcript", "PERSON: hi"}})),
              "error: The model had nothing to say.");
    // Only the last call started an agent; the blank question and the 60,001-letter transcript
    // were refused before that.
    EXPECT_EQ(received("initialize").size(), 1u);
}

TEST_F(OneshotCommands, ABriefAndAnEditAnswerThroughTheTable) {
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(R"(on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"```\n  kept\r\n```\n"}}
  reply {"stopReason":"end_turn"}
)"));
    // The edit loses its code fence and the carriage return but keeps its two leading spaces,
    // which matter as indentation.
    EXPECT_EQ(shown(run("inline_edit", {{"agent", "fake"},
                                        {"instruction", "indent"},
                                        {"path", "a.txt"},
                                        {"before", ""},
                                        {"fragment", "kept"},
                                        {"after", ""}})),
              R"("  kept")");
    // The same reply as a summary keeps its fence and carriage return; only the final newline is
    // cut.
    EXPECT_EQ(shown(run("summarize_chat", {{"id", 77}, {"agent", "fake"}})), R"("```\n  kept\r\n```")");
    // The same count again: kept, no agent started.
    EXPECT_EQ(shown(run("summarize_chat", {{"id", 77}, {"agent", nullptr}})), R"("```\n  kept\r\n```")");
    // One process for the edit and one for the first summary.
    EXPECT_EQ(received("initialize").size(), 2u);
    // Several keys are missing here, and the error names path.
    EXPECT_EQ(shown(run("inline_edit", {{"agent", "fake"}, {"instruction", "x"}})),
              "error: invalid args `path` for command `inline_edit`: command inline_edit missing required "
              "key path");
}

TEST_F(OneshotCommands, APullRequestDraftAnswersItsTitleAndBody) {
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(R"(on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Title\r\n\r\nBody"}}
  reply {"stopReason":"end_turn"}
)"));
    fs::create_directories(folder_);
    const std::string tab = new_fake_tab(folder_);
    // The first line becomes the title and the text after the blank line the body, with no
    // carriage returns left in either.
    EXPECT_EQ(shown(run("draft_pr", {{"session", tab}, {"agent", "fake"}})),
              R"({"title":"Title","body":"Body"})");
    // An unknown session gets a sentence of its own.
    EXPECT_EQ(shown(run("draft_pr", {{"session", "nope"}, {"agent", nullptr}})),
              "error: No session is available.");
}

}  // namespace
}  // namespace trelvin::desktop
