#include "startup/context.hpp"

#include <stdexcept>

#include "ipc/capabilities.hpp"
#include "util/version.hpp"

namespace trelvin::desktop {

AppContext build_app_context(const AssetTable& assets) {
    AppContext ctx;
    ctx.config = builtin_config();
    auto version = util::parse_semver(util::kVersion, util::VersionSyntax::Strict);
    if (!version) throw std::runtime_error("invalid package version: " + version.error());
    ctx.package_info = PackageInfo{
        .name = std::string(kProductName),
        .version = std::move(*version),
        .authors = "",
        .description = "Database-native desktop app for Trelvin",
        .package_name = "trelvin-desktop",
    };
    ctx.assets = &assets;
    ctx.default_window_icon = default_window_icon();
    ctx.permissions = build_permission_authority();
    return ctx;
}

}  // namespace trelvin::desktop
