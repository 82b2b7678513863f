#pragma once
// The JSON-RPC 2.0 messages of the agent protocol: reading one line from the
// agent into an IncomingMessage, and building the objects the system writes,
// with their keys in wire order.
#include "error/error.hpp"
#include "json/value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace trelvin::acp {

using json::ordered_json;

// An answer to one of the system's own requests.
struct Response {
    std::uint64_t id = 0;
    // The result, or a Provider / AuthRequired error with the agent's message.
    Result<ordered_json> outcome;
};

// A request of the agent's own; the id is kept exactly as sent, null included.
struct AgentRequest {
    ordered_json id;
    std::string method;
    ordered_json params;  // null when absent
};

struct AgentNotification {
    std::string method;
    ordered_json params;  // null when absent
};

struct Ignored {};

using IncomingMessage = std::variant<Ignored, Response, AgentRequest, AgentNotification>;

// Classifies one parsed line; takes the value apart, so pass it by move.
IncomingMessage read_rpc_message(ordered_json value);

// JSON-RPC error codes of the answers the system gives to agents' requests.
namespace rpc_error {
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
}  // namespace rpc_error

// Why an agent's request failed: the code and the plain English message.
struct RequestFailure {
    int code = rpc_error::kInternalError;
    std::string message{};
    bool operator==(const RequestFailure&) const = default;
};

ordered_json request_message(std::uint64_t id, const std::string& method, ordered_json params);
ordered_json notification_message(const std::string& method, ordered_json params);
ordered_json success_answer(ordered_json id, ordered_json result);
ordered_json failure_answer(ordered_json id, const RequestFailure& failure);

// The protocol's error code for "authentication required".
inline constexpr std::int64_t kAuthRequiredCode = -32000;

// Whether an agent's error answer asks for the user to sign in: the code
// -32000, or a message saying "authentication required" (any case).
bool is_auth_error(std::optional<std::int64_t> code, std::string_view message);

}  // namespace trelvin::acp
