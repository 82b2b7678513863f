#pragma once
// HTTP requests of relay clients, answered in-process by the local web
// server's router: no socket is opened, nothing is added to the request.
// The handler refuses while the server is stopped and when the request
// names an earlier run of it, and keeps each answer within what one relay
// frame carries.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "remote/frames.hpp"
#include "remote/lan_server.hpp"
#include "remote/relay_shared.hpp"

namespace trelvin::app::remote {

// Response body bytes one http-result frame may carry.
inline constexpr std::size_t kRelayBodyLimit = 524'288;
inline constexpr std::string_view kGenerationHeader = "x-trelvin-pairing-gen";
inline constexpr std::string_view kLanServerOff =
    "Answer from your phone is off on this computer. Turn it on in Settings > Phone & remote.";
inline constexpr std::string_view kEarlierPairing =
    "This link is from an earlier pairing. Make a new one on your computer.";

using LanRoute = std::function<boost::asio::awaitable<LanResponse>(LanRequest, LanRoad)>;

// The running server as the relay road reaches it; the route keeps that
// run's router alive while a request uses it.
struct LanInstance {
    LanRoute route;
    std::string generation;
};

LanInstance lan_instance(const LanServer& server);

struct RelayHttpAnswer {
    unsigned status = 200;
    json::ordered_json headers = json::ordered_json::object();
    std::string body;
};

// Steps 1 to 7: the answer to one http frame.
boost::asio::awaitable<RelayHttpAnswer> relay_http_answer(
    const HttpFrame& frame, const std::optional<LanInstance>& server,
    std::optional<std::string> relay_origin = std::nullopt);

// The answer, sent with relay_send.
boost::asio::awaitable<void> serve_relay_http(RelayShared& relay, HttpFrame frame,
                                              std::optional<LanInstance> server,
                                              std::optional<std::string> relay_origin = std::nullopt);

json::ordered_json http_result_frame(std::string_view client, const json::ordered_json& id, unsigned status,
                                     json::ordered_json headers, std::string_view body);

}  // namespace trelvin::app::remote
