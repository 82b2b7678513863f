/*
 * Checks the translation between relay text and typed frames in both directions. Incoming text
 * becomes one alternative of a variant: a usable frame with defaults filled in, or IgnoredFrame
 * when a required member is unusable. Outgoing replies carry the client and id of their request,
 * and an oversized one turns into an error. Outgoing frames are compared as compact text, so their
 * member order is part of what is checked.
 */
#include "remote/frames.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/writer.hpp"

namespace trelvin::app::remote {
namespace {

// Goes through the project's own writer; value() throws if writing fails, so the test fails
// instead of comparing an empty text.
std::string compact(const ordered_json& value) { return json::write_compact(value).value(); }

struct ParseCase {
    const char* text;
    RelayFrame frame;
};

TEST(RelayFrames, ParsesEachKindByItsRules) {
    const auto obj = [](const char* text) { return ordered_json::parse(text); };
    // Optional members fall back one by one: a method that is not text becomes GET, a header with
    // a number as value is dropped alone, and an unusable body becomes empty while the frame
    // stays. The id may be any JSON value and is kept as sent, or null if absent. A label that is
    // absent or not text becomes "A browser", but an empty one stays empty; an empty device id
    // removes the whole device.
    const ParseCase cases[] = {
        {R"({"type":"http","id":7})", HttpFrame{"", 7, "GET", "/", {}, ""}},
        {R"({"type":"http","client":"c1","id":"r","method":"POST","path":"/api/x?y=1",)"
         R"("headers":{"a":"1","b":2,"c":"3"},"body_b64":"Zm9vYg=="})",
         HttpFrame{"c1", "r", "POST", "/api/x?y=1", {{"a", "1"}, {"c", "3"}}, "foob"}},
        {R"({"type":"http","client":5,"method":5,"path":null,"headers":[["a","1"]],"body_b64":"Zm9v"})",
         HttpFrame{"", nullptr, "GET", "/", {}, "foo"}},
        // Strict base64: padding left out, foreign characters, bits left over.
        {R"({"type":"http","body_b64":"Zm8"})", HttpFrame{"", nullptr, "GET", "/", {}, ""}},
        {R"({"type":"http","body_b64":"!!"})", HttpFrame{"", nullptr, "GET", "/", {}, ""}},
        {R"({"type":"http","body_b64":"Zm9="})", HttpFrame{"", nullptr, "GET", "/", {}, ""}},
        {R"({"type":"http","body_b64":7})", HttpFrame{"", nullptr, "GET", "/", {}, ""}},
        {R"({"type":"invoke","client":"c","cmd":"list_tabs","args":[1]})",
         InvokeFrame{"c", nullptr, "list_tabs", ordered_json::object()}},
        {R"({"type":"invoke","client":"c","id":3.5,"cmd":"x","args":{"k":[1,{"z":null}]}})",
         InvokeFrame{"c", 3.5, "x", obj(R"({"k":[1,{"z":null}]})")}},
        {R"({"type":"invoke","client":"c","id":{"n":[1,2]},"cmd":"x","args":null})",
         InvokeFrame{"c", obj(R"({"n":[1,2]})"), "x", ordered_json::object()}},
        {R"({"type":"invoke","client":"c","id":null,"cmd":""})",
         InvokeFrame{"c", nullptr, "", ordered_json::object()}},
        {R"({"type":"client-open","client":"b1","device":{"id":"d1","label":"Laptop"},"code":"1234"})",
         ClientOpenFrame{"b1", RelayDevice{"d1", "Laptop"}, "1234"}},
        {R"({"type":"client-open","client":"b1","device":{"id":"d1"}})",
         ClientOpenFrame{"b1", RelayDevice{"d1", "A browser"}, ""}},
        {R"({"type":"client-open","client":"b1","device":{"id":"d1","label":""},"code":5})",
         ClientOpenFrame{"b1", RelayDevice{"d1", ""}, ""}},
        {R"({"type":"client-open","client":"b1","device":{"id":"d1","label":9}})",
         ClientOpenFrame{"b1", RelayDevice{"d1", "A browser"}, ""}},
        {R"({"type":"client-open","client":"b1","device":{"id":"","label":"x"}})",
         ClientOpenFrame{"b1", std::nullopt, ""}},
        {R"({"type":"client-open","client":"b1","device":"d1"})", ClientOpenFrame{"b1", std::nullopt, ""}},
        {R"({"type":"client-close","client":"b1","extra":[1]})", ClientCloseFrame{"b1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(parse_relay_frame(c.text) == c.frame);
    }
}

TEST(RelayFrames, IgnoresWholeTextsThatBreakARule) {
    // 200 nested arrays are deeper than the strict reader accepts, so the frame is ignored
    // although its own members are fine.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    // Types are matched with exact case, and "result", which this side sends, is not accepted as
    // input. Invoke and the two client frames need a client that is non-empty text, unlike http,
    // where an absent one becomes empty.
    const std::string texts[] = {
        "not json",
        "",
        R"([{"type":"client-close","client":"a"}])",
        R"("client-close")",
        R"({"client":"a"})",
        R"({"type":5,"client":"a"})",
        R"({"type":"Invoke","client":"a","cmd":"x"})",
        R"({"type":"CLIENT-CLOSE","client":"a"})",
        R"({"type":"result","client":"a"})",
        R"({"type":"invoke","client":"","cmd":"x"})",
        R"({"type":"invoke","client":"a"})",
        R"({"type":"invoke","client":"a","cmd":5})",
        R"({"type":"invoke","client":7,"cmd":"x"})",
        R"({"type":"client-open","device":{"id":"d"}})",
        R"({"type":"client-close","client":""})",
        R"({"type":"client-close","client":null})",
        // What the strict reader refuses counts as not JSON.
        R"({"type":"client-close","client":"a","client":"b"})",
        R"({"type":"client-close","client":"a","pad":)" + deep + "}",
        R"({"type":"client-close","client":"a"} trailing)",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(std::holds_alternative<IgnoredFrame>(parse_relay_frame(text)));
    }
}

TEST(RelayFrames, RepliesKeepTheRequestIdAndTheMemberOrder) {
    // The request has no id, so the reply shows an explicit null instead of leaving the member
    // out.
    auto invoke = std::get<InvokeFrame>(parse_relay_frame(R"({"type":"invoke","client":"c","cmd":"x"})"));
    EXPECT_EQ(compact(relay_reply(invoke.client, invoke.id, ordered_json::parse(R"({"b":1,"a":2})"))),
              R"({"client":"c","id":null,"type":"result","ok":true,"value":{"b":1,"a":2}})");
    EXPECT_EQ(compact(relay_reply("c", 42, std::unexpected(std::string("not-allowed")))),
              R"({"client":"c","id":42,"type":"result","ok":false,"error":"not-allowed"})");
    EXPECT_EQ(compact(relay_reply("c", ordered_json::parse(R"({"q":[1]})"), nullptr)),
              R"({"client":"c","id":{"q":[1]},"type":"result","ok":true,"value":null})");
}

// A result whose compact text is exactly `size` bytes, by padding its value.
ordered_json result_of_size(std::size_t size) {
    // Measures the reply with an empty value; each added 'x' needs no escaping and so adds exactly
    // one byte. If the bare reply took 60 bytes, a size of 100 would need 40 of them.
    const std::size_t bare = compact(relay_reply("c7", "req-1", std::string())).size();
    return relay_reply("c7", "req-1", std::string(size - bare, 'x'));
}

TEST(RelayFrames, AnAnswerPastTheRelayLimitBecomesTheTooLargeError) {
    const ordered_json at_limit = result_of_size(kMaxRelayAnswer);
    // The limit is 1'048'576 - 1'024 bytes and counts the whole reply text, not just the value. A
    // reply of exactly this size still goes through; one byte more does not.
    ASSERT_EQ(compact(at_limit).size(), 1'047'552u);
    EXPECT_TRUE(at_limit["ok"].get<bool>());
    EXPECT_EQ(at_limit["value"], std::string(at_limit["value"].get_ref<const std::string&>().size(), 'x'));

    // The error replaces the value but keeps client and id, so the caller still gets an answer to
    // its request.
    EXPECT_EQ(compact(result_of_size(kMaxRelayAnswer + 1)),
              R"({"client":"c7","id":"req-1","type":"result","ok":false,)"
              R"("error":"The answer is too large to send through the relay."})");
}

TEST(RelayFrames, OutgoingFramesInTheirMemberOrder) {
    EXPECT_EQ(compact(relay_event_frame("c", "agent-event", ordered_json::parse(R"({"z":1,"a":[]})"))),
              R"({"client":"c","type":"event","name":"agent-event","payload":{"z":1,"a":[]}})");
    // A null payload is written out, whereas the relay-allowed frame below has no payload member
    // at all.
    EXPECT_EQ(compact(relay_event_frame("c", "manager", nullptr)),
              R"({"client":"c","type":"event","name":"manager","payload":null})");
    EXPECT_EQ(compact(relay_allowed_frame("c")), R"({"client":"c","type":"event","name":"relay-allowed"})");
    EXPECT_EQ(compact(client_close_frame("c9")), R"({"type":"client-close","client":"c9"})");
}

}  // namespace
}  // namespace trelvin::app::remote
