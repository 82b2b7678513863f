// A tab's transcript: cutting, the 400-line bound, tool-call lines and their
// outcomes, and rebuilding from stored messages.
#include <gtest/gtest.h>

#include <string>

#include "sessions/transcript.hpp"

namespace {

using namespace trelvin;
using namespace trelvin::app::sessions;
using json::ordered_json;

std::string euros(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "\xc3\xa9";  // two bytes each
    return out;
}

TEST(Transcript, TextLinesAreTrimmedAndCutOnACharacter) {
    struct Case {
        std::string text;
        std::string kept;
    };
    const std::vector<Case> cases = {
        {" \t\n\u3000 ", ""},
        {"  hi  ", "hi"},
        {euros(5000), euros(2000)},
        {std::string(3999, 'a') + "\xe2\x82\xac", std::string(3999, 'a')},
        {std::string(3997, 'a') + "\xe2\x82\xac" + "b", std::string(3997, 'a') + "\xe2\x82\xac"},
    };
    for (const Case& c : cases) {
        Transcript t;
        t.note(TranscriptRole::Agent, c.text);
        auto lines = t.entries();
        if (c.kept.empty()) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, c.kept);
        EXPECT_LE(lines[0].text.size(), kTranscriptTextBytes);
    }
}

TEST(Transcript, KeepsTheNewest400Lines) {
    Transcript t;
    for (int i = 1; i <= 401; ++i) t.note(TranscriptRole::You, "note " + std::to_string(i));
    auto lines = t.entries();
    ASSERT_EQ(lines.size(), 400u);
    EXPECT_EQ(lines.front().text, "note 2");
    EXPECT_EQ(lines.back().text, "note 401");
    EXPECT_EQ(role_word(lines.back().role), "you");
}

TEST(Transcript, ToolCallLinesKeepTextInputsOnly) {
    Transcript t;
    const ordered_json input = {
        {"text", "t"}, {"kind", 3}, {"command", std::string(1000, 'c')}, {"other", "o"}};
    t.note_tool_call("call-1", std::string(130, 'x'), &input);
    auto lines = t.entries();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].role, TranscriptRole::Tool);
    EXPECT_EQ(lines[0].text, std::string(120, 'x'));
    ASSERT_TRUE(lines[0].tool);
    EXPECT_EQ(lines[0].tool->title, lines[0].text);
    // "command" first, then "text"; the number under "kind" is left out.
    EXPECT_EQ(lines[0].tool->input.dump(),
              ordered_json({{"command", std::string(300, 'c')}, {"text", "t"}}).dump());

    t.note_tool_call("call-2", "  spaced  ", nullptr);
    EXPECT_EQ(t.entries()[1].text, "  spaced  ");
}

TEST(Transcript, UpdatesTheNewestLineOfTheCall) {
    Transcript t;
    t.note_tool_call("a", "first", nullptr);
    t.note(TranscriptRole::Agent, "between");
    t.note_tool_call("a", "second", nullptr);
    const ordered_json details = {{"path", "src/x.cpp"}, {"diff", "+++ a\n+x\n-y\n--- b\n-z"}};
    t.update("a", "completed", "  " + std::string(1000, 'o') + "  ", &details);
    t.update("missing", "failed", "x", nullptr);
    auto lines = t.entries();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].tool->status, std::nullopt);
    const TranscriptCall& call = *lines[2].tool;
    EXPECT_EQ(call.status, "completed");
    EXPECT_EQ(call.output, std::string(300, 'o'));
    EXPECT_EQ(call.path, "src/x.cpp");
    EXPECT_EQ(call.added, 1u);
    EXPECT_EQ(call.removed, 2u);

    // Details without a path leave path and counts as they were.
    const ordered_json no_path = {{"diff", "+a\n+b"}};
    t.update("a", "failed", "", &no_path);
    const TranscriptCall again = *t.entries()[2].tool;
    EXPECT_EQ(again.status, "failed");
    EXPECT_EQ(again.added, 1u);
    EXPECT_EQ(again.path, "src/x.cpp");
}

TEST(Transcript, LoadRebuildsFromStoredMessages) {
    using namespace trelvin::provider;
    const std::vector<Message> messages = {
        {Role::User, {Text{"  question  "}, Image{{"base64", "image/png", "AAAA"}}}},
        {Role::Assistant,
         {Text{"answer"}, ToolUse{"u1", "read_file", {{"path", "a"}}}, Text{"   "},
          ToolResult{"u1", std::string("out"), false}}},
        {Role::User, {Image{{"base64", "image/png", "BBBB"}}}},
    };
    Transcript t;
    t.note(TranscriptRole::Error, "old line");
    t.load(messages);
    auto lines = t.entries();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(role_word(lines[0].role), "you");
    EXPECT_EQ(lines[0].text, "question");
    EXPECT_EQ(role_word(lines[1].role), "agent");
    EXPECT_EQ(role_word(lines[2].role), "tool");
    EXPECT_EQ(lines[2].text, "read_file");
    EXPECT_FALSE(lines[2].tool);

    t.load(std::vector<Message>{{Role::User, {Image{{"base64", "image/png", "CCCC"}}}}});
    EXPECT_TRUE(t.entries().empty());
}

}  // namespace
