// Briefs of stored conversations and inline edits, run against the fake
// agent program over a real sessions.db: what the agent is sent (the cut
// transcript, the edit template with its cut context), when a cached brief
// spares a run, the failures that give no brief or a sentence, and how an
// answer's code fence is taken off.
#include "tabs/oneshot_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "session/transcript.hpp"
#include "sessions/incognito.hpp"
#include "sessions/manager.hpp"
#include "sessions/tab_state.hpp"
#include "support/oneshot_fixture.hpp"
#include "support/tabs_fixture.hpp"
#include "tabs/oneshot.hpp"
#include "tabs/persist.hpp"
#include "testing/scoped_env.hpp"
#include "util/chars.hpp"

namespace trelvin::app::tabs {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::eventually;
using trelvin::testing::finish;
using Brief = std::expected<std::optional<std::string>, std::string>;
using Edit = std::expected<std::string, std::string>;

// Builds a scenario that answers each prompt with one message chunk. The text is dumped as JSON,
// so its line feeds and quotes are escaped and the update stays on a single script line. `before`
// goes in as it is, so it must be whole, indented lines, each with its line feed.
std::string answering(const std::string& text, const std::string& before = "") {
    return "on session/prompt\n" + before +
           "  update {\"sessionUpdate\":\"agent_message_chunk\",\"content\":{\"type\":\"text\",\"text\":" +
           ordered_json(text).dump() + "}}\n  reply {}\n";
}

// Counts pieces, not bytes: a two-byte character given 2,000 times makes 4,000 bytes.
std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// A folder that is missing or can't be read gives an empty set, as the error code ends the loop
// instead of throwing. An "empty" answer therefore also covers a folder that was never made.
std::set<std::string> entries(const fs::path& under) {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(under, ec), end; !ec && it != end; it.increment(ec))
        out.insert(it->path().filename().string());
    return out;
}

// Each test starts with start_on(), stores a conversation with stored(), then compares what
// brief() or edit() returned with what sent() and runs() find in the agent's log. play() changes
// the answer for later runs only.
class OneshotCommands : public trelvin::testing::OneshotAppTest {
protected:
    // Holds fatal assertions, which only leave this function, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test too.
    void start_on(const std::string& scenario) {
        // "claude", the default agent, is the fake agent too.
        ASSERT_NO_FATAL_FAILURE(start(scenario, {"fake", "claude"}));
        // Long enough that a slow machine doesn't look like a hung agent. A test that wants a
        // short limit must set it after start_on(), which would otherwise overwrite it.
        limits_.brief = limits_.edit = std::chrono::seconds(20);
        limits_.second_pass = std::chrono::milliseconds(50);
        // Briefs outlive each test's sessions.db, so each test's ids start
        // past those of the tests before it.
        static std::atomic<std::int64_t> tests{0};
        // The counter is static, so it runs on across the tests of one process: the first pads
        // with row 1000 and the second with row 2000. SQLite then numbers new sessions from 1001
        // and from 2001, and a brief kept by one test can't be found by the next.
        const std::int64_t past = 1000 * ++tests;
        auto padded = state_->sessions->store->pool->with([&](sqlite::Connection& c) -> Result<void> {
            auto pad = TRY(c.prepare("INSERT INTO sessions (id, title) VALUES (?, 'pad')"));
            TRY_VOID(pad.bind(1, past));
            return pad.run();
        });
        ASSERT_TRUE(padded) << padded.error().message();
    }
    // The temporary stream is closed at the end of the statement, so the script is whole on disk
    // before the next agent starts and reads it. Opening it this way also drops the earlier
    // script.
    void play(const std::string& scenario) { std::ofstream(scenario_) << scenario; }

