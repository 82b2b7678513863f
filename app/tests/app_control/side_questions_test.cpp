// Side questions about a tab's conversation and plain-language summaries,
// each run against the fake agent program in a throw-away folder: what the
// agent is sent (the framed, cut transcript; the instruction in the chosen
// language), which agent and model run, and the refusals and "nothing to
// say" failures.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app_control/side_questions.hpp"
#include "sessions/manager.hpp"
#include "sessions/tab_state.hpp"
#include "support/oneshot_fixture.hpp"
#include "tabs/oneshot.hpp"

namespace {

using namespace trelvin;
namespace fs = std::filesystem;
using app::app_control::SideQuestionLimits;
using json::ordered_json;
using trelvin::testing::finish;
using Answer = std::expected<std::string, std::string>;

// Builds the fake agent's script for one prompt: it sends `text` as a single message chunk, then
// replies with an empty result. dump() quotes and escapes the text, so an answer with line breaks
// in it still takes up one line of the script.
std::string answering(const std::string& text) {
    return "on session/prompt\n  update "
           "{\"sessionUpdate\":\"agent_message_chunk\",\"content\":{\"type\":\"text\","
           "\"text\":" +
           ordered_json(text).dump() + "}}\n  reply {}\n";
}

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

class SideQuestions : public trelvin::testing::OneshotAppTest {
protected:
    // second_pass is shortened to 50 ms and the other limits keep their defaults, so the length
    // tests run against the real ones.
    void SetUp() override { limits_.second_pass = std::chrono::milliseconds(50); }

    // A tab in its own folder running `agent` (none: the tab names no agent)
    // with `model` kept as its chosen model.
    app::sessions::SessionPtr tab(std::optional<std::string> agent, std::optional<std::string> model = {}) {
        // Each tab made in a test gets this same folder; creating it again does no harm.
        const fs::path folder = home_.root() / "work";
        fs::create_directories(folder);
        auto made =
            finish(runtime_, app::sessions::add_tab(*state_->sessions, "main", folder, std::nullopt, "t"));
        // The state is changed under its write lock. The coroutine refers to `agent`, `model` and
        // `made` by reference, which holds because finish() waits for it before this method
        // returns.
        finish(runtime_, [&]() -> boost::asio::awaitable<void> {
            auto state = co_await made->state.write();
            state->acp_agent = agent;
            if (model) state->hosted_prefs["model"] = *model;
        }());
        return made;
    }
    Answer btw(std::optional<std::string> session, std::string transcript, std::string question) {
        return finish(runtime_, app::app_control::btw(*state_->tabs, std::move(session),
                                                      std::move(transcript), std::move(question), limits_));
    }
    // `model` comes last here so that a test can leave it out; summarize_for_humans takes it
    // before the transcript.
    Answer summarize(std::optional<std::string> agent, std::string transcript,
                     std::optional<std::string> language, std::optional<std::string> model = {}) {
        return finish(runtime_, app::app_control::summarize_for_humans(
                                    *state_->tabs, std::move(agent), std::move(model), std::move(transcript),
                                    std::move(language), limits_));
    }
    // The prompt text the agent under `key` was sent last.
    std::string prompted(const std::string& key = "fake") const {
        // With no prompt logged this gives "(none)", so a comparison fails with a readable text
        // and back() is not called on an empty list.
        const auto prompts = received("session/prompt", key);
        return prompts.empty() ? std::string("(none)")
                               : prompts.back()["params"]["prompt"][0]["text"].get<std::string>();
    }
    static std::string btw_prompt(const std::string& framed) {
        return std::string(app::app_control::kBtwInstruction) + "\n" +
               std::string(app::tabs::kNoToolsSentence) + "\n\n" + framed;
    }

