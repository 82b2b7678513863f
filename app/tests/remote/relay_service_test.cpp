// The loopback relay stand-in, seen from a plain Beast WebSocket client.
#include "testing/relay_service.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <string>
#include <vector>

namespace trelvin::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// A client of either scheme; every wait is bounded by the stream's expiry.
class Client {
public:
    // Connects while constructing, so a Client that exists has its TCP connection and, for TLS, a
    // finished TLS handshake, but no WebSocket upgrade yet; handshake() does that. The blocking
    // calls take no error code, so a failure throws and ends the test. `tls` has to match the
    // service's scheme.
    explicit Client(const RelayService& service, bool tls)
        : tls_(tls), tls_context_(asio::ssl::context::tls_client) {
        if (tls_) {
            // No default trust store is loaded, so the service's own certificate authority is the
            // one root the peer check accepts.
            tls_context_.add_certificate_authority(asio::buffer(service.ca_pem()));
            tls_context_.set_verify_mode(asio::ssl::verify_peer);
            secure_.emplace(io_, tls_context_);
            auto& tcp_layer = beast::get_lowest_layer(*secure_);
            tcp_layer.expires_after(std::chrono::seconds(10));
            tcp_layer.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), service.port()));
            // Has to be set before the TLS handshake, which is when the certificate is checked
            // against the dialled address.
            secure_->next_layer().set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
            secure_->next_layer().handshake(asio::ssl::stream_base::client);
        } else {
            plain_.emplace(io_);
            auto& tcp_layer = beast::get_lowest_layer(*plain_);
            tcp_layer.expires_after(std::chrono::seconds(10));
            tcp_layer.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), service.port()));
        }
    }

    // Both branches are compiled whichever scheme runs, so `f` has to be generic over the two
    // stream types and give the same result type for both. The result comes back by value.
    template <typename F>
    auto with(F f) {
        return tls_ ? f(*secure_) : f(*plain_);
    }

    // The handshake's error and the answer to it.
    std::pair<beast::error_code, websocket::response_type> handshake(
        std::string target, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return with([&](auto& ws) {
            // Replaces the deadline set on connecting, so `limit` covers just the upgrade. The
            // stall test passes 300 ms here instead of waiting out the default 10 s.
            beast::get_lowest_layer(ws).expires_after(limit);
            // Runs on the upgrade request before it is sent. The service records these two
            // headers, and the first test reads them back from upgrades().
            ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
                request.set(http::field::authorization, "Bearer token-1");
                request.set(http::field::user_agent, "trelvin-test/1");
            }));
            websocket::response_type response;
            beast::error_code ec;
            // Asynchronous: the stream's expiry bounds only those.
            ws.async_handshake(response, "127.0.0.1", target, [&](beast::error_code e) { ec = e; });
            run();
            // Without this the upgrade's deadline would still be running on an open connection and
            // could fail a later operation. read() sets a deadline of its own.
            if (!ec) beast::get_lowest_layer(ws).expires_never();
            // For a declined upgrade the response is filled in as well as the error, which lets
            // tests check status, body and content type.
            return std::pair{ec, response};
        });
    }

    struct Message {
        // Check this first: when it is set, the other members describe no complete message.
        beast::error_code ec;
        bool binary = false;
        std::string data;
    };
    // Gives one whole message, however many frames it came in. Pings are handled inside the read
    // and never come back as a message; a close from the peer shows up as
    // websocket::error::closed.
    Message read() {
        return with([&](auto& ws) {
            beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(10));
            beast::flat_buffer buffer;
            Message m;
            ws.async_read(buffer, [&](beast::error_code e, std::size_t) { m.ec = e; });
            run();
            m.binary = ws.got_binary();
            m.data = beast::buffers_to_string(buffer.data());
            return m;
        });
    }
    // Sends one complete text message and blocks until it is written; a failure throws.
    void write(const std::string& text) {
        with([&](auto& ws) {
            ws.text(true);
            ws.write(asio::buffer(text));
            return 0;
        });
    }
    // The pings that arrived while reading.
    std::vector<std::string> pings;
    // Call before the reads that should see pings, since the callback fires from inside a read. It
    // holds `this`, so the Client must stay where it is. The payload view lasts just for the
    // callback, hence the copy into `pings`.
    void watch_pings() {
        with([&](auto& ws) {
            ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
                if (kind == websocket::frame_type::ping) pings.emplace_back(payload);
            });
            return 0;
        });
    }
    // Meaningful once read() has ended with websocket::error::closed; the code and text come from
    // the peer's close frame.
    websocket::close_reason close_reason() {
        return with([](auto& ws) { return ws.reason(); });
    }

