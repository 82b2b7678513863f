#pragma once
// What an allowed browser may run through the relay: a fixed list of
// commands, a few of them only with arguments that keep the work inside the
// home folder, off SSH hops and away from what an agent may do unasked.
// Everything else stays with the person at the computer.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace trelvin::app::remote {

inline constexpr std::size_t kRemoteCommandCount = 134;

inline constexpr std::string_view kHomeFolderOnly =
    "From the web, only folders inside your home folder can be opened.";
inline constexpr std::string_view kNoRemoteTabs = "Remote (SSH) tabs can only be opened at the computer.";
inline constexpr std::string_view kPermissionsAtComputer =
    "Changing what an agent may do without asking can only be done at the computer.";
inline constexpr std::string_view kOnlyModel =
    "Only the model can be changed from the web; the rest of a tab's settings are the computer's.";
inline constexpr std::string_view kSkillsFolderOnly =
    "From the web, only a skills folder already in Settings \u203a Skills & MCP can be updated.";

// The names a remote browser may run, compared byte for byte.
const std::array<std::string_view, kRemoteCommandCount>& remote_commands();
bool is_remote_command(std::string_view cmd);

// "`cmd` can only be done at the computer itself."
std::string only_at_computer(std::string_view cmd);

// None when `cmd` with `args` may run from the web, else the refusal text.
// Reads the file system (and config.toml for update_skills_folder) afresh.
std::optional<std::string> check_remote_invoke(std::string_view cmd, const json::ordered_json& args);

// None when `path` (after resolve_home_path) is a folder inside the home
// folder, both taken canonically; else kHomeFolderOnly.
std::optional<std::string> check_home_folder(std::string_view path);

// Whether `path` is, canonically, one of `folders` (each taken canonically,
// those that cannot be are skipped).
bool is_configured_skills_folder(std::string_view path, const std::vector<std::string>& folders);

// Missing, null, or a string of only Unicode white space.
bool is_blank_or_absent(const json::ordered_json& args, std::string_view member);

}  // namespace trelvin::app::remote
