// The bridge over a real loopback socket, spoken to with the system's own
// HTTP client: who gets in, what a session is, and what the handler answers.
#include "bridge/tool_bridge.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "bridge/bridge_fixture.hpp"
#include "http/client.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "testing/temp_dir.hpp"

namespace trelvin::app::bridge {
namespace {

using testing::TestApp;

// One HTTP answer as the tests compare it. A status of -1 means the request got no HTTP answer at
// all, and `body` then holds the client's error text, so a failed status check can print the
// cause.
struct Answer {
    long status = 0;
    std::string body;
    http::Headers headers;
};

// Gives each test its own runtime, app and running bridge, with tab A open and its token at hand.
// `send`, `post`, `session` and `call` build on one another over the HTTP client. `raw`,
// `open_raw` and `post_head` work on plain sockets, for tests that must hold back a body, keep a
// connection idle or see the exact bytes.
class ToolBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_shared<TestApp>(rt, dir.path());
        bridge = start_tool_bridge(rt.executor(), std::make_shared<AppToolsets>(app));
        // The helpers dereference `bridge.url` without looking, so a bridge that did not start has
        // to stop the test here. A fatal failure in SetUp keeps the test body from running.
        ASSERT_TRUE(bridge.url);
        app->open_tab("A", std::nullopt);
        token_a = bridge.tokens->token_for("A");
    }
    // Stops the bridge while the app and the runtime it runs on still exist; the members are
    // destroyed after this returns.
    void TearDown() override { stop_tool_bridge(bridge); }

    // Replaces the bridge by one with other limits, while the app and its open tabs stay. Tokens
    // come from the new bridge's own table, so `token_a` is read again; a test must take its other
    // tokens and its sessions after this call, not before.
    void restart(BridgeLimits limits) {
        stop_tool_bridge(bridge);
        bridge = start_tool_bridge(rt.executor(), std::make_shared<AppToolsets>(app), nullptr, limits);
        ASSERT_TRUE(bridge.url);
        token_a = bridge.tokens->token_for("A");
    }

    // Sends one request to the bridge's url and blocks until its whole answer is in. Each call
    // makes its own request to the current url, so it goes on working after `restart`.
    Answer send(std::string method, std::vector<http::Header> headers, std::string body = {}) {
        http::Request request;
        request.method = std::move(method);
        request.url = *bridge.url;
        request.body = std::move(body);
        for (auto& h : headers) request.headers.add(h.name, h.value);
        auto client = http::http_client();
        // The coroutine captures nothing and takes client and request by value, so its own frame
        // keeps both alive across every suspension.
        return rt.block_on([](std::shared_ptr<http::Client> client,
                              http::Request request) -> boost::asio::awaitable<Answer> {
            auto response = co_await client->send(std::move(request));
            if (!response) co_return Answer{-1, response.error().text(), {}};
            // A body that cannot be read becomes an empty string, while the status and headers
            // that did arrive are kept.
            auto body = co_await response->read_all();
            co_return Answer{response->status(), body ? *body : "", response->headers()};
        }(client, std::move(request)));
    }

    // Adds the bearer and the content type to whatever headers the caller gives, a session id for
    // example. No session header is added here, which lets tests post without one. The serialized
    // message is dereferenced unchecked, so `message` must be something the writer can write.
    Answer post(const std::string& token, const ordered_json& message, std::vector<http::Header> extra = {}) {
        extra.push_back({"Authorization", "Bearer " + token});
        extra.push_back({"Content-Type", "application/json"});
        return send("POST", std::move(extra), *json::write_compact(message));
    }

    // What the bridge writes back to `request`, sent byte for byte; read to
    // the end, so the request should ask to close.
    std::string authority() const {
        std::string rest = bridge.url->substr(std::string("http://").size());
        return rest.substr(0, rest.find('/'));
    }
    std::string raw(const std::string& request) {
        std::string port = authority().substr(authority().find(':') + 1);
        // An io_context of its own, used only for blocking calls, so this exchange needs nothing
        // from the fixture's runtime on the client side.
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket(io);
        socket.connect(
            {boost::asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(std::stoi(port))});
        boost::asio::write(socket, boost::asio::buffer(request));
        std::string answer;
        // Without a completion condition the read goes on until an error, and the peer closing
        // counts as one. Taking it in `ec` instead of as an exception leaves the bytes received so
        // far in `answer`.
        boost::system::error_code ec;
        boost::asio::read(socket, boost::asio::dynamic_buffer(answer), ec);
        return answer;
    }

    // A plain socket connected to the bridge, for requests sent by hand; a
    // read on it gives up after `receive_seconds` when that is not zero.
    int open_raw(int receive_seconds = 0) {
        // stoi stops at the first character that is no digit, so the path behind the port does no
        // harm: "4000/mcp" gives 4000.
        const int port = std::stoi(bridge.url->substr(std::string("http://127.0.0.1:").size()));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot stand
        // in a function that returns an int.
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // With a limit set, a silent bridge makes recv fail after that many seconds instead of
        // hanging the test. Zero leaves the socket blocking without end.
        if (receive_seconds > 0) {
            timeval limit{receive_seconds, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        }
        // The descriptor now belongs to the caller, who must close it.
        return fd;
    }
    // The head of a POST of `body_size` bytes in the session `sid`.
    std::string post_head(const std::string& token, const std::string& sid, std::size_t body_size) const {
        // Ends with the blank line, so the body can follow at once, later or not at all. Until
        // `body_size` bytes have come the bridge has an unfinished request, which is how the tests
        // keep one under way. No `Connection: close` is asked for, so under HTTP/1.1 the
        // connection may stay open after the answer.
        return "POST /mcp HTTP/1.1\r\nHost: " + authority() + "\r\nAuthorization: Bearer " + token +
               "\r\nMcp-Session-Id: " + sid +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body_size) +
               "\r\n\r\n";
    }

