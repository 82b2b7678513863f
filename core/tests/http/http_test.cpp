/*
 * Drives the HTTP client against a scripted loopback server and checks what goes over the wire and
 * how each failure is classified. The usual path is that a test queues answers, run() starts a
 * coroutine on the runtime and blocks for its result, and fetch() sends the request and collects
 * the body. Tests of cancelling, pausing and body limits bring their own coroutines, since they
 * have to act between the pieces of a body. The extra CA file and the test routes hold for the
 * whole process, so tests that set them clear them again before an assertion on the fetched
 * results can leave the test.
 */
#include "http/client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "async/runtime.hpp"
#include "error/try.hpp"
#include "testing/http_server.hpp"

namespace trelvin::http {
namespace {

using namespace std::chrono_literals;
using async::Runtime;
using boost::asio::awaitable;
using testing::HttpServer;
using testing::ScriptedResponse;

// Runs a task on the runtime; a hang fails the test instead of stalling it.
template <typename T>
T run(Runtime& rt, awaitable<T> task) {
    // The coroutine runs on the runtime's threads while the test thread waits on the future. An
    // exception thrown in the task comes out of get() and fails the test, as does the one thrown
    // after 20 seconds.
    auto done = boost::asio::co_spawn(rt.make_strand(), std::move(task), boost::asio::use_future);
    if (done.wait_for(20s) != std::future_status::ready) throw std::runtime_error("task did not finish");
    return done.get();
}

// What is left of a response once fetch() has returned: the status and headers are copied out
// before the body is read, because the response itself ends with the coroutine.
struct Fetched {
    long status = 0;
    Headers headers;
    std::string body;
};

// Sends and reads the whole body.
awaitable<HttpResult<Fetched>> fetch(std::shared_ptr<Client> client, Request request) {
    // The client and the request are taken by value, so the coroutine's frame keeps them alive
    // while it is suspended. CO_TRY returns the error from here at once, so after a failed send no
    // body is read.
    auto sent = co_await client->send(std::move(request));
    auto response = CO_TRY(std::move(sent));
    Fetched out{response.status(), response.headers(), {}};
    auto body = co_await response.read_all();
    out.body = CO_TRY(std::move(body));
    co_return out;
}

Request get(std::string url) {
    Request r;
    r.url = std::move(url);
    return r;
}

TEST(HttpClient, SendsTheUserAgentAndAcceptAnyUnlessTheCallerSetsOne) {
    EXPECT_TRUE(user_agent().starts_with("trelvin/")) << user_agent();
    // The prefix alone would pass the check above, so this one asks for something after the slash.
    EXPECT_GT(user_agent().size(), std::string_view("trelvin/").size());
    Runtime rt;
    HttpServer server;
    server.push(ScriptedResponse::text(200, "one"));
    server.push(ScriptedResponse::text(200, "two"));
    // One client serves both fetches and is still held at the last check. A client made for each
    // call would take its pool with it, and the count of closed connections would say nothing
    // about reuse.
    auto client = http_client();
    ASSERT_TRUE(run(rt, fetch(client, get(server.base_url() + "/a"))));
    Request own = get(server.base_url() + "/b");
    own.headers.add("Accept", "text/event-stream");
    ASSERT_TRUE(run(rt, fetch(client, own)));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/a");
    EXPECT_EQ(requests[0].header("user-agent"), user_agent());
    EXPECT_EQ(requests[0].header("accept"), "*/*");
    EXPECT_EQ(requests[1].header("accept"), "text/event-stream");
    EXPECT_EQ(server.closed_connections(), 0u) << "the idle connection stays in the client's pool";
}

TEST(HttpClient, ReadsStatusHeadersAndBodyUnderEveryFraming) {
    using Framing = ScriptedResponse::Framing;
    // The end of the body is found in three ways: by its announced length, by the closing chunk or
    // by the end of the connection. The result must be the same for all three.
    for (Framing framing : {Framing::ContentLength, Framing::Chunked, Framing::Close}) {
        SCOPED_TRACE(static_cast<int>(framing));
        Runtime rt;
        HttpServer server;
        ScriptedResponse r;
        r.status = 418;
        r.headers = {{"X-Thing", "yes"}, {"Retry-After", " 7 "}};
        // The empty part is a trap for chunked framing, where a chunk of length zero ends the
        // body; "world" still has to arrive.
        r.parts = {"hel", "lo ", "", "world"};
        r.framing = framing;
        server.push(r);
        auto fetched = run(rt, fetch(http_client(), get(server.base_url() + "/")));
        ASSERT_TRUE(fetched) << fetched.error().text();
        EXPECT_EQ(fetched->status, 418);
        // Lookups ignore the case of the name, and the value sent as " 7 " is returned without its
        // outer spaces.
        EXPECT_EQ(fetched->headers.get("x-thing"), "yes");
        EXPECT_EQ(fetched->headers.get("RETRY-AFTER"), "7");
        EXPECT_EQ(fetched->body, "hello world");
    }
}

TEST(HttpClient, PostsTheBodyWithTheCallersHeadersInOrder) {
    Runtime rt;
    HttpServer server;
    server.push(ScriptedResponse::json(200, "{}"));
    Request r = get(server.base_url() + "/v1/messages");
    r.method = "POST";
    // An empty value needs care with libcurl, which reads "name:" with nothing behind it as an
    // order to drop the header. The server must see x-empty with an empty value and not miss it.
    r.headers = {{"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}, {"x-empty", ""}};
    r.body = std::string(100'000, 'x');  // large enough that curl would otherwise ask for 100-continue
    ASSERT_TRUE(run(rt, fetch(http_client(), r)));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, r.body);
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("x-empty"), "");
    EXPECT_EQ(requests[0].header("expect"), std::nullopt);
}

TEST(HttpClient, FollowsRedirects) {
    Runtime rt;
    HttpServer server;
    ScriptedResponse moved = ScriptedResponse::text(302, "");
    // The target is relative, so the client has to resolve it against the server's address before
    // it sends the second request.
    moved.headers.emplace_back("Location", "/there");
    server.push(moved);
    server.push(ScriptedResponse::text(200, "arrived"));
    auto fetched = run(rt, fetch(http_client(), get(server.base_url() + "/here")));
    ASSERT_TRUE(fetched) << fetched.error().text();
    EXPECT_EQ(fetched->status, 200);
    EXPECT_EQ(fetched->body, "arrived");
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].target, "/there");
}

TEST(HttpClient, RefusesHeaderValuesThatWouldSplitTheRequest) {
    Runtime rt;
    HttpServer server;
    // Covers a full CR LF, a lone newline and a NUL. The last string is built with its length of
    // 3, as a plain literal would end at the NUL and leave just "k".
    for (std::string value :
         {std::string("key\r\nX-Injected: 1"), std::string("key\n"), std::string("k\0y", 3)}) {
        Request r = get(server.base_url() + "/");
        r.headers.add("x-api-key", value);
        auto fetched = run(rt, fetch(http_client(), r));
        ASSERT_FALSE(fetched);
        EXPECT_EQ(fetched.error().kind(), ErrorKind::InvalidRequest);
        // The error names the header so that the caller can find it, but leaves out the value,
        // which for a header such as x-api-key would be a key.
        EXPECT_NE(fetched.error().text().find("`x-api-key`"), std::string::npos) << fetched.error().text();
        EXPECT_EQ(fetched.error().text().find("Injected"), std::string::npos) << "never repeats the value";
    }
    Request bad_name = get(server.base_url() + "/");
    bad_name.headers.add("x-a\r\nb", "v");
    auto fetched = run(rt, fetch(http_client(), bad_name));
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().kind(), ErrorKind::InvalidRequest);
    // The server is shared by all four attempts, so the empty list shows that neither the bad
    // values nor the bad name led to a request.
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, ReportsTransportFailures) {
    Runtime rt;
    auto refused =
        run(rt, fetch(http_client(), get(fmt::format("http://127.0.0.1:{}/", testing::closed_port()))));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Transport);
    // The missing first letter lets the check match both "Connect" and "connect".
    EXPECT_NE(refused.error().text().find("onnect"), std::string::npos) << refused.error().text();

    // A file URL must end as an error and must not be answered from the local disk, which libcurl
    // can do when its protocols are not limited.
    auto scheme = run(rt, fetch(http_client(), get("file:///etc/passwd")));
    ASSERT_FALSE(scheme);
    EXPECT_EQ(scheme.error().kind(), ErrorKind::Transport);
}

