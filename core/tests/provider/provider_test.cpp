#include "provider/model_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "async/runtime.hpp"
#include "provider/retry.hpp"
#include "provider/stream.hpp"
#include "testing/http_server.hpp"
#include "util/clock.hpp"

namespace trelvin::provider {
namespace {

using namespace std::chrono_literals;
using async::Runtime;
using boost::asio::awaitable;
using json::ordered_json;
using testing::HttpServer;
using testing::ScriptedResponse;

template <typename T>
T run(Runtime& rt, awaitable<T> task) {
    auto done = boost::asio::co_spawn(rt.make_strand(), std::move(task), boost::asio::use_future);
    if (done.wait_for(30s) != std::future_status::ready) throw std::runtime_error("task did not finish");
    return done.get();
}

// ---- Two streams, one per dialect, and what each must give ----

const std::string kAnthropicStream =
    "event: message_start\n"
    "data: {\"type\":\"message_start\",\"message\":{\"id\":\"m1\",\"usage\":{\"input_tokens\":10,"
    "\"cache_read_input_tokens\":100,\"cache_creation_input_tokens\":5,\"output_tokens\":1}}}\n"
    "\n"
    ": a comment\n"
    "event: content_block_start\n"
    "data: "
    "{\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n"
    "\n"
    "data: "
    "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"H\u00e9llo "
    "\"}}\r\n"
    "\r\n"
    "data:{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":"
    "\"w\u00f6rld \u2713\"}}\n"
    "id: 7\n"
    "retry: 100\n"
    "data: "
    "{\"type\":\"content_block_start\",\"index\":1,\"content_block\":{\"type\":\"tool_use\",\"id\":\"toolu_"
    "1\","
    "\"name\":\"search\",\"input\":{}}}\n"
    "data: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"input_json_delta\","
    "\"partial_json\":\"{\\\"query\\\": \\\"caf\"}}\n"
    "data: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"input_json_delta\","
    "\"partial_json\":\"\u00e9\\\", \\\"limit\\\": 3}\"}}\n"
    "data: {\"type\":\"content_block_stop\",\"index\":1}\n"
    "data: "
    "{\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"tool_use\"},\"usage\":{\"input_tokens\":0,"
    "\"output_tokens\":42}}\n"
    "data: {\"type\":\"message_stop\"}\n";

ModelReply anthropic_reply() {
    ModelReply r;
    r.usage = TokenUsage{115, 42};
    r.content.push_back(Text{"H\u00e9llo w\u00f6rld \u2713"});
    r.content.push_back(
        ToolUse{"toolu_1", "search", ordered_json::parse(R"({"query":"caf\u00e9","limit":3})")});
    r.stop_reason = {StopReason::Kind::ToolUse, {}};
    return r;
}
const std::vector<std::string> kAnthropicPieces = {"H\u00e9llo ", "w\u00f6rld \u2713"};

const std::string kOpenAiStream =
    "data: "
    "{\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"\"}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"Gr\u00fc\u00df \"}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"dich\"}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_1\",\"function\":{\"name\":"
    "\"lookup\",\"arguments\":\"{\\\"a\\\":\"}}]}}]}\n\n"
    "data: "
    "{\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"[1,2]}\"}}]}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"length\"}],\"usage\":{\"prompt_tokens\":7,"
    "\"completion_tokens\":9}}\n\n"
    "data: [DONE]\n\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"after the end\"}}]}\n\n";

ModelReply openai_reply() {
    ModelReply r;
    r.usage = TokenUsage{7, 9};
    r.content.push_back(Text{"Gr\u00fc\u00df dich"});
    r.content.push_back(ToolUse{"call_1", "lookup", ordered_json::parse(R"({"a":[1,2]})")});
    r.stop_reason = {StopReason::Kind::MaxTokens, {}};
    return r;
}
const std::vector<std::string> kOpenAiPieces = {"", "Gr\u00fc\u00df ", "dich"};

struct Parsed {
    Result<ModelReply> reply;
    std::vector<std::string> pieces;
};

Parsed parse_pieces(const std::vector<std::string>& chunks, bool cancelled = false) {
    std::vector<std::string> pieces;
    OnText on_text = [&](std::string_view t) { pieces.emplace_back(t); };
    ReplyStream stream;
    for (const auto& chunk : chunks) {
        auto step = stream.feed(chunk, on_text);
        if (!step) return {std::unexpected(step.error()), pieces};
        if (*step == ReplyStream::Step::Ended) break;
    }
    return {std::move(stream).finish(cancelled), pieces};
}

std::vector<std::string> cut(const std::string& text, std::size_t size) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size(); i += size) out.push_back(text.substr(i, size));
    return out;
}