    // An initialized session of the tab with this token; its id.
    std::string session(const std::string& token) {
        // Sent without a session header, since the answer to initialize is what brings the id. The
        // version asked for here matters to the callers: a session made by this helper has agreed
        // on 2025-06-18 and takes no batches.
        auto answer = post(token, {{"jsonrpc", "2.0"},
                                   {"id", 1},
                                   {"method", "initialize"},
                                   {"params",
                                    {{"protocolVersion", "2025-06-18"},
                                     {"capabilities", ordered_json::object()},
                                     {"clientInfo", {{"name", "t"}, {"version", "1"}}}}}});
        EXPECT_EQ(answer.status, 200) << answer.body;
        auto id = answer.headers.get("mcp-session-id");
        // An answer without the header gives an empty id, which callers can test for.
        return id ? std::string(*id) : "";
    }

    // Sends one JSON-RPC request in a session and returns the whole reply object, so callers pick
    // `result` or `error` themselves. It expects HTTP 200 in both cases, because the errors looked
    // at through it come inside a 200 answer. A body that is no JSON gives a null value.
    ordered_json call(const std::string& token, const std::string& sid, const std::string& method,
                      ordered_json params) {
        auto answer =
            post(token, {{"jsonrpc", "2.0"}, {"id", 2}, {"method", method}, {"params", std::move(params)}},
                 {{"Mcp-Session-Id", sid}});
        EXPECT_EQ(answer.status, 200) << answer.body;
        auto value = json::read(answer.body);
        return value ? *value : ordered_json();
    }

    // The order of these members matters: they are destroyed from the last to the first, so bridge
    // and app go before the runtime they were given, and the directory the app works in goes last.
    trelvin::testing::TempDir dir;
    async::Runtime rt{2, 2};
    std::shared_ptr<TestApp> app;
    ToolBridge bridge;
    std::string token_a;
};

TEST_F(ToolBridgeTest, TokensAreLongRandomAndOnePerTab) {
    // 64 characters, all lower-case hex digits. The refusal test below relies on this when it
    // changes one character and still has a well-formed token.
    EXPECT_EQ(token_a.size(), 64u);
    EXPECT_EQ(token_a.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Asking again hands out the same token, so the fixture and a test can both call `token_for`
    // without making the other's copy useless.
    EXPECT_EQ(bridge.tokens->token_for("A"), token_a);
    // Tab B has not been opened here, yet it gets a token: handing one out does not depend on the
    // tab being open.
    std::string token_b = bridge.tokens->token_for("B");
    EXPECT_NE(token_b, token_a);
    EXPECT_EQ(bridge.tokens->tab_for_token(token_b), "B");
    EXPECT_EQ(bridge.tokens->tab_for_token(token_a), "A");
    EXPECT_EQ(bridge.tokens->tab_for_token(""), std::nullopt);
}

TEST_F(ToolBridgeTest, OnlyTheExactBearerOfAnOpenTabGetsIn) {
    std::string first_changed = token_a, last_changed = token_a;
    // Swaps in another hex digit, 'b' for an 'a' and 'a' for anything else, so the length and
    // alphabet stay right and only the comparison itself can refuse it. The first and the last
    // position are both tried to show that the whole token counts.
    first_changed[0] = first_changed[0] == 'a' ? 'b' : 'a';
    last_changed.back() = last_changed.back() == 'a' ? 'b' : 'a';
    const std::vector<std::pair<std::string, const char*>> refused = {
        {"bearer " + token_a, "scheme in lower case"},
        {"Bearer  " + token_a, "two spaces"},
        {"Bearer " + token_a.substr(1), "one character less"},
        {"Bearer " + token_a + "0", "one character more"},
        {"Bearer " + first_changed, "first character differs"},
        {"Bearer " + last_changed, "last character differs"},
        {"Basic " + token_a, "another scheme"},
    };
    // Each near miss gets the same bare 401. The empty body means the caller is not told which
    // part was wrong.
    for (const auto& [value, why] : refused) {
        auto answer = send("POST", {{"Authorization", value}, {"Content-Type", "application/json"}}, "{}");
        EXPECT_EQ(answer.status, 401) << why;
        EXPECT_EQ(answer.body, "") << why;
    }
    // No Authorization header at all is refused in the same way as a wrong one.
    EXPECT_EQ(send("POST", {{"Content-Type", "application/json"}}, "{}").status, 401);
    // The unchanged token still opens a session, so the refusals above come from the altered
    // values and have not locked the tab out.
    EXPECT_FALSE(session(token_a).empty());

    // A closed tab's token is revoked at once, and its sessions with it.
    std::string sid = session(token_a);
    // The session is opened before the close, so the request after it carries an id that was good
    // a moment ago. It is answered 401 and not 404: the token is judged before the session is
    // looked up.
    close_bridge_tab(bridge, "A");
    auto after =
        post(token_a, {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "ping"}}, {{"Mcp-Session-Id", sid}});
    EXPECT_EQ(after.status, 401);
    EXPECT_EQ(after.body, "");
}