    // A stored conversation of these texts, user and assistant in turn,
    // stored as a tab's prompt flow stores them.
    std::int64_t stored(const std::vector<std::string>& texts) {
        // The counter gives each tab of a test its own last argument: "t1", "t2" and so on.
        auto tab = finish(runtime_, sessions::add_tab(*state_->sessions, "main", std::nullopt, std::nullopt,
                                                      "t" + std::to_string(++tabs_)));
        for (std::size_t i = 0; i < texts.size(); ++i)
            add(*tab, texts[i], i % 2 ? provider::Role::Assistant : provider::Role::User);
        // The id exists only once something was persisted, so a tab with no texts gives -1 rather
        // than a throw.
        return finish(runtime_, [&]() -> boost::asio::awaitable<std::int64_t> {
            auto state = co_await tab->state.read();
            co_return state->saved_id.value_or(-1);
        }());
    }
    void add(sessions::Session& tab, const std::string& text, provider::Role role) {
        finish(runtime_, persist_messages(*state_->tabs, tab, text_message(role, text), "first"));
    }
    Brief brief(std::int64_t id, std::optional<std::string> agent = "fake") {
        return finish(runtime_, summarize_chat(*state_->tabs, id, std::move(agent), limits_));
    }
    Edit edit(InlineEdit e) {
        return finish(runtime_, inline_edit(*state_->tabs, "fake", std::move(e), limits_));
    }
    // Agent processes started, under either key.
    std::size_t runs() const {
        return received("initialize").size() + received("initialize", "claude").size();
    }
    // What the agent was sent after the instruction and the no-tools line.
    std::string sent(std::string_view instruction) const {
        const auto prompts = received("session/prompt");
        // A marker rather than "", because an empty rest is a real result: the brief of an empty
        // transcript expects it.
        if (prompts.empty()) return "(nothing)";
        const std::string text = prompts.back()["params"]["prompt"][0]["text"];
        const std::string head =
            std::string(instruction) + "\n" + std::string(app::tabs::kNoToolsSentence) + "\n\n";
        // Not fatal, as the function returns a value. On a mismatch the whole text is returned, so
        // the caller's comparison fails as well and shows it.
        EXPECT_TRUE(text.starts_with(head)) << text.substr(0, 200);
        return text.starts_with(head) ? text.substr(head.size()) : text;
    }

    OneshotCommandLimits limits_;
    int tabs_ = 0;
};

TEST(OneshotTexts, TheInstructionsHaveTheirExactLengths) {
    EXPECT_EQ(kBriefInstruction.size(), 404u);
    // Bytes, not characters: the dash looked for below takes three of them in UTF-8. A change of
    // even one word in an instruction has to be made here too.
    EXPECT_EQ(kInlineEditInstruction.size(), 501u);
    EXPECT_NE(kInlineEditInstruction.find("code fence \u2014 your"), std::string_view::npos);
}

TEST_F(OneshotCommands, ABriefIsKeptUntilTheConversationGrows) {
    const fs::path config = home_.root() / "agent-config";
    // Set before any agent is started, so that the processes inherit it. What the agent records
    // then lands under this test's own folder, where the last check looks for leftovers.
    trelvin::testing::ScopedEnv claude_config("CLAUDE_CONFIG_DIR", config.c_str());
    ASSERT_NO_FATAL_FAILURE(start_on(answering("\n\n  The brief.  \n\n", "  record_chat\n")));
    const std::int64_t id = stored({"plan the release", "done", "ship it"});

    // The answer is given with blank lines and spaces around it, and the brief comes back trimmed.
    EXPECT_EQ(brief(id), Brief("The brief."));
    EXPECT_EQ(sent(kBriefInstruction), "User: plan the release\nAssistant: done\nUser: ship it\n");
    EXPECT_EQ(runs(), 1u);
    // Another agent named, the conversation unchanged: no process at all.
    play(answering("Another."));
    // The script now says "Another.", so getting the old text shows that no agent was asked. It
    // also shows that the agent's name plays no part in finding a kept brief.
    EXPECT_EQ(brief(id, "claude"), Brief("The brief."));
    EXPECT_EQ(runs(), 1u);

    // Relies on the tab stored above being the last one listed.
    auto tab = finish(runtime_, sessions::list_sessions(*state_->sessions)).back();
    add(*tab, "and then?", provider::Role::Assistant);
    // A blank agent key falls back to the default agent, which is why the new process is counted
    // under "claude". The fourth message is what makes the kept brief no longer fit.
    EXPECT_EQ(brief(id, "  "), Brief("Another."));
    EXPECT_EQ(received("initialize", "claude").size(), 1u);
    EXPECT_EQ(runs(), 2u);
    // The brief of three messages is still kept under three.
    auto dropped = state_->sessions->store->pool->with([&](sqlite::Connection& c) -> Result<void> {
        // Takes the conversation back from four messages to three. A fresh run would say
        // "Another.", so the first brief can only come from the store, and the brief made for four
        // messages did not replace it.
        auto last = TRY(c.prepare("DELETE FROM messages WHERE id = (SELECT MAX(id) FROM messages)"));
        return last.run();
    });
    ASSERT_TRUE(dropped) << dropped.error().message();
    EXPECT_EQ(brief(id), Brief("The brief."));
    EXPECT_EQ(runs(), 2u);

    // An id with nothing stored runs on an empty transcript.
    EXPECT_EQ(brief(id + 500), Brief("Another."));
    EXPECT_EQ(sent(kBriefInstruction), "");
    EXPECT_EQ(runs(), 3u);

    // Polled, because the clean-up may end after the brief has been returned.
    EXPECT_TRUE(eventually([&] {
        return entries(sessions::incognito_chats_dir()).empty() && entries(config / "projects").empty();
    }));
}