TEST(ReplyStream, BothDialectsGiveTheSameReplyWhereverTheBodyIsSplit) {
    struct Case {
        const char* name;
        const std::string& stream;
        ModelReply reply;
        std::vector<std::string> pieces;
    };
    for (const Case& c : {Case{"anthropic", kAnthropicStream, anthropic_reply(), kAnthropicPieces},
                          Case{"openai", kOpenAiStream, openai_reply(), kOpenAiPieces}}) {
        SCOPED_TRACE(c.name);
        auto whole = parse_pieces({c.stream});
        ASSERT_TRUE(whole.reply) << whole.reply.error().message();
        EXPECT_EQ(*whole.reply, c.reply);
        EXPECT_EQ(whole.pieces, c.pieces);
        for (std::size_t at = 1; at < c.stream.size(); ++at) {
            auto split = parse_pieces({c.stream.substr(0, at), c.stream.substr(at)});
            ASSERT_TRUE(split.reply) << at;
            ASSERT_EQ(*split.reply, c.reply) << "split at " << at;
            ASSERT_EQ(split.pieces, c.pieces) << "split at " << at;
        }
        auto bytes = parse_pieces(cut(c.stream, 1));
        ASSERT_TRUE(bytes.reply);
        EXPECT_EQ(*bytes.reply, c.reply);
        EXPECT_EQ(bytes.pieces, c.pieces);
    }
}

TEST(ReplyStream, EdgesOfTheEventForm) {
    // A body that is JSON but no event stream.
    auto plain = parse_pieces({"{\"content\":\"hello\"}\n"});
    ASSERT_FALSE(plain.reply);
    EXPECT_EQ(
        plain.reply.error().message(),
        "provider error: the model's response stream was in no shape this app recognises — the gateway may "
        "not support this model yet");
    auto plain_cancelled = parse_pieces({"{\"content\":\"hel"}, true);
    ASSERT_TRUE(plain_cancelled.reply);
    EXPECT_EQ(plain_cancelled.reply->stop_reason.kind, StopReason::Kind::Cancelled);
    EXPECT_TRUE(plain_cancelled.reply->content.empty());

    // The last line has no line feed: it is never handled.
    auto unfinished =
        parse_pieces({"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n"
                      "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}"});
    ASSERT_TRUE(unfinished.reply);
    EXPECT_EQ(unfinished.pieces, std::vector<std::string>{"a"});

    // An error event after some text: the text was seen, the call fails.
    auto error = parse_pieces(
        {"data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"text\":\"partial\"}}\n"
         "data: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":"
         "\"Overloaded\"}}\n"});
    EXPECT_EQ(error.pieces, std::vector<std::string>{"partial"});
    ASSERT_FALSE(error.reply);
    EXPECT_EQ(error.reply.error(), CoreError::provider("Overloaded"));
    auto bare_error = parse_pieces({"data: {\"type\":\"error\"}\n"});
    ASSERT_FALSE(bare_error.reply);
    EXPECT_EQ(bare_error.reply.error(), CoreError::provider("the stream reported an error"));

    // Tool calls whose input never came, or came broken, get an empty object;
    // a text block without text gives nothing.
    auto tools = parse_pieces(
        {"data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\"}}\n"
         "data: "
         "{\"type\":\"content_block_start\",\"index\":2,\"content_block\":{\"type\":\"tool_use\",\"id\":"
         "\"a\","
         "\"name\":\"x\"}}\n"
         "data: "
         "{\"type\":\"content_block_start\",\"index\":3,\"content_block\":{\"type\":\"tool_use\",\"id\":"
         "\"b\","
         "\"name\":\"y\"}}\n"
         "data: {\"type\":\"content_block_delta\",\"index\":3,\"delta\":{\"partial_json\":\"{\\\"a\\\":\"}}\n"
         "data: "
         "{\"type\":\"content_block_start\",\"index\":4,\"content_block\":{\"type\":\"tool_use\",\"id\":7}}\n"
         "data: {\"type\":\"content_block_delta\",\"index\":4,\"delta\":{\"text\":\"kept as text\"}}\n"});
    ASSERT_TRUE(tools.reply);
    std::vector<ContentBlock> expected = {ToolUse{"a", "x", ordered_json::object()},
                                          ToolUse{"b", "y", ordered_json::object()}, Text{"kept as text"}};
    EXPECT_EQ(tools.reply->content, expected);
    EXPECT_EQ(tools.reply->usage, std::nullopt);
    EXPECT_EQ(tools.reply->stop_reason.kind, StopReason::Kind::EndTurn);

    // Bytes that are not UTF-8 become U+FFFD; other stop reasons are kept as text.
    auto lossy =
        parse_pieces({"data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"text\":\"a\xff"
                      "b\"}}\n"
                      "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"refusal\"},"
                      "\"usage\":{\"output_tokens\":-3}}\n"});
    ASSERT_TRUE(lossy.reply);
    EXPECT_EQ(lossy.pieces, std::vector<std::string>{"a\ufffd"
                                                     "b"});
    EXPECT_EQ(lossy.reply->stop_reason, StopReason::other("refusal"));
    EXPECT_EQ(lossy.reply->usage, (TokenUsage{0, 0}));
}

