/*
 * Assembles the application, keeps its windows and runs the GTK main loop until an exit is asked
 * for. Builder collects handlers, plugins and hooks, and build() applies them in a fixed order:
 * plugins, page scripts, web context, schemes, windows, then setup hooks. The App passes events on
 * to the pages, lets go of windows as GTK destroys them and requests an exit after the last one.
 * `exiting_` ties this together: once it is set, further exit requests are ignored and run() does
 * not start the loop.
 */
#include "shell/app.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include "error/try.hpp"
#include "ipc/app_origin.hpp"
#include "ipc/page_listeners.hpp"
#include "ipc/transport.hpp"
#include "paths/paths.hpp"
#include "shell/schemes.hpp"
#include "windows/kept_window.hpp"
#include "windows/window_host.hpp"

namespace trelvin::shell {
namespace {

GRef<WebKitWebContext> make_web_context(const ShellOptions& options) {
    const auto base = options.data_dir / "webview";
    auto manager = GRef<WebKitWebsiteDataManager>::adopt(
        webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(),
                                        "base-cache-directory", (base / "cache").c_str(), nullptr));
    auto context =
        GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    // Secure keeps WebKit from treating these schemes as insecure content, and CORS-enabled lets
    // pages make cross-origin requests to them.
    for (auto scheme :
         {desktop::kAppScheme, desktop::kIpcScheme, desktop::kAssetScheme, desktop::kCadaddonScheme}) {
        const std::string name(scheme);
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
    return context;
}

void set_default_icon(const desktop::WindowIcon& icon) {
    if (icon.rgba.empty()) return;
    // g_bytes_new() copies the pixels, and the pixbuf and GTK take references of their own, so
    // both local references can be dropped here. Rows are packed RGBA: a 32 by 32 icon has 128
    // bytes a row and needs 4096 in all.
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
}

}  // namespace

App::App(desktop::AppContext ctx, desktop::AppHandle handle, WindowEventHandler handler)
    : ctx_(std::move(ctx)), handle_(std::move(handle)), window_handler_(std::move(handler)) {
    handle_.events().attach_windows(this);
}

App::~App() {
    // Detached first, so that events emitted during the teardown no longer reach this object.
    handle_.events().attach_windows(nullptr);
    // Destroying a GTK window runs its destroy handler, which calls back here.
    exiting_ = true;
    // The handles are gathered first so that no destroy handler runs while windows_ is being
    // walked. With exiting_ set, window_destroyed() still reports the event but returns before it
    // erases anything or requests an exit.
    std::vector<GtkWindow*> live;
    for (auto& [label, w] : windows_)
        if (w->gtk_window() != nullptr) live.push_back(w->gtk_window());
    for (auto* w : live) gtk_widget_destroy(GTK_WIDGET(w));
    windows_.clear();
}

// A window whose GTK part is gone may still be in the map; it is treated as absent here and in
// windows().
Window* App::window(std::string_view label) const {
    auto it = windows_.find(label);
    return it == windows_.end() || it->second->gtk_window() == nullptr ? nullptr : it->second.get();
}

std::vector<Window*> App::windows() const {
    std::vector<Window*> out;
    for (const auto& [label, w] : windows_)
        if (w->gtk_window() != nullptr) out.push_back(w.get());
    return out;
}

// The null test keeps a null `view` from matching a window that has no web view.
Window* App::window_of(WebKitWebView* view) const {
    for (const auto& [label, w] : windows_)
        if (w->web_view() == view && view != nullptr) return w.get();
    return nullptr;
}

std::expected<Window*, std::string> App::create_window(const desktop::WindowDef& def) {
    if (def.label.empty()) return std::unexpected(std::string("a window needs a label"));
    if (window(def.label) != nullptr)
        return std::unexpected("a window labelled " + def.label + " already exists");
    // emplace() does not replace an existing key. Without this erase the new Window would be
    // destroyed at once and `raw` would dangle.
    windows_.erase(def.label);  // a destroyed one waiting to be freed
    auto w = std::make_unique<Window>(*this, def, web_context_.get());
    Window* raw = w.get();
    windows_.emplace(def.label, std::move(w));
    desktop::open_windows(handle_)->opened(def.label);
    return raw;
}

void App::emit_all(std::string event, nlohmann::ordered_json payload) {
    handle_.emit_all(std::move(event), std::move(payload));
}

void App::emit_to(std::string label, std::string event, nlohmann::ordered_json payload) {
    handle_.emit_to(std::move(label), std::move(event), std::move(payload));
}

void App::deliver_to_all(const std::string& event, const std::string& text) {
    const auto listeners = desktop::page_listeners(handle_);
    for (auto* w : windows()) w->emit(event, text, listeners->handlers(w->label(), event, std::nullopt));
}

void App::deliver_to(std::string_view label, const std::string& event, const std::string& text) {
    const auto listeners = desktop::page_listeners(handle_);
    for (auto* w : windows()) {
        // For an event to "main", the main window gets it even with no handlers listed, while
        // another window gets it just when it has handlers for events aimed at "main".
        auto handlers = listeners->handlers(w->label(), event, label);
        // Other windows get it only for listeners that asked for this one's events.
        if (w->label() == label || !handlers.empty()) w->emit(event, text, handlers);
    }
}

// window_destroyed() calls this too, so the hooks also hear of windows that closed. They run in
// the order they were added.
void App::page_replaced(Window& window) {
    desktop::forget_page(handle_, window.label());
    for (auto& hook : page_gone_) hook(window.label());
}

void App::on_page_gone(std::function<void(std::string_view label)> hook) {
    page_gone_.push_back(std::move(hook));
}

// If exit() was called before this, the stored code is returned at once: the loop does not start,
// and neither the Exit event nor the plugins' on_exit() is run.
int App::run() {
    if (exiting_) return exit_code_;
    running_ = true;
    gtk_main();
    running_ = false;
    end_of_loop();
    return exit_code_;
}

void App::end_of_loop() {
    // As the host, which answers nothing once the loop is over.
    desktop::open_windows(handle_)->clear();
    desktop::RunEvent event{desktop::RunEvent::Kind::Exit, exit_code_};
    if (run_handler_) run_handler_(*this, event);
    for (auto& p : plugins_) p->on_exit(*this);
}

// The code is stored before the test, so the latest call wins: exit(0) followed by exit(3) before
// the loop has returned ends with 3.
void App::exit(int code) {
    exit_code_ = code;
    if (exiting_) return;
    exiting_ = true;
    if (running_) gtk_main_quit();
}

// The run handler can set `hold` to keep the application going. No code means that the last window
// closed, and the exit code is then 0.
void App::request_exit_with(std::optional<int> code) {
    if (exiting_) return;
    desktop::RunEvent event{desktop::RunEvent::Kind::ExitRequested, code};
    if (run_handler_) run_handler_(*this, event);
    if (!event.hold) exit(code.value_or(0));
}

void App::window_event(Window& window, WindowEvent& event) {
    if (window_handler_) window_handler_(window, event);
}

void App::window_destroyed(Window& window) {
    desktop::open_windows(handle_)->closed(window.label());
    WindowEvent event{WindowEventKind::Destroyed};
    window_event(window, event);
    if (exiting_) return;
    page_replaced(window);
    // The Window is freed later, outside the signal that reports its end.
    auto it = windows_.find(window.label());
    if (it != windows_.end() && it->second.get() == &window) {
        // The posted job has an empty body; it is there to own the Window, which is freed when the
        // loop drops the job.
        std::shared_ptr<Window> doomed(it->second.release());
        windows_.erase(it);
        main_thread().post([doomed] {});
    }
    // If the run handler holds this request, the application goes on running without a window.
    if (windows().empty()) request_exit_with(std::nullopt);
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::on_run_event(App::RunEventHandler handler) {
    run_handler_ = std::move(handler);
    return *this;
}

Builder& Builder::on_window_event(App::WindowEventHandler handler) {
    window_handler_ = std::move(handler);
    return *this;
}

// Registering the same scheme again replaces its earlier handler.
Builder& Builder::register_uri_scheme(std::string scheme, SchemeHandler handler) {
    schemes_[std::move(scheme)] = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_.push_back(std::move(hook));
    return *this;
}

Builder& Builder::invoke_handler(desktop::CommandHandler handler) {
    ipc_handler_ = std::move(handler);
    return *this;
}

// Moves the collected parts out of the Builder, so it is meant to be called once. Where a step
// returns an error, the half-built App is destroyed on the way out.
std::expected<std::unique_ptr<App>, std::string> Builder::build(desktop::AppContext ctx,
                                                                const ShellOptions& options) {
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return std::unexpected(std::string("cannot open the display ") + (display != nullptr ? display : ""));
    }
    std::unique_ptr<App> app(new App(std::move(ctx), handle_, std::move(window_handler_)));
    // Set before the plugins are, because a plugin may request an exit during its setup, and that
    // calls this handler.
    app->run_handler_ = std::move(run_handler_);
    // Valid while the App lives; jobs posted to the loop never outlive it.
    handle_.state().manage(
        std::shared_ptr<desktop::ExitRequester>(app.get(), [](desktop::ExitRequester*) {}));
    handle_.state().manage(app->asset_scope_);
    app->plugins_ = std::move(plugins_);
    for (auto& p : app->plugins_) {
        TRY_VOID(p->setup(*app));
        // The plugin ended the run (a second start handed to the first).
        if (app->exiting_) return app;
    }
    if (ipc_handler_) {
        app->ipc_handler_ = std::move(ipc_handler_);
        app->ipc_key_ = desktop::new_ipc_key();
        app->page_scripts_.push_back(desktop::ipc_key_script(app->ipc_key_));
    }
    if (auto media = MediaServer::start(app->asset_scope_)) {
        app->media_server_ = std::move(*media);
        app->page_scripts_.push_back(
            desktop::fixed_global_script(kMediaBaseGlobal, app->media_server_->base()));
    } else {
        // Videos then fail to load; the rest of the application does not need it.
        g_warning("%s", media.error().c_str());
    }
    // The context has to exist before the windows, which are created with it, and the schemes are
    // registered on the App before a window can load a page from one.
    app->web_context_ = make_web_context(options);
    register_app_schemes(*app, std::move(schemes_));
    set_default_icon(app->ctx_.default_window_icon);

    for (const auto& def : app->ctx_.config.windows) {
        if (!def.create) continue;
        if (def.label != desktop::kMainWindowLabel) {
            TRY_VOID(app->create_window(def));
            continue;
        }
        // The main window opens as large as it was left, maximised if it was.
        const auto folder = paths::config_dir();
        // The same folder is read here and passed to keep_geometry_in() below, so the next start
        // finds what this run leaves.
        auto made = app->create_window(desktop::with_kept_window(def, desktop::read_kept_window(folder)));
        if (!made) return std::unexpected(std::move(made.error()));
        (*made)->keep_geometry_in(folder);
    }
    // Run last, so a hook can already look up the configured windows by label. The first failing
    // hook ends the build.
    for (auto& hook : setup_) TRY_VOID(hook(*app));
    return app;
}

}  // namespace trelvin::shell
