/*
 * Runs a WebSocket server on a thread of its own, where each connection is a coroutine that takes
 * the next scripted answer, does the TLS handshake if there is one, and then refuses or accepts
 * the upgrade. An accepted connection has two coroutines: one collects incoming texts, the other
 * carries out queued commands. Results go to counters and lists under a mutex, with a condition
 * variable for the test's waits. Commands travel the other way, posted to the service's thread, so
 * connection state needs no lock.
 */
#include "testing/relay_service.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "testing/server_tls.hpp"

namespace trelvin::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Makes an awaited operation return its error code in a tuple instead of throwing, so a coroutine
// can simply end when a peer goes away.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kRelayPath = "/relay/host";

struct Command {
    enum class Kind { Text, Binary, Ping, Close, Drop };
    Kind kind;
    std::string data;
};

// One accepted WebSocket connection; touched on the service's thread only.
struct Link {
    explicit Link(asio::any_io_executor executor) : wake(executor) {}
    virtual ~Link() = default;
    std::deque<Command> commands;
    asio::steady_timer wake;
    bool ended = false;

    // The command is queued before the timer is cancelled, so carry_out() finds it on waking. If
    // carry_out() is busy sending, the cancel has no effect and the command is found at the next
    // look at the queue.
    void order(Command command) {
        commands.push_back(std::move(command));
        wake.cancel();
    }
};

// The stream type differs between plain and TLS connections; the untyped base lets Impl::current
// point to either.
template <typename Ws>
struct LinkOver : Link {
    LinkOver(asio::any_io_executor executor, Ws stream) : Link(executor), ws(std::move(stream)) {}
    Ws ws;
};

}  // namespace

RelayAttempt RelayAttempt::accept() { return RelayAttempt{}; }

RelayAttempt RelayAttempt::refuse(unsigned status, std::string body, std::string content_type) {
    RelayAttempt a;
    a.kind = Kind::Refuse;
    a.status = status;
    a.body = std::move(body);
    a.content_type = std::move(content_type);
    return a;
}

RelayAttempt RelayAttempt::refuse_json(unsigned status, std::string body) {
    return refuse(status, std::move(body), "application/json");
}

RelayAttempt RelayAttempt::refuse_html(unsigned status, std::string body) {
    return refuse(status, std::move(body), "text/html; charset=utf-8");
}

RelayAttempt RelayAttempt::stall() {
    RelayAttempt a;
    a.kind = Kind::Stall;
    return a;
}

// State shared by the test's thread and the service's thread. What the mutex guards is changed
// through note() and read through wait() or the locked getters; the streams and the current link
// stay on the service's thread.
struct RelayService::Impl {
    // First, so that it goes last: connections still open are dropped with it.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::optional<ServerTls> tls;
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<RelayAttempt> script;
    std::size_t attempts = 0;
    std::vector<RelayUpgrade> upgrades;
    std::size_t connections = 0;
    std::size_t ended = 0;
    std::vector<std::string> texts;

    // On the service's thread only.
    std::shared_ptr<Link> current;

    // Applies a change under the lock and wakes the waiters after releasing it, so they need not
    // block on the mutex straight away.
    template <typename F>
    void note(F change) {
        {
            std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    }

    // The condition is checked before sleeping, so a count already reached returns true at once.
    // It runs with the mutex held and must not lock it again.
    template <typename P>
    bool wait(std::chrono::milliseconds limit, P reached) const {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, reached);
    }

    // Counts the attempt and takes its script entry under one lock. With an empty script the
    // default RelayAttempt is returned, which accepts.
    RelayAttempt next_attempt() {
        RelayAttempt attempt;
        note([&] {
            ++attempts;
            if (!script.empty()) {
                attempt = std::move(script.front());
                script.pop_front();
            }
        });
        return attempt;
    }

    // Returns before anything is sent. The connection is chosen when the posted handler runs, not
    // when the test calls; handlers run in the order posted, which keeps the commands in order.
    // Without a live connection the command is dropped.
    void order(Command command) {
        asio::post(io, [this, command = std::move(command)]() mutable {
            if (current && !current->ended) current->order(std::move(command));
        });
    }

    // Discards whatever arrives without answering, until the client closes or the read fails.
    // Returning then lets the socket close with its coroutine.
    template <typename Stream>
    static asio::awaitable<void> read_until_gone(Stream& stream) {
        char scratch[512];
        for (;;) {
            auto [ec, n] = co_await stream.async_read_some(asio::buffer(scratch), kTuple);
            if (ec) co_return;
        }
    }

