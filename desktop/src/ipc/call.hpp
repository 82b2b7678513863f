#pragma once
// One call of the front-end on the backend: what the shell read from the
// page's request, and the one-shot responder through which exactly one
// answer goes back. The call is owned by whoever handles it; an
// asynchronous command carries it whole into its task.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calls/call_context.hpp"
#include "error/try.hpp"
#include "ipc/permissions.hpp"
#include "json/value.hpp"

namespace trelvin::desktop {

// A body's answer: the JSON value for the page, or the plain sentence it
// shows, passed on unchanged.
using CommandResult = std::expected<json::ordered_json, std::string>;

// The answer of a command whose body has no value: null, or the error text.
inline CommandResult null_or_error(const std::expected<void, std::string>& done) {
    TRY_VOID(done);
    return json::ordered_json();
}

// A body's answer of raw bytes (a model file, say): the page gets them as
// "application/octet-stream", an ArrayBuffer in the typed layer, never as JSON.
inline json::ordered_json raw_bytes_answer(std::vector<std::uint8_t> bytes) {
    return json::ordered_json::binary(std::move(bytes));
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// The arguments as sent: JSON text, read only when a command needs a key,
// or raw bytes that only a command reading the raw request takes.
struct IpcBody {
    enum class Kind { Json, Bytes };
    Kind kind = Kind::Json;
    std::string bytes{};
    Headers headers{};  // the request's headers
};

class Responder {
public:
    using Answer = std::function<void(CommandResult)>;

    Responder() = default;
    explicit Responder(Answer answer) : answer_(std::move(answer)) {}

    // Sends the answer; every later call does nothing.
    void respond(CommandResult result);
    bool answered() const { return !answer_; }

private:
    Answer answer_;
};

struct Invocation {
    std::string command{};  // as sent, compared byte for byte
    IpcBody body{};
    std::string window{};   // label of the calling window
    std::string webview{};  // label of the calling web view
    CallOrigin origin{};
    std::vector<CommandRule> rules{};  // the permission rules that let the call through
    // Set when the call is not the person's: the page made it to answer a
    // backend request for an agent, whose tab this names (empty when the
    // request is not known).
    std::optional<calls::CallContext> agent{};
    Responder responder{};
};

// The fixed answers of the dispatch.
// A command that takes its calling window, called from none.
inline constexpr std::string_view kNotAWindowsCall = "current webview is not a WebviewWindow";
std::string command_not_found(std::string_view command);
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);
std::string missing_required_key(std::string_view command, std::string_view key);
std::string bytes_payload_for_key(std::string_view command, std::string_view key);
std::string state_not_managed(std::string_view command);

// What a command answers while the part of the application that carries it
// out does not exist yet.
inline constexpr std::string_view kCommandNotBuilt =
    "This command is not available yet: the part of Trelvin that carries it out is not built.";

// What a command answers where Linux has nothing that does it: "{} is not
// supported on this platform", naming the command ("plugin:window|activity_name").
std::string not_supported_here(std::string_view command);
inline CommandResult refuse_here(std::string_view command) {
    return std::unexpected(not_supported_here(command));
}

}  // namespace trelvin::desktop
