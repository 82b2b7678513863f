#pragma once
// The local network web server: the phone page, its JSON API and the action
// routes behind a link token, on all IPv4 interfaces between remote_start
// and remote_stop. Plain HTTP, since a phone's browser cannot pin a
// self-signed certificate: it is meant for a trusted network. The relay
// road calls the same router in-process.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "approvals/questions.hpp"
#include "approvals/registry.hpp"
#include "async/oneshot.hpp"
#include "events/event_sink.hpp"
#include "remote/manager_mirror.hpp"
#include "sessions/manager.hpp"
#include "sessions/tab_tasks.hpp"

namespace trelvin::app::remote {

inline constexpr std::uint16_t kLanPort = 4771;
inline constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

using LanRequest = boost::beast::http::request<boost::beast::http::string_body>;
using LanResponse = boost::beast::http::response<boost::beast::http::string_body>;

// What every handler receives; copies share every part.
struct LanState {
    // Lets handlers emit UI events.
    std::shared_ptr<events::EventSink> app;
    std::shared_ptr<const std::string> link_token;
    std::shared_ptr<sessions::SessionsManager> sessions;
    std::shared_ptr<approvals::Approvals> approvals;
    std::shared_ptr<approvals::Questions> questions;
    std::shared_ptr<sessions::TabTasks> tasks;
    std::shared_ptr<ManagerMirror> mirror;
};

// The shared handles a start takes new references to.
struct LanHandles {
    std::shared_ptr<events::EventSink> app;
    std::shared_ptr<sessions::SessionsManager> sessions;
    std::shared_ptr<approvals::Approvals> approvals;
    std::shared_ptr<approvals::Questions> questions;
    std::shared_ptr<sessions::TabTasks> tasks;
    std::shared_ptr<ManagerMirror> mirror;
};

// Which road a request came by.
struct LanRoad {
    // Bytes the answer's body may take on this road; none on the network.
    std::optional<std::size_t> answer_budget;
    // An Origin besides the server's own that may call (the relay's web origin).
    std::optional<std::string> extra_origin;
};

class LanRouter {
public:
    explicit LanRouter(LanState state) : state_(std::move(state)) {}
    // Set once, before the router serves: scheme, host and port of the link.
    void set_own_origin(std::string origin) { own_origin_ = std::move(origin); }
    const std::string& own_origin() const { return own_origin_; }
    const LanState& state() const { return state_; }

    boost::asio::awaitable<LanResponse> route(LanRequest request, LanRoad road = {}) const;

private:
    LanState state_;
    std::string own_origin_;
};

// Plain-text answers: "no" for the refusals.
LanResponse text_response(unsigned version, unsigned status, std::string_view body);
LanResponse json_response(unsigned version, std::string body);

struct LanOptions {
    // Where the LAN-address probe aims; no packet is sent.
    std::string address_probe = "1.1.1.1";
    std::size_t max_header = 16 * 1024;
    std::size_t max_body = 2 * 1024 * 1024;
    std::size_t max_connections = 64;
    // From connecting to the first request's header, and between requests.
    std::chrono::milliseconds first_request{10'000};
    std::chrono::milliseconds between_requests{30'000};
};

struct LanServer {
    // Sending on it, or dropping it, stops the server gracefully.
    std::optional<async::OneshotSender<bool>> shutdown;
    std::string url;
    std::string generation;
    std::shared_ptr<const LanRouter> router;
};

// The ten steps; the operating system's error when the port cannot be bound.
std::expected<LanServer, std::error_code> start_lan_server(boost::asio::any_io_executor executor,
                                                           LanHandles handles, std::uint16_t port,
                                                           LanOptions options = {});

// This machine's address on the local network, or "localhost": the source
// address a UDP socket connected towards `probe` would use.
std::string lan_address(const std::string& probe = "1.1.1.1");

}  // namespace trelvin::app::remote
