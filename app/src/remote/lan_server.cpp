#include "remote/lan_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "http/serving.hpp"
#include "remote/lan_read_routes.hpp"
#include "remote/lan_token.hpp"
#include "util/ascii.hpp"

namespace trelvin::app::remote {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

LanResponse text_response(unsigned version, unsigned status, std::string_view body) {
    LanResponse response(static_cast<http::status>(status), version);
    response.set(http::field::content_type, kPlainText);
    response.body() = std::string(body);
    return response;
}

LanResponse json_response(unsigned version, std::string body) {
    LanResponse response(http::status::ok, version);
    response.set(http::field::content_type, "application/json");
    response.body() = std::move(body);
    return response;
}

namespace {

enum class Route { Page, State, Question, Transcript, Task, Send, Stop, New, Manager, Job, Phone };

struct RouteRow {
    std::string_view path;
    http::verb method;
    Route route;
};

// In the order they are registered; the front-end files come after.
constexpr std::array<RouteRow, 11> kRoutes{{
    {"/", http::verb::get, Route::Page},
    {"/api/state", http::verb::get, Route::State},
    {"/api/question", http::verb::post, Route::Question},
    {"/api/transcript", http::verb::get, Route::Transcript},
    {"/api/task", http::verb::post, Route::Task},
    {"/api/send", http::verb::post, Route::Send},
    {"/api/stop", http::verb::post, Route::Stop},
    {"/api/new", http::verb::post, Route::New},
    {"/api/manager", http::verb::post, Route::Manager},
    {"/api/job", http::verb::post, Route::Job},
    {"/api/phone", http::verb::post, Route::Phone},
}};

LanResponse not_allowed(unsigned version, std::string_view allow) {
    LanResponse response(http::status::method_not_allowed, version);
    response.set(http::field::allow, allow);
    return response;
}

}  // namespace

asio::awaitable<LanResponse> LanRouter::route(LanRequest request, LanRoad road) const {
    const unsigned version = request.version();
    std::string_view target(request.target().data(), request.target().size());
    std::string_view path = target;
    std::string_view query;
    if (auto mark = target.find('?'); mark != std::string_view::npos) {
        path = target.substr(0, mark);
        query = target.substr(mark + 1);
    }
    const bool head = request.method() == http::verb::head;
    const bool reading = head || request.method() == http::verb::get;
    const RouteRow* row = nullptr;
    for (const auto& candidate : kRoutes)
        if (candidate.path == path) {
            row = &candidate;
            break;
        }
    LanResponse response;
    if (!row) {
        if (!reading) co_return not_allowed(version, "GET, HEAD");
        // The phone page's files come with the page.
        response = text_response(version, 404, "no");
    } else if (row->method == http::verb::get ? !reading : request.method() != row->method) {
        co_return not_allowed(version, row->method == http::verb::get ? "GET, HEAD" : "POST");
    } else if (auto origin = request.find(http::field::origin);
               origin != request.end() &&
               !util::ascii_iequal(std::string_view(origin->value().data(), origin->value().size()),
                                   own_origin_) &&
               !(road.extra_origin &&
                 util::ascii_iequal(std::string_view(origin->value().data(), origin->value().size()),
                                    *road.extra_origin))) {
        // A page from elsewhere that learnt the link must not drive it.
        response = text_response(version, 403, "no");
    } else if (!link_token_matches(presented_token(request.base(), query), *state_.link_token)) {
        response = text_response(version, 401, "no");
    } else {
        switch (row->route) {
            case Route::State:
                response = co_await serve_lan_state(state_, version);
                break;
            case Route::Transcript:
                response = co_await serve_lan_transcript(state_, query, version, road.answer_budget);
                break;
            default:
                // The page and the action routes come with the phone web page.
                response = text_response(version, 404, "no");
                break;
        }
    }
    if (head) response.body().clear();
    co_return response;
}

std::string lan_address(const std::string& probe) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "localhost";
    std::string answer = "localhost";
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(80);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
        ::inet_pton(AF_INET, probe.c_str(), &to.sin_addr) == 1) {
        int connected;
        do connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        while (connected != 0 && errno == EINTR);
        sockaddr_in local{};
        socklen_t length = sizeof local;
        std::array<char, INET_ADDRSTRLEN> text{};
        if (connected == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
            local.sin_addr.s_addr != htonl(INADDR_ANY) &&
            ::inet_ntop(AF_INET, &local.sin_addr, text.data(), text.size()) != nullptr)
            answer = text.data();
    }
    ::close(fd);
    return answer;
}

