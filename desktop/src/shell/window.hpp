#pragma once
// One window of the application: a GTK window holding a web view on the
// shared web context. Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "startup/builtin_config.hpp"

namespace trelvin::shell {

class App;

enum class WindowEventKind { CloseRequested, Destroyed };

struct WindowEvent {
    WindowEventKind kind;
    // For CloseRequested: set by a handler to keep the window open.
    bool prevent_close = false;
};

// The global function of the page that takes a batch of events; batches that
// arrive before it exists wait in a queue the front-end drains.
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
    // Asks the window to close, as its close button would: window-event
    // handlers may keep it open.
    void request_close();

    // Queues an event for the page; all events queued during one turn of the
    // main loop reach the page in one script call, in order.
    void emit(const std::string& event, const nlohmann::ordered_json& payload);

    // Whether the page's first load has finished; `fn` runs once it has
    // (at once when it already has).
    bool page_loaded() const { return loaded_; }
    void when_loaded(std::function<void()> fn);

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                     gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);

    void apply(const desktop::WindowDef& def);
    void fix_size(int width, int height);
    void schedule_flush();
    void flush_events();

    App& app_;
    std::string label_;
    GtkWindow* window_ = nullptr;  // owned by GTK; null once destroyed
    WebKitWebView* view_ = nullptr;
    bool fixed_size_ = false;  // the person cannot resize it
    bool committed_ = false;   // the page's document exists
    bool loaded_ = false;
    std::vector<std::function<void()>> load_waiters_;
    std::string pending_;  // JSON objects of queued events, comma-separated
    guint flush_source_ = 0;
};

}  // namespace trelvin::shell
