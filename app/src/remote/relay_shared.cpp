#include "remote/relay_shared.hpp"

#include "json/writer.hpp"
#include "remote/frames.hpp"

namespace trelvin::app::remote {

void relay_send(RelayShared& relay, const json::ordered_json& frame) {
    // Written before the lock is taken: the lock covers the append only.
    auto text = json::write_compact(frame);
    if (!text || text->size() > kMaxRelayFrame) return;
    std::lock_guard lock(relay.mutex);
    if (relay.outbox) relay.outbox->push(std::move(*text));
}

void relay_client_close(RelayShared& relay, std::string_view client) {
    relay_send(relay, client_close_frame(client));
}

}  // namespace trelvin::app::remote
