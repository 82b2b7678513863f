/*
 * Pins the exact JSON text written for chat messages, turn statistics and saved chats, and the way
 * search text is cut into words and matched against titles. Most checks are tables of an input and
 * its expected result, compared as whole strings, so a changed key order or a dropped null fails
 * them. A saved chat embeds its messages in the same form as a message written alone, and text
 * that is not UTF-8 fails both writers. The message times come from a real store opened by the
 * sessions fixture.
 */
#include "tabs/stored_messages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/sessions_fixture.hpp"
#include "tabs/saved_chat.hpp"

namespace trelvin::app::tabs {
namespace {

using provider::Message;
using provider::Role;

std::string stored(const Message& m) {
    std::string out;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string. After a failed write the caller still compares whatever the
    // buffer holds.
    EXPECT_TRUE(write_stored_message(m, out));
    return out;
}

TEST(StoredMessage, EveryBlockInItsKeyOrder) {
    struct Case {
        Message message;
        std::string json;
    };
    // The tool result appears twice because its content is either a plain string or a list of
    // blocks, and each keeps its own shape in the JSON. The tool input has z before a to show that
    // the keys keep their insertion order and are not sorted.
    const std::vector<Case> cases = {
        {{Role::Assistant, {provider::Text{"hi"}}},
         R"({"role":"assistant","content":[{"type":"text","text":"hi"}]})"},
        {{Role::User, {provider::ToolResult{"t1", std::string("ok"), false}}},
         R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"ok","is_error":false}]})"},
        {{Role::User,
          {provider::ToolResult{"t1", std::vector<provider::ToolResultBlock>{provider::Text{"ok"}}, true}}},
         R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":[{"type":"text","text":"ok"}],"is_error":true}]})"},
        {{Role::Assistant, {provider::ToolUse{"u1", "Read", json::ordered_json{{"z", 1}, {"a", 2}}}}},
         R"({"role":"assistant","content":[{"type":"tool_use","id":"u1","name":"Read","input":{"z":1,"a":2}}]})"},
        {{Role::User, {provider::Image{{"base64", "image/png", ""}}}},
         R"({"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":""}}]})"},
        {{Role::User, {}}, R"({"role":"user","content":[]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(stored(c.message), c.json);
}

TEST(StoredMessage, TextThatIsNotUtf8FailsTheWrite) {
    std::string out = "kept";
    // The byte 0xff can occur nowhere in valid UTF-8, so the text has no JSON form.
    EXPECT_FALSE(write_stored_message({Role::User, {provider::Text{"\xff"}}}, out));
}

TEST(TurnStats, NullsForAbsentAndNonFiniteValues) {
    std::string out;
    ASSERT_TRUE(write_turn_stat({}, out));
    EXPECT_EQ(out, "[]");

    session::TurnStat bare;
    bare.agent = "claude";
    bare.provider = "claude";
    bare.model = "m";
    // JSON has no infinity or NaN. The infinite cost here becomes null, just as an absent value
    // does.
    bare.cost = std::numeric_limits<double>::infinity();
    session::TurnStat full = bare;
    full.session_id = 7;
    full.cost = 0.5;
    // A non-finite member is nulled alone: the object stays, with read 1.0, write null and usd
    // 0.25.
    full.saved = session::CacheSavings{1.0, std::nan(""), 0.25};
    full.tab = "agent-1";
    // Cleared so that the second comparison sees the output of the second write alone.
    out.clear();
    ASSERT_TRUE(write_turn_stat({bare, full}, out));
    EXPECT_EQ(
        out,
        R"([{"session_id":null,"agent":"claude","provider":"claude","model":"m","started_ms":0,"ms":0,)"
        R"("input":0,"output":0,"cache_read":0,"cache_write":0,"cost":null,"saved":null,"tools":0,"ok":true,)"
        R"("tab":null,"project":null,"branch":null,"title":null},)"
        R"({"session_id":7,"agent":"claude","provider":"claude","model":"m","started_ms":0,"ms":0,)"
        R"("input":0,"output":0,"cache_read":0,"cache_write":0,"cost":0.5,)"
        R"("saved":{"read":1.0,"write":null,"usd":0.25},"tools":0,"ok":true,)"
        R"("tab":"agent-1","project":null,"branch":null,"title":null}])");
}

TEST(QueryWords, WordsOfAnyScriptEverythingElseSeparates) {
    struct Case {
        std::string text;
        std::vector<std::string> terms;
    };
    // Each term is quoted and ends in a star, the form SQLite full-text search reads as a prefix.
    // Punctuation, underscores, quotes and invalid bytes all separate: ab"cd gives two terms, so a
    // typed quote cannot end a term's own quoting. Text without a word gives no terms.
    const std::vector<Case> cases = {
        {"fix db-copy", {"\"fix\"*", "\"db\"*", "\"copy\"*"}},
        {"naïve café 2024", {"\"naïve\"*", "\"café\"*", "\"2024\"*"}},
        {"-- .. -", {}},
        {"a_b", {"\"a\"*", "\"b\"*"}},
        {"日本語 テスト", {"\"日本語\"*", "\"テスト\"*"}},
        {"ab\"cd", {"\"ab\"*", "\"cd\"*"}},
        {"x\xffy", {"\"x\"*", "\"y\"*"}},
    };
    for (const auto& c : cases) EXPECT_EQ(query_words(c.text), c.terms) << c.text;
}

TEST(TitleMatches, EveryWordBeginsAWordOfTheTitleInAnyCase) {
    struct Case {
        std::string title;
        std::vector<std::string> words;
        bool matches;
    };
    // Words may come in any order, but each must begin a title word: "line" sits inside "pipeline"
    // and fails, and so does "weekly" beside a matching "deploy". An empty word list matches
    // nothing. Accents count, so "cafe" does not find "café".
    const std::vector<Case> cases = {
        {"Deploy pipeline", {"PIPE", "dep"}, true},
        {"Deploy pipeline", {"line"}, false},
        {"Deploy pipeline", {"deploy", "weekly"}, false},
        {"Deploy pipeline", {}, false},
        {"release-2024 notes", {"20", "not"}, true},
        {"Überblick", {"über"}, true},
        {"überblick", {"ÜBER"}, true},
        // Lower-cased, these signs are ASCII letters and begin the word.
        {"\u212Aelvin scale", {"kel"}, true},
        {"\u0130stanbul", {"i"}, true},
        {"caf\u00E9", {"cafe"}, false},
        {"x\xffyz", {"yz"}, true},
        {"日本語 テスト", {"テス"}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(TitleMatcher(c.words).matches(c.title), c.matches) << c.title;
}

class MessageTimes : public testing::SessionsTest {};

TEST_F(MessageTimes, OnlyWhenTheCountMatches) {
    auto store = open_store();
    const std::vector<Message> three(3, Message{Role::User, {provider::Text{"x"}}});
    const auto id = store_conversation(store, "t", three, "2024-05-01 10:00:07");
    // The stored time 2024-05-01 10:00:07, read as UTC, in milliseconds since the epoch.
    const std::int64_t at = 1714557607000;
    EXPECT_EQ(run(message_times(runtime_, store, id, 3)), (std::vector<std::int64_t>{at, at, at}));
    // Three messages are stored, so an expected count of two gives no times at all rather than the
    // first two.
    EXPECT_TRUE(run(message_times(runtime_, store, id, 2)).empty());
    EXPECT_TRUE(run(message_times(runtime_, store, id + 1, 0)).empty());
}

TEST_F(MessageTimes, AFailingQueryGivesNothing) {
    auto store = open_store();
    const auto id = store_conversation(store, "t", {Message{Role::User, {provider::Text{"x"}}}});
    // The count asked for below equals the number stored, so the empty result can come only from
    // the failing query.
    ASSERT_TRUE(store.pool->with([](sqlite::Connection& c) { return c.exec("DROP TABLE messages"); }));
    EXPECT_TRUE(run(message_times(runtime_, store, id, 1)).empty());
}

TEST(SavedChatRecord, KeysInOrderOpenedOnlyWhenPresent) {
    SavedChat none;
    // A missing saved_id is written as null, while a missing opened leaves its key out altogether.
    EXPECT_EQ(*write_saved_chat(none), R"({"messages":[],"saved_id":null,"times":[]})");

    SavedChat chat;
    chat.messages = {Message{Role::User, {provider::Text{"q"}}},
                     Message{Role::Assistant, {provider::Text{"a"}}}};
    chat.saved_id = -3;
    chat.times = {1000, 8000};
    EXPECT_EQ(
        *write_saved_chat(chat),
        R"({"messages":[{"role":"user","content":[{"type":"text","text":"q"}]},)"
        R"({"role":"assistant","content":[{"type":"text","text":"a"}]}],"saved_id":-3,"times":[1000,8000]})");

    SavedChat opened;
    sessions::TabInfo info;
    info.id = "s1";
    opened.opened = info;
    const auto text = *write_saved_chat(opened);
    // The prefix fixes where opened stands and that its id comes first. The parsed comparison
    // below covers the rest of the tab's fields.
    EXPECT_TRUE(text.starts_with(R"({"messages":[],"saved_id":null,"times":[],"opened":{"id":"s1",)"))
        << text;
    EXPECT_EQ(json::ordered_json::parse(text)["opened"], sessions::tab_info_json(info));
}

TEST(SavedChatRecord, AMessageThatCannotBeWrittenFailsTheRecord) {
    SavedChat chat;
    // 0xc3 starts a two-byte sequence that never gets its second byte. One such message fails the
    // whole record instead of being left out.
    chat.messages = {Message{Role::User, {provider::Text{"\xc3"}}}};
    EXPECT_FALSE(write_saved_chat(chat));
}

}  // namespace
}  // namespace trelvin::app::tabs