TEST(HttpClient, CapsTheBody) {
    Runtime rt;
    HttpServer server;
    // Three equal answers of 64 bytes, one for each request below; the one that goes over the cap
    // uses up its answer as well.
    server.push(ScriptedResponse::text(200, std::string(64, 'a')));
    server.push(ScriptedResponse::text(200, std::string(64, 'a')));
    server.push(ScriptedResponse::text(200, std::string(64, 'a')));
    auto client = http_client();
    Request capped = get(server.base_url() + "/");
    // With 64 bytes on the way, a cap of 63 fails and one of 64 passes, so the limit itself is
    // still allowed.
    capped.max_body = 63;
    auto over = run(rt, fetch(client, capped));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind(), ErrorKind::TooLarge);
    capped.max_body = 64;
    EXPECT_TRUE(run(rt, fetch(client, capped))) << "exactly the cap is accepted";

    // The limit here is given to read_all() and not to the request: 64 bytes against 10 fail with
    // the same TooLarge, although the request keeps its default cap.
    auto read_capped = [](std::shared_ptr<Client> c, Request r) -> awaitable<HttpResult<std::string>> {
        auto sent = co_await c->send(std::move(r));
        auto response = CO_TRY(std::move(sent));
        co_return co_await response.read_all(10);
    };
    auto limited = run(rt, read_capped(client, get(server.base_url() + "/")));
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().kind(), ErrorKind::TooLarge);
}