TEST(ReplyStream, DataLines) {
    struct Case {
        std::string line;
        DataLine::Kind kind;
        std::string payload;
    };
    for (const Case& c : std::vector<Case>{
             {"data: {\"a\":1}\n", DataLine::Kind::Payload, "{\"a\":1}"},
             {"data:{\"a\":1}\r\n", DataLine::Kind::Payload, "{\"a\":1}"},
             {"data:   [DONE]  \r\n", DataLine::Kind::Done, ""},
             {"data: \n", DataLine::Kind::None, ""},
             {"Data: {}\n", DataLine::Kind::None, ""},
             {" data: {}\n", DataLine::Kind::None, ""},
             {"event: message_start\n", DataLine::Kind::None, ""},
             {": keep-alive\n", DataLine::Kind::None, ""},
         }) {
        DataLine got = parse_data_line(c.line);
        EXPECT_EQ(got.kind, c.kind) << c.line;
        EXPECT_EQ(got.payload, c.payload) << c.line;
    }
    EXPECT_EQ(usage_from_json(ordered_json::parse(R"({"input_tokens":3,"cache_read_input_tokens":1.5,
        "cache_creation_input_tokens":"2","output_tokens":null})")),
              (TokenUsage{3, 0}));
    EXPECT_EQ(usage_from_json(ordered_json::parse("[1,2]")), (TokenUsage{0, 0}));
}

