#pragma once
// The program's one capability, the grant of shell-plugin permissions to its
// windows, and the plugins' permission manifests it draws from. Resolving the
// grant gives the tables of the PermissionAuthority.
#include <expected>
#include <string>
#include <vector>

#include "ipc/permissions.hpp"

namespace trelvin::desktop {

struct AccessGrant {
    std::vector<std::string> windows{};
    std::vector<std::string> webviews{};
    bool local = true;  // applies to the application's own pages
    std::vector<std::string> remote_urls{};
    // Permission references: "<plugin key>:<permission or set>", e.g.
    // "core:default", "core:window:allow-close", "dialog:default".
    std::vector<std::string> permissions{};
};

// The grant the program declares: windows main, office, pet and quick.
AccessGrant access_grant();

// The manifests of the seventeen shell plugins.
PluginPermissions plugin_permissions();

// Expands every permission the grant names (sets recursively) into command
// rules and global scopes. Fails on an unknown reference, a reference cycle
// or a label that does not compile as a pattern.
std::expected<PermissionAuthority, std::string> resolve_grant(const AccessGrant& grant,
                                                              PluginPermissions catalogue);

// resolve_grant of the program's grant and catalogue, for the context
// builder; throws std::runtime_error when it fails.
PermissionAuthority build_permission_authority();

}  // namespace trelvin::desktop
