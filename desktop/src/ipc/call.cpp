/*
 * Delivers the single answer of a call and words the fixed sentences that a failed call answers
 * with.
 */
#include "ipc/call.hpp"

#include <fmt/format.h>

namespace trelvin::desktop {

void Responder::respond(CommandResult result) {
    // The callback is taken out of answer_ before it runs, so a second respond finds nothing to
    // call, even one made from inside the callback. A default-constructed Responder drops the
    // result here too.
    if (!answer_) return;
    auto answer = std::exchange(answer_, nullptr);
    answer(std::move(result));
}

std::string not_supported_here(std::string_view command) {
    return fmt::format("{} is not supported on this platform", command);
}

std::string command_not_found(std::string_view command) {
    return fmt::format("Command {} not found", command);
}

// The detail may be another of these sentences, as when a missing key is reported through
// missing_required_key.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::string missing_required_key(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_for_key(std::string_view command, std::string_view key) {
    return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                       command, key);
}

std::string state_not_managed(std::string_view command) {
    return fmt::format(
        "state not managed for field `state` on command `{}`. The application state must be registered "
        "before "
        "this command is used.",
        command);
}

}  // namespace trelvin::desktop