TEST_F(ToolBridgeTest, ForeignHostOrOriginIsRefusedBeforeTheToken) {
    std::string port = bridge.url->substr(std::string("http://127.0.0.1:").size());
    // Keeps the digits up to the first slash, because the port is set into Host and Origin values
    // below.
    port = port.substr(0, port.find('/'));
    const std::vector<std::pair<std::vector<http::Header>, long>> cases = {
        {{{"Origin", "http://evil.example"}}, 403},
        {{{"Origin", "http://127.0.0.1:" + port + ".evil.example"}}, 403},
        {{{"Origin", "null"}}, 403},
        {{{"Host", "evil.example:" + port}}, 403},
        {{{"Host", "127.0.0.1:1"}}, 403},
        {{{"Origin", "http://localhost:" + port}}, 200},
        {{{"Host", "localhost:" + port}}, 200},
    };
    // Every case carries a valid token and a complete initialize, so the Host or Origin under test
    // is the one thing that can turn 200 into 403.
    for (const auto& [headers, status] : cases) {
        auto with_token = headers;
        with_token.push_back({"Authorization", "Bearer " + token_a});
        with_token.push_back({"Content-Type", "application/json"});
        auto answer = send(
            "POST", with_token,
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
        EXPECT_EQ(answer.status, status) << headers[0].name << ": " << headers[0].value;
    }
}

TEST_F(ToolBridgeTest, HttpShapeOfTheTransport) {
    // The bridge offers no event stream to GET, and says in Allow which methods it does take.
    auto get = send("GET", {{"Authorization", "Bearer " + token_a}, {"Accept", "text/event-stream"}});
    EXPECT_EQ(get.status, 405);
    EXPECT_EQ(get.headers.get("allow"), "POST, DELETE");

    // A missing session id is a bad request, 400, while one that is not known gets 404. The two
    // must stay apart, since a client can answer the second by initializing again.
    EXPECT_EQ(post(token_a, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}).status, 400) << "no session";
    EXPECT_EQ(post(token_a, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}, {{"Mcp-Session-Id", "nope"}})
                  .status,
              404);
    std::string sid = session(token_a);
    // Another tab cannot ride on A's session.
    std::string token_b = bridge.tokens->token_for("B");
    // The same 404 as for an id that does not exist, although the session is alive and belongs to
    // A.
    EXPECT_EQ(
        post(token_b, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}, {{"Mcp-Session-Id", sid}}).status,
        404);
    EXPECT_EQ(call(token_a, sid, "ping", ordered_json::object())["result"], ordered_json::object());
    // A message without an id is a notification. There is nothing to reply to, so it is accepted
    // with 202 instead of 200.
    auto notified = post(token_a, {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}},
                         {{"Mcp-Session-Id", sid}});
    EXPECT_EQ(notified.status, 202);
    // The session is good and the ping is good; the unknown version in the header is enough to
    // refuse the request.
    EXPECT_EQ(post(token_a, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}},
                   {{"Mcp-Session-Id", sid}, {"MCP-Protocol-Version", "1999-01-01"}})
                  .status,
              400);
    // An unknown method is an error of JSON-RPC, not of HTTP: `call` has already checked that the
    // status was 200.
    EXPECT_EQ(call(token_a, sid, "sampling/createMessage", ordered_json::object())["error"]["code"], -32601);
    // An id alone makes neither a request nor a response, so it is an invalid request. With a
    // `result` beside the id, as in the next message, it counts as the client's response and is
    // accepted with 202.
    auto no_method = post(token_a, {{"jsonrpc", "2.0"}, {"id", 9}}, {{"Mcp-Session-Id", sid}});
    EXPECT_EQ(json::read(no_method.body).value()["error"]["code"], -32600) << no_method.body;
    auto an_answer = post(token_a, {{"jsonrpc", "2.0"}, {"id", 9}, {"result", ordered_json::object()}},
                          {{"Mcp-Session-Id", sid}});
    EXPECT_EQ(an_answer.status, 202);

    // 5u << 20 is 5,242,880 bytes. The bearer and the session are both valid, so the size is what
    // draws the 413.
    auto big = send("POST",
                    {{"Authorization", "Bearer " + token_a},
                     {"Content-Type", "application/json"},
                     {"Mcp-Session-Id", sid}},
                    std::string(5u << 20, ' '));
    EXPECT_EQ(big.status, 413) << big.body;
    // This session agreed on 2025-06-18, so an array is refused as a whole with 400 rather than
    // answered item by item.
    EXPECT_EQ(post(token_a, ordered_json::array({1}), {{"Mcp-Session-Id", sid}}).status, 400);

    // Comes last because it ends the session the checks above share. The token stays valid
    // afterwards, which is why the next ping gets 404 and not 401.
    EXPECT_EQ(send("DELETE", {{"Authorization", "Bearer " + token_a}, {"Mcp-Session-Id", sid}}).status, 200);
    EXPECT_EQ(
        post(token_a, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}}, {{"Mcp-Session-Id", sid}}).status,
        404);
}

