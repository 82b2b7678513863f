#pragma once
// The JSON text frames between this machine and the relay service: the
// reader of incoming frames, and the builders of the outgoing ones, each
// writing its members in the order the relay service reads them.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/value.hpp"

namespace trelvin::app::remote {

using json::ordered_json;

// The relay's own limit on one frame text, in bytes.
inline constexpr std::size_t kMaxRelayFrame = 1'048'576;
// An answer leaves room below that limit for what the relay adds to it.
inline constexpr std::size_t kMaxRelayAnswer = kMaxRelayFrame - 1'024;
inline constexpr std::string_view kAnswerTooLarge = "The answer is too large to send through the relay.";
// The label of a client whose client-open names no device, or a device without one.
inline constexpr std::string_view kDefaultClientLabel = "A browser";

struct InvokeFrame {
    std::string client;
    ordered_json id;
    std::string cmd;
    ordered_json args;  // always an object
    bool operator==(const InvokeFrame&) const = default;
};

struct HttpFrame {
    std::string client;  // may be empty
    ordered_json id;
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool operator==(const HttpFrame&) const = default;
};

struct RelayDevice {
    std::string id;  // never empty
    std::string label;
    bool operator==(const RelayDevice&) const = default;
};

struct ClientOpenFrame {
    std::string client;
    std::optional<RelayDevice> device;
    std::string code;
    bool operator==(const ClientOpenFrame&) const = default;
};

struct ClientCloseFrame {
    std::string client;
    bool operator==(const ClientCloseFrame&) const = default;
};

struct IgnoredFrame {
    bool operator==(const IgnoredFrame&) const = default;
};

using RelayFrame = std::variant<IgnoredFrame, InvokeFrame, HttpFrame, ClientOpenFrame, ClientCloseFrame>;

// One WebSocket text message. Never fails: a text that is not a frame of a
// known kind, by the strict JSON reader and each kind's rules, is ignored.
RelayFrame parse_relay_frame(std::string_view text);

// A value, or the error text of a failed or refused request.
using RelayOutcome = std::expected<ordered_json, std::string>;

// The result frame answering request `id` of `client`; an answer whose
// compact text would pass kMaxRelayAnswer becomes the too-large error.
ordered_json relay_reply(std::string_view client, ordered_json id, RelayOutcome outcome);

// An event for one client; "relay-allowed" goes without a payload.
ordered_json relay_event_frame(std::string_view client, std::string_view name, ordered_json payload);
ordered_json relay_allowed_frame(std::string_view client);
// Asks the relay service to close that client's connection.
ordered_json client_close_frame(std::string_view client);

}  // namespace trelvin::app::remote
