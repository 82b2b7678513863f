#pragma once
// One window of the application: a GTK window holding a web view on the
// shared web context. Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "startup/builtin_config.hpp"
#include "windows/kept_window.hpp"
#include "windows/window_host.hpp"

namespace trelvin::shell {

class App;

enum class WindowEventKind { CloseRequested, Destroyed };

struct WindowEvent {
    WindowEventKind kind;
    // For CloseRequested: set by a handler to keep the window open.
    bool prevent_close = false;
};

// The global function of the page that takes a batch of events; batches that
// arrive before it exists wait in a queue the front-end drains. An event is
// {event, payload}, with "handlers": the page's numbers of the listeners it
// registered through the event plugin that hear it, when there are any.
inline constexpr const char* kPageEventHook = "__TRELVIN_EVENTS__";
inline constexpr const char* kPageEventQueue = "__TRELVIN_PENDING__";

class Window {
public:
    Window(App& app, const desktop::WindowDef& def, WebKitWebContext* context);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return label_; }
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }

    void show();
    void hide();
    void unminimize();
    void set_focus();
    void minimize();
    void toggle_maximize();
    // Hands the window to the window manager to move (or resize from `edge`)
    // with the pointer, which must hold down the button that went down on
    // the window.
    std::expected<void, std::string> start_dragging(std::optional<GdkWindowEdge> edge = std::nullopt);
    // Centres the window on the monitor it is on (the primary one while it
    // has never been shown).
    void center();
    // Logical pixels.
    void set_inner_size(double width, double height);
    void set_outer_position(double x, double y);
    bool is_visible() const;
    bool is_focused() const;
    int scale_factor() const;
    // Physical pixels: the frame's top-left corner on the screen, and the
    // size of the content.
    std::pair<int, int> outer_position() const;
    std::pair<int, int> inner_size() const;
    // Physical pixels: the content's corner on the screen, the frame's size,
    // and the web view's corner in the content and its size.
    std::pair<int, int> inner_position() const;
    std::pair<int, int> outer_size() const;
    std::pair<int, int> webview_position() const;
    std::pair<int, int> webview_size() const;
    desktop::WindowFlags flags() const;
    std::string title() const;
    // The monitor most of the window is on; null while it is not on screen.
    GdkMonitor* monitor() const;
    // A menu bar above the page, or none.
    void set_menu_bar(GtkWidget* bar);
    // Asks the window to close, as its close button would: window-event
    // handlers may keep it open.
    void request_close();

    // Queues an event, its payload given as compact JSON text, for the page;
    // all events queued during one turn of the main loop reach the page in
    // one script call, in order.
    void emit(const std::string& event, const std::string& payload_text,
              const std::vector<std::uint32_t>& handlers = {});

    // Whether the page's first load has finished; `fn` runs once it has
    // (at once when it already has).
    bool page_loaded() const { return loaded_; }
    void when_loaded(std::function<void()> fn);

    // Keeps the window's size and maximised state in `folder` from now on,
    // at each change (windows/kept_window.hpp).
    void keep_geometry_in(std::filesystem::path folder);

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                     gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static gboolean on_button(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static void on_active(GObject*, GParamSpec*, gpointer self);
    static void on_scale(GObject*, GParamSpec*, gpointer self);

    void apply(const desktop::WindowDef& def);
    // Tells the page where its window now is and how large, when that changed.
    void report_geometry();
    void keep_geometry();
    void write_kept();
    // Runs `fn` once the loop is idle at `priority`; asked again before
    // then, it still runs once. `source` holds the pending run.
    void when_idle(guint& source, gint priority, void (Window::*fn)());
    void fix_size(int width, int height);
    void schedule_flush();
    void flush_events();

    // The pointer button that went down on the page and is not up yet.
    struct Press {
        guint button = 0;
        guint32 time = 0;
    };

    App& app_;
    std::string label_;
    GtkWindow* window_ = nullptr;  // owned by GTK; null once destroyed
    GtkWidget* box_ = nullptr;     // holds the menu bar, if any, above the view
    GtkWidget* menu_bar_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool maximizable_ = true, minimizable_ = true, always_on_top_ = false;
    GdkWindowState state_ = GdkWindowState(0);
    std::optional<Press> press_;
    guint geometry_source_ = 0;
    std::optional<std::pair<int, int>> reported_position_, reported_size_;
    std::optional<std::filesystem::path> keep_folder_;
    std::optional<desktop::KeptWindow> kept_, unwritten_;
    guint keep_source_ = 0;
    bool fixed_size_ = false;  // the person cannot resize it
    bool committed_ = false;   // the page's document exists
    bool loaded_ = false;
    std::vector<std::function<void()>> load_waiters_;
    std::string pending_;           // JSON objects of queued events, comma-separated
    bool flush_scheduled_ = false;  // a flush waits for the end of the main thread's turn
    // One batch in the page at a time: while the page is busy with one, the
    // next gathers here instead of a script being queued per main-loop turn.
    bool delivering_ = false;
    std::uint64_t document_ = 0;  // counts documents; a batch sent to an old one is forgotten
    GCancellable* deliveries_ = g_cancellable_new();
};

}  // namespace trelvin::shell