TEST(RetryDelay, HeadersFirstThenBackOffWithJitter) {
    util::TestClock clock(1'700'000'000'000);
    clock.advance(std::chrono::nanoseconds(137));
    util::ScopedClockOverride use(clock);
    auto delay = [](http::Headers h, std::uint32_t n) { return retry_delay(&h, n).count(); };
    EXPECT_EQ(delay({{"retry-after-ms", "250"}}, 1), 250);
    EXPECT_EQ(delay({{"Retry-After-Ms", " +40 "}, {"retry-after", "9"}}, 1), 40);
    EXPECT_EQ(delay({{"retry-after-ms", "999999"}}, 1), 30'000);
    EXPECT_EQ(delay({{"retry-after-ms", "2.5"}, {"retry-after", "2"}}, 1), 2'000);
    EXPECT_EQ(delay({{"retry-after", "120"}}, 1), 30'000);
    EXPECT_EQ(delay({{"retry-after", "99999999999999999999"}}, 1), 875 + 137) << "past 64 bits: back-off";
    EXPECT_EQ(delay({{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}, 1), 875 + 137);
    EXPECT_EQ(delay({{"retry-after", "-1"}}, 2), 1750 + 137);
    EXPECT_EQ(delay({{"retry-after", "5\xc3\xa9"}}, 1), 875 + 137) << "not visible ASCII";
    EXPECT_EQ(retry_delay(nullptr, 1).count(), 875 + 137);
    EXPECT_EQ(retry_delay(nullptr, 3).count(), 3500 + 137);
    EXPECT_EQ(retry_delay(nullptr, 40).count(), 30'000);
    clock.advance(std::chrono::nanoseconds(999'999'000));  // sub-second part now 999'999'137 ns
    EXPECT_EQ(retry_delay(nullptr, 1).count(), 875 + 999'999'137 % 250);
    EXPECT_EQ(retry_delay(nullptr, 2).count(), 1750 + 999'999'137 % 500);
}

TEST(ErrorText, MessagesTitlesAndCuts) {
    std::string long_text(400, 'x');
    struct Case {
        std::string body;
        std::string text;
    };
    for (const Case& c : std::vector<Case>{
             {R"( {"error":{"type":"x","message":"Overloaded"}} )", "Overloaded"},
             {R"({"message":"plain message"})", "plain message"},
             {R"({"error":"flat","detail":1})", R"({"error":"flat","detail":1})"},
             {"<html><head><title> Bad Gateway </title></head></html>",
              "Bad Gateway — an edge in front of the model refused the request"},
             {"<html><title>  </title></html>",
              "an edge in front of the model refused the request with an HTML error page"},
             {"<!doctype html><p>nothing</p>",
              "an edge in front of the model refused the request with an HTML error page"},
             {"", ""},
             {"  \n", ""},
             {long_text, std::string(300, 'x')},
             {std::string(299, 'a') + "\u00e9\u00e9", std::string(299, 'a') + "\u00e9"},
         }) {
        EXPECT_EQ(error_text(c.body), c.text) << c.body;
    }
}

// ---- Requests as they reach the server ----

std::vector<Message> conversation(int count) {
    std::vector<Message> messages;
    for (int i = 0; i < count; ++i) {
        Message m;
        m.role = i % 2 == 0 ? Role::User : Role::Assistant;
        m.content.push_back(Text{fmt::format("first {}", i)});
        m.content.push_back(Text{fmt::format("last {}", i)});
        messages.push_back(std::move(m));
    }
    return messages;
}

TEST(ModelRequest, BodyMembersInOrderWithCacheMarks) {
    auto client = ModelClient::new_with_api_key("http://h", "k", "claude-sonnet-4-5");
    client.set_sampling({0.8, 600});
    client.no_thinking = true;
    std::string body =
        client.request_body("be brief", conversation(3), {ToolSpec{"t", "d", {{"type", "object"}}}});
    EXPECT_EQ(
        body,
        R"({"model":"claude-sonnet-4-5","system":[{"type":"text","text":"be brief","cache_control":{"type":"ephemeral"}}],)"
        R"("messages":[{"role":"user","content":[{"type":"text","text":"first 0"},{"type":"text","text":"last 0"}]},)"
        R"({"role":"assistant","content":[{"type":"text","text":"first 1"},{"type":"text","text":"last 1","cache_control":{"type":"ephemeral"}}]},)"
        R"({"role":"user","content":[{"type":"text","text":"first 2"},{"type":"text","text":"last 2","cache_control":{"type":"ephemeral"}}]}],)"
        R"("tools":[{"name":"t","description":"d","input_schema":{"type":"object"}}],"stream":true,)"
        R"("thinking":{"type":"disabled"},"max_tokens":600,"temperature":0.8})");

    auto plain = ModelClient::new_with_api_key("http://h", "k", "m");
    auto one = ordered_json::parse(plain.request_body("", conversation(1), {}));
    EXPECT_EQ(one["system"], "") << "an empty system text gets no mark";
    EXPECT_EQ(one["tools"], ordered_json::array());
    EXPECT_FALSE(one.contains("max_tokens"));
    EXPECT_FALSE(one.contains("temperature"));
    EXPECT_FALSE(one.contains("thinking"));
    EXPECT_TRUE(one["messages"][0]["content"][1].contains("cache_control"));
    EXPECT_FALSE(one["messages"][0]["content"][0].contains("cache_control"));

    auto messages = conversation(3);
    messages.back().content.clear();
    auto empty_last = ordered_json::parse(plain.request_body("s", messages, {}));
    EXPECT_FALSE(empty_last["messages"][0]["content"][1].contains("cache_control"));
    EXPECT_TRUE(empty_last["messages"][1]["content"][1].contains("cache_control"));

    plain.set_sampling({std::numeric_limits<double>::infinity(), std::nullopt});
    EXPECT_TRUE(ordered_json::parse(plain.request_body("", {}, {}))["temperature"].is_null());
}

TEST(ModelRequest, TemperatureIsWithheldOnlyFromModelsThatRefuseIt) {
    for (std::string_view model : {"claude-sonnet-4-5", "sonnet-4-5", "claude-opus-5-preview", "", "opus-4"})
        EXPECT_TRUE(accepts_temperature(model)) << model;
    for (std::string_view model :
         {"claude-opus-4-8", "CLAUDE-SONNET-5", "opus-5", "fable-5", "  Claude-Fable-5 "})
        EXPECT_FALSE(accepts_temperature(model)) << model;
}

// A scripted model server and a client whose waits are recorded, not slept.
struct Harness {
    Runtime rt;
    HttpServer server;
    std::shared_ptr<std::vector<std::chrono::milliseconds>> waits =
        std::make_shared<std::vector<std::chrono::milliseconds>>();

    Sleeper sleeper() {
        return [waits = waits](std::chrono::milliseconds d) -> awaitable<void> {
            waits->push_back(d);
            co_return;
        };
    }

    std::unique_ptr<ModelClient> client(std::string key = "placeholder", std::string base = {}) {
        std::unique_ptr<ModelClient> c(new ModelClient(
            ModelClient::new_with_api_key(base.empty() ? server.base_url() : base, std::move(key), "m")));
        c->sleeper = sleeper();
        return c;
    }
};

struct Call {
    Result<ModelReply> reply;
    std::vector<std::string> pieces;
};

awaitable<Call> call(const ModelClient& client, std::shared_ptr<CancelToken> cancel,
                     bool cancel_on_first_piece) {
    std::vector<std::string> pieces;
    OnText on_text = [&](std::string_view t) {
        pieces.emplace_back(t);
        if (cancel_on_first_piece) cancel->cancel();
    };
    auto messages = conversation(1);
    auto reply = co_await client.stream_reply("sys", messages, {}, on_text, *cancel);
    co_return Call{std::move(reply), std::move(pieces)};
}

Call call_once(Harness& h, const ModelClient& client) {
    return h.rt.block_on(call(client, std::make_shared<CancelToken>(), false));
}

TEST(ModelClient, SendsTheAttemptsHeadersToTheMessagesPath) {
    Harness h;
    h.server.push(ScriptedResponse::events({kAnthropicStream}));
    h.server.push(ScriptedResponse::events({kAnthropicStream}));
    auto bearer = h.client("placeholder", h.server.base_url() + "//");
    ASSERT_TRUE(call_once(h, *bearer).reply);
    auto api = h.client("sk-ant-api03-secret");
    ASSERT_TRUE(call_once(h, *api).reply);
    auto requests = h.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/messages");
    EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer placeholder");
    EXPECT_EQ(requests[0].header("x-api-key"), std::nullopt);
    EXPECT_EQ(requests[0].header("user-agent"), http::user_agent());
    EXPECT_EQ(requests[0].body, bearer->request_body("sys", conversation(1), {}));
    EXPECT_EQ(requests[1].header("x-api-key"), "sk-ant-api03-secret");
    EXPECT_EQ(requests[1].header("authorization"), std::nullopt);
    EXPECT_TRUE(is_api_key_text("sk-trelvin-api01-x"));
    EXPECT_FALSE(is_api_key_text(" sk-ant-api03-x"));
}

TEST(ModelClient, BothDialectsSplitAtEveryByteGiveTheSameReply) {
    for (const auto& [stream, expected, pieces] :
         {std::tuple{kAnthropicStream, anthropic_reply(), kAnthropicPieces},
          std::tuple{kOpenAiStream, openai_reply(), kOpenAiPieces}}) {
        Harness h;
        ScriptedResponse r = ScriptedResponse::events(testing::split_every_byte(stream));
        r.gap = 20us;
        h.server.push(r);
        auto client = h.client();
        Call got = call_once(h, *client);
        ASSERT_TRUE(got.reply) << got.reply.error().message();
        EXPECT_EQ(*got.reply, expected);
        EXPECT_EQ(got.pieces, pieces);
    }
}

TEST(ModelClient, StatusTable) {
    auto json_error = [](unsigned status, std::string message) {
        return ScriptedResponse::json(
            status, fmt::format(R"({{"type":"error","error":{{"message":"{}"}}}})", message));
    };
    auto with_header = [](ScriptedResponse r, std::string name, std::string value) {
        r.headers.emplace_back(std::move(name), std::move(value));
        return r;
    };
    auto html = [](unsigned status, std::string page) {
        return ScriptedResponse::text(status, std::move(page), "text/html; charset=utf-8");
    };
    struct Case {
        const char* name;
        std::vector<ScriptedResponse> answers;
        std::optional<CoreError> error;  // none: the reply of the Anthropic stream
        std::vector<std::pair<long, long>> waits;
        std::size_t requests;
    };
    const ScriptedResponse ok = ScriptedResponse::events({kAnthropicStream});
    std::vector<Case> cases = {
        {"503 then 200", {json_error(503, "busy"), ok}, std::nullopt, {{875, 1124}}, 2},
        {"retry-after-ms",
         {with_header(json_error(503, "busy"), "retry-after-ms", "250"), ok},
         std::nullopt,
         {{250, 250}},
         2},
        {"retry-after",
         {with_header(json_error(503, "busy"), "retry-after", "120"), ok},
         std::nullopt,
         {{30'000, 30'000}},
         2},
        {"retry-after not a number",
         {with_header(json_error(529, "busy"), "retry-after", "soon"), ok},
         std::nullopt,
         {{875, 1124}},
         2},
        {"429 three times",
         {json_error(429, "slow"), json_error(429, "slow"), json_error(429, "slow")},
         CoreError::rate_limited(3),
         {{875, 1124}, {1750, 2249}},
         3},
        {"500 three times",
         {json_error(500, "overloaded"), json_error(500, "overloaded"), json_error(500, "overloaded")},
         CoreError::provider("overloaded (HTTP 500, after 3 attempts)"),
         {{875, 1124}, {1750, 2249}},
         3},
        {"501", {json_error(501, "nope"), ok}, CoreError::provider("nope (HTTP 501)"), {}, 1},
        {"502 html",
         {html(502, "<html><head><title>502 Bad Gateway</title></head><body>nginx</body></html>"),
          html(502, "<html><title>502 Bad Gateway</title></html>"),
          html(502, "<html><title>502 Bad Gateway</title>")},
         CoreError::provider(
             "502 Bad Gateway — an edge in front of the model refused the request (HTTP 502, after 3 "
             "attempts)"),
         {{875, 1124}, {1750, 2249}},
         3},
        {"502 html without title",
         {html(502, "<html></html>"), html(502, "<html></html>"), html(502, "<html><title></title></html>")},
         CoreError::provider("an edge in front of the model refused the request with an HTML error page "
                             "(HTTP 502, after 3 attempts)"),
         {{875, 1124}, {1750, 2249}},
         3},
        {"400 empty", {ScriptedResponse::text(400, "")}, CoreError::provider(" (HTTP 400)"), {}, 1},
        {"400 json without message",
         {ScriptedResponse::json(400, R"({"detail":"bad"})")},
         CoreError::provider(R"({"detail":"bad"} (HTTP 400))"),
         {},
         1},
        {"402",
         {ScriptedResponse::json(402, " {\"error\":{\"message\":\"pay up\"}}\n")},
         CoreError::quota_exhausted(" {\"error\":{\"message\":\"pay up\"}}\n"),
         {},
         1},
        {"401 with a fixed key",
         {json_error(401, "invalid x-api-key")},
         CoreError::provider(
             "not signed in, or the credential was revoked: invalid x-api-key — sign in again"),
         {},
         1},
        {"201", {ScriptedResponse::text(201, "created")}, CoreError::provider("created (HTTP 201)"), {}, 1},
        {"200 that is no stream",
         {ScriptedResponse::json(200, R"({"content":[]})")},
         CoreError::provider(
             "the model's response stream was in no shape this app recognises — the gateway may not "
             "support this model yet"),
         {},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        for (const auto& a : c.answers) h.server.push(a);
        auto client = h.client();
        Call got = call_once(h, *client);
        if (c.error) {
            ASSERT_FALSE(got.reply);
            EXPECT_EQ(got.reply.error(), *c.error) << got.reply.error().message();
        } else {
            ASSERT_TRUE(got.reply) << got.reply.error().message();
            EXPECT_EQ(*got.reply, anthropic_reply());
        }
        ASSERT_EQ(h.waits->size(), c.waits.size());
        for (std::size_t i = 0; i < c.waits.size(); ++i) {
            EXPECT_GE(h.waits->at(i).count(), c.waits[i].first);
            EXPECT_LE(h.waits->at(i).count(), c.waits[i].second);
        }
        EXPECT_EQ(h.server.requests().size(), c.requests);
    }
}

// A credential that renews into a new key; counts its renewals.
class RenewingKey : public CredentialSource {
public:
    explicit RenewingKey(bool renews) : renews_(renews) {}
    awaitable<Result<std::string>> current_key() override {
        std::lock_guard lock(mutex_);
        co_return key_;
    }
    awaitable<std::expected<void, RenewError>> renew() override {
        ++renewals;
        if (!renews_) co_return std::unexpected(RenewError::revoked("by the admin"));
        std::lock_guard lock(mutex_);
        key_ = "renewed";
        co_return std::expected<void, RenewError>();
    }
    awaitable<bool> is_api_key() override { co_return false; }
    std::atomic<int> renewals{0};

private:
    const bool renews_;
    std::mutex mutex_;
    std::string key_ = "stale";
};

TEST(ModelClient, RenewsOnceOn401AndTheRenewalCostsNoAttempt) {
    Harness h;
    h.server.push(ScriptedResponse::json(401, R"({"error":{"message":"expired"}})"));
    h.server.push(ScriptedResponse::json(503, "{}"));
    h.server.push(ScriptedResponse::json(503, "{}"));
    h.server.push(ScriptedResponse::events({kOpenAiStream}));
    auto key = std::make_shared<RenewingKey>(true);
    auto client = ModelClient::new_with_credential(h.server.base_url(), key, "m");
    client.sleeper = h.sleeper();
    Call got = call_once(h, client);
    ASSERT_TRUE(got.reply) << got.reply.error().message();
    EXPECT_EQ(*got.reply, openai_reply());
    EXPECT_EQ(key->renewals, 1);
    auto requests = h.server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].header("authorization"), "Bearer stale");
    EXPECT_EQ(requests[1].header("authorization"), "Bearer renewed");
    EXPECT_EQ(requests[3].header("authorization"), "Bearer renewed");
}

TEST(ModelClient, A401AfterRenewalOrARefusedRenewalFails) {
    {
        Harness h;
        h.server.push(ScriptedResponse::json(401, R"({"error":{"message":"expired"}})"));
        h.server.push(ScriptedResponse::json(401, R"({"message":"still no"})"));
        auto key = std::make_shared<RenewingKey>(true);
        auto client = ModelClient::new_with_credential(h.server.base_url(), key, "m");
        Call got = call_once(h, client);
        ASSERT_FALSE(got.reply);
        EXPECT_EQ(got.reply.error(),
                  CoreError::provider("the renewed credential was rejected too: still no"));
        EXPECT_EQ(key->renewals, 1);
    }
    {
        Harness h;
        h.server.push(ScriptedResponse::json(401, R"({"error":{"message":"expired"}})"));
        auto key = std::make_shared<RenewingKey>(false);
        auto client = ModelClient::new_with_credential(h.server.base_url(), key, "m");
        Call got = call_once(h, client);
        ASSERT_FALSE(got.reply);
        EXPECT_EQ(got.reply.error(),
                  CoreError::provider(
                      "not signed in, or the credential was revoked: expired — the sign-in was revoked: "
                      "by the admin. Sign in again"));
    }
}

class FailingKey : public CredentialSource {
public:
    awaitable<Result<std::string>> current_key() override {
        co_return std::unexpected(CoreError::secrets("locked"));
    }
    awaitable<std::expected<void, RenewError>> renew() override {
        co_return std::expected<void, RenewError>();
    }
    awaitable<bool> is_api_key() override { co_return true; }
};

TEST(ModelClient, AKeyThatCannotBeHadEndsTheCallUnchanged) {
    Harness h;
    auto client = ModelClient::new_with_credential(h.server.base_url(), std::make_shared<FailingKey>(), "m");
    Call got = call_once(h, client);
    ASSERT_FALSE(got.reply);
    EXPECT_EQ(got.reply.error(), CoreError::secrets("locked"));
    EXPECT_TRUE(h.server.requests().empty());
}

TEST(ModelClient, NetworkFailuresAreRetriedWithANoteEach) {
    Harness h;
    auto client = h.client("placeholder", fmt::format("http://127.0.0.1:{}", testing::closed_port()));
    ::testing::internal::CaptureStderr();
    Call got = call_once(h, *client);
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(got.reply);
    EXPECT_EQ(got.reply.error().kind(), CoreError::Kind::Provider);
    EXPECT_NE(got.reply.error().text().find("onnect"), std::string::npos) << got.reply.error().text();
    std::size_t notes = 0;
    for (std::size_t at = err.find("note: retrying after a network failure: "); at != std::string::npos;
         at = err.find("note: retrying after a network failure: ", at + 1))
        ++notes;
    EXPECT_EQ(notes, 2u) << err;
    ASSERT_EQ(h.waits->size(), 2u);
}

TEST(ModelClient, AKeyThatWouldSplitTheRequestIsNeverSent) {
    Harness h;
    h.server.push(ScriptedResponse::events({kAnthropicStream}));
    auto client = h.client("sk-ant-api03-x\r\nX-Injected: yes");
    ::testing::internal::CaptureStderr();
    Call got = call_once(h, *client);
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(got.reply);
    EXPECT_EQ(got.reply.error().kind(), CoreError::Kind::Provider);
    EXPECT_EQ(got.reply.error().text().find("Injected"), std::string::npos) << "the key is never shown";
    EXPECT_EQ(err.find("Injected"), std::string::npos);
    EXPECT_TRUE(h.server.requests().empty());
}

TEST(ModelClient, CancelInMidStreamKeepsWhatCameAndClosesTheConnection) {
    Harness h;
    ScriptedResponse r = ScriptedResponse::events(
        {"data: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":4}}}\n",
         "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"text\":\"so far\"}}\n"});
    r.stall = true;  // the rest never comes
    h.server.push(r);
    auto client = h.client();
    auto token = std::make_shared<CancelToken>();
    Call got = run(h.rt, call(*client, token, true));
    ASSERT_TRUE(got.reply) << got.reply.error().message();
    EXPECT_EQ(got.reply->stop_reason.kind, StopReason::Kind::Cancelled);
    EXPECT_EQ(got.reply->content, std::vector<ContentBlock>{Text{"so far"}});
    EXPECT_EQ(got.reply->usage, (TokenUsage{4, 0}));
    EXPECT_TRUE(h.server.wait_for_closed(1));
}

// A model server is outside input: an endless line or an endless reply
// ends the call with an error instead of growing without bound.
TEST(ModelClient, AReplyPastItsBoundsEndsTheCall) {
    const std::string delta = "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"text\":\"" +
                              std::string(64 * 1024, 'x') + "\"}}\n";
    struct Row {
        std::string name;
        std::vector<std::string> parts;
        std::string error;
        // The server still had more to send: the connection is dropped.
        bool dropped = true;
    };
    const std::string line_error = "the model's reply held a line longer than 1 MiB and was ended";
    std::vector<Row> rows = {
        {"a line without end in small pieces", std::vector<std::string>(40, std::string(64 * 1024, 'x')),
         line_error},
        {"one long line in one piece", {"data: " + std::string(2 * kMaxReplyLine, 'x') + "\n"}, line_error},
        {"a long line after a short one",
         {"data: {\"type\":\"message_start\",\"message\":{}}\ndata: " + std::string(kMaxReplyLine, 'x'),
          std::string(64, 'x') + "\n"},
         line_error,
         false},
        {"lines without end", std::vector<std::string>(kMaxReplyBytes / delta.size() + 8, delta),
         "the model's reply passed 16 MiB and was ended"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Harness h;
        h.server.push(ScriptedResponse::events(row.parts));
        auto client = h.client();
        Call got = call_once(h, *client);
        ASSERT_FALSE(got.reply);
        EXPECT_EQ(got.reply.error().text(), row.error);
        if (row.dropped) EXPECT_TRUE(h.server.wait_for_closed(1));
    }
}

// The real sleeper: a short server-given wait passes, a long one gives way to
// a cancel.
TEST(ModelClient, RealWaitsBetweenAttempts) {
    Runtime rt;
    HttpServer server;
    ScriptedResponse busy = ScriptedResponse::json(503, "{}");
    busy.headers.emplace_back("retry-after-ms", "30");
    server.push(busy);
    server.push(ScriptedResponse::events({kAnthropicStream}));
    auto client = ModelClient::new_with_api_key(server.base_url(), "k", "m");
    auto quick = rt.block_on(call(client, std::make_shared<CancelToken>(), false));
    ASSERT_TRUE(quick.reply) << quick.reply.error().message();

    ScriptedResponse long_wait = ScriptedResponse::json(503, "{}");
    long_wait.headers.emplace_back("retry-after", "25");
    server.push(long_wait);
    auto token = std::make_shared<CancelToken>();
    std::thread canceller([token] {
        std::this_thread::sleep_for(50ms);
        token->cancel();
    });
    auto cancelled = run(rt, call(client, token, false));
    canceller.join();
    ASSERT_TRUE(cancelled.reply) << cancelled.reply.error().message();
    EXPECT_EQ(cancelled.reply->stop_reason.kind, StopReason::Kind::Cancelled);
    EXPECT_TRUE(cancelled.reply->content.empty());
    EXPECT_EQ(server.requests().size(), 3u);
}

}  // namespace
}  // namespace trelvin::provider
