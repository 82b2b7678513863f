#include "testing/http_server.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "testing/server_tls.hpp"
#include "util/ascii.hpp"

namespace trelvin::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

ScriptedResponse ScriptedResponse::text(unsigned status, std::string body, std::string content_type) {
    ScriptedResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", std::move(content_type));
    r.parts.push_back(std::move(body));
    return r;
}

ScriptedResponse ScriptedResponse::json(unsigned status, std::string body) {
    return text(status, std::move(body), "application/json");
}

ScriptedResponse ScriptedResponse::events(std::vector<std::string> parts) {
    ScriptedResponse r;
    r.headers.emplace_back("Content-Type", "text/event-stream");
    r.parts = std::move(parts);
    r.framing = Framing::Chunked;
    return r;
}

std::vector<std::string> split_at(std::string_view text, const std::vector<std::size_t>& cuts) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        parts.emplace_back(text.substr(from, cut - from));
        from = cut;
    }
    parts.emplace_back(text.substr(from));
    return parts;
}

std::vector<std::string> split_every_byte(std::string_view text) {
    std::vector<std::string> parts;
    for (char c : text) parts.emplace_back(1, c);
    return parts;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (util::ascii_iequal(key, name)) return value;
    return std::nullopt;
}

struct HttpServer::Impl {
    // First, so that it goes last: connections still open are dropped with it.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::optional<ServerTls> tls;
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<ScriptedResponse> queue;
    std::function<ScriptedResponse(const RecordedRequest&)> handler;
    std::vector<RecordedRequest> requests;
    std::size_t closed = 0;
    std::size_t accepted = 0;  // on the server's thread only

    ScriptedResponse answer(RecordedRequest request) {
        std::function<ScriptedResponse(const RecordedRequest&)> h;
        ScriptedResponse response = ScriptedResponse::text(404, "no scripted response");
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
            h = handler;
            if (!h && !queue.empty()) {
                response = std::move(queue.front());
                queue.pop_front();
            }
        }
        changed.notify_all();
        return h ? h(request) : response;
    }

    void note_closed() {
        {
            std::lock_guard lock(mutex);
            ++closed;
        }
        changed.notify_all();
    }

    template <typename Stream>
    asio::awaitable<bool> write_response(Stream& stream, const ScriptedResponse& r) {
        using Framing = ScriptedResponse::Framing;
        std::size_t total = 0;
        for (const auto& part : r.parts) total += part.size();
        std::string head =
            fmt::format("HTTP/1.1 {} {}\r\n", r.status,
                        std::string_view(beast::http::obsolete_reason(beast::http::int_to_status(r.status))));
        for (const auto& [name, value] : r.headers) head += fmt::format("{}: {}\r\n", name, value);
        switch (r.framing) {
            case Framing::ContentLength:
                head += fmt::format("Content-Length: {}\r\n", r.declared_length.value_or(total));
                break;
            case Framing::Chunked:
                head += "Transfer-Encoding: chunked\r\n";
                break;
            case Framing::Close:
                head += "Connection: close\r\n";
                break;
        }
        head += "\r\n";
        auto [ec, n] = co_await asio::async_write(stream, asio::buffer(head), kTuple);
        if (ec) co_return false;
        asio::steady_timer timer(co_await asio::this_coro::executor);
        for (const auto& part : r.parts) {
            if (part.empty()) continue;  // an empty chunk would end the body
            std::string framed =
                r.framing == Framing::Chunked ? fmt::format("{:x}\r\n{}\r\n", part.size(), part) : part;
            auto [write_ec, written] = co_await asio::async_write(stream, asio::buffer(framed), kTuple);
            if (write_ec) co_return false;
            if (r.gap.count() > 0) {
                timer.expires_after(r.gap);
                co_await timer.async_wait(kTuple);
            }
        }
        if (!r.stall && r.framing == Framing::Chunked) {
            auto [end_ec, written] = co_await asio::async_write(stream, asio::buffer("0\r\n\r\n", 5), kTuple);
            if (end_ec) co_return false;
        }
        co_return true;
    }

    template <typename Stream>
    asio::awaitable<void> serve(Stream& stream, std::size_t connection) {
        beast::flat_buffer buffer;
        for (;;) {
            beast::http::request<beast::http::string_body> request;
            auto [ec, n] = co_await beast::http::async_read(stream, buffer, request, kTuple);
            if (ec) break;
            RecordedRequest recorded;
            recorded.method = std::string(request.method_string());
            recorded.target = std::string(request.target());
            for (const auto& field : request)
                recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
            recorded.body = request.body();
            recorded.connection = connection;
            ScriptedResponse response = answer(std::move(recorded));
            if (!co_await write_response(stream, response)) break;
            if (response.hang_up && !response.stall) {
                boost::system::error_code ignored;
                beast::get_lowest_layer(stream).close(ignored);
                break;
            }
            if (response.stall || response.framing == ScriptedResponse::Framing::Close) {
                if (!response.stall) {
                    boost::system::error_code ignored;
                    beast::get_lowest_layer(stream).shutdown(tcp::socket::shutdown_send, ignored);
                }
                // Wait for the client to close its end.
                char scratch[512];
                for (;;) {
                    auto [read_ec, got] = co_await stream.async_read_some(asio::buffer(scratch), kTuple);
                    if (read_ec) break;
                }
                break;
            }
        }
        note_closed();
    }

    asio::awaitable<void> connection(tcp::socket socket, std::size_t number) {
        if (!tls) {
            co_await serve(socket, number);
            co_return;
        }
        asio::ssl::stream<tcp::socket> stream(std::move(socket), tls->context());
        auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
        if (ec) {
            note_closed();
            co_return;
        }
        co_await serve(stream, number);
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(kTuple);
            if (ec) co_return;
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            asio::co_spawn(io, connection(std::move(socket), ++accepted), asio::detached);
        }
    }
};

HttpServer::HttpServer(Scheme scheme, const std::vector<std::string>& dns_names)
    : impl_(std::make_unique<Impl>()) {
    if (scheme == Scheme::Https) {
        impl_->tls.emplace(dns_names);
    }
    listen_on_loopback(impl_->acceptor);
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([io = &impl_->io] { io->run(); });
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::stop() {
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string HttpServer::base_url() const {
    return fmt::format("{}://127.0.0.1:{}", impl_->tls ? "https" : "http", port());
}

std::uint16_t HttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

const std::filesystem::path& HttpServer::ca_file() const {
    static const std::filesystem::path none;
    return impl_->tls ? impl_->tls->ca_file() : none;
}

void HttpServer::push(ScriptedResponse response) {
    std::lock_guard lock(impl_->mutex);
    impl_->queue.push_back(std::move(response));
}

void HttpServer::set_handler(std::function<ScriptedResponse(const RecordedRequest&)> handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handler = std::move(handler);
}

std::vector<RecordedRequest> HttpServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::size_t HttpServer::closed_connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->closed;
}

bool HttpServer::wait_for_closed(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, limit, [&] { return impl_->closed >= count; });
}

std::uint16_t closed_port() {
    asio::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::uint16_t port = probe.local_endpoint().port();
    probe.close();
    return port;
}

}  // namespace trelvin::testing
