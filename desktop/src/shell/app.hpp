#pragma once
// The window shell: our own layer on GTK 3 and WebKitGTK. A Builder takes the
// hooks of start-up, then builds the App from the application context: one
// shared web context with persistent storage, the custom URI schemes
// registered before any page loads, the windows the configuration creates,
// then the setup hook. App::run hands the main thread to the event loop.
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "asset_scope.hpp"
#include "context.hpp"
#include "main_thread.hpp"
#include "shell/gobject.hpp"
#include "shell/scheme.hpp"
#include "shell/window.hpp"

namespace trelvin::shell {

struct ShellOptions {
    // The web engine keeps its storage (local storage, caches) below this.
    std::filesystem::path data_dir;
};

class App {
public:
    using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;

    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const desktop::AppContext& context() const { return ctx_; }
    WebKitWebContext* web_context() const { return web_context_.get(); }
    desktop::MainThread& main_thread() { return main_thread_; }
    desktop::AssetScope& asset_scope() { return asset_scope_; }

    Window* window(std::string_view label) const;
    std::vector<Window*> windows() const;
    // Opens a window from its definition; fails when the label is taken.
    std::expected<Window*, std::string> create_window(const desktop::WindowDef& def);

    // Events for the pages, batched per window (main thread only).
    void emit_all(const std::string& event, const nlohmann::ordered_json& payload);
    bool emit_to(std::string_view label, const std::string& event, const nlohmann::ordered_json& payload);

    // Runs the event loop until exit(); returns the exit code.
    int run();
    void exit(int code);

    // Called by windows.
    void window_event(Window& window, WindowEvent& event);
    void window_destroyed(Window& window);

private:
    friend class Builder;
    App(desktop::AppContext ctx, WindowEventHandler handler);

    desktop::AppContext ctx_;
    WindowEventHandler window_handler_;
    desktop::MainThread main_thread_;
    desktop::AssetScope asset_scope_;
    GRef<WebKitWebContext> web_context_;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
    int exit_code_ = 0;
    bool exiting_ = false;
    bool running_ = false;
};

class Builder {
public:
    using SetupHook = std::function<std::expected<void, std::string>(App&)>;

    Builder& on_window_event(App::WindowEventHandler handler);
    // Serves a scheme of the application (ipc, cadaddon); schemes nobody
    // registers answer 404.
    Builder& register_uri_scheme(std::string scheme, SchemeHandler handler);
    Builder& setup(SetupHook hook);

    // Fails when the display cannot be opened, a window cannot be created or
    // the setup hook fails.
    std::expected<std::unique_ptr<App>, std::string> build(desktop::AppContext ctx,
                                                           const ShellOptions& options);

private:
    App::WindowEventHandler window_handler_;
    std::map<std::string, SchemeHandler> schemes_;
    std::vector<SetupHook> setup_;
};

}  // namespace trelvin::shell