private:
    // Runs until no work is left, so the handler has set its captured locals before the caller
    // reads them. An io_context that ran dry counts as stopped, and without restart() the next
    // run() would return at once.
    void run() {
        io_.restart();
        io_.run();
    }

    bool tls_;
    // Declared before the streams, as is the TLS context, so that both outlive them: members are
    // destroyed in reverse order.
    asio::io_context io_;
    asio::ssl::context tls_context_;
    // Exactly one of the two is engaged after construction, chosen by `tls_`.
    std::optional<websocket::stream<beast::tcp_stream>> plain_;
    std::optional<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> secure_;
};

// One scripted refusal next to what the client should see of it.
struct Refusal {
    RelayAttempt attempt;
    unsigned status;
    std::string body;
    std::string content_type;  // empty: none
};

TEST(RelayService, AnswersEachAttemptFromItsScriptAndRecordsTheUpgrade) {
    RelayService service;
    const std::vector<Refusal> refusals{
        {RelayAttempt::refuse(401, "sign in again"), 401, "sign in again", "text/plain; charset=utf-8"},
        {RelayAttempt::refuse_json(403, R"({"message":"This machine is blocked."})"), 403,
         R"({"message":"This machine is blocked."})", "application/json"},
        {RelayAttempt::refuse(404), 404, "", ""},
        {RelayAttempt::refuse_html(500, "<html><body>Oops</body></html>"), 500,
         "<html><body>Oops</body></html>", "text/html; charset=utf-8"},
    };
    // The whole script is queued first and then used up in order, one entry for each new
    // connection.
    for (const auto& r : refusals) service.script(r.attempt);
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.status);
        Client client(service, false);
        auto [ec, response] = client.handshake("/relay/host?machine=m-1&name=desk");
        EXPECT_EQ(ec, websocket::error::upgrade_declined);
        EXPECT_EQ(response.result_int(), r.status);
        EXPECT_EQ(response.body(), r.body);
        auto type = response.find(http::field::content_type);
        // A missing header reads as "", so the bare 404 row also checks that no content type is
        // sent with an empty body.
        EXPECT_EQ(type == response.end() ? "" : std::string(type->value()), r.content_type);
    }
    // Past the script: accepted.
    Client client(service, false);
    auto [ec, response] = client.handshake("/relay/host?machine=m-1&name=desk");
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(response.result_int(), 101u);
    ASSERT_TRUE(service.wait_for_connections(1));

    const auto upgrades = service.upgrades();
    // Four refused and one accepted: refused upgrades are recorded too.
    ASSERT_EQ(upgrades.size(), 5u);
    for (const auto& upgrade : upgrades) {
        EXPECT_EQ(upgrade.target, "/relay/host?machine=m-1&name=desk");
        EXPECT_EQ(upgrade.authorization, "Bearer token-1");
        EXPECT_EQ(upgrade.user_agent, "trelvin-test/1");
    }
    EXPECT_EQ(service.attempts(), 5u);
}

TEST(RelayService, AnotherPathIsNotFound) {
    RelayService service;
    Client client(service, false);
    // Nothing is scripted, so the 404 comes from the path alone, and the attempt does not count as
    // a connection.
    auto [ec, response] = client.handshake("/relay/phone");
    EXPECT_EQ(response.result_int(), 404u);
    EXPECT_EQ(service.connections(), 0u);
}

TEST(RelayService, AStalledAttemptNeverAnswersTheHandshake) {
    RelayService service;
    service.script(RelayAttempt::stall());
    Client client(service, false);
    auto [ec, response] = client.handshake("/relay/host", std::chrono::milliseconds(300));
    EXPECT_EQ(ec, beast::error::timeout);
    EXPECT_EQ(service.attempts(), 1u);
    // A stall counts as an attempt but leaves no recorded upgrade.
    EXPECT_TRUE(service.upgrades().empty());
}