TEST_F(ToolBridgeTest, ArgumentsOtherThanAnObjectAreInvalidParams) {
    std::string sid = session(token_a);
    // An array, a string and an explicit null are all refused. Leaving `arguments` out is fine, as
    // the whoami calls with nothing but a name show in other tests.
    for (const char* arguments : {R"(["A","select 1"])", R"("A")", "null"}) {
        std::string body = R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"whoami",)"
                           R"("arguments":)" +
                           std::string(arguments) + "}}";
        // `Connection: close` is needed here: `raw` reads until the bridge closes and would
        // otherwise wait on a connection kept open.
        std::string answer =
            raw("POST /mcp HTTP/1.1\r\nHost: " + authority() + "\r\nAuthorization: Bearer " + token_a +
                "\r\nMcp-Session-Id: " + sid +
                "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
        // The JSON starts four bytes after the place where the blank line is found, past its
        // "\r\n\r\n".
        auto value = json::read(answer.substr(answer.find("\r\n\r\n") + 4));
        ASSERT_TRUE(value) << answer;
        EXPECT_EQ((*value)["error"]["code"], -32602) << arguments;
        EXPECT_EQ((*value)["id"], 5) << arguments;
    }
}

TEST_F(ToolBridgeTest, AMalformedMethodOrIdIsAnsweredInvalidRequest) {
    std::string sid = session(token_a);
    // Body, and the id the answer carries.
    const std::vector<std::pair<std::string, ordered_json>> cases = {
        {R"({"jsonrpc":"2.0","id":4,"method":7})", 4},
        {R"({"jsonrpc":"2.0","id":4,"method":["ping"]})", 4},
        {R"({"jsonrpc":"2.0","id":"x","method":{"name":"ping"}})", "x"},
        {R"({"jsonrpc":"2.0","id":4,"method":null})", 4},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", nullptr},
        {R"({"jsonrpc":"2.0","id":{"n":1},"method":"ping"})", nullptr},
        {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", nullptr},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", nullptr},
        {R"({"jsonrpc":"2.0","id":[1],"method":"tools/list"})", nullptr},
    };
    // The reply repeats the id when the id itself is usable, a whole number or a string, and
    // carries null when it is not: id 4 with method 7 is answered with id 4, while id 1.5 is
    // answered with null. An explicit null id is an error too and does not turn the message into a
    // notification.
    for (const auto& [body, id] : cases) {
        auto answer = send("POST",
                           {{"Authorization", "Bearer " + token_a},
                            {"Content-Type", "application/json"},
                            {"Mcp-Session-Id", sid}},
                           body);
        ASSERT_EQ(answer.status, 200) << body << " " << answer.body;
        auto value = json::read(answer.body);
        ASSERT_TRUE(value) << body;
        EXPECT_EQ((*value)["error"]["code"], -32600) << body;
        EXPECT_EQ((*value)["id"], id) << body;
    }
    // An initialize with such an id opens no session.
    auto init = send("POST", {{"Authorization", "Bearer " + token_a}, {"Content-Type", "application/json"}},
                     R"({"jsonrpc":"2.0","id":null,"method":"initialize","params":{}})");
    // Unlike the cases above this is HTTP 400. The missing session header shows that nothing was
    // opened on the way.
    EXPECT_EQ(init.status, 400) << init.body;
    EXPECT_FALSE(init.headers.get("mcp-session-id"));
}