    template <typename Stream>
    static asio::awaitable<void> refuse(Stream& stream, const RelayAttempt& attempt) {
        http::response<http::string_body> response{static_cast<http::status>(attempt.status), 11};
        // An empty body leaves the type out even when one is set: refuse(404) has the default
        // text/plain type but sends no Content-Type.
        if (!attempt.body.empty()) response.set(http::field::content_type, attempt.content_type);
        response.body() = attempt.body;
        response.keep_alive(false);
        // Derives Content-Length from the body, so it has to come after the body is assigned.
        response.prepare_payload();
        co_await http::async_write(stream, response, kTuple);
    }

    // Reads until the connection fails or closes. Beast handles ping, pong and close frames inside
    // a read, so this loop must keep running even when no texts are expected. Binary messages are
    // read and not recorded.
    template <typename Ws>
    asio::awaitable<void> read_texts(std::shared_ptr<LinkOver<Ws>> link) {
        for (;;) {
            // A new buffer for each message, since a reused one would still hold the previous
            // text.
            beast::flat_buffer buffer;
            auto [ec, n] = co_await link->ws.async_read(buffer, kTuple);
            if (ec) break;
            if (link->ws.got_text()) note([&] { texts.push_back(beast::buffers_to_string(buffer.data())); });
        }
        // Set before the wake-up so that carry_out() sees it and leaves its loop, and before the
        // count so that a test that has waited for the end finds later commands ignored.
        link->ended = true;
        link->wake.cancel();
        note([&] { ++ended; });
    }

    // Sends the commands one at a time from a single coroutine, because a Beast stream allows only
    // one write in progress. The first error ends it, and commands still queued are not sent.
    template <typename Ws>
    asio::awaitable<void> carry_out(std::shared_ptr<LinkOver<Ws>> link) {
        while (!link->ended) {
            if (link->commands.empty()) {
                // This wait ends through a cancel, from a new command or the end of the
                // connection. Everything runs on one thread, so no command can slip in between the
                // empty check and the wait.
                link->wake.expires_at(asio::steady_timer::time_point::max());
                co_await link->wake.async_wait(kTuple);
                continue;
            }
            Command command = std::move(link->commands.front());
            link->commands.pop_front();
            boost::system::error_code ec;
            switch (command.kind) {
                case Command::Kind::Text:
                case Command::Kind::Binary:
                    link->ws.binary(command.kind == Command::Kind::Binary);
                    std::tie(ec, std::ignore) =
                        co_await link->ws.async_write(asio::buffer(command.data), kTuple);
                    break;
                case Command::Kind::Ping:
                    std::tie(ec) = co_await link->ws.async_ping(websocket::ping_data(command.data), kTuple);
                    break;
                case Command::Kind::Close:
                    std::tie(ec) = co_await link->ws.async_close(websocket::close_code::normal, kTuple);
                    break;
                case Command::Kind::Drop:
                    // Closes the socket beneath WebSocket and TLS, so neither says goodbye. The
                    // pending read in read_texts() then fails, which marks the link as ended.
                    beast::get_lowest_layer(link->ws).socket().close(ec);
                    break;
            }
            if (ec) co_return;
        }
    }

    // After the TLS handshake, if any: the upgrade request and its answer.
    template <typename Stream>
    asio::awaitable<void> serve(Stream stream, RelayAttempt attempt) {
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        auto [ec, n] = co_await http::async_read(stream, buffer, request, kTuple);
        if (ec) co_return;
        RelayUpgrade upgrade;
        upgrade.target = std::string(request.target());
        if (auto f = request.find(http::field::authorization); f != request.end())
            upgrade.authorization = std::string(f->value());
        if (auto f = request.find(http::field::user_agent); f != request.end())
            upgrade.user_agent = std::string(f->value());
        // Recorded before the path is checked, so refused requests are listed too.
        note([&] { upgrades.push_back(upgrade); });

        // Cuts off the query: "/relay/host?a=1" gives "/relay/host". Without a question mark,
        // find() returns npos and the whole target is kept.
        const std::string_view path = std::string_view(upgrade.target).substr(0, upgrade.target.find('?'));
        // A wrong path or a request that is no upgrade gets 404 whatever the script said; its
        // script entry is used up all the same.
        if (path != kRelayPath || !websocket::is_upgrade(request)) attempt = RelayAttempt::refuse(404);
        if (attempt.kind == RelayAttempt::Kind::Refuse) {
            co_await refuse(stream, attempt);
            co_return;
        }
        using Ws = websocket::stream<Stream>;
        auto executor = co_await asio::this_coro::executor;
        auto link = std::make_shared<LinkOver<Ws>>(executor, Ws(std::move(stream)));
        // 16 << 20 is 16777216 bytes, or 16 MiB; a longer message fails the read and ends the
        // connection.
        link->ws.read_message_max(std::size_t{16} << 20);
        // The request was already read from the stream above, so it is handed over here instead of
        // being read again.
        auto [accept_ec] = co_await link->ws.async_accept(request, kTuple);
        if (accept_ec) co_return;
        // Set before the count goes up, so a test back from wait_for_connections() can send at
        // once and reach this connection.
        current = link;
        note([&] { ++connections; });
        // Both coroutines hold the shared pointer, so the link lives until the later of them
        // finishes.
        asio::co_spawn(io, carry_out(link), asio::detached);
        co_await read_texts(link);
    }

