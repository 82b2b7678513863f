/*
 * Refuses commands that are reserved for a person, by the call's agent mark and, where a window is
 * given, by its label.
 */
#include "ipc/person.hpp"

#include <fmt/format.h>

#include "events/person_window.hpp"

namespace trelvin::desktop {

std::string not_an_agents(std::string_view command) {
    return fmt::format("`{}` is the person's to do, not an agent's.", command);
}

// Looks at the agent mark alone, so success here says nothing about the window.
std::expected<void, std::string> require_person(const CallFor& call) {
    if (call.agent) return std::unexpected(not_an_agents(call.command));
    return {};
}

std::expected<void, std::string> require_person(const CallingWindow& window) {
    if (window.agent) return std::unexpected(not_an_agents(window.command));
    if (app::events::is_person_window(window.label)) return {};
    return std::unexpected(std::string(kOnlyAPerson));
}

}  // namespace trelvin::desktop
