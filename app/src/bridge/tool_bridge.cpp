#include "bridge/tool_bridge.hpp"

#include "bridge/bridge_use.hpp"

#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "async/notifier.hpp"
#include "async/timeout.hpp"
#include "http/serving.hpp"
#include "json/member.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mcp/protocol.hpp"
#include "util/ascii.hpp"

namespace trelvin::app::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

namespace {

// How long a connection may sit between requests, and take to send one.
constexpr auto kIdleLimit = std::chrono::seconds(15);
// The reuse announced to clients, shorter: one that heeds it has let go of
// a connection idle this long (less a margin), which may then be closed to
// make room without a request lost on its way (BridgeLimits::settle_limit).
constexpr std::string_view kKeepAlive = "timeout=2";
constexpr auto kBodyLimit = std::chrono::seconds(30);
// The lingering close after a refused body: at most this long and this much.
constexpr auto kLingerLimit = std::chrono::seconds(2);
constexpr std::size_t kMaxLinger = 16u << 20;
// After a failed accept (no descriptor left), the next try waits this long.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
// How long a connection waits for room (the bridge full, or its tab's share
// busy) before it is answered 503, and the retry that answer suggests.
constexpr auto kRoomWait = std::chrono::seconds(5);
constexpr std::string_view kRetryAfter = "1";
// Full for this long with nothing freed: silent connections are closed at
// once to make room, for a while. Not sooner: a client opening hundreds of
// connections from one busy process can leave new ones silent for a second
// or more, and one closed before its first request loses that request.
constexpr auto kPressAfter = std::chrono::seconds(3);
constexpr auto kPressFor = std::chrono::seconds(2);
// Messages in one batch.
constexpr std::size_t kMaxBatch = 64;
// Calls under way whose cancel is kept, in all.
constexpr std::size_t kMaxCalls = 4096;
// Refusals being written at once; past this a connection is closed unanswered.
constexpr std::size_t kMaxRefusing = 64;

using trelvin::http::close_on_its_strand;
using trelvin::http::connection_cap;
using trelvin::http::visible_ascii;

Response reply(const Request& request, http::status status, std::string body = {},
               std::string_view type = "text/plain; charset=utf-8") {
    Response response(status, request.version());
    if (!body.empty()) response.set(http::field::content_type, type);
    response.body() = std::move(body);
    return response;
}

}  // namespace

class BridgeServer : public std::enable_shared_from_this<BridgeServer> {
public:
    BridgeServer(asio::any_io_executor executor, std::shared_ptr<BridgeTokens> tokens,
                 std::shared_ptr<TabToolsets> toolsets, BridgeLimits limits)
        : executor_(std::move(executor)),
          acceptor_(asio::make_strand(executor_)),
          tokens_(std::move(tokens)),
          handler_(std::move(toolsets)),
          limits_(limits),
          max_connections_(connection_cap(limits.max_connections)),
          tab_share_(std::max<std::size_t>(std::min(limits.max_connections_per_tab, max_connections_), 1)) {}

    // The bound port, or why binding failed.
    std::expected<std::uint16_t, std::string> listen() {
        boost::system::error_code ec;
        tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) return std::unexpected(ec.message());
        auto local = acceptor_.local_endpoint(ec);
        if (ec) return std::unexpected(ec.message());
        port_ = local.port();
        return port_;
    }

    void start() {
        asio::co_spawn(acceptor_.get_executor(), accept_loop(shared_from_this()), asio::detached);
    }

    // Closes the listener and every open connection; a connection accepted
    // meanwhile is closed as it starts.
    void stop() {
        std::vector<std::shared_ptr<beast::tcp_stream>> open;
        {
            std::lock_guard lock(streams_mutex_);
            stopped_ = true;
            for (auto& [key, connection] : streams_)
                if (auto live = connection.stream.lock()) open.push_back(std::move(live));
            streams_.clear();
        }
        asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
            boost::system::error_code ignored;
            self->acceptor_.close(ignored);
        });
        room_.notify_all();
        for (auto& stream : open) close_on_its_strand(std::move(stream));
    }

    bool called_by(const std::string& tab_id) const {
        std::lock_guard lock(callers_mutex_);
        return callers_.contains(tab_id);
    }

    void forget_tab(const std::string& tab_id) {
        {
            std::lock_guard lock(callers_mutex_);
            callers_.erase(tab_id);
        }
        std::lock_guard lock(sessions_mutex_);
        auto it = by_tab_.find(tab_id);
        if (it == by_tab_.end()) return;
        for (const std::string& id : it->second) sessions_.erase(id);
        by_tab_.erase(it);
    }