    SideQuestionLimits limits_;
};

TEST_F(SideQuestions, ABlankQuestionFailsBeforeAnyTabIsLookedUp) {
    ASSERT_NO_FATAL_FAILURE(start(answering("x")));
    // Neither call has a tab to use, yet a blank question gets its own sentence, so the question
    // is checked first.
    EXPECT_EQ(btw(std::nullopt, "chat", " \t\n "), Answer(std::unexpect, "Ask something after /btw."));
    EXPECT_EQ(btw("no-such-tab", "chat", "why?"), Answer(std::unexpect, "No session is available."));
    // No "initialize" was logged, so both refusals came before an agent was started.
    EXPECT_TRUE(received("initialize").empty());
}

TEST_F(SideQuestions, TheTranscriptIsKeptWholeUpToItsLimitAndCutAtTheFrontBeyond) {
    ASSERT_NO_FATAL_FAILURE(start(answering("\n  It says so.  \n")));
    const auto t = tab("fake");
    // Exactly at the limit of 30,000 characters, so nothing is cut and no mark is added.
    const std::string whole = repeat("a", 30'000);
    // Two-byte characters: the cut counts characters, not bytes.
    std::string longer = repeat("\u00e9", 30'000);
    // One character over: "Z" and 30,000 two-byte characters make 30,001 characters in 60,001
    // bytes. The cut drops just the "Z" and puts the mark in its place; a limit in bytes would
    // drop about half the text.
    longer.insert(longer.begin(), 'Z');
    struct Case {
        std::string transcript;
        std::string framed;
    } cases[] = {
        {whole, "--- the conversation so far ---\n" + whole + "\n--- end ---\n\nSide question: what now?"},
        {longer, "--- the conversation so far ---\n\u2026 [earlier turns left out]\n" +
                     repeat("\u00e9", 30'000) + "\n--- end ---\n\nSide question: what now?"},
    };
    for (const auto& c : cases) {
        // Both ends are trimmed: the question before it is framed, and the script's padded answer
        // before it is returned.
        EXPECT_EQ(btw(t->id, c.transcript, "  what now?\n"), Answer("It says so."));
        EXPECT_EQ(prompted(), btw_prompt(c.framed));
    }
}

TEST_F(SideQuestions, TheTabsAgentAndModelRunInAProcessOfTheirOwn) {
    // A second fake agent stands under "claude", the agent that runs when a tab names none.
    ASSERT_NO_FATAL_FAILURE(start(answering("fine"), {"fake", "claude"}));
    struct Case {
        std::optional<std::string> agent;
        std::optional<std::string> model;
        std::string runs;
        std::vector<std::string> models;
    } cases[] = {
        {"fake", "tab-model", "fake", {"tab-model"}},
        {std::nullopt, std::nullopt, "claude", {}},
    };
    for (const auto& c : cases) {
        // The log outlives a single call, so it is removed first; otherwise the count of
        // "initialize" below could include earlier runs.
        fs::remove(log_of(c.runs));
        const auto t = tab(c.agent, c.model);
        EXPECT_EQ(btw(t->id, "PERSON: hi", "who?"), Answer("fine"));
        std::vector<std::string> models;
        // Other options may be set in the same way, so only those for "model" are collected. A tab
        // without a chosen model must cause none.
        for (const auto& set : received("session/set_config_option", c.runs))
            if (set["params"]["configId"] == "model") models.push_back(set["params"]["value"]);
        EXPECT_EQ(models, c.models);
        EXPECT_EQ(received("initialize", c.runs).size(), 1u);
        // The tab's own agent was never started for it.
        auto hosted = finish(runtime_, [&]() -> boost::asio::awaitable<bool> {
            auto slot = co_await t->hosted.read();
            // A null slot means the tab hosts no agent, so the answer came from a separate
            // process.
            co_return *slot != nullptr;
        }());
        EXPECT_FALSE(hosted);
    }
}

TEST_F(SideQuestions, ABlankAnswerIsNothingToSay) {
    // The answer is not empty but holds only blanks, and both functions must treat it as no
    // answer.
    ASSERT_NO_FATAL_FAILURE(start(answering(" \n\t ")));
    const auto t = tab("fake");
    EXPECT_EQ(btw(t->id, "chat", "why?"), Answer(std::unexpect, "The agent had nothing to say."));
    EXPECT_EQ(summarize("fake", "chat", "English"), Answer(std::unexpect, "The model had nothing to say."));
}

TEST_F(SideQuestions, ASummaryRunsUpToItsLimitInTheChosenLanguage) {
    ASSERT_NO_FATAL_FAILURE(start(answering("\n**The goal**\nA page.\n"), {"fake", "claude"}));
    const std::string limit = repeat("\u00e9", 60'000);
    // Unlike a side question, a summary is refused and not cut. The limit counts characters:
    // 60,000 of them, 120,000 bytes, pass further down, and one more is too many.
    EXPECT_EQ(summarize("fake", limit + "x", "English"),
              Answer(std::unexpect, "This chat is too long to summarize."));
    EXPECT_EQ(summarize("fake", " \n ", "English"),
              Answer(std::unexpect, "Nothing in this chat to summarize yet."));
    // Both refusals come before an agent is started.
    EXPECT_TRUE(received("initialize").empty());

    // "acp:fake" and "fake" name the same agent. A language that is absent or blank becomes
    // English, and " Deutsch " is trimmed but otherwise used as given.
    struct Case {
        std::optional<std::string> agent;
        std::optional<std::string> language;
        std::string runs;
        std::string named;
    } cases[] = {
        {"acp:fake", "  ", "fake", "English"},
        {"fake", " Deutsch ", "fake", "Deutsch"},
        {std::nullopt, std::nullopt, "claude", "English"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(summarize(c.agent, limit, c.language), Answer("**The goal**\nA page."));
        const std::string text = prompted(c.runs);
        const std::string tail = "- Write the whole summary in " + c.named + ", including the headings.\n\n" +
                                 std::string(app::tabs::kNoToolsSentence) + "\n\n--- the chat ---\n" + limit +
                                 "\n--- end ---";
        // The sizes are unsigned, so a text shorter than `tail` would make the subtraction below
        // wrap round and substr throw.
        ASSERT_GE(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
        EXPECT_TRUE(
            text.starts_with("You explain what happened in a chat between a person and an AI coding agent"));
        // The language has to be filled in wherever the instruction's template asks for it, not
        // just in the last line.
        EXPECT_EQ(text.find("{language}"), std::string::npos);
    }
}

}  // namespace
