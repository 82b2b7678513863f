#pragma once
// The configuration the window shell reads from the application context: who
// the application is, the one window it opens by itself, the policy of its
// pages and the settings of the plugins that take any. Fixed at build time.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvin::desktop {

inline constexpr std::string_view kProductName = "Trelvin";
inline constexpr std::string_view kDesktopIdentifier = "io.trelvin.desktop";
inline constexpr std::string_view kNotesIdentifier = "io.trelvin.notes";
inline constexpr std::string_view kMainWindowLabel = "main";

// The policy of the application's pages. The shell adds one hash per script
// to script-src when it serves a page.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' cadaddon: http://cadaddon.localhost; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data:; media-src 'self' asset: "
    "http://asset.localhost; font-src 'self'; connect-src 'self' ipc: http://ipc.localhost asset: cadaddon: "
    "http://cadaddon.localhost; worker-src 'self' blob:; child-src 'self' blob:; frame-src 'self' blob: "
    "http://localhost:* http://127.0.0.1:* https://localhost:*";

// One window the shell may create. Sizes are logical pixels; a setting left
// empty takes the shell's default.
struct WindowDef {
    std::string label{};
    bool create = true;  // created by the shell at start, before setup
    std::string url{};   // a page of the embedded front-end
    std::string title{};
    double width = 800, height = 600;
    std::optional<double> min_width{}, min_height{}, max_width{}, max_height{};
    std::optional<double> x{}, y{};
    bool center = false;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool fullscreen = false, maximized = false;
    bool focus = true, focusable = true;
    bool visible = true;
    bool decorations = true;
    bool shadow = true;
    bool transparent = false;
    bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
    bool content_protected = false, skip_taskbar = false;
    bool drag_drop_enabled = true;  // false: drops reach the page as web events
    bool zoom_hotkeys_enabled = false;
    bool incognito = false;  // false: the web engine keeps its storage between runs
    bool javascript_disabled = false;
    std::optional<bool> devtools{};  // none: the shell's default for the kind of build
    std::optional<std::string> user_agent{};
};

// Where the window shell's asset scheme may read local files from: nothing
// until files are added at run time.
struct AssetProtocolConfig {
    std::vector<std::string> scope{};
    bool enable = false;
};

enum class Pattern { Brownfield };  // pages talk to the backend directly

struct SecurityConfig {
    std::string csp{};
    std::optional<std::string> dev_csp{};  // none: development builds use csp
    bool freeze_prototype = false;
    bool dangerous_disable_asset_csp_modification = false;
    AssetProtocolConfig asset_protocol{};
    Pattern pattern = Pattern::Brownfield;
};

struct BuildConfig {
    std::string dev_url{};        // a development build loads its pages from here
    std::string frontend_dist{};  // the folder whose files become the embedded assets
};

struct BundleConfig {
    std::vector<std::string> icons{};
};

struct BuiltinConfig {
    std::string product_name{};
    std::string version{};
    std::string identifier{};
    std::vector<WindowDef> windows{};
    SecurityConfig security{};
    BuildConfig build{};
    BundleConfig bundle{};
    // Plugin name to its settings, in the order they were inserted.
    nlohmann::ordered_json plugins = nlohmann::ordered_json::object();
    bool with_global_shell_api = false;  // no script interface on every page's global object
    bool gtk_application_id = false;     // the toolkit's application object gets no identifier
};

// Stores `value` under `name` and gives back what was there before.
std::optional<nlohmann::ordered_json> insert_plugin_setting(nlohmann::ordered_json& plugins,
                                                            const std::string& name,
                                                            nlohmann::ordered_json value);

// The built-in configuration. Throws std::runtime_error when one of its
// literals is rejected, which only a broken build can cause.
BuiltinConfig builtin_config();

// The window with this label, or none.
const WindowDef* find_window_def(const BuiltinConfig& config, std::string_view label);

}  // namespace trelvin::desktop