// Reads the first piece of a body that then never ends; a cancel from another
// thread must end the wait for the next piece.
awaitable<HttpResult<std::string>> first_piece_then_cancel(std::shared_ptr<Client> client, Request request,
                                                           std::shared_ptr<CancelToken> token) {
    // The same token goes to send() and to each next_chunk(), so a cancel can end the wait for the
    // headers as well as the wait for a piece.
    auto sent = co_await client->send(std::move(request), *token);
    auto response = CO_TRY(std::move(sent));
    auto next = co_await response.next_chunk(token.get());
    auto first = CO_TRY(std::move(next));
    // The server now sends nothing more: only the cancel can end this wait.
    std::thread canceller([token] {
        std::this_thread::sleep_for(20ms);
        token->cancel();
    });
    auto rest = co_await response.next_chunk(token.get());
    // The join comes before every return below, because destroying a thread that is still joinable
    // ends the program.
    canceller.join();
    if (rest) co_return std::unexpected(Error(ErrorKind::Transport, "the stalled body ended"));
    // Only a cancelled error counts as success; any other is passed on so that the test shows its
    // text.
    if (!rest.error().cancelled()) co_return std::unexpected(rest.error());
    co_return *first;
}

TEST(HttpClient, CancelInMidBodyReturnsAndClosesTheConnection) {
    Runtime rt;
    HttpServer server;
    ScriptedResponse r = ScriptedResponse::events({"data: one\n\n"});
    r.stall = true;
    server.push(r);
    auto token = std::make_shared<CancelToken>();
    auto first = run(rt, first_piece_then_cancel(http_client(), get(server.base_url() + "/"), token));
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(*first, "data: one\n\n");
    // A connection with half a body still to come cannot carry another request, so it has to be
    // closed and not put back into the pool.
    EXPECT_TRUE(server.wait_for_closed(1)) << "the client closed the connection";
}

TEST(HttpClient, CancelBeforeAnyAnswerReturns) {
    Runtime rt;
    // A listener that never accepts: the kernel completes the connection and
    // takes the request, and no answer ever comes.
    boost::asio::io_context io;
    // Port 0 lets the kernel pick a free port, which local_endpoint() gives back for the URL.
    boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    auto token = std::make_shared<CancelToken>();
    std::thread canceller([token] {
        std::this_thread::sleep_for(50ms);
        token->cancel();
    });
    auto send = [](std::shared_ptr<Client> c, Request r, std::shared_ptr<CancelToken> t) -> awaitable<bool> {
        auto response = co_await c->send(std::move(r), *t);
        // True only if the call failed and the failure is a cancel, so neither an answer nor a
        // timeout can pass for one.
        co_return !response && response.error().cancelled();
    };
    bool cancelled = run(
        rt,
        send(http_client(), get(fmt::format("http://127.0.0.1:{}/", silent.local_endpoint().port())), token));
    canceller.join();
    EXPECT_TRUE(cancelled);
}

