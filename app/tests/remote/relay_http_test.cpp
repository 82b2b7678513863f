// HTTP requests of relay clients: the handler's own answers, what it lets
// through to the router and back, and the real router behind it.
#include "remote/relay_http.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "remote/outbox.hpp"
#include "support/lan_fixture.hpp"
#include "util/base64.hpp"

namespace trelvin::testing {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using app::remote::HttpFrame;
using app::remote::LanInstance;
using app::remote::LanRequest;
using app::remote::LanResponse;
using app::remote::LanRoad;
using json::ordered_json;

const std::string kGeneration = "0123456789abcdef";

// A router that answers what the test sets, and notes what reached it.
struct TestRouter {
    // Two bytes give the body "bb", which is "YmI=" in the base64 of the result frames.
    std::size_t body_size = 2;
    std::vector<std::pair<std::string, std::string>> headers{{"content-type", "text/html"}};
    // Shared, because instance() copies the router: requests noted by the copy are then visible to
    // the test through the original.
    std::shared_ptr<std::vector<LanRequest>> seen = std::make_shared<std::vector<LanRequest>>();

    LanInstance instance() const {
        // Takes a copy of the router's settings when instance() is called. A later change to
        // body_size or headers has no effect on an instance already made, so a test that changes
        // them must call instance() again.
        return LanInstance{[copy = *this](LanRequest request, LanRoad) -> asio::awaitable<LanResponse> {
                               copy.seen->push_back(request);
                               LanResponse response(http::status::ok, 11);
                               for (auto& [name, value] : copy.headers) response.insert(name, value);
                               response.body() = std::string(copy.body_size, 'b');
                               co_return response;
                           },
                           kGeneration};
    }
};

// The client "c1" and the id 7 are fixed here and must come back in the result frame. The body is
// always empty.
HttpFrame frame(std::string method, std::string path,
                std::vector<std::pair<std::string, std::string>> headers = {}) {
    return HttpFrame{"c1", 7, std::move(method), std::move(path), std::move(headers), ""};
}

class RelayHttp : public LanTest {
protected:
    // The frame serve_relay_http queues.
    ordered_json served(HttpFrame request, std::optional<LanInstance> server) {
        app::remote::RelayShared relay;
        auto outbox = app::remote::make_outbox();
        relay.outbox = outbox.writer;
        run(app::remote::serve_relay_http(relay, std::move(request), std::move(server)));
        relay.outbox.reset();
        auto text = run(outbox.reader.next());
        EXPECT_TRUE(text);
        // If no text was queued, the check above fails and "null" is parsed instead, so the caller
        // gets a null value rather than a parse of nothing.
        auto parsed = json::read(text.value_or("null"));
        return parsed ? *parsed : ordered_json(nullptr);
    }
    static std::string body_of(const ordered_json& result) {
        return *util::base64_decode(result["body_b64"].get<std::string>());
    }
};

TEST_F(RelayHttp, TheHandlersOwnAnswers) {
    TestRouter router;
    struct Case {
        const char* what;
        HttpFrame request;
        bool running;
        unsigned status;
        std::string headers;
        std::string body;
    };
    const std::string plain = R"({"content-type":"text/plain; charset=utf-8"})";
    // The first case has both a stopped server and a bad path and expects 503, so the server is
    // looked for before the path is checked. Malformed requests get 400 with no headers and no
    // body, while 503 and 401 carry a sentence for the user. Where the generation header is sent
    // twice, its name matches in any letter case and the first value counts, although the second
    // would be right.
    const Case cases[] = {
        {"stopped, even a bad path", frame("GET", "api/state"), false, 503, plain,
         "Answer from your phone is off on this computer. Turn it on in Settings > Phone & remote."},
        {"no leading slash", frame("GET", "api/state"), true, 400, "{}", ""},
        {"two leading slashes", frame("GET", "//api/state"), true, 400, "{}", ""},
        {"the empty path", frame("GET", ""), true, 400, "{}", ""},
        {"an earlier generation", frame("GET", "/", {{"x-trelvin-pairing-gen", "fedcba9876543210"}}), true,
         401, plain, "This link is from an earlier pairing. Make a new one on your computer."},
        {"a shorter generation", frame("GET", "/", {{"x-trelvin-pairing-gen", "0123"}}), true, 401, plain,
         "This link is from an earlier pairing. Make a new one on your computer."},
        {"the first generation header counts",
         frame("GET", "/",
               {{"X-Trelvin-Pairing-Gen", "fedcba9876543210"}, {"x-trelvin-pairing-gen", kGeneration}}),
         true, 401, plain, "This link is from an earlier pairing. Make a new one on your computer."},
        {"a line feed in a header value", frame("GET", "/", {{"x-a", "one\ntwo"}}), true, 400, "{}", ""},
        {"a byte 127 in a header value", frame("GET", "/", {{"x-a", "one\x7f"}}), true, 400, "{}", ""},
        {"a bad header name", frame("GET", "/", {{"x a", "1"}}), true, 400, "{}", ""},
        {"a bad method", frame("GE T", "/"), true, 400, "{}", ""},
        {"a space in the path", frame("GET", "/a b"), true, 400, "{}", ""},
    };
    for (const auto& c : cases) {
        auto result = served(c.request, c.running ? std::optional(router.instance()) : std::nullopt);
        EXPECT_EQ(result["status"], c.status) << c.what;
        EXPECT_EQ(*json::write_compact(result["headers"]), c.headers) << c.what;
        EXPECT_EQ(body_of(result), c.body) << c.what;
    }
    // None of these requests may reach the router, not even those refused only for their
    // generation.
    EXPECT_TRUE(router.seen->empty());
}

TEST_F(RelayHttp, WhatReachesTheRouterAndWhatComesBack) {
    TestRouter router;
    // Of these five only content-type and cache-control are expected back; the length, the allowed
    // methods and the cookie are left out of the frame.
    router.headers = {{"content-type", "text/html"},
                      {"content-length", "2"},
                      {"allow", "GET"},
                      {"set-cookie", "a=b"},
                      {"cache-control", "no-store"}};
    struct Case {
        const char* what;
        HttpFrame request;
    };
    // A matching generation, or none at all, lets the request through. The last case has a tab
    // inside a header value, which is accepted where a line feed and byte 127 are refused.
    const Case cases[] = {
        {"the current generation", frame("GET", "/?t=1", {{"x-trelvin-pairing-gen", kGeneration}})},
        {"in capitals", frame("GET", "/", {{"X-TRELVIN-PAIRING-GEN", kGeneration}})},
        {"no generation",
         frame("POST", "/api/send", {{"content-type", "application/json"}, {"x-b", "tab\there"}})},
    };
    for (const auto& c : cases) {
        auto result = served(c.request, router.instance());
        EXPECT_EQ(
            *json::write_compact(result),
            R"({"client":"c1","id":7,"type":"http-result","status":200,"headers":{"content-type":"text/html","cache-control":"no-store"},"body_b64":"YmI="})")
            << c.what;
    }
    ASSERT_EQ(router.seen->size(), 3u);
    // The last request seen is the POST case, the only one with headers that should reach the
    // router.
    const LanRequest& last = router.seen->back();
    EXPECT_EQ(last.method_string(), "POST");
    EXPECT_EQ(last.target(), "/api/send");
    std::vector<std::string> names;
    for (const auto& field : last) names.push_back(std::string(field.name_string()));
    // Nothing added: no host, no length, no marker.
    EXPECT_EQ(names, (std::vector<std::string>{"content-type", "x-b"}));
    // The path is passed on with its query, since the router finds the token there.
    EXPECT_EQ((*router.seen)[0].target(), "/?t=1");
}

TEST_F(RelayHttp, AnAnswerPastTheLimitIsRefusedAndOneAtItSent) {
    TestRouter router;
    router.body_size = 600'000;
    auto refused = served(frame("GET", "/"), router.instance());
    // The whole answer is replaced: the router's 200 and its content type are gone, and only the
    // sentence remains.
    EXPECT_EQ(refused["status"], 502);
    EXPECT_EQ(refused["headers"], ordered_json::object());
    EXPECT_EQ(body_of(refused), "The answer is too large to send through the relay.");
    // Exactly the limit is still sent. It counts the body's own bytes: in base64 these 524,288
    // become 699,052 characters, more than the limit itself.
    router.body_size = 524'288;
    auto sent = served(frame("GET", "/"), router.instance());
    EXPECT_EQ(sent["status"], 200);
    EXPECT_EQ(body_of(sent).size(), 524'288u);
}

TEST_F(RelayHttp, TheRealRouterAnswersAlikeThroughTheRelay) {
    start();
    auto server = app::remote::lan_instance(*slot_.server);
    const std::string gen = slot_.server->generation;
    // The current generation lets the request reach the router but does not stand in for the
    // token, so the answer is 401. Being a HEAD request, it has no body.
    auto head = served(frame("HEAD", "/", {{"x-trelvin-pairing-gen", gen}}), server);
    EXPECT_EQ(head["status"], 401);
    EXPECT_EQ(head["body_b64"], "");
    auto asset = served(frame("GET", "/assets/x.js"), server);
    EXPECT_EQ(asset["status"], 404);
    // This is "no" in base64, the same refusal the server gives over the network.
    EXPECT_EQ(asset["body_b64"], "bm8=");
    EXPECT_EQ(*json::write_compact(asset["headers"]), R"({"content-type":"text/plain; charset=utf-8"})");
    auto state = served(frame("GET", "/api/state?t=" + token()), server);
    EXPECT_EQ(state["status"], 200);
    EXPECT_EQ(body_of(state),
              R"({"sessions":[],"manager":null,"jobs":null,"approvals":[],"questions":[],"tasks":[]})");
    auto no_token = served(frame("GET", "/api/state"), server);
    EXPECT_EQ(no_token["status"], 401);
    EXPECT_EQ(body_of(no_token), "no");
    auto foreign =
        served(frame("GET", "/api/state?t=" + token(), {{"origin", "https://elsewhere.example"}}), server);
    EXPECT_EQ(foreign["status"], 403);
    // A method that the path does not allow is refused before the token is asked for, as on the
    // direct road.
    EXPECT_EQ(served(frame("PUT", "/api/state"), server)["status"], 405);
}

TEST_F(RelayHttp, ARelayedOriginIsTheRelaysWebOriginOnly) {
    start();
    auto server = app::remote::lan_instance(*slot_.server);
    // Calls relay_http_answer directly in order to pass the relay's web origin as its third
    // argument; only the status matters here.
    auto answer = [&](std::string origin) {
        auto request = frame("GET", "/api/state?t=" + token(), {{"Origin", origin}});
        return run(app::remote::relay_http_answer(request, server, std::string("https://relay.example")))
            .status;
    };
    EXPECT_EQ(answer("https://relay.example"), 200u);
    // The server's own origin stays accepted when a relay origin is given as well.
    EXPECT_EQ(answer(slot_.server->router->own_origin()), 200u);
    // This origin begins with the relay's, so the whole text has to be equal, not only its
    // beginning.
    EXPECT_EQ(answer("https://relay.example.evil"), 403u);
}

}  // namespace
}  // namespace trelvin::testing