namespace {

// The listener and its connections: at most `max_connections`, the one
// idle longest closed to make room; a new connection with none idle is
// closed at once.
class LanListener : public std::enable_shared_from_this<LanListener> {
public:
    LanListener(asio::any_io_executor executor, std::shared_ptr<const LanRouter> router, LanOptions options)
        : executor_(std::move(executor)),
          acceptor_(asio::make_strand(executor_)),
          router_(std::move(router)),
          options_(std::move(options)) {
        options_.max_connections = trelvin::http::connection_cap(options_.max_connections);
    }

    std::expected<std::uint16_t, std::error_code> listen(std::uint16_t port) {
        boost::system::error_code ec;
        tcp::endpoint endpoint(asio::ip::make_address_v4("0.0.0.0"), port);
        acceptor_.open(endpoint.protocol(), ec);
        // A restart binds again past the last run's closing connections; a
        // listener of another program on the port still refuses the bind.
        if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        tcp::endpoint local;
        if (!ec) local = acceptor_.local_endpoint(ec);
        if (ec) {
            boost::system::error_code ignored;
            acceptor_.close(ignored);
            return std::unexpected(std::error_code(ec.value(), std::system_category()));
        }
        return local.port();
    }

    void start(async::OneshotReceiver<bool> stop_signal) {
        asio::co_spawn(acceptor_.get_executor(), accept_loop(shared_from_this()), asio::detached);
        asio::co_spawn(
            executor_,
            [](std::weak_ptr<LanListener> weak,
               async::OneshotReceiver<bool> signal) -> asio::awaitable<void> {
                co_await signal.ready();
                if (auto self = weak.lock()) self->stop();
            }(weak_from_this(), std::move(stop_signal)),
            asio::detached);
    }

    // No new connections; idle ones close now, busy ones after their answer.
    void stop() {
        std::vector<std::shared_ptr<beast::tcp_stream>> idle;
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;
            stopped_ = true;
            for (auto& [key, connection] : connections_)
                if (connection.idle)
                    if (auto live = connection.stream.lock()) idle.push_back(std::move(live));
        }
        asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
            boost::system::error_code ignored;
            self->acceptor_.close(ignored);
        });
        for (auto& stream : idle) trelvin::http::close_on_its_strand(std::move(stream));
    }

