// The streamable HTTP transport against scripted loopback servers, for what
// the SDK's own server never does: error pages, broken event streams.
#include "mcp/http_transport.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "async/runtime.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mcp/connect.hpp"
#include "testing/async_run.hpp"
#include "testing/http_server.hpp"
#include "util/chars.hpp"

namespace trelvin::mcp {
namespace {

using trelvin::testing::HttpServer;
using trelvin::testing::RecordedRequest;
using trelvin::testing::ScriptedResponse;

// The body has over 10000 characters and two kinds of line break. Each break comes out as one
// space, and the detail is cut to 200 characters plus an ellipsis, which makes the 201 counted at
// the end.
TEST(McpHttpTransport, AnErrorPageIsShownAsOneBoundedLine) {
    async::Runtime rt{2, 2};
    HttpServer server;
    server.push(ScriptedResponse::text(
        502, "<html>\r\n<head><title>502 Bad Gateway</title></head>\n<body>\n" + std::string(10000, 'x'),
        "text/html"));
    std::string url = server.base_url() + "/mcp";
    auto refused = rt.block_on(connect_http_server(url, std::nullopt));
    ASSERT_FALSE(refused);
    const std::string prefix = "Could not reach the MCP server at " + url + ": HTTP 502: ";
    const std::string& text = refused.error().text();
    ASSERT_TRUE(text.starts_with(prefix)) << text;
    std::string detail = text.substr(prefix.size());
    EXPECT_TRUE(detail.starts_with("<html> <head><title>502 Bad Gateway</title></head> <body> xxx"))
        << detail;
    EXPECT_TRUE(detail.ends_with("x\u2026")) << detail;
    EXPECT_EQ(util::char_count(detail), 201u);
}

TEST(McpHttpTransport, OnlyARefusalStatusReadsAsARefusedToken) {
    async::Runtime rt{2, 2};
    HttpServer server;
    const std::string url = server.base_url() + "/mcp";
    // The braces are filled in each row with the status code. As the text holds the server's
    // address, known only at run time, fmt cannot check it while compiling, hence fmt::runtime.
    const std::string refused = url +
                                " refused the token ({}). Check it, or \u2014 if the server signs in with "
                                "OAuth \u2014 that is not supported yet.";
    // The last body has 401 and 403 inside its digits, so a check that searched the message for
    // those numbers would report a refused token. The status 500 has to decide.
    const std::vector<std::pair<ScriptedResponse, std::string>> rows = {
        {ScriptedResponse::text(401, ""), fmt::format(fmt::runtime(refused), "401")},
        {ScriptedResponse::text(403, "no"), fmt::format(fmt::runtime(refused), "403")},
        {ScriptedResponse::text(500, "4013 and 40375"),
         "Could not reach the MCP server at " + url + ": HTTP 500: 4013 and 40375"},
    };
    for (const auto& [response, text] : rows) {
        server.push(response);
        auto failed = rt.block_on(connect_http_server(url, std::nullopt));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().text(), text);
    }
}

// A server that completes the handshake and answers every GET with `get`.
void serve_handshake(HttpServer& server, std::function<ScriptedResponse(const RecordedRequest&)> get) {
    // The callback is moved into the handler, which outlives this call. A message without an id is
    // a notification and gets an empty 202; one with an id gets the handshake result whatever its
    // method, which is enough for tests that only connect and close.
    server.set_handler([get = std::move(get)](const RecordedRequest& request) {
        if (request.method == "GET") return get(request);
        auto message = json::read(request.body);
        if (!message || !message->contains("id")) return ScriptedResponse::text(202, "");
        ordered_json result = {{"protocolVersion", "2025-11-25"},
                               {"capabilities", ordered_json::object()},
                               {"serverInfo", {{"name", "scripted"}, {"version", "1"}}}};
        auto answer = ScriptedResponse::json(
            200, *json::write_compact({{"jsonrpc", "2.0"}, {"id", (*message)["id"]}, {"result", result}}));
        answer.headers.emplace_back("Mcp-Session-Id", "s1");
        return answer;
    });
}

// Leaves out the POSTs of the handshake, so the size is the number of times the client tried to
// open the stream and the index tells which try it was.
std::vector<RecordedRequest> gets(const HttpServer& server) {
    std::vector<RecordedRequest> out;
    for (auto& request : server.requests())
        if (request.method == "GET") out.push_back(request);
    return out;
}

TEST(McpHttpTransport, TheServersOwnStreamIsOpenedAgainOnlyWithinABound) {
    McpTimings timings;
    // With a retry pause of 1 ms the attempts are used up soon, and the 100 ms wait below leaves
    // ample room for one too many to show.
    timings.event_stream_retry = std::chrono::milliseconds(1);
    struct Row {
        const char* what;
        std::function<ScriptedResponse(const RecordedRequest&)> get;
        std::size_t attempts;
    };
    // A 405 says that the server offers no stream, so one attempt settles it. A failure, or a
    // stream that ends without an event, is tried again, up to five attempts in all.
    const std::vector<Row> rows = {
        {"not offered", [](const RecordedRequest&) { return ScriptedResponse::text(405, ""); }, 1},
        {"failing", [](const RecordedRequest&) { return ScriptedResponse::text(500, "down"); }, 5},
        {"ending at once", [](const RecordedRequest&) { return ScriptedResponse::events({}); }, 5},
    };
    for (const auto& row : rows) {
        async::Runtime rt{2, 2};
        HttpServer server;
        serve_handshake(server, row.get);
        auto client = rt.block_on(connect_http_server(server.base_url() + "/mcp", std::nullopt, timings));
        ASSERT_TRUE(client) << client.error().message();
        ASSERT_TRUE(trelvin::testing::eventually([&] { return gets(server).size() >= row.attempts; }))
            << row.what;
        // Given the time for many more attempts, none comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(gets(server).size(), row.attempts) << row.what;
        EXPECT_EQ(gets(server)[0].header("mcp-session-id"), "s1");
        rt.block_on((*client)->close());
    }
}

// Eight attempts are more than the five allowed for streams that bring nothing, so a stream that
// delivers an event must not use up the bound.
TEST(McpHttpTransport, AStreamThatBringsEventsIsResumedFromTheLastOne) {
    McpTimings timings;
    timings.event_stream_retry = std::chrono::milliseconds(1);
    std::atomic<int> served{0};
    async::Runtime rt{2, 2};
    HttpServer server;
    // Each stream brings one event and ends, as a server that has the client poll.
    serve_handshake(server, [&](const RecordedRequest&) {
        // Streams are numbered from 1: the first sends id e1, the second e2. The doubled braces
        // come out of fmt as a plain empty object.
        int n = ++served;
        return ScriptedResponse::events({fmt::format("id: e{}\ndata: {{}}\n\n", n)});
    });
    auto client = rt.block_on(connect_http_server(server.base_url() + "/mcp", std::nullopt, timings));
    ASSERT_TRUE(client) << client.error().message();
    ASSERT_TRUE(trelvin::testing::eventually([&] { return gets(server).size() >= 8; }));
    rt.block_on((*client)->close());
    // The first GET has no event to resume from. Each later one names the event of the stream
    // before it: seen[1] carries e1 and seen[7] carries e7. There may be more than eight, as the
    // client goes on until it is closed.
    auto seen = gets(server);
    EXPECT_EQ(seen[0].header("last-event-id"), std::nullopt);
    for (std::size_t i = 1; i < 8; ++i) EXPECT_EQ(seen[i].header("last-event-id"), fmt::format("e{}", i));
}

// The handshake's answer for `request`, in session `session`.
ScriptedResponse initialized(const ordered_json& request, const std::string& session) {
    // The answer repeats the request's id, by which a client pairs the two, and hands out the
    // session in a header, not in the body.
    ordered_json result = {{"protocolVersion", "2025-11-25"},
                           {"capabilities", ordered_json::object()},
                           {"serverInfo", {{"name", "scripted"}, {"version", "1"}}}};
    auto answer = ScriptedResponse::json(
        200, *json::write_compact({{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", result}}));
    answer.headers.emplace_back("Mcp-Session-Id", session);
    return answer;
}

TEST(McpHttpTransport, ARequestWhoseOwnAnswerDidNotComeFails) {
    async::Runtime rt{2, 2};
    // What the server gives a tools/list, and what the call then fails with.
    const std::vector<std::pair<std::function<ScriptedResponse(const ordered_json&)>, std::string>> rows = {
        {[](const ordered_json&) { return ScriptedResponse::text(202, ""); },
         "the server did not answer the request (HTTP 202 with no answer)"},
        {[](const ordered_json&) { return ScriptedResponse::json(200, ""); },
         "the server did not answer the request (HTTP 200 with no answer)"},
        {[](const ordered_json& m) {
             // The id is moved by 100, so a request with id 1 is answered as 101: a well-formed
             // result that belongs to another id.
             return ScriptedResponse::json(200, *json::write_compact({{"jsonrpc", "2.0"},
                                                                      {"id", m["id"].get<int>() + 100},
                                                                      {"result", ordered_json::object()}}));
         },
         "the server's answer is for another request"},
    };
    for (const auto& [answer, text] : rows) {
        HttpServer server;
        server.set_handler([&](const RecordedRequest& request) {
            // Refusing GET with 405 keeps the server's own stream out of the test, as the client
            // takes it for not offered and does not ask again.
            if (request.method != "POST") return ScriptedResponse::text(405, "");
            auto message = json::read(request.body);
            // Notifications get their 202 before the method is looked at, so the row's answer is
            // kept for the request under test.
            if (!message || !message->contains("id")) return ScriptedResponse::text(202, "");
            if ((*message)["method"] == "initialize") return initialized(*message, "s1");
            return answer(*message);
        });
        auto client = rt.block_on(connect_http_server(server.base_url() + "/mcp", std::nullopt));
        ASSERT_TRUE(client) << client.error().text();
        auto listed = rt.block_on((*client)->request("tools/list", ordered_json::object()));
        ASSERT_FALSE(listed) << text;
        EXPECT_NE(listed.error().text().find(text), std::string::npos) << listed.error().text();
        // Ended here, not by the runtime's end in the middle of it.
        rt.block_on((*client)->close());
    }
}

TEST(McpHttpTransport, AForgottenSessionIsStartedOnceAgain) {
    async::Runtime rt{2, 2};
    // Whether the server forgets the second session too.
    for (const bool forgets_again : {false, true}) {
        SCOPED_TRACE(forgets_again ? "forgets again" : "forgets once");
        HttpServer server;
        std::atomic<int> sessions{0};
        std::atomic<bool> restarted{false};
        server.set_handler([&](const RecordedRequest& request) {
            if (request.method != "POST") return ScriptedResponse::text(405, "");
            auto message = json::read(request.body);
            if (!message) return ScriptedResponse::text(400, "");
            // Comes before the session check, so a new session can be started even in the round
            // where each session is forgotten. The count gives s1 for the connect and s2 for the
            // restart.
            if ((*message)["method"] == "initialize")
                return initialized(*message, "s" + std::to_string(++sessions));
            const std::string session = request.header("mcp-session-id").value_or("");
            // Nothing is forgotten until the flag is set, which happens after connecting. With s1
            // refused, the client starts s2 and repeats its request there; in the second round s2
            // is refused too.
            if (restarted && (session == "s1" || forgets_again))
                return ScriptedResponse::text(404, "no such session");
            if (!message->contains("id")) return ScriptedResponse::text(202, "");
            return ScriptedResponse::json(
                200, *json::write_compact({{"jsonrpc", "2.0"},
                                           {"id", (*message)["id"]},
                                           {"result", {{"tools", ordered_json::array()}}}}));
        });
        auto client = rt.block_on(connect_http_server(server.base_url() + "/mcp", std::nullopt));
        ASSERT_TRUE(client) << client.error().text();
        restarted = true;
        auto listed = rt.block_on((*client)->request("tools/list", ordered_json::object()));
        // The count is two in both rounds: after a second 404 the client gives up instead of
        // opening s3, since against such a server it could go on without end.
        EXPECT_EQ(sessions.load(), 2) << "one new session, no more";
        if (forgets_again) {
            ASSERT_FALSE(listed);
            // The caller sees the server's own words, taken from the body of the 404.
            EXPECT_NE(listed.error().text().find("no such session"), std::string::npos)
                << listed.error().text();
        } else {
            ASSERT_TRUE(listed) << listed.error().text();
            EXPECT_EQ((*listed)["tools"], ordered_json::array());
        }
        rt.block_on((*client)->close());
    }
}

}  // namespace
}  // namespace trelvin::mcp