TEST(HttpClient, AddressPolicyRefusesBeforeConnecting) {
    Runtime rt;
    HttpServer server;
    ClientOptions options;
    // The policy returns true for addresses it allows. This one turns loopback away, so the test
    // server, though running, must see no request.
    options.address_policy = [](const boost::asio::ip::address& a) { return !a.is_loopback(); };
    auto client = std::make_shared<Client>(options);
    auto fetched = run(rt, fetch(client, get(server.base_url() + "/")));
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().kind(), ErrorKind::AddressRefused);
    EXPECT_NE(fetched.error().text().find("127.0.0.1"), std::string::npos) << fetched.error().text();
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, TrustsTheExtraCaBesideTheSystemRoots) {
    Runtime rt;
    HttpServer server(HttpServer::Scheme::Https);
    server.push(ScriptedResponse::text(200, "secure"));
    server.push(ScriptedResponse::text(200, "secure"));

    // The fetch without the extra CA comes first, to show that the certificate is refused by the
    // system roots alone and that the later success is due to the file.
    auto untrusted = run(rt, fetch(http_client(), get(server.base_url() + "/")));
    ASSERT_FALSE(untrusted) << "a certificate from an unknown CA is refused";
    EXPECT_EQ(untrusted.error().kind(), ErrorKind::Transport);

    ASSERT_TRUE(set_extra_ca_file(server.ca_file()));
    auto trusted = run(rt, fetch(http_client(), get(server.base_url() + "/")));
    // Cleared before the result is checked: a failing ASSERT leaves the function and would
    // otherwise leave the CA in place for the tests that follow.
    ASSERT_TRUE(set_extra_ca_file(std::nullopt));
    ASSERT_TRUE(trusted) << trusted.error().text();
    EXPECT_EQ(trusted->body, "secure");
    // A file that cannot be read is reported at the time it is set and not at the next connection.
    EXPECT_FALSE(set_extra_ca_file("/nonexistent/ca.pem"));
}

TEST(HttpClient, TestRoutesTakeANamedHttpsHostToALoopbackPortForEveryClient) {
    Runtime rt;
    HttpServer server(HttpServer::Scheme::Https, {"svc.test"});
    server.set_handler([](const testing::RecordedRequest& r) {
        return ScriptedResponse::text(200, r.header("host").value_or(""));
    });
    ASSERT_TRUE(set_extra_ca_file(server.ca_file()));
    // This client exists before the routes are set and must still follow them, so they have to be
    // looked up when a request is made and not copied into the client.
    auto made_before = std::make_shared<Client>(http_client()->options());
    set_test_routes({{"svc.test", server.port()}});
    auto routed = run(rt, fetch(made_before, get("https://svc.test/x")));
    auto fresh = run(rt, fetch(http_client(), get("https://svc.test/y")));
    set_test_routes({});
    Request elsewhere = get("https://svc.test/z");
    // The .test domain is reserved and does not resolve. The short timeout bounds the attempt well
    // within the 20 seconds that run() allows.
    elsewhere.connect_timeout = 5s;
    auto unrouted = run(rt, fetch(http_client(), elsewhere));
    ASSERT_TRUE(set_extra_ca_file(std::nullopt));
    ASSERT_TRUE(routed) << routed.error().text();
    ASSERT_TRUE(fresh) << fresh.error().text();
    // The host keeps its name in the request and in the certificate check.
    EXPECT_EQ(routed->body, "svc.test");
    EXPECT_EQ(fresh->body, "svc.test");
    EXPECT_FALSE(unrouted) << "without the route the name does not resolve";
    // One request came from the older client and one from the new one; the one sent after the
    // routes were cleared never got here.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(HttpClient, ConnectTimeOut) {
    Runtime rt;
    // A listener whose accept queue is full drops new connection attempts.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor full(io);
    boost::asio::ip::tcp::endpoint any(boost::asio::ip::make_address("127.0.0.1"), 0);
    full.open(any.protocol());
    full.bind(any);
    full.listen(0);
    // The sockets have to stay open until the fetch is over, since they are what fills the accept
    // queue. With a backlog of 0 a few of them are enough.
    std::vector<boost::asio::ip::tcp::socket> fillers;
    for (int i = 0; i < 4; ++i) {
        fillers.emplace_back(io);
        fillers.back().open(boost::asio::ip::tcp::v4());
        // Without this, connect() would block on the first attempt that finds the queue full.
        fillers.back().non_blocking(true);
        // The plain call: Asio's would wait for the connection it cannot get.
        auto target = full.local_endpoint();
        (void)::connect(fillers.back().native_handle(), target.data(), static_cast<socklen_t>(target.size()));
    }
    Request r = get(fmt::format("http://127.0.0.1:{}/", full.local_endpoint().port()));
    // The limit is far below the 20 seconds of run(), so a result of TimedOut comes from the
    // client and not from the helper.
    r.connect_timeout = 200ms;
    auto fetched = run(rt, fetch(http_client(), r));
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().kind(), ErrorKind::TimedOut) << fetched.error().text();
}

