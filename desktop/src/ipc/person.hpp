#pragma once
// Whether a command comes from a window a person works in: the main window,
// the ask bar, the office or the remote web page. Previews and the pet are
// not, so a page shown there can never answer for the person. A call made
// for an agent (the page answering app control) is never the person's,
// whatever window carried it.
#include <expected>
#include <string>
#include <string_view>

#include "ipc/command_binding.hpp"

namespace trelvin::desktop {

inline constexpr std::string_view kOnlyAPerson = "Only a person can do that.";

std::expected<void, std::string> require_person(const CallingWindow& window);
// Refuses a call made for an agent: "`{command}` is the person's to do, not
// an agent's.".
std::expected<void, std::string> require_person(const CallFor& call);
std::string not_an_agents(std::string_view command);

}  // namespace trelvin::desktop