    // The script entry is taken before any TLS handshake, so a stall leaves that unanswered too,
    // and a failed handshake still uses up its entry.
    asio::awaitable<void> connection(tcp::socket socket) {
        RelayAttempt attempt = next_attempt();
        beast::tcp_stream stream(std::move(socket));
        if (attempt.kind == RelayAttempt::Kind::Stall) {
            co_await read_until_gone(stream);
            co_return;
        }
        if (!tls) {
            co_await serve(std::move(stream), std::move(attempt));
            co_return;
        }
        beast::ssl_stream<beast::tcp_stream> secured(std::move(stream), tls->context());
        auto [ec] = co_await secured.async_handshake(asio::ssl::stream_base::server, kTuple);
        if (ec) co_return;
        co_await serve(std::move(secured), std::move(attempt));
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(kTuple);
            if (ec) co_return;
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            // Each connection runs as its own coroutine, so a stalled one does not hold up the
            // next accept.
            asio::co_spawn(io, connection(std::move(socket)), asio::detached);
        }
    }
};

RelayService::RelayService(Scheme scheme) : impl_(std::make_unique<Impl>()) {
    if (scheme == Scheme::Tls) {
        // Done before the thread starts, because connection() reads tls without a lock.
        impl_->tls.emplace();
    }
    listen_on_loopback(impl_->acceptor);
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    // The pending accept keeps run() from returning while no client is connected.
    impl_->thread = std::thread([io = &impl_->io] { io->run(); });
}

RelayService::~RelayService() {
    // The thread must be joined before impl_ is destroyed, since it runs on the io_context inside.
    // Stopping does not wait for open connections; their suspended coroutines are destroyed with
    // the context.
    impl_->io.stop();
    impl_->thread.join();
}

std::string RelayService::base_url() const {
    return fmt::format("{}://127.0.0.1:{}", impl_->tls ? "wss" : "ws", port());
}

std::uint16_t RelayService::port() const { return impl_->acceptor.local_endpoint().port(); }

const std::string& RelayService::ca_pem() const {
    // The getter returns a reference, so the plain scheme needs an empty string that outlives the
    // call.
    static const std::string none;
    return impl_->tls ? impl_->tls->ca_pem() : none;
}

const std::filesystem::path& RelayService::ca_file() const {
    static const std::filesystem::path none;
    return impl_->tls ? impl_->tls->ca_file() : none;
}

void RelayService::script(RelayAttempt attempt) {
    std::lock_guard lock(impl_->mutex);
    impl_->script.push_back(std::move(attempt));
}

std::size_t RelayService::attempts() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->attempts;
}

std::vector<RelayUpgrade> RelayService::upgrades() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->upgrades;
}

std::size_t RelayService::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections;
}

std::size_t RelayService::ended_connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->ended;
}

std::vector<std::string> RelayService::texts() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->texts;
}

bool RelayService::wait_for_attempts(std::size_t count, std::chrono::milliseconds limit) const {
    // The counts are totals since the service started: after one earlier attempt, waiting for the
    // next means a count of 2. The lambda reads the field directly because calling attempts()
    // would lock the mutex twice.
    return impl_->wait(limit, [&] { return impl_->attempts >= count; });
}

bool RelayService::wait_for_connections(std::size_t count, std::chrono::milliseconds limit) const {
    return impl_->wait(limit, [&] { return impl_->connections >= count; });
}

bool RelayService::wait_for_ended(std::size_t count, std::chrono::milliseconds limit) const {
    return impl_->wait(limit, [&] { return impl_->ended >= count; });
}

bool RelayService::wait_for_texts(std::size_t count, std::chrono::milliseconds limit) const {
    return impl_->wait(limit, [&] { return impl_->texts.size() >= count; });
}

void RelayService::send_text(std::string text) { impl_->order({Command::Kind::Text, std::move(text)}); }

void RelayService::send_binary(std::string bytes) { impl_->order({Command::Kind::Binary, std::move(bytes)}); }

void RelayService::send_ping(std::string payload) { impl_->order({Command::Kind::Ping, std::move(payload)}); }

void RelayService::close() { impl_->order({Command::Kind::Close, {}}); }

void RelayService::drop() { impl_->order({Command::Kind::Drop, {}}); }

}  // namespace trelvin::testing