private:
    struct Connection {
        std::weak_ptr<beast::tcp_stream> stream;
        bool idle = true;
        std::chrono::steady_clock::time_point idle_since;
    };

    static asio::awaitable<void> accept_loop(std::shared_ptr<LanListener> self) {
        asio::steady_timer pause(self->acceptor_.get_executor());
        for (;;) {
            auto [ec, socket] = co_await self->acceptor_.async_accept(asio::make_strand(self->executor_),
                                                                      asio::as_tuple(asio::use_awaitable));
            if (!self->acceptor_.is_open()) co_return;
            if (ec) {
                // Out of descriptors and the like: a short pause, not a spin.
                pause.expires_after(std::chrono::milliseconds(50));
                co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
                continue;
            }
            auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
            if (!self->admit(stream)) {
                trelvin::http::close_on_its_strand(std::move(stream));
                continue;
            }
            asio::co_spawn(stream->get_executor(), serve(self, stream), asio::detached);
        }
    }

    bool admit(const std::shared_ptr<beast::tcp_stream>& stream) {
        std::shared_ptr<beast::tcp_stream> evicted;
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return false;
            if (connections_.size() >= options_.max_connections) {
                auto oldest = connections_.end();
                for (auto it = connections_.begin(); it != connections_.end(); ++it)
                    if (it->second.idle &&
                        (oldest == connections_.end() || it->second.idle_since < oldest->second.idle_since))
                        oldest = it;
                if (oldest == connections_.end()) return false;
                evicted = oldest->second.stream.lock();
                connections_.erase(oldest);
            }
            connections_.emplace(stream.get(), Connection{stream, true, std::chrono::steady_clock::now()});
        }
        if (evicted) trelvin::http::close_on_its_strand(std::move(evicted));
        return true;
    }

    // False when the connection was closed to make room or the server stops.
    bool set_idle(const beast::tcp_stream* stream, bool idle) {
        std::lock_guard lock(mutex_);
        auto it = connections_.find(stream);
        if (it == connections_.end()) return false;
        it->second.idle = idle;
        it->second.idle_since = std::chrono::steady_clock::now();
        return !stopped_;
    }

    void forget(const beast::tcp_stream* stream) {
        std::lock_guard lock(mutex_);
        connections_.erase(stream);
    }

    static asio::awaitable<void> serve(std::shared_ptr<LanListener> self,
                                       std::shared_ptr<beast::tcp_stream> owned) {
        struct Forget {
            LanListener& listener;
            const beast::tcp_stream* stream;
            ~Forget() { listener.forget(stream); }
        } forget{*self, owned.get()};
        beast::tcp_stream& stream = *owned;
        beast::flat_buffer buffer;
        bool first = true;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.header_limit(static_cast<std::uint32_t>(self->options_.max_header));
            // Checked once the header is in, so a too-long body gets its 413
            // instead of a dropped connection.
            parser.body_limit(boost::none);
            stream.expires_after(first ? self->options_.first_request : self->options_.between_requests);
            first = false;
            auto [header_error, n] =
                co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
            if (header_error) {
                if (header_error == http::error::header_limit)
                    co_await refuse(stream, http::status::request_header_fields_too_large);
                break;
            }
            if (!self->set_idle(owned.get(), false)) break;
            if (auto declared = parser.content_length(); declared && *declared > self->options_.max_body) {
                co_await refuse(stream, http::status::payload_too_large);
                break;
            }
            parser.body_limit(self->options_.max_body);  // for a chunked body, whose length nobody declared
            stream.expires_after(self->options_.between_requests);
            auto [body_error, m] =
                co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
            if (body_error) {
                if (body_error == http::error::body_limit)
                    co_await refuse(stream, http::status::payload_too_large);
                break;
            }
            LanRequest request = parser.release();
            const bool wants_more = request.keep_alive();
            stream.expires_never();  // a route takes as long as it takes
            LanResponse response = co_await self->router_->route(std::move(request));
            const bool keep = self->set_idle(owned.get(), true) && wants_more;
            response.keep_alive(keep);
            response.prepare_payload();
            stream.expires_after(self->options_.between_requests);
            auto [write_error, w] =
                co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
            if (write_error || !keep) break;
        }
        // The answer is out: the lingering close, bounded in time, takes no
        // room from connections still to come.
        self->forget(owned.get());
        co_await trelvin::http::linger_close(stream);
    }

    static asio::awaitable<void> refuse(beast::tcp_stream& stream, http::status status) {
        http::response<http::string_body> refusal(status, 11);
        refusal.keep_alive(false);
        refusal.prepare_payload();
        co_await http::async_write(stream, refusal, asio::as_tuple(asio::use_awaitable));
    }

    asio::any_io_executor executor_;
    tcp::acceptor acceptor_;
    std::shared_ptr<const LanRouter> router_;
    LanOptions options_;
    std::mutex mutex_;  // "lan connections"; held for one change or a walk of the map
    bool stopped_ = false;
    std::unordered_map<const beast::tcp_stream*, Connection> connections_;
};

}  // namespace

std::expected<LanServer, std::error_code> start_lan_server(asio::any_io_executor executor, LanHandles handles,
                                                           std::uint16_t port, LanOptions options) {
    auto token = std::make_shared<const std::string>(new_link_token());
    std::string generation = new_server_generation();
    LanState state{std::move(handles.app),       token,
                   std::move(handles.sessions),  std::move(handles.approvals),
                   std::move(handles.questions), std::move(handles.tasks),
                   std::move(handles.mirror)};
    auto router = std::make_shared<LanRouter>(std::move(state));
    const std::string probe = options.address_probe;
    auto listener = std::make_shared<LanListener>(executor, router, std::move(options));
    auto bound = listener->listen(port);
    if (!bound) return std::unexpected(bound.error());
    auto [sender, receiver] = async::oneshot<bool>();
    const std::string address = lan_address(probe);
    router->set_own_origin("http://" + address + ":" + std::to_string(*bound));
    listener->start(std::move(receiver));
    LanServer server;
    server.shutdown.emplace(std::move(sender));
    server.url = "http://" + address + ":" + std::to_string(*bound) + "/?t=" + *token;
    server.generation = std::move(generation);
    server.router = std::move(router);
    return server;
}

}  // namespace trelvin::app::remote