private:
    enum class State { idle, waiting, serving };
    struct Connection {
        std::weak_ptr<beast::tcp_stream> stream;
        std::string tab;  // of its latest request; empty before one showed a token
        State state = State::idle;
        bool served = false;  // answered a request already
        int fd = -1;
        std::chrono::steady_clock::time_point idle_since{};
        std::chrono::steady_clock::time_point waiting_since{};
    };
    using Streams = std::unordered_map<const beast::tcp_stream*, Connection>;

    static asio::awaitable<void> accept_loop(std::shared_ptr<BridgeServer> self) {
        asio::steady_timer pause(self->acceptor_.get_executor());
        auto pressed_until = std::chrono::steady_clock::time_point::min();
        for (;;) {
            auto [ec, socket] = co_await self->acceptor_.async_accept(asio::make_strand(self->executor_),
                                                                      asio::as_tuple(asio::use_awaitable));
            if (ec) {
                if (!self->acceptor_.is_open()) co_return;
                // A failed accept (out of descriptors) leaves the listener up,
                // without spinning on the connection still waiting.
                pause.expires_after(kAcceptRetry);
                co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
                continue;
            }
            auto executor = socket.get_executor();
            auto owned = std::make_shared<beast::tcp_stream>(std::move(socket));
            // Full of connections that are all busy: the next ones wait in
            // the listener's queue, holding no descriptor, until one ends.
            // Still full a while later, the bridge is held by connections
            // that send nothing: those are closed at once for a time.
            const bool pressed = std::chrono::steady_clock::now() < pressed_until;
            Admission admitted = self->admit(owned, pressed);
            if (admitted == Admission::full) {
                const auto start = std::chrono::steady_clock::now();
                const auto deadline = start + kRoomWait;
                bool pressing = false;
                self->accept_waiting_ = true;
                while (admitted == Admission::full && std::chrono::steady_clock::now() < deadline) {
                    auto registration = self->room_.listen();
                    pressing = std::chrono::steady_clock::now() - start >= kPressAfter;
                    admitted = self->admit(owned, pressing);
                    if (admitted != Admission::full) break;
                    auto until = pressing ? deadline : start + kPressAfter;
                    (void)co_await async::with_timeout(registration.wait(),
                                                       until - std::chrono::steady_clock::now());
                }
                self->accept_waiting_ = false;
                if (pressing) pressed_until = std::chrono::steady_clock::now() + kPressFor;
            }
            if (admitted == Admission::stopped) {
                owned->close();
                continue;
            }
            if (admitted == Admission::full) {
                if (self->refusing_.fetch_add(1) < kMaxRefusing)
                    asio::co_spawn(executor, refuse(self, std::move(owned)), asio::detached);
                else
                    self->refusing_.fetch_sub(1);
                continue;
            }
            asio::co_spawn(executor, serve(self, std::move(owned)), asio::detached);
        }
    }

    enum class Admission { tracked, full, stopped };

    // Keeps the connection where stop() finds it, within the cap: when
    // full, the connection idle longest makes room, whichever tab it last
    // served; without one, once pressed (connections have waited for room a
    // while, so the queues are not draining), a request waiting past its
    // tab's share is answered 503 at once (take_share finds it gone), so
    // that one tab's queue never keeps the others out. A crowd that is
    // served briskly only queues. Full when nothing can make room.
    Admission admit(const std::shared_ptr<beast::tcp_stream>& stream, bool pressed) {
        std::shared_ptr<beast::tcp_stream> evicted;
        bool refused = false;
        {
            std::lock_guard lock(streams_mutex_);
            if (stopped_) return Admission::stopped;
            if (streams_.size() >= max_connections_) {
                auto oldest = idle_longest(nullptr, {}, pressed);
                if (oldest != streams_.end()) {
                    evicted = oldest->second.stream.lock();
                } else {
                    if (pressed) oldest = waiting_longest();
                    if (oldest == streams_.end()) return Admission::full;
                    refused = true;
                }
                forget(oldest);
            }
            Connection connection;
            connection.stream = stream;
            connection.idle_since = std::chrono::steady_clock::now();
            connection.fd = stream->socket().native_handle();
            streams_.emplace(stream.get(), std::move(connection));
        }
        if (evicted) close_on_its_strand(std::move(evicted));
        if (refused) room_.notify_all();
        return Admission::tracked;
    }

    // The request that has waited longest for its tab's share, of the tab
    // holding the most connections. Under streams_mutex_.
    Streams::iterator waiting_longest() {
        auto chosen = streams_.end();
        std::size_t most = 0;
        for (auto it = streams_.begin(); it != streams_.end(); ++it) {
            const Connection& c = it->second;
            if (c.state != State::waiting) continue;
            auto busy = serving_.find(c.tab);
            if (busy == serving_.end() || busy->second < tab_share_) continue;  // about to be served
            auto held = connections_of_.find(c.tab);
            const std::size_t holds = held == connections_of_.end() ? 0 : held->second;
            if (chosen != streams_.end() &&
                (holds < most || (holds == most && c.waiting_since >= chosen->second.waiting_since)))
                continue;
            chosen = it;
            most = holds;
        }
        return chosen;
    }

    // The idle connection that has waited longest, of `tab` when one is
    // given, other than `except`. Under streams_mutex_.
    // A connection whose request has arrived unread, or that answered a
    // moment ago and may be reused this instant, is not idle: closing it
    // would lose a request.
    Streams::iterator idle_longest(const beast::tcp_stream* except, std::optional<std::string_view> tab,
                                   bool pressed = false) {
        const auto now = std::chrono::steady_clock::now();
        auto oldest = streams_.end();
        for (auto it = streams_.begin(); it != streams_.end(); ++it) {
            const Connection& c = it->second;
            if (it->first == except || c.state != State::idle) continue;
            if (tab && c.tab != *tab) continue;
            const auto settle = c.served ? limits_.settle_limit
                                         : (pressed ? std::chrono::milliseconds(0) : limits_.silent_limit);
            if (c.idle_since > now - settle) continue;
            if (oldest != streams_.end() && c.idle_since >= oldest->second.idle_since) continue;
            int waiting = 0;
            if (::ioctl(c.fd, FIONREAD, &waiting) == 0 && waiting > 0) continue;
            oldest = it;
        }
        return oldest;
    }

    // Under streams_mutex_.
    void forget(Streams::iterator it) {
        if (it->second.state == State::serving) --serving_[it->second.tab];
        if (!it->second.tab.empty()) {
            auto own = connections_of_.find(it->second.tab);
            if (own != connections_of_.end() && --own->second == 0) connections_of_.erase(own);
        }
        if (auto busy = serving_.find(it->second.tab); busy != serving_.end() && busy->second == 0)
            serving_.erase(busy);
        streams_.erase(it);
    }

    void untrack(const beast::tcp_stream* stream) {
        {
            std::lock_guard lock(streams_mutex_);
            if (auto it = streams_.find(stream); it != streams_.end()) forget(it);
        }
        room_.notify_all();
    }

    // The connection now serves a request of `tab`: it waits until the tab
    // has fewer than its share of requests under way, and past the tab's
    // share of connections the tab's own idle longest one is closed. False
    // when no turn came within the wait (or the bridge stopped).
    asio::awaitable<bool> take_share(const beast::tcp_stream* stream, const std::string& tab) {
        const auto deadline = std::chrono::steady_clock::now() + kRoomWait;
        {
            std::lock_guard lock(streams_mutex_);
            auto it = streams_.find(stream);
            if (it == streams_.end()) co_return false;
            if (it->second.tab != tab) {
                if (!it->second.tab.empty()) {
                    auto own = connections_of_.find(it->second.tab);
                    if (own != connections_of_.end() && --own->second == 0) connections_of_.erase(own);
                }
                it->second.tab = tab;
                ++connections_of_[tab];
            }
            it->second.state = State::waiting;
            it->second.waiting_since = std::chrono::steady_clock::now();
        }
        for (;;) {
            auto registration = room_.listen();
            std::shared_ptr<beast::tcp_stream> evicted;
            bool admitted = false;
            {
                std::lock_guard lock(streams_mutex_);
                auto it = streams_.find(stream);
                if (it == streams_.end()) co_return false;
                if (serving_[tab] < tab_share_) {
                    admitted = true;
                    it->second.state = State::serving;
                    ++serving_[tab];
                    if (connections_of_[tab] > tab_share_) {
                        auto oldest = idle_longest(stream, tab);
                        if (oldest != streams_.end()) {
                            evicted = oldest->second.stream.lock();
                            forget(oldest);
                        }
                    }
                }
            }
            if (evicted) close_on_its_strand(std::move(evicted));
            if (admitted) co_return true;
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline) break;
            (void)co_await async::with_timeout(registration.wait(), deadline - now);
        }
        std::lock_guard lock(streams_mutex_);
        if (auto it = streams_.find(stream); it != streams_.end()) {
            it->second.state = State::idle;
            it->second.idle_since = std::chrono::steady_clock::now();
        }
        co_return false;
    }

    // The request is answered: the connection is idle again. False when it
    // should close instead, to make room for one the bridge cannot take.
    bool release_share(const beast::tcp_stream* stream) {
        bool keep = true;
        {
            std::lock_guard lock(streams_mutex_);
            auto it = streams_.find(stream);
            if (it == streams_.end()) return false;
            if (it->second.state == State::serving) {
                auto busy = serving_.find(it->second.tab);
                if (busy != serving_.end() && --busy->second == 0) serving_.erase(busy);
            }
            it->second.state = State::idle;
            it->second.served = true;
            it->second.idle_since = std::chrono::steady_clock::now();
            keep = !accept_waiting_;
            if (auto own = connections_of_.find(it->second.tab);
                own != connections_of_.end() && own->second > tab_share_)
                keep = false;
        }
        room_.notify_all();
        return keep;
    }

    // The bridge is full of busy connections: told so, and when to retry.
    static asio::awaitable<void> refuse(std::shared_ptr<BridgeServer> self,
                                        std::shared_ptr<beast::tcp_stream> owned) {
        struct Count {
            BridgeServer& server;
            ~Count() { server.refusing_.fetch_sub(1); }
        } count{*self};
        http::response<http::string_body> refusal(http::status::service_unavailable, 11);
        refusal.set(http::field::retry_after, kRetryAfter);
        refusal.keep_alive(false);
        refusal.prepare_payload();
        owned->expires_after(kLingerLimit);
        co_await http::async_write(*owned, refusal, asio::as_tuple(asio::use_awaitable));
        co_await linger_close(*owned);
    }

    static asio::awaitable<void> linger_close(beast::tcp_stream& stream) {
        co_await trelvin::http::linger_close(stream, kLingerLimit, kMaxLinger);
    }

    static asio::awaitable<void> serve(std::shared_ptr<BridgeServer> self,
                                       std::shared_ptr<beast::tcp_stream> owned) {
        struct Untrack {
            BridgeServer& server;
            const beast::tcp_stream* stream;
            ~Untrack() { server.untrack(stream); }
        } untrack{*self, owned.get()};
        beast::tcp_stream& stream = *owned;
        beast::flat_buffer buffer;
        bool authenticated = false;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.header_limit(static_cast<std::uint32_t>(self->limits_.max_header));
            // Checked once the header is in, so a too-long body gets its 413
            // instead of a dropped connection.
            parser.body_limit(boost::none);
            // A connection without a tab's token holds a descriptor only briefly.
            if (authenticated)
                stream.expires_after(kIdleLimit);
            else
                stream.expires_after(self->limits_.auth_limit);
            auto [read_error, read] =
                co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
            if (read_error == http::error::header_limit) {
                // Told why, rather than left with a closed connection.
                Response refusal(http::status::request_header_fields_too_large, 11);
                refusal.keep_alive(false);
                refusal.prepare_payload();
                stream.expires_after(kBodyLimit);
                co_await http::async_write(stream, refusal, asio::as_tuple(asio::use_awaitable));
            }
            if (read_error) break;
            std::optional<Caller> caller;
            Response response = co_await self->answer(stream, buffer, parser, caller);
            if (caller) authenticated = true;
            const bool room_kept = self->release_share(owned.get());
            // A body left unread would be taken for the next request; a
            // connection that showed no token gets no second request.
            bool keep = authenticated && room_kept && parser.is_done() && parser.get().keep_alive() &&
                        response.keep_alive();
            response.keep_alive(keep);
            if (keep) response.set(http::field::keep_alive, kKeepAlive);
            response.prepare_payload();
            stream.expires_after(kBodyLimit);
            auto [write_error, written] =
                co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
            if (write_error || !keep) break;
        }
        // The answer is out: the lingering close, bounded in time, takes no
        // room from connections still to come.
        self->untrack(owned.get());
        co_await linger_close(stream);
    }

    // Host and Origin name this listener, else 403: a web page that got a
    // foreign name resolved to 127.0.0.1 must not reach the tools.
    bool addressed_to_us(const Request& request) const {
        auto host = request[http::field::host];
        std::string port = std::to_string(port_);
        auto is_ours = [&](std::string_view authority) {
            return util::ascii_iequal(authority, "127.0.0.1:" + port) ||
                   util::ascii_iequal(authority, "localhost:" + port);
        };
        if (!is_ours(std::string_view(host.data(), host.size()))) return false;
        auto origin = request.find(http::field::origin);
        if (origin == request.end()) return true;
        std::string_view value(origin->value().data(), origin->value().size());
        if (value.size() < 7 || !util::ascii_iequal(value.substr(0, 7), "http://")) return false;
        return is_ours(value.substr(7));
    }

    std::optional<Caller> caller_of(const Request& request) const {
        std::string_view presented;
        auto field = request.find(http::field::authorization);
        if (field != request.end()) {
            std::string_view value(field->value().data(), field->value().size());
            if (visible_ascii(value) && value.starts_with("Bearer ")) presented = value.substr(7);
        }
        auto tab = tokens_->tab_for_token(presented);
        if (!tab) return std::nullopt;
        {
            std::lock_guard lock(callers_mutex_);
            callers_.insert(*tab);
        }
        return Caller{std::move(*tab)};
    }

    // `caller` is set once the request showed a tab's token.
    asio::awaitable<Response> answer(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                     http::request_parser<http::string_body>& parser,
                                     std::optional<Caller>& caller) {
        Request& request = parser.get();
        if (!addressed_to_us(request)) co_return reply(request, http::status::forbidden);
        std::string_view target(request.target().data(), request.target().size());
        if (auto query = target.find('?'); query != std::string_view::npos) target = target.substr(0, query);
        if (target != "/mcp") co_return reply(request, http::status::not_found);
        caller = caller_of(request);
        if (!caller) co_return reply(request, http::status::unauthorized);
        if (!co_await take_share(&stream, caller->tab_id)) {
            Response response = reply(request, http::status::service_unavailable);
            response.set(http::field::retry_after, kRetryAfter);
            response.keep_alive(false);
            co_return response;
        }

        auto version = request.find("mcp-protocol-version");
        if (version != request.end() && !mcp::is_known_protocol_version(std::string_view(
                                            version->value().data(), version->value().size())))
            co_return reply(request, http::status::bad_request, "unsupported MCP-Protocol-Version");

        if (request.method() == http::verb::get) {
            Response response = reply(request, http::status::method_not_allowed);
            response.set(http::field::allow, "POST, DELETE");
            co_return response;
        }
        auto session = request.find("mcp-session-id");
        std::optional<std::string> session_id;
        if (session != request.end()) session_id = std::string(session->value());
        if (request.method() == http::verb::delete_) {
            if (!session_id) co_return reply(request, http::status::bad_request, "missing Mcp-Session-Id");
            co_return reply(request, end_session(*session_id, caller->tab_id) ? http::status::ok
                                                                              : http::status::not_found);
        }
        if (request.method() != http::verb::post) {
            Response response = reply(request, http::status::method_not_allowed);
            response.set(http::field::allow, "POST, DELETE");
            co_return response;
        }

        if (auto declared = parser.content_length(); declared && *declared > limits_.max_body) {
            Response response = reply(request, http::status::payload_too_large);
            response.keep_alive(false);
            co_return response;
        }
        parser.body_limit(limits_.max_body);  // for a chunked body, whose length nobody declared
        stream.expires_after(kBodyLimit);
        // A client that waits for leave to send its body gets it only now,
        // past the checks.
        if (auto expect = request.find(http::field::expect);
            expect != request.end() &&
            util::ascii_iequal(std::string_view(expect->value().data(), expect->value().size()),
                               "100-continue")) {
            http::response<http::empty_body> go_on(http::status::continue_, request.version());
            auto [continue_error, sent] =
                co_await http::async_write(stream, go_on, asio::as_tuple(asio::use_awaitable));
            if (continue_error) {
                Response response = reply(request, http::status::bad_request);
                response.keep_alive(false);
                co_return response;
            }
        }
        auto [body_error, n] =
            co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        if (body_error == http::error::body_limit) {
            Response response = reply(request, http::status::payload_too_large);
            response.keep_alive(false);
            co_return response;
        }
        if (body_error) {
            Response response = reply(request, http::status::bad_request);
            response.keep_alive(false);
            co_return response;
        }
        stream.expires_never();  // a tool takes as long as it takes

        auto message = json::read(request.body(), json::ReadOptions{json::Duplicates::KeepLast});
        if (!message)
            co_return json_reply(request, http::status::bad_request,
                                 acp::failure_answer(nullptr, acp::RequestFailure{-32700, "Parse error"}));
        if (message->is_array() && session_id && session_belongs(*session_id, caller->tab_id) &&
            session_version(*session_id) == kBatchVersion)
            co_return co_await answer_batch(request, *caller, *session_id, std::move(*message));
        if (!message->is_object())
            co_return json_reply(
                request, http::status::bad_request,
                acp::failure_answer(nullptr, acp::RequestFailure{-32600, "Invalid Request"}));
        const auto method = message->find("method");
        const bool initialize = method != message->end() && method->is_string() && *method == "initialize" &&
                                message->contains("id") && valid_request_id((*message)["id"]);
        std::optional<std::string> new_session;
        if (initialize) {
            const std::string* asked = nullptr;
            if (auto params = message->find("params"); params != message->end())
                asked = json::find_string_member(*params, "protocolVersion");
            new_session = begin_session(caller->tab_id,
                                        std::string(mcp::negotiate_protocol_version(asked ? *asked : "")));
        } else if (!session_id) {
            co_return reply(request, http::status::bad_request, "missing Mcp-Session-Id");
        } else if (!session_belongs(*session_id, caller->tab_id)) {
            co_return reply(request, http::status::not_found, "unknown MCP session");
        }
        // A call stops when the client cancels it or its connection closes.
        std::shared_ptr<CancelToken> cancel;
        std::string call_key;
        if (session_id && method != message->end() && method->is_string()) {
            const auto& name = method->get_ref<const std::string&>();
            if (name == "notifications/cancelled") {
                if (auto params = message->find("params"); params != message->end() && params->is_object())
                    if (auto of = params->find("requestId"); of != params->end() && valid_request_id(*of))
                        cancel_call(*session_id + " " + of->dump());
            } else if (name == "tools/call" && message->contains("id") &&
                       valid_request_id((*message)["id"])) {
                call_key = *session_id + " " + (*message)["id"].dump();
                cancel = begin_call(call_key);
            }
        }
        std::optional<ordered_json> answer;
        if (cancel) {
            struct EndCall {
                BridgeServer& server;
                const std::string& key;
                ~EndCall() { server.end_call(key); }
            } end_call_{*this, call_key};
            auto watch = watch_for_close(stream, buffer, cancel);
            answer = co_await handler_.handle(caller, std::move(*message), cancel);
            co_await watch.end(stream);
            // A call the client cancelled gets no answer; its request just ends.
            if (cancel->is_cancelled()) co_return reply(request, http::status::accepted);
        } else {
            answer = co_await handler_.handle(caller, std::move(*message));
        }
        if (!answer) co_return reply(request, http::status::accepted);
        Response response = json_reply(request, http::status::ok, *answer);
        if (new_session) response.set("Mcp-Session-Id", *new_session);
        co_return response;
    }

    static Response json_reply(const Request& request, http::status status, const ordered_json& body) {
        auto text = json::write_compact(body);
        return reply(request, status, text ? std::move(*text) : std::string("{}"), "application/json");
    }

    // Watches a connection while its call runs: the client closing it
    // fires the call's token. Bytes the client sends meanwhile are kept for
    // the next request.
    struct CloseWatch {
        struct State {
            bool done = false;
            async::Notifier ended;
        };
        std::shared_ptr<State> state = std::make_shared<State>();
        asio::awaitable<void> end(beast::tcp_stream& stream) {
            auto registration = state->ended.listen();
            if (state->done) co_return;
            boost::system::error_code ignored;
            stream.socket().cancel(ignored);
            co_await registration.wait();
        }
    };
    static CloseWatch watch_for_close(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                      std::shared_ptr<CancelToken> cancel) {
        CloseWatch watch;
        asio::co_spawn(
            stream.get_executor(),
            [](beast::tcp_stream& stream, beast::flat_buffer& buffer, std::shared_ptr<CancelToken> cancel,
               std::shared_ptr<CloseWatch::State> state) -> asio::awaitable<void> {
                auto [ec, n] = co_await stream.socket().async_read_some(buffer.prepare(4096),
                                                                        asio::as_tuple(asio::use_awaitable));
                if (!ec)
                    buffer.commit(n);
                else if (ec != asio::error::operation_aborted)
                    cancel->cancel();
                state->done = true;
                state->ended.notify_all();
            }(stream, buffer, std::move(cancel), watch.state),
            asio::detached);
        return watch;
    }

    std::shared_ptr<CancelToken> begin_call(const std::string& key) {
        auto token = std::make_shared<CancelToken>();
        std::lock_guard lock(calls_mutex_);
        // A request id used twice at once: the later call has its own token.
        if (calls_.size() < kMaxCalls) calls_[key] = token;
        return token;
    }
    void end_call(const std::string& key) {
        std::lock_guard lock(calls_mutex_);
        calls_.erase(key);
    }
    void cancel_call(const std::string& key) {
        std::shared_ptr<CancelToken> token;
        {
            std::lock_guard lock(calls_mutex_);
            if (auto it = calls_.find(key); it != calls_.end()) token = it->second;
        }
        if (token) token->cancel();
    }

    // The one version agreed here whose clients may send batches.
    static constexpr std::string_view kBatchVersion = "2025-03-26";

    // A batch, on a session that agreed the version allowing them: each
    // message answered in turn (initialize never), the answers together.
    asio::awaitable<Response> answer_batch(const Request& request, const Caller& caller,
                                           const std::string& session_id, ordered_json batch) {
        if (batch.empty() || batch.size() > kMaxBatch)
            co_return json_reply(
                request, http::status::ok,
                acp::failure_answer(nullptr, acp::RequestFailure{-32600, "Invalid Request"}));
        ordered_json answers = ordered_json::array();
        for (auto& one : batch) {
            if (one.is_object()) {
                auto method = one.find("method");
                if (method != one.end() && *method == "initialize") {
                    auto id = one.find("id");
                    answers.push_back(
                        acp::failure_answer(id != one.end() && valid_request_id(*id) ? *id : nullptr,
                                            acp::RequestFailure{-32600, "Invalid Request"}));
                    continue;
                }
                if (method != one.end() && *method == "notifications/cancelled")
                    if (auto params = one.find("params"); params != one.end() && params->is_object())
                        if (auto of = params->find("requestId"); of != params->end() && valid_request_id(*of))
                            cancel_call(session_id + " " + of->dump());
            }
            auto answer = co_await handler_.handle(caller, std::move(one));
            if (answer) answers.push_back(std::move(*answer));
        }
        if (answers.empty()) co_return reply(request, http::status::accepted);
        co_return json_reply(request, http::status::ok, answers);
    }

    std::string session_version(const std::string& id) const {
        std::lock_guard lock(sessions_mutex_);
        auto it = sessions_.find(id);
        return it == sessions_.end() ? std::string() : it->second.version;
    }

    std::string begin_session(const std::string& tab_id, std::string version) {
        std::string id = new_bridge_token().substr(0, 32);
        std::lock_guard lock(sessions_mutex_);
        sessions_.emplace(id, Session{tab_id, std::move(version)});
        auto& own = by_tab_[tab_id];
        own.push_back(id);
        while (own.size() > limits_.max_sessions_per_tab) {
            sessions_.erase(own.front());
            own.pop_front();
        }
        return id;
    }

    bool session_belongs(const std::string& id, const std::string& tab_id) const {
        std::lock_guard lock(sessions_mutex_);
        auto it = sessions_.find(id);
        return it != sessions_.end() && it->second.tab == tab_id;
    }

    bool end_session(const std::string& id, const std::string& tab_id) {
        std::lock_guard lock(sessions_mutex_);
        auto it = sessions_.find(id);
        if (it == sessions_.end() || it->second.tab != tab_id) return false;
        sessions_.erase(it);
        if (auto own = by_tab_.find(tab_id); own != by_tab_.end()) std::erase(own->second, id);
        return true;
    }

    asio::any_io_executor executor_;
    tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::shared_ptr<BridgeTokens> tokens_;
    BridgeHandler handler_;
    BridgeLimits limits_;
    std::size_t max_connections_;
    // Tabs whose token came in; one entry per open tab.
    mutable std::mutex callers_mutex_;  // "bridge callers"; held for one set change
    mutable std::unordered_set<std::string> callers_;
    std::mutex calls_mutex_;  // "bridge calls"; held for one map change
    std::unordered_map<std::string, std::shared_ptr<CancelToken>> calls_;  // "session id" "request id"
    mutable std::mutex sessions_mutex_;  // "bridge sessions"; held for one map change
    struct Session {
        std::string tab;
        std::string version;  // agreed at initialize
    };
    std::unordered_map<std::string, Session> sessions_;                // by session id
    std::unordered_map<std::string, std::deque<std::string>> by_tab_;  // a tab's session ids, oldest first
    std::size_t tab_share_;
    // "bridge connections"; held for one change or a walk of the map.
    std::mutex streams_mutex_;
    bool stopped_ = false;
    Streams streams_;
    std::unordered_map<std::string, std::size_t> connections_of_;  // by the tab they last served
    std::unordered_map<std::string, std::size_t> serving_;         // requests under way, by tab
    // A connection ended or went idle.
    async::Notifier room_;
    // The accept loop waits for room; answers close their connections meanwhile.
    std::atomic<bool> accept_waiting_{false};
    std::atomic<std::size_t> refusing_{0};
};