class RelayServiceLink : public ::testing::TestWithParam<RelayService::Scheme> {};

TEST_P(RelayServiceLink, CarriesFramesBothWaysByteForByteAndClosesOnRequest) {
    const bool tls = GetParam() == RelayService::Scheme::Tls;
    RelayService service(GetParam());
    // rfind with position 0 can match just at the start, which makes this a prefix check; the port
    // after it varies.
    EXPECT_EQ(service.base_url().rfind(tls ? "wss://127.0.0.1:" : "ws://127.0.0.1:", 0), 0u);
    Client client(service, tls);
    ASSERT_FALSE(client.handshake("/relay/host").first);
    ASSERT_TRUE(service.wait_for_connections(1));
    client.watch_pings();

    const std::string invoke = R"({"type":"invoke","client":"c1","id":1,"cmd":"list_tabs","args":{}})";
    // The length is given because the data starts with a zero byte, where the plain C string
    // constructor would stop.
    const std::string bytes("\x00\xff\x01binary", 9);
    service.send_text(invoke);
    service.send_binary(bytes);
    service.send_ping("are you there");
    // The two bytes are one non-ASCII character in UTF-8, to show that text is not re-encoded on
    // the way.
    service.send_text("{\"type\":\"client-close\",\"client\":\"\xc3\xa9\"}");

    auto first = client.read();
    ASSERT_FALSE(first.ec) << first.ec.message();
    EXPECT_FALSE(first.binary);
    EXPECT_EQ(first.data, invoke);
    auto second = client.read();
    EXPECT_TRUE(second.binary);
    EXPECT_EQ(second.data, bytes);
    auto third = client.read();
    EXPECT_EQ(third.data, "{\"type\":\"client-close\",\"client\":\"\xc3\xa9\"}");
    // The ping was sent between the second and third messages, so it is picked up during the third
    // read and can be checked only now.
    EXPECT_EQ(client.pings, std::vector<std::string>{"are you there"});

    // Over 1,000,000 characters, so a long message that was cut or split would show in the
    // comparison below.
    const std::string large = R"({"client":"c1","type":"event","name":"term-output","payload":")" +
                              std::string(1'000'000, 'z') + "\"}";
    const std::vector<std::string> sent{R"({"client":"c1","id":1,"type":"result","ok":true,"value":[]})",
                                        large, "{\"type\":\"client-close\",\"client\":\"c1\"}"};
    for (const auto& text : sent) client.write(text);
    ASSERT_TRUE(service.wait_for_texts(sent.size()));
    EXPECT_EQ(service.texts(), sent);

    service.close();
    // The client notices the close, and answers it, only while reading. The service's side can
    // then end, which the last check waits for.
    auto closed = client.read();
    EXPECT_EQ(closed.ec, websocket::error::closed);
    EXPECT_EQ(client.close_reason().code, websocket::close_code::normal);
    EXPECT_TRUE(service.wait_for_ended(1));
}

TEST_P(RelayServiceLink, ADroppedConnectionEndsWithoutACloseMessage) {
    const bool tls = GetParam() == RelayService::Scheme::Tls;
    RelayService service(GetParam());
    Client client(service, tls);
    ASSERT_FALSE(client.handshake("/relay/host").first);
    ASSERT_TRUE(service.wait_for_connections(1));
    service.drop();
    auto dropped = client.read();
    // The exact error differs between a plain and a TLS stream, so the test asks just for some
    // error other than an orderly close.
    EXPECT_TRUE(dropped.ec);
    EXPECT_NE(dropped.ec, websocket::error::closed);
    EXPECT_TRUE(service.wait_for_ended(1));
}

INSTANTIATE_TEST_SUITE_P(Schemes, RelayServiceLink,
                         ::testing::Values(RelayService::Scheme::Plain, RelayService::Scheme::Tls),
                         [](const auto& info) {
                             // Becomes the suffix of the test name, so the values must be distinct
                             // and made of characters GoogleTest allows.
                             return info.param == RelayService::Scheme::Tls ? "Tls" : "Plain";
                         });

}  // namespace
}  // namespace trelvin::testing
