#pragma once
// The window shell: our own layer on GTK 3 and WebKitGTK. A Builder takes the
// application handle and the hooks of start-up, then builds the App from the
// application context: one shared web context with persistent storage, the
// custom URI schemes (the IPC scheme among them) registered before any page
// loads, the windows the configuration creates, then the setup hook.
// App::run hands the main thread to the event loop.
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/scope.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/events.hpp"
#include "ipc/main_thread.hpp"
#include "ipc/router.hpp"
#include "shell/gobject.hpp"
#include "shell/media_server.hpp"
#include "shell/plugin.hpp"
#include "shell/scheme.hpp"
#include "shell/window.hpp"
#include "startup/context.hpp"
#include "windows/run_event.hpp"

namespace trelvin::shell {

struct ShellOptions {
    // The web engine keeps its storage (local storage, caches) below this.
    std::filesystem::path data_dir;
};

class App final : public desktop::WindowSink, public desktop::ExitRequester {
public:
    using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;
    using RunEventHandler = std::function<void(App&, desktop::RunEvent&)>;

    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const desktop::AppContext& context() const { return ctx_; }
    const desktop::AppHandle& handle() const { return handle_; }
    WebKitWebContext* web_context() const { return web_context_.get(); }
    desktop::MainThread& main_thread() { return handle_.main_thread(); }
    const std::shared_ptr<desktop::AssetScope>& asset_scope() const { return asset_scope_; }
    // The scope on a loopback port for the media player; null when it could
    // not listen.
    const MediaServer* media_server() const { return media_server_.get(); }

    Window* window(std::string_view label) const;
    std::vector<Window*> windows() const;
    // The window showing this web view, or null.
    Window* window_of(WebKitWebView* view) const;
    // Opens a window from its definition; fails when the label is taken.
    std::expected<Window*, std::string> create_window(const desktop::WindowDef& def);

    // Events of the application (any thread): the C++ listeners hear them and
    // the pages get them, batched per window.
    void emit_all(std::string event, nlohmann::ordered_json payload);
    void emit_to(std::string label, std::string event, nlohmann::ordered_json payload);

    // The IPC handler the builder was given, or null; calls reach it through
    // the ipc scheme once the permission check let them through.
    const desktop::CommandHandler* ipc_handler() const { return ipc_handler_ ? &ipc_handler_ : nullptr; }
    // The key that marks calls from the application's own top frames.
    const std::string& ipc_key() const { return ipc_key_; }
    // Scripts that the top frame of every application page runs first.
    const std::vector<std::string>& page_scripts() const { return page_scripts_; }

    // Runs the event loop until exit(); returns the exit code. When the loop
    // ends the run-event handler hears the exit, then the plugins.
    int run();
    // Ends the loop with `code`, asking nobody.
    void exit(int code);
    // Asks to end: the run-event handler may hold the request. Main thread.
    void request_exit(int code) override { request_exit_with(code); }
    void request_exit_with(std::optional<int> code);
    bool exiting() const { return exiting_; }

    // Called by windows.
    void window_event(Window& window, WindowEvent& event);
    void window_destroyed(Window& window);
    // The window shows a new document: what the old page held goes.
    void page_replaced(Window& window);
    // Hears when a page goes (a reload, or its window), after its listeners
    // and resources went. Main thread.
    void on_page_gone(std::function<void(std::string_view label)> hook);

    // Delivery of the event bus to the pages (main thread).
    void deliver_to_all(const std::string& event, const std::string& text) override;
    void deliver_to(std::string_view label, const std::string& event, const std::string& text) override;

private:
    friend class Builder;
    App(desktop::AppContext ctx, desktop::AppHandle handle, WindowEventHandler handler);
    void end_of_loop();

    desktop::AppContext ctx_;
    desktop::AppHandle handle_;
    WindowEventHandler window_handler_;
    RunEventHandler run_handler_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    std::vector<std::function<void(std::string_view)>> page_gone_;
    desktop::CommandHandler ipc_handler_;
    std::string ipc_key_;
    std::vector<std::string> page_scripts_;
    // Managed too: the media commands add to it from the runtime's threads.
    std::shared_ptr<desktop::AssetScope> asset_scope_ = std::make_shared<desktop::AssetScope>();
    std::unique_ptr<MediaServer> media_server_;
    GRef<WebKitWebContext> web_context_;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
    int exit_code_ = 0;
    bool exiting_ = false;
    bool running_ = false;
};

class Builder {
public:
    using SetupHook = std::function<std::expected<void, std::string>(App&)>;

    explicit Builder(desktop::AppHandle handle) : handle_(std::move(handle)) {}

    // Set up in the order given, first of all, before any window opens.
    Builder& plugin(std::unique_ptr<Plugin> plugin);
    Builder& on_window_event(App::WindowEventHandler handler);
    // Hears every exit request (and may hold it) and the end of the loop.
    Builder& on_run_event(App::RunEventHandler handler);
    // Serves a scheme of the application (cadaddon); schemes nobody
    // registers answer 404. The ipc scheme is the invoke handler's.
    Builder& register_uri_scheme(std::string scheme, SchemeHandler handler);
    Builder& setup(SetupHook hook);
    // The IPC handler: the dispatcher, for every call that is not a plugin's.
    Builder& invoke_handler(desktop::CommandHandler handler);

    // Fails when the display cannot be opened, a window cannot be created or
    // the setup hook fails.
    std::expected<std::unique_ptr<App>, std::string> build(desktop::AppContext ctx,
                                                           const ShellOptions& options);

private:
    desktop::AppHandle handle_;
    App::WindowEventHandler window_handler_;
    App::RunEventHandler run_handler_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    std::vector<std::function<void(std::string_view)>> page_gone_;
    desktop::CommandHandler ipc_handler_;
    std::map<std::string, SchemeHandler> schemes_;
    std::vector<SetupHook> setup_;
};

}  // namespace trelvin::shell
