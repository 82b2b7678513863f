#pragma once
// remote_start, remote_status and remote_stop over the server slot. The
// slot's lock is held while a server starts, so two starts at once give one
// server. remote_stop is also what signing out runs.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "async/mutex.hpp"
#include "json/value.hpp"
#include "remote/lan_server.hpp"

namespace trelvin::app::remote {

// Empty, or the running server; only remote_start and remote_stop change it.
struct LanSlot {
    async::Mutex mutex;  // "server slot"
    std::optional<LanServer> server;
    // The port remote_start opens; tests pick a free one.
    std::uint16_t port = kLanPort;
    LanOptions options;
};

struct RemoteStatus {
    bool running = false;
    std::optional<std::string> url;
    std::optional<std::string> qr;
};

json::ordered_json remote_status_json(const RemoteStatus& status);

// The error: "Could not open port {}: {}".
boost::asio::awaitable<std::expected<json::ordered_json, std::string>> remote_start(
    LanSlot& slot, boost::asio::any_io_executor executor, LanHandles handles);
boost::asio::awaitable<json::ordered_json> remote_status(LanSlot& slot);
boost::asio::awaitable<json::ordered_json> remote_stop(LanSlot& slot);

}  // namespace trelvin::app::remote