TEST_F(OneshotCommands, ATranscriptPastItsLimitKeepsItsHeadAndTail) {
    ASSERT_NO_FATAL_FAILURE(start_on(answering("ok")));
    // Each message is "User: " or "Assistant: ", its text and a line feed;
    // two-byte characters, so bytes and characters differ.
    auto texts = [](std::size_t last_extra) {
        std::vector<std::string> out;
        for (int i = 0; i < 30; ++i) {
            // "Assistant: " is 11 characters and "User: " is 6; the line feed after the text makes
            // 12 and 7.
            const std::size_t label = i % 2 ? 12 : 7;
            std::string text = std::to_string(i) + ":";
            // Fills each transcript entry to 2,000 characters. For message 0 the text starts as
            // "0:", so 2000 - 7 - 2 = 1991 characters are added; for message 11 it is 2000 - 12 -
            // 3 = 1985. The size in bytes can be used here because the text is still plain ASCII.
            text += repeat("\u00e9", 2000 - label - text.size());
            out.push_back(text);
        }
        // Thirty entries of 2,000 make exactly 60,000 characters, which still go out whole. One
        // more "z" makes 60,001, the shortest transcript that is cut.
        out.back() += repeat("z", last_extra);
        return out;
    };
    struct Case {
        std::size_t extra;
        bool cut;
    } cases[] = {{0, false}, {1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        const auto messages = texts(c.extra);
        std::vector<provider::Message> as_stored;
        for (std::size_t i = 0; i < messages.size(); ++i)
            as_stored.push_back(
                text_message(i % 2 ? provider::Role::Assistant : provider::Role::User, messages[i]));
        const std::string whole = session::transcript_text(as_stored);
        // Guards the arithmetic above: if the labels of the transcript change, this fails before
        // the limit is blamed.
        ASSERT_EQ(util::char_count(whole), 60'000 + c.extra);

        EXPECT_EQ(brief(stored(messages)), Brief("ok"));
        const std::string got = sent(kBriefInstruction);
        if (!c.cut) {
            EXPECT_EQ(got, whole);
            continue;
        }
        const std::string marker = "\n\u2026 [middle left out]\n";
        const std::string head = util::take_chars(whole, 15'000);
        // A quarter of the limit is kept from the start and three quarters from the end. At 60,001
        // characters only character 15,001 is lost. Had the cut counted bytes, the two-byte
        // characters would put it elsewhere.
        EXPECT_EQ(got, head + marker + util::last_chars(whole, 45'000));
        // The marker comes on top of the limit and isn't taken out of it.
        EXPECT_EQ(util::char_count(got), 60'000 + util::char_count(marker));
    }
}

TEST_F(OneshotCommands, NoBriefIsGivenOrKeptWhenTheAgentFailsHangsOrSaysNothing) {
    ASSERT_NO_FATAL_FAILURE(start_on(""));
    // Short, since the hanging case waits it out in full.
    limits_.brief = std::chrono::milliseconds(800);
    const std::int64_t id = stored({"hello"});
    // An error from the agent, no answer within the limit, and an answer of white space only: all
    // three must end the same way.
    const std::string cases[] = {
        "on session/prompt\n  answer {\"error\":{\"code\":-32000,\"message\":\"broken\"}}\n",
        "on session/prompt\n  hang\n",
        answering(" \n\t \n"),
    };
    std::size_t expected_runs = 0;
    for (const auto& scenario : cases) {
        SCOPED_TRACE(scenario);
        play(scenario);
        // This is a success that holds no brief, which is different from the error given when the
        // conversation can't be read.
        EXPECT_EQ(brief(id), Brief(std::nullopt));
        // The same conversation is asked about each time, so a count that stands still would mean
        // a failure had been kept as its brief.
        EXPECT_EQ(runs(), ++expected_runs);
        EXPECT_TRUE(trelvin::testing::fake_agent_children().empty());
    }
    play(answering("At last."));
    EXPECT_EQ(brief(id), Brief("At last."));
    EXPECT_EQ(runs(), ++expected_runs);
}

TEST_F(OneshotCommands, AClosedStoreOrAnUnreadableMessageIsAnError) {
    ASSERT_NO_FATAL_FAILURE(start_on(answering("x")));
    // Services over a session manager that was given no database, next to the fixture's own, which
    // has one.
    trelvin::testing::TestServices closed(
        sessions::new_sessions_manager(runtime_, std::nullopt,
                                       std::make_shared<trelvin::testing::FixedNeighbours>()),
        std::make_shared<trelvin::testing::RecordingEvents>(), {});
    EXPECT_EQ(finish(runtime_, summarize_chat(closed, 1, "fake", limits_)),
              Brief(std::unexpect, "History is unavailable."));
    // A stored message that no longer reads: its error, not "no brief".
    const std::int64_t id = stored({"fine"});
    auto spoiled = state_->sessions->store->pool->with([&](sqlite::Connection& c) -> Result<void> {
        // Written straight to the table, because persist_messages stores only messages it has
        // formed itself.
        auto bad = TRY(c.prepare("INSERT INTO messages (session_id, payload) VALUES (?, 'not json')"));
        TRY_VOID(bad.bind(1, id));
        return bad.run();
    });
    ASSERT_TRUE(spoiled) << spoiled.error().message();
    const Brief unread = brief(id);
    ASSERT_FALSE(unread);
    // The wording is left open. It only has to say something, and not be mistaken for the closed
    // store.
    EXPECT_FALSE(unread.error().empty());
    EXPECT_NE(unread.error(), "History is unavailable.");
    // Both errors come before an agent is started, as the conversation is read first.
    EXPECT_EQ(runs(), 0u);
}

TEST_F(OneshotCommands, AnEditSendsTheTemplateWithItsContextCut) {
    ASSERT_NO_FATAL_FAILURE(start_on(answering("```cpp\nint x = 2;\n```\n")));
    struct Case {
        std::string before, after, sent_before, sent_after;
    };
    // Over 6,000 in bytes but under it in characters, and expected whole, so the limit must count
    // characters.
    const std::string wide = repeat("\u00e9", 3500);  // 7,000 bytes, 3,500 characters
    // 7,000 characters with the "B" farthest from the fragment. The last 6,000 are kept, so the
    // "B" goes and the text next to the fragment stays.
    const std::string narrow = "B" + repeat("b", 6999);
    // 6,001 characters, cut at the other end: the first 6,000 are kept and only the "A" goes.
    const std::string after = repeat("a", 6000) + "A";
    const Case cases[] = {
        {"int y;\n", "\nint z;", "int y;\n", "\nint z;"},
        {wide, wide, wide, wide},
        {narrow, after, repeat("b", 6000), repeat("a", 6000)},
    };
    for (const auto& c : cases) {
        // The spaces around the instruction reach the agent untouched, and the fence around its
        // answer is gone from the result.
        EXPECT_EQ(edit({" make it two ", "src/a.cpp", c.before, "int x = 1;", c.after}), Edit("int x = 2;"));
        EXPECT_EQ(sent(kInlineEditInstruction),
                  "File: src/a.cpp\n\nInstruction:  make it two \n\n--- before ---\n" + c.sent_before +
                      "\n--- fragment ---\nint x = 1;\n--- after ---\n" + c.sent_after);
    }
}

TEST_F(OneshotCommands, AnEditThatFailsOrGivesNothingSaysSo) {
    ASSERT_NO_FATAL_FAILURE(start_on("on session/prompt\n  hang\n"));
    limits_.edit = std::chrono::milliseconds(800);
    // Used for both runs below, so only the script and not the request decides the outcome.
    const InlineEdit e{"x", "a.txt", "", "y", ""};
    EXPECT_EQ(edit(e), Edit(std::unexpect, "fake took too long and was given up on."));
    play(answering("  \n"));
    // Unlike a brief, where a blank answer is no failure, an edit reports it as an error.
    EXPECT_EQ(edit(e), Edit(std::unexpect, "The agent answered with nothing to put in the file."));
    EXPECT_TRUE(trelvin::testing::fake_agent_children().empty());
}

TEST(EditLines, AFenceAroundTheWholeAnswerIsTakenOff) {
    // A fence comes off only when it both opens and closes the answer: one that isn't closed
    // stays, and so does a lone "```". Spaces after the closing fence do no harm, and the
    // indentation of the lines inside is kept.
    struct Case {
        std::string answer, expected;
    } cases[] = {
        {"```python\nprint(1)\n```", "print(1)"},
        {"```\nline\n```   ", "line"},
        {"\n\n```\n```\n\n", ""},
        {"```js\nlet a;\nlet b;", "```js\nlet a;\nlet b;"},
        {"```\r\none\r\ntwo\r\n```\r\n", "one\ntwo"},
        {"\n\r\nplain\r\ntext\r\n\n", "\r\nplain\r\ntext\r"},
        {"    indented();\n", "    indented();"},
        {"  ```\n  kept\n```", "  kept"},
        {"```", "```"},
    };
    // Without a fence only line feeds are taken off the ends. In "\n\r\nplain\r\ntext\r\n\n" the
    // first "\n" goes and the "\r" after it stops the trimming; at the end both "\n" go and the
    // "\r" stays. Inside a fence "\r\n" becomes "\n". The answer is dumped as JSON so that a
    // failure shows these characters.
    for (const auto& c : cases) EXPECT_EQ(edit_lines(c.answer), c.expected) << ordered_json(c.answer).dump();
}

}  // namespace
}  // namespace trelvin::app::tabs