TEST(HttpClient, LowSpeedTimeOut) {
    Runtime rt;
    HttpServer server;
    // Headers, then nothing: the rate is zero from the start.
    ScriptedResponse r = ScriptedResponse::events({});
    r.stall = true;
    server.push(r);
    Request request = get(server.base_url() + "/");
    // No byte of the body arrives, so the rate of zero stays below 1 for the whole second and the
    // transfer is given up, although the connection itself is still open.
    request.low_speed = LowSpeed{1, 1s};
    auto fetched = run(rt, fetch(http_client(), request));
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().kind(), ErrorKind::TimedOut) << fetched.error().text();
}

// A reader slower than the network: the transfer pauses and resumes, and
// every byte arrives once, in order.
awaitable<HttpResult<std::string>> read_slowly(std::shared_ptr<Client> client, Request request) {
    auto sent = co_await client->send(std::move(request));
    auto response = CO_TRY(std::move(sent));
    std::string body;
    // The timer runs on the coroutine's own executor, so waiting on it suspends this coroutine and
    // leaves the thread free to go on receiving.
    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
    for (int i = 0;; ++i) {
        auto next = co_await response.next_chunk();
        auto chunk = CO_TRY(std::move(next));
        // An empty optional marks the proper end of the body; an error has already left through
        // CO_TRY.
        if (!chunk) break;
        body += *chunk;
        // Only the first 20 pieces are followed by a pause, about 100 ms together. That lets the
        // data pile up, and the rest is then read at full speed.
        if (i < 20) {
            pause.expires_after(5ms);
            co_await pause.async_wait(boost::asio::use_awaitable);
        }
    }
    co_return body;
}

TEST(HttpClient, ASlowReaderGetsEveryByteInOrder) {
    Runtime rt;
    HttpServer server;
    std::string body;
    // Each number is written with eight digits, so the 3,000,000 bytes hold 375,000 different
    // blocks, and a lost, repeated or swapped piece changes the text.
    for (int i = 0; body.size() < 3'000'000; ++i) body += fmt::format("{:08}", i);
    server.push(ScriptedResponse::text(200, body));
    auto got = run(rt, read_slowly(http_client(), get(server.base_url() + "/")));
    ASSERT_TRUE(got) << got.error().text();
    // Compared inside EXPECT_TRUE so that a failure does not print both texts of 3 MB.
    EXPECT_TRUE(*got == body);
}

TEST(HttpClient, BodyTextFollowsTheCharset) {
    // The single byte E9 is the accented letter in ISO-8859-1 and comes out as UTF-8. The next
    // case puts the charset in quotes, which are not part of its name.
    EXPECT_EQ(body_text("caf\xe9", Headers{{"Content-Type", "text/plain; charset=ISO-8859-1"}}), "caf\u00e9");
    EXPECT_EQ(body_text("caf\xc3\xa9", Headers{{"Content-Type", "text/plain; charset=\"utf-8\""}}),
              "caf\u00e9");
    // With no charset the text is read as UTF-8, where FF is never valid, so it becomes U+FFFD and
    // the letters around it stay. The literals are split because the b would otherwise be read as
    // a further digit of the hex escape.
    EXPECT_EQ(body_text("a\xff"
                        "b",
                        Headers{}),
              "a\ufffd"
              "b");
    // A charset nobody knows is no error: the text is read as if none had been named.
    EXPECT_EQ(body_text("a\xff"
                        "b",
                        Headers{{"content-type", "text/plain; charset=no-such-thing"}}),
              "a\ufffd"
              "b");
}

}  // namespace
}  // namespace trelvin::http
