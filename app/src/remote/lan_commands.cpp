#include "remote/lan_commands.hpp"

#include "remote/qr.hpp"

namespace trelvin::app::remote {

namespace asio = boost::asio;
using json::ordered_json;

ordered_json remote_status_json(const RemoteStatus& status) {
    ordered_json out = ordered_json::object();
    out["running"] = status.running;
    out["url"] = status.url ? ordered_json(*status.url) : ordered_json(nullptr);
    out["qr"] = status.qr ? ordered_json(*status.qr) : ordered_json(nullptr);
    return out;
}

namespace {

ordered_json running(const std::string& url) { return remote_status_json({true, url, qr_data_url(url)}); }

}  // namespace

asio::awaitable<std::expected<ordered_json, std::string>> remote_start(LanSlot& slot,
                                                                       asio::any_io_executor executor,
                                                                       LanHandles handles) {
    auto guard = co_await slot.mutex.lock();
    if (slot.server) co_return running(slot.server->url);
    auto started = start_lan_server(std::move(executor), std::move(handles), slot.port, slot.options);
    if (!started)
        co_return std::unexpected("Could not open port " + std::to_string(slot.port) + ": " +
                                  started.error().message());
    slot.server = std::move(*started);
    co_return running(slot.server->url);
}

asio::awaitable<ordered_json> remote_status(LanSlot& slot) {
    auto guard = co_await slot.mutex.lock();
    if (slot.server) co_return running(slot.server->url);
    co_return remote_status_json({});
}

asio::awaitable<ordered_json> remote_stop(LanSlot& slot) {
    auto guard = co_await slot.mutex.lock();
    std::optional<LanServer> taken = std::exchange(slot.server, std::nullopt);
    if (taken && taken->shutdown) taken->shutdown->send(true);
    taken.reset();
    co_return remote_status_json({});
}

}  // namespace trelvin::app::remote
