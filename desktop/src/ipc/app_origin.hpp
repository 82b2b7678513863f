#pragma once
// Where the application's pages live: the shell's own scheme with the host
// localhost. Pages stay on this origin; the shell's other schemes (ipc,
// asset, cadaddon) serve requests made from it.
#include <string>
#include <string_view>

namespace trelvin::desktop {

inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kCadaddonScheme = "cadaddon";

// The address of a page of the embedded front-end ("index.html").
std::string app_page_url(std::string_view page);

// Whether `uri` is on the application's origin (scheme, host and no port).
bool on_app_origin(std::string_view uri);

// Whether the main frame of a window may show `uri`: only the application's
// own pages (and the empty page a new view starts with).
bool main_frame_navigation_allowed(std::string_view uri);

// What a window does with a navigation its page starts. The web view does not
// say which frame navigates, so local servers (which the policy admits as
// frames) pass here and are kept out of the main frame when their response
// arrives.
enum class NavigationVerdict {
    Allow,         // the application's own pages
    AllowInFrame,  // local servers and blobs; never the main frame
    Refuse,
};
NavigationVerdict navigation_verdict(std::string_view uri);

}  // namespace trelvin::desktop