TEST_F(ToolBridgeTest, BatchesAreTakenOnlyOnSessionsThatAgreed20250326) {
    // The fixture's `session` asks for one fixed version, so this test initializes by itself with
    // the version it needs. An answer without a session id gives an empty string.
    auto session_of = [&](const char* version) {
        auto answer = post(token_a, {{"jsonrpc", "2.0"},
                                     {"id", 1},
                                     {"method", "initialize"},
                                     {"params", {{"protocolVersion", version}}}});
        return std::string(answer.headers.get("mcp-session-id").value_or(""));
    };
    const std::string old_one = session_of("2025-03-26"), newer = session_of("2025-06-18");
    // Five items: a ping, a notification, a tool call with a text id, an initialize and a bare
    // number. Between them they cover an item that gets no reply and two that get an error without
    // spoiling the rest.
    const ordered_json batch = ordered_json::array(
        {{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}},
         {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}},
         {{"jsonrpc", "2.0"}, {"id", "w"}, {"method", "tools/call"}, {"params", {{"name", "whoami"}}}},
         {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "initialize"}, {"params", ordered_json::object()}},
         7});
    auto answer = post(token_a, batch, {{"Mcp-Session-Id", old_one}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto answers = json::read(answer.body).value();
    ASSERT_TRUE(answers.is_array()) << answer.body;
    // Four replies for five items, since the notification has none. The others keep the order they
    // were sent in, so index 1 is the tool call "w", 2 the initialize and 3 the bare number.
    ASSERT_EQ(answers.size(), 4u) << answer.body;
    EXPECT_EQ(answers[0], (ordered_json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", ordered_json::object()}}));
    EXPECT_EQ(answers[1]["id"], "w");
    EXPECT_EQ(answers[1]["result"]["content"][0]["text"], "A");
    EXPECT_EQ(answers[2]["id"], 3);
    EXPECT_EQ(answers[2]["error"]["code"], -32600) << "initialize never in a batch";
    EXPECT_EQ(answers[3]["error"]["code"], -32600);

    // Only notifications: nothing to answer.
    EXPECT_EQ(
        post(token_a, ordered_json::array({{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}}),
             {{"Mcp-Session-Id", old_one}})
            .status,
        202);
    // An empty array is answered with a single error object, not with an empty array, so the error
    // is read straight from the top level.
    auto empty = post(token_a, ordered_json::array(), {{"Mcp-Session-Id", old_one}});
    EXPECT_EQ(json::read(empty.body).value()["error"]["code"], -32600) << empty.body;
    // Another version's session gets no batch.
    EXPECT_EQ(post(token_a, batch, {{"Mcp-Session-Id", newer}}).status, 400);
}

TEST_F(ToolBridgeTest, AHeaderBlockPastItsBoundIsAnswered431) {
    // 20u << 10 is 20,480 bytes of padding. The request carries no token, and still gets 431
    // rather than 401, so the bound applies before anyone is identified. It does not ask to close
    // either: `raw` returns because the bridge closes after this answer.
    std::string answer =
        raw("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string(20u << 10, 'x') +
            "\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 431 ")) << answer.substr(0, 200);
}

TEST_F(ToolBridgeTest, InitializeEchoesAKnownVersionAndNamesTheServer) {
    // Each pair is the version asked for and the version answered. The four known ones come back
    // unchanged; a later one and an empty one both get 2025-11-25, leaving it to the client
    // whether to go on.
    const std::vector<std::pair<const char*, const char*>> versions = {
        {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"},
        {"2025-11-25", "2025-11-25"}, {"2026-07-28", "2025-11-25"}, {"", "2025-11-25"}};
    for (const auto& [asked, answered] : versions) {
        auto answer = post(token_a, {{"jsonrpc", "2.0"},
                                     {"id", 1},
                                     {"method", "initialize"},
                                     {"params", {{"protocolVersion", asked}}}});
        auto value = json::read(answer.body);
        ASSERT_TRUE(value) << answer.body;
        const auto& result = (*value)["result"];
        EXPECT_EQ(result["protocolVersion"], answered) << asked;
        EXPECT_EQ(result["serverInfo"], (ordered_json{{"name", "Trelvin"}, {"version", "0.14.20"}}));
        EXPECT_EQ(result["capabilities"], (ordered_json{{"tools", ordered_json::object()}}));
        // This tab is offered none of the tools the instructions name.
        EXPECT_EQ(result["instructions"], bridge_instructions([](std::string_view) { return false; }));
    }
    // Called without a predicate it gives the whole text, from which the filtered forms are cut.
    // The checks pin its beginning, a passage in the middle and its end.
    const std::string& text = bridge_instructions();
    EXPECT_TRUE(text.starts_with("You are running in a Trelvin tab. When the person asks to schedule"));
    EXPECT_NE(text.find("may already carry it in a <looking_at> block. Anything you skipped"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("is queued until that turn ends."));
}

TEST(BridgeInstructions, SentencesNamingAToolTheTabLacksAreLeftOut) {
    const std::string& whole = bridge_instructions();
    // Tool left out, and a sentence that goes with it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"see_app", "call `see_app` to see"},
        {"cad_kit", "Call `cad_kit` and build"},
        {"cad_render", "`cad_render` the iso"},
        {"create_workflow", "to set up a workflow, use `create_workflow`."},
        {"app_control", "app_control `call` `open_file_beside`"},
        {"open_tabs", "open them with `open_tabs`"},
        {"ask", "ask it with the `ask` tool"},
        {"flag", "say it with the `flag` tool"},
    };
    for (const auto& [tool, sentence] : cases) {
        // The sentence has to be in the whole text first. Otherwise a reworded instruction would
        // make the absence check below pass without testing anything.
        ASSERT_NE(whole.find(sentence), std::string::npos) << tool;
        // Every tool but one is present, so whatever disappears does so on account of that one
        // tool.
        const std::string without = bridge_instructions([&](std::string_view t) { return t != tool; });
        EXPECT_EQ(without.find(sentence), std::string::npos) << tool;
        // The name is looked for inside its backquotes, because a short one such as `ask` is also
        // part of ordinary words like "asks" in the text.
        EXPECT_EQ(without.find("`" + tool + "`"), std::string::npos) << tool;
        EXPECT_NE(without.find("You are running in a Trelvin tab."), std::string::npos);
        // A sentence taken out without its separator would leave a trace like this, or a trailing
        // space when it was the last one.
        EXPECT_EQ(without.find(". ."), std::string::npos) << "joined by single spaces";
        EXPECT_FALSE(without.ends_with(" ")) << tool;
    }
    // With no tools at all the sentences that name none remain, so the text keeps its opening and
    // its last sentence.
    const std::string none = bridge_instructions([](std::string_view) { return false; });
    EXPECT_TRUE(
        none.starts_with("You are running in a Trelvin tab. Keep small or step-by-step work yourself;"))
        << none;
    EXPECT_TRUE(none.ends_with("is queued until that turn ends."));
}

TEST_F(ToolBridgeTest, CallsCarryTheirTabAndUnknownToolsAreResults) {
    app->open_tab("B", std::nullopt);
    std::string token_b = bridge.tokens->token_for("B");
    std::string sa = session(token_a), sb = session(token_b);
    // Nothing in the parameters says which tab is calling; the "A" in the result can only come
    // from the token and session.
    auto who_a = call(token_a, sa, "tools/call", {{"name", "whoami"}});
    EXPECT_EQ(who_a["result"],
              (ordered_json{{"content", {{{"type", "text"}, {"text", "A"}}}}, {"isError", false}}));
    EXPECT_EQ(
        call(token_b, sb, "tools/call",
             {{"name", "whoami"}, {"arguments", ordered_json::object()}})["result"]["content"][0]["text"],
        "B");
    // An unknown tool is a successful JSON-RPC reply whose result has `isError` set, unlike an
    // unknown method, which is a JSON-RPC error.
    auto unknown = call(token_a, sa, "tools/call", {{"name", "no_such_tool"}});
    EXPECT_EQ(unknown["result"]["content"][0]["text"], "unknown tool no_such_tool");
    EXPECT_EQ(unknown["result"]["isError"], true);
    auto listed = call(token_a, sa, "tools/list", ordered_json::object())["result"]["tools"];
    std::vector<std::string> names;
    for (const auto& tool : listed) {
        names.push_back(tool["name"]);
        EXPECT_TRUE(tool["inputSchema"].is_object());
    }
    // The list is sorted by name, so its order does not hang on how the tools were registered.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(std::find(names.begin(), names.end(), "run_query"), names.end());

    // The sessions opened above outlive this switch; listing and calling tools are refused with an
    // error until the app has started. It stands at the end because the app is not set back.
    app->set_started(false);
    auto early = call(token_a, sa, "tools/list", ordered_json::object());
    EXPECT_EQ(early["error"], (ordered_json{{"code", -32603}, {"message", "Trelvin is still starting"}}));
    EXPECT_EQ(call(token_a, sa, "tools/call", {{"name", "whoami"}})["error"]["message"],
              "Trelvin is still starting");
}

TEST_F(ToolBridgeTest, OneTabsSessionsPastItsCapEvictOnlyItsOwn) {
    BridgeLimits limits;
    // A small cap keeps the test quick. B opens 41 sessions in all, far past 4, while A has one
    // that is older than all of them: if the cap were counted over all tabs, A's would be the
    // first to go.
    limits.max_sessions_per_tab = 4;
    restart(limits);
    app->open_tab("B", std::nullopt);
    const std::string token_b = bridge.tokens->token_for("B");
    const std::string sa = session(token_a);
    const std::string first_b = session(token_b);
    std::string last_b;
    for (int i = 0; i < 40; ++i) last_b = session(token_b);
    // A's session and B's newest both still work; further down, B's first one is gone and answers
    // 404 like an id that never existed.
    EXPECT_EQ(call(token_a, sa, "tools/call", {{"name", "whoami"}})["result"]["content"][0]["text"], "A");
    EXPECT_EQ(call(token_b, last_b, "tools/call", {{"name", "whoami"}})["result"]["content"][0]["text"], "B");
    const ordered_json ping = {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "ping"}};
    EXPECT_EQ(post(token_b, ping, {{"Mcp-Session-Id", first_b}}).status, 404);
}

// Number of descriptors this process has open.
std::size_t open_descriptors() {
    std::size_t n = 0;
    // Counts the entries of /proc/self/fd, so it works on Linux. The descriptor that reads the
    // directory is counted as well, but in every call, so it cancels out when two counts are
    // subtracted.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST_F(ToolBridgeTest, HeldIdleConnectionsStarveNeitherTheTabsNorTheDescriptors) {
    BridgeLimits limits;
    // A short limit, so that connections showing no token are dropped within the time of the test.
    limits.auth_limit = std::chrono::milliseconds(200);
    restart(limits);

    // Taken after the restart, so the new bridge's own descriptors are part of the base and do not
    // count as growth.
    const std::size_t before = open_descriptors();
    std::vector<int> held;
    // These connections send nothing. Both ends live in this process, so each one the bridge
    // accepts costs a second descriptor besides the one held here.
    for (int i = 0; i < 2000; ++i) held.push_back(open_raw());
    // The tab's call is answered meanwhile.
    const std::string sa = session(token_a);
    EXPECT_EQ(call(token_a, sa, "tools/call", {{"name", "whoami"}})["result"]["content"][0]["text"], "A");
    // The server side holds at most its cap, however many wait.
    EXPECT_LT(open_descriptors() - before, held.size() + limits.max_connections + 16);

    // A connection that shows no token is closed: the read sees its end.
    int idle = open_raw(20);
    char byte = 0;
    // Zero is the peer's orderly close. Had the bridge kept the connection, recv would give -1
    // once the 20 seconds were over, and the check would fail.
    EXPECT_EQ(::recv(idle, &byte, 1, 0), 0);
    ::close(idle);
    for (int fd : held) ::close(fd);
}

// One whole HTTP answer read from `fd` (its header and Content-Length body).
std::string read_answer(int fd) {
    // Collects bytes until the blank line is found and the announced body has followed. With the
    // blank line at offset 100 and a length of 36 it returns once 140 bytes are there. It does not
    // wait for the connection to close, so it serves connections that stay open.
    std::string got;
    char chunk[4096];
    for (;;) {
        auto end = got.find("\r\n\r\n");
        if (end != std::string::npos) {
            // The name is matched in exactly this spelling, and 16 is its length with colon and
            // space. An answer without it is taken to have no body.
            auto at = got.find("Content-Length: ");
            std::size_t length = at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
            if (got.size() >= end + 4 + length) return got;
        }
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // On a close, an error or a receive timeout the caller gets what has come so far, possibly
        // nothing. Its check on the status line then fails and prints that text.
        if (n <= 0) return got;
        got.append(chunk, static_cast<std::size_t>(n));
    }
}

TEST_F(ToolBridgeTest, ATabHoldingHundredsOfIdleConnectionsKeepsOnlyItsShare) {
    BridgeLimits limits;
    limits.settle_limit = std::chrono::milliseconds(0);
    restart(limits);
    app->open_tab("B", std::nullopt);
    const std::string token_b = bridge.tokens->token_for("B");
    const std::string sa = session(token_a);
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    // The same bytes serve all 300 connections, head and body in one piece, so each request is
    // complete as soon as it is sent.
    const std::string request = post_head(token_a, sa, body.size()) + body;
    std::vector<int> held;
    for (int i = 0; i < 300; ++i) {
        int fd = open_raw(10);
        // MSG_NOSIGNAL turns a write to a connection the bridge has closed into an error the test
        // can report; without it SIGPIPE would end the whole process.
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        // Waiting for the answer before opening the next connection makes each one idle in turn,
        // which settles the order in which they are dropped.
        std::string answer = read_answer(fd);
        ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << i << ": " << answer;
        held.push_back(fd);
    }
    // Tab B is served while A's connections sit idle.
    const std::string sb = session(token_b);
    EXPECT_EQ(call(token_b, sb, "tools/call", {{"name", "whoami"}})["result"]["content"][0]["text"], "B");
    // A keeps no more than its share: the rest were closed, idle longest first.
    std::size_t still_open = 0;
    for (int fd : held) {
        char byte = 0;
        // Tells the two states apart without waiting: EAGAIN means open with nothing to read,
        // while a return of 0 means the bridge has closed it. The answers were read before, so no
        // leftover bytes confuse the count.
        if (::recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN) ++still_open;
    }
    // The default limit applies, since this test changed only `settle_limit`. The lower bound
    // beside it makes sure the bridge keeps close to a full share and does not simply close every
    // idle connection.
    EXPECT_LE(still_open, BridgeLimits{}.max_connections_per_tab);
    EXPECT_GE(still_open, BridgeLimits{}.max_connections_per_tab - 2);
    char byte = 0;
    EXPECT_EQ(::recv(held.front(), &byte, 1, MSG_DONTWAIT), 0) << "the oldest went first";
    for (int fd : held) ::close(fd);
}

TEST_F(ToolBridgeTest, ATabPastItsShareOfRequestsIsAnswered503WithRetryAfter) {
    BridgeLimits limits;
    limits.max_connections_per_tab = 1;
    restart(limits);
    app->open_tab("B", std::nullopt);
    const std::string token_b = bridge.tokens->token_for("B");
    // Both sessions are opened before A's single place is taken; afterwards A's own initialize
    // would have to wait for it.
    const std::string sa = session(token_a), sb = session(token_b);
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    // A's one request under way: its body has not come yet.
    int busy = open_raw(20);
    // Announces the body without sending it, so the bridge has to go on waiting and the request
    // keeps its place.
    const std::string held = post_head(token_a, sa, body.size());
    ASSERT_EQ(::send(busy, held.data(), held.size(), MSG_NOSIGNAL), static_cast<ssize_t>(held.size()));
    // Gives the bridge time to read the head and count the request, so that the second one below
    // is surely the one too many.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Tab B is served meanwhile; A's second request waits a while, then is told when to come back.
    EXPECT_EQ(call(token_b, sb, "tools/call", {{"name", "whoami"}})["result"]["content"][0]["text"], "B");
    int second = open_raw(20);
    const std::string whole = post_head(token_a, sa, body.size()) + body;
    // This request is complete and valid; it is held up purely because A's place is taken.
    ASSERT_EQ(::send(second, whole.data(), whole.size(), MSG_NOSIGNAL), static_cast<ssize_t>(whole.size()));
    const std::string refused = read_answer(second);
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 503")) << refused;
    EXPECT_NE(refused.find("Retry-After: 1\r\n"), std::string::npos) << refused;
    // The first one, once its body comes, is answered as usual.
    ASSERT_EQ(::send(busy, body.data(), body.size(), MSG_NOSIGNAL), static_cast<ssize_t>(body.size()));
    // The body arrives on the connection that had been waiting all along, so refusing the second
    // request did not disturb the first.
    EXPECT_TRUE(read_answer(busy).starts_with("HTTP/1.1 200"));
    ::close(second);
    ::close(busy);
}

TEST_F(ToolBridgeTest, RequestsQueuedPastOneTabsShareNeverKeepAnotherTabOut) {
    BridgeLimits limits;
    // Six connections in all and two requests per tab: A's two under way and four queued add up to
    // exactly six, which leaves B no room until one of them goes.
    limits.max_connections = 6;
    limits.max_connections_per_tab = 2;
    limits.settle_limit = std::chrono::milliseconds(0);
    restart(limits);
    app->open_tab("B", std::nullopt);
    const std::string token_b = bridge.tokens->token_for("B");
    const std::string sa = session(token_a), sb = session(token_b);
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const std::string head = post_head(token_a, sa, body.size());
    // Every connection the bridge may hold is A's: two requests under way (their bodies not sent
    // yet), four waiting for A's share.
    auto open_one = [&] {
        int fd = open_raw(20);
        EXPECT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
        // The pause lets the bridge take in each connection before the next one opens, so the
        // order in the vectors is the order of waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return fd;
    };
    std::vector<int> busy, queued;
    for (int i = 0; i < 2; ++i) busy.push_back(open_one());
    // Read before the first queued connection opens, so the measured time covers the longest wait
    // in the queue.
    const auto queued_from = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) queued.push_back(open_one());

    // B gets in once its connection has waited a while (3 s) for A's queue to move, before that
    // queue gives up waiting (5 s): the request that waited longest for A's share is told to come
    // back.
    EXPECT_EQ(call(token_b, sb, "tools/call", {{"name", "whoami"}})["result"]["content"][0]["text"], "B");
    // The bound lies between the two waits. Opening the four takes about 0.2 s, and 3 s more makes
    // 3.2 s, under 4.4 s; if B had to wait for the queue to give up, it would take at least 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - queued_from, std::chrono::milliseconds(4400))
        << "B waited for A's queue to give up";
    // Built in the same order as `queued`, so an index means the same connection in both.
    std::vector<pollfd> polled;
    for (int fd : queued) polled.push_back({fd, POLLIN, 0});
    // Returns as soon as one queued connection has something to read. The events it records are
    // from that moment, and the checks on the other three use them too.
    ASSERT_GT(::poll(polled.data(), polled.size(), 5000), 0);
    EXPECT_TRUE(polled.front().revents & POLLIN) << "the one waiting longest goes first";
    const std::string refused = read_answer(queued.front());
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 503")) << refused;
    EXPECT_NE(refused.find("Retry-After: 1\r\n"), std::string::npos) << refused;
    // The others still wait their turn, and A's requests under way are answered as usual.
    for (std::size_t i = 1; i < polled.size(); ++i) EXPECT_FALSE(polled[i].revents & POLLIN) << i;
    // Sending the bodies now finishes the two requests held since the start, showing that making
    // room for B cost A nothing that was already under way.
    for (int fd : busy) {
        ASSERT_EQ(::send(fd, body.data(), body.size(), MSG_NOSIGNAL), static_cast<ssize_t>(body.size()));
        EXPECT_TRUE(read_answer(fd).starts_with("HTTP/1.1 200"));
    }
    for (int fd : busy) ::close(fd);
    for (int fd : queued) ::close(fd);
}

TEST(ToolResultToMcp, TextFirstThenImagesInOrder) {
    tools::ToolOutput out;
    out.images = {{"base64", "image/png", "AAA"}, {"base64", "image/jpeg", "BBB"}};
    // The text block is there even when the text is empty, so `content[0]` can be relied on to be
    // the text, and the images follow in their own order.
    EXPECT_EQ(tool_result_to_mcp(out),
              (ordered_json{{"content",
                             {{{"type", "text"}, {"text", ""}},
                              {{"type", "image"}, {"data", "AAA"}, {"mimeType", "image/png"}},
                              {{"type", "image"}, {"data", "BBB"}, {"mimeType", "image/jpeg"}}}},
                            {"isError", false}}));
    EXPECT_EQ(tool_result_to_mcp(tools::error_result("no"))["isError"], true);
}

TEST(ToolResultToMcp, AJsonTextThatIsNoObjectIsAlsoGivenAsAnObject) {
    // A tool's text and the `structuredContent` expected for it.
    struct Case {
        std::string text;
        ordered_json structured;  // null: none sent
    };
    // Any text that parses as JSON but is no object is wrapped under "value". Spaces around it do
    // not matter, and of two equal keys the last one wins. The text "null" expects an object
    // holding null, which is different from the plain null that stands for no structured content.
    // Ordinary words, broken JSON and empty text get none.
    const std::vector<Case> cases = {
        {"[\n  1,\n  \"two\"\n]", {{"value", {1, "two"}}}},
        {"null", {{"value", nullptr}}},
        {" 42 ", {{"value", 42}}},
        {"\"a text\"", {{"value", "a text"}}},
        {"[{\"k\": 1, \"k\": 2}]", {{"value", {{{"k", 2}}}}}},
        // An object is already what such clients take.
        {"{\"a\": 1}", nullptr},
        {"Ran `panel.files`.", nullptr},
        {"done", nullptr},
        {"[1, 2", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        tools::ToolOutput out;
        out.text = c.text;
        const ordered_json result = tool_result_to_mcp(out);
        // The text goes out as it came, spaces and line breaks included; the structured form is an
        // addition and does not replace it.
        EXPECT_EQ(result["content"][0]["text"], c.text);
        if (c.structured.is_null())
            EXPECT_FALSE(result.contains("structuredContent")) << c.text;
        else
            EXPECT_EQ(result["structuredContent"], c.structured) << c.text;
    }
}

}  // namespace
}  // namespace trelvin::app::bridge
