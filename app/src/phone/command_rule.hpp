#pragma once
// Which shell commands a phone may approve: tests, builds and commands that
// only read. Anything a scheduled job could never run alone is refused here
// too, since the same rules decide it.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace trelvin::app::phone {

inline constexpr std::string_view kPhoneCommandRefused =
    "Only tests, builds and read-only commands can be approved from a phone.";

// The fixed allow list, in order.
extern const std::array<std::string, 25> phone_safe_commands;

// None when a phone may approve the command; else the refusal text.
std::optional<std::string> phone_command_refusal(std::string_view command);

// A package script a phone may start with "<runner> run <name>".
bool accepted_package_script(std::string_view name);

}  // namespace trelvin::app::phone
