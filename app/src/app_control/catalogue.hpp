#pragma once
// What an agent may ask of the application through the window: the IPC
// commands it may call, with their argument names, the palette commands it
// may run, and how a call's arguments are fitted to the calling tab.
#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace trelvin::app::app_control {

struct CatalogueEntry {
    std::string_view name;
    // The command's argument keys joined with ", "; empty when it takes none.
    std::string_view args;
};

inline constexpr std::size_t kCatalogueSize = 195;
inline constexpr std::size_t kUiCommandCount = 59;

// In the order agents are shown them. Data of the program: a command the
// dispatcher knows but this list does not cannot be called by an agent.
const std::array<CatalogueEntry, kCatalogueSize>& app_command_catalogue();
const std::array<std::string_view, kUiCommandCount>& ui_commands();

// Exact matches, letter case and length included.
const CatalogueEntry* find_catalogue_entry(std::string_view name);
bool is_ui_command(std::string_view name);

// "- name" or "- name(args)", one per entry, in catalogue order.
std::vector<std::string> catalogue_listing();

// Whether the command works on whatever tab the person is looking at, for
// these arguments.
bool acts_on_view(std::string_view command, const json::ordered_json& args);

// The arguments of a call from `caller` (none outside a tab) fitted to it:
// `session` filled in where the command takes one and none was given; a
// command that acts on the tab on screen refused unless the caller is that
// tab. The error is the sentence for the agent.
std::expected<json::ordered_json, std::string> scope_call_args(std::string_view command,
                                                               json::ordered_json args,
                                                               const std::optional<std::string>& caller,
                                                               std::string_view on_screen);

}  // namespace trelvin::app::app_control
