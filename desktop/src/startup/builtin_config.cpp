#include "startup/builtin_config.hpp"

#include <boost/url/parse.hpp>

#include <stdexcept>

#include "util/version.hpp"

namespace trelvin::desktop {
namespace {

// The release channel. Both values are settings of this build: the key must
// match the one that signs the releases.
constexpr std::string_view kUpdaterEndpoint = "https://releases.trelvin.dev/latest.json";
constexpr std::string_view kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRkZGNEY2MjNDMEE4MEI2NQpSV1JsQzZqQUkvYjAvL2wrNmRtMzJ2"
    "d"
    "FdhNldWTVdHZWVCNDE3TnRhQU9VMmdyQmdPa25OenN6aAo=";

constexpr std::string_view kDevUrl = "http://localhost:1420/";

WindowDef main_window() {
    WindowDef w;
    w.label = std::string(kMainWindowLabel);
    w.create = true;
    w.url = "index.html";
    w.title = std::string(kProductName);
    w.width = 1200;
    w.height = 800;
    w.min_width = 820;
    w.min_height = 520;
    w.decorations = false;  // the front-end draws its own title bar
    w.drag_drop_enabled = false;
    return w;
}

}  // namespace

std::optional<nlohmann::ordered_json> insert_plugin_setting(nlohmann::ordered_json& plugins,
                                                            const std::string& name,
                                                            nlohmann::ordered_json value) {
    std::optional<nlohmann::ordered_json> previous;
    if (auto it = plugins.find(name); it != plugins.end()) {
        previous = std::move(*it);
        *it = std::move(value);
    } else {
        plugins[name] = std::move(value);
    }
    return previous;
}

BuiltinConfig builtin_config() {
    BuiltinConfig c;
    c.product_name = std::string(kProductName);
    c.version = std::string(util::kVersion);
    c.identifier = std::string(kDesktopIdentifier);
    c.windows.push_back(main_window());
    c.security.csp = std::string(kContentSecurityPolicy);
    if (!boost::urls::parse_absolute_uri(kDevUrl))
        throw std::runtime_error("invalid development address " + std::string(kDevUrl));
    c.build.dev_url = std::string(kDevUrl);
    c.build.frontend_dist = "dist";
    c.bundle.icons = {"icons/icon.icns", "icons/icon.png"};

    using json = nlohmann::ordered_json;
    insert_plugin_setting(c.plugins, "deep-link",
                          json{{"desktop", json{{"schemes", json::array({"trelvin"})}}}});
    insert_plugin_setting(c.plugins, "updater",
                          json{{"endpoints", json::array({std::string(kUpdaterEndpoint)})},
                               {"pubkey", std::string(kUpdaterPubkey)},
                               {"windows", json{{"installMode", "passive"}}}});
    return c;
}

const WindowDef* find_window_def(const BuiltinConfig& config, std::string_view label) {
    for (const auto& w : config.windows)
        if (w.label == label) return &w;
    return nullptr;
}

}  // namespace trelvin::desktop
