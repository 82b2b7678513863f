#pragma once
// The settings backup document: this machine's settings as one JSON object
// meant to be handed around, so it carries no password, token, key or
// environment value. What could hold one is left out or scrubbed. Pure:
// the export gathers the sources, and the preview and apply read the
// connection entries back with connection_from_json.
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/acp.hpp"
#include "config/connection.hpp"
#include "config/mcp.hpp"
#include "json/value.hpp"
#include "schedules/jobs.hpp"
#include "sessions/spend.hpp"
#include "workflows/model.hpp"

namespace trelvin::app::settings_backup {

inline constexpr std::string_view kBackupKind = "trelvin-settings";
inline constexpr int kBackupFormat = 1;
inline constexpr std::string_view kBackupAbout =
    "Trelvin settings. No passwords, tokens, keys or environment values are in this file. Import it in "
    "Settings \u203a Account \u203a Import settings\u2026";

// The front-end settings a backup carries; every other key stays home.
inline constexpr std::array<std::string_view, 14> kAppearanceKeys = {
    "trelvin.zoom",        "office.3d.v1",         "trelvin.panels",    "trelvin.layout",
    "trelvin.ribbon",      "office.look.v1",       "office.zoom.v1",    "office.plain.v1",
    "trelvin.settings",    "trelvin.chatZoom",     "trelvin.pet.scale", "office.building.v1",
    "trelvin.pet.monster", "officeFloor.avatar.v1"};

// The config.toml sections copied, in the order written.
inline constexpr std::array<std::string_view, 6> kConfigSections = {"policy", "shell", "agents",
                                                                    "budget", "style", "tools"};

struct BackupSources {
    json::ordered_json ui = json::ordered_json::object();
    // config.toml as read; empty when it could not be.
    std::string config_text;
    std::vector<workflows::Workflow> workflows;
    std::vector<schedules::Job> jobs;
    // Empty when HOME is unset or not UTF-8.
    std::string home;
    std::string app_version;
    json::ordered_json skills = json::ordered_json::object();
    std::optional<json::ordered_json> keybindings;
    config::AcpAgents agents;
    config::McpServers mcp_servers;
    sessions::Caps caps;
    config::ConnectionMap connections;
};

// The fourteen members in order; never fails.
json::ordered_json build_settings_backup(BackupSources sources, std::string_view exported);

// Every text inside the value, the value itself included, scrubbed; member
// names untouched. Local names are not replaced: a backup goes to the
// person's own machines.
void scrub_json_strings(json::ordered_json& value, std::string_view home);

// The home folder's prefix shown as "~"; a home shorter than two bytes, or
// a path that only shares its first bytes ("/home/anna" for "/home/ann"),
// is left as it is.
std::string path_with_tilde(const std::filesystem::path& path, std::string_view home);

// False when the database, host, user or the SSH hop's host or user looks
// like a secret.
bool connection_is_shareable(const config::ConnectionConfig& connection);

// One entry of a backup's connections, as an object or positional array;
// the JSON reader's refusal text otherwise.
std::expected<config::ConnectionConfig, std::string> connection_from_json(const json::ordered_json& value);

// The `config` member of `rules`: the six sections and mcp_share_tools of
// the TOML text, scrubbed; {} when the text does not parse.
json::ordered_json config_rules(std::string_view config_text, std::string_view home);

}  // namespace trelvin::app::settings_backup
