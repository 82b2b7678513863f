#pragma once
// The count on the application's launcher icon, as Linux docks and task
// bars read it: the com.canonical.Unity.LauncherEntry signal on the session
// bus, naming the application by its desktop file.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace trelvin::desktop {

inline constexpr std::string_view kLauncherEntryInterface = "com.canonical.Unity.LauncherEntry";

// "application://io.trelvin.desktop.desktop"
std::string launcher_app_uri(std::string_view identifier);

// Shows `count` on the icon, or takes the count away when none. Fails when
// there is no session bus or the count is negative.
std::expected<void, std::string> set_launcher_badge(std::string_view identifier,
                                                    std::optional<std::int64_t> count);

}  // namespace trelvin::desktop
