#pragma once
// The relay record the whole process shares: the link's state, the clients
// of the current connection and the handle of its outgoing queue, behind the
// "relay shared" mutex. The mutex is blocking and held only to copy or change
// these members: never across a wait or a network operation, nor while
// calling relay_send or relay_client_close, which take it themselves.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "remote/outbox.hpp"

namespace trelvin::app::remote {

enum class RelayStateKind { Off, Connecting, Connected, Reconnecting, Refused, SignedOut };

struct RelayState {
    RelayStateKind kind = RelayStateKind::Off;
    // Only for Reconnecting and Refused.
    std::string reason;
    bool operator==(const RelayState&) const = default;
};

// One remote client of the current connection, by its client-open.
struct RelayClient {
    std::string id;
    std::string label;
    std::string code;
    std::optional<std::string> device;
    // Seconds since 1970 of its client-open.
    std::uint64_t since = 0;
    bool allowed = false;
    bool phone = false;
    bool asking = false;
    bool operator==(const RelayClient&) const = default;
};

struct RelayShared {
    std::mutex mutex;
    RelayState state;
    // In the order of their client-open frames; an id may appear twice.
    std::vector<RelayClient> clients;
    // Present while a connection is up.
    std::optional<OutboxWriter> outbox;
};

// The one way frames leave: the compact text goes to the current
// connection's queue. A text over kMaxRelayFrame, no connection, or a
// connection whose writer has ended: the frame is dropped without notice.
// Never waits. The caller must not hold `relay.mutex`.
void relay_send(RelayShared& relay, const json::ordered_json& frame);

// Asks the relay service to close that client's connection.
void relay_client_close(RelayShared& relay, std::string_view client);

}  // namespace trelvin::app::remote