namespace {

asio::awaitable<void> stop_when_cancelled(std::shared_ptr<CancelToken> shutdown,
                                          std::weak_ptr<BridgeServer> server) {
    co_await shutdown->cancelled();
    if (auto live = server.lock()) live->stop();
}

}  // namespace

ToolBridge start_tool_bridge(asio::any_io_executor executor, std::shared_ptr<TabToolsets> toolsets,
                             std::shared_ptr<CancelToken> shutdown, BridgeLimits limits) {
    ToolBridge bridge;
    bridge.tokens = std::make_shared<BridgeTokens>();
    auto server = std::make_shared<BridgeServer>(executor, bridge.tokens, std::move(toolsets), limits);
    auto port = server->listen();
    if (!port) {
        std::fprintf(stderr, "warning: the MCP tool bridge could not listen: %s\n", port.error().c_str());
        return bridge;
    }
    server->start();
    if (shutdown) asio::co_spawn(executor, stop_when_cancelled(std::move(shutdown), server), asio::detached);
    bridge.url = "http://127.0.0.1:" + std::to_string(*port) + "/mcp";
    bridge.server = std::move(server);
    return bridge;
}

void stop_tool_bridge(const ToolBridge& bridge) {
    if (bridge.server) bridge.server->stop();
}

bool tab_called_bridge(const ToolBridge& bridge, const std::string& tab_id) {
    return bridge.server && bridge.server->called_by(tab_id);
}

void close_bridge_tab(const ToolBridge& bridge, const std::string& tab_id) {
    if (bridge.tokens) bridge.tokens->revoke(tab_id);
    if (bridge.server) bridge.server->forget_tab(tab_id);
}

}  // namespace trelvin::app::bridge
