/*
 * Builds one GTK window around a WebKit view and links both to the application. Signals arrive in
 * the static handlers, which pass them on to the App or update the state kept here. Events for the
 * page gather as JSON text in pending_ and leave in batches, one at a time, once a document is
 * committed. Moves and resizes go through an idle callback to report_geometry, which sends events
 * and then leads to the delayed writing of the kept size. GTK may destroy the widgets before this
 * object goes: on_destroy clears the pointers, and later calls must cope with null.
 */
#include "shell/window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "ipc/app_origin.hpp"
#include "shell/app.hpp"
#include "windows/window_commands.hpp"

// Last: Xlib's macros (None, Status) would reach the headers above.
#include <gdk/gdkx.h>

namespace trelvin::shell {

namespace {

// How long the window's size stays put before it is written down.
constexpr guint kKeepPauseMs = 300;

// Rounds a size to the nearest whole pixel: 800.4 gives 800 and 800.5 gives 801.
int px(double logical) { return static_cast<int>(logical + 0.5); }

// Without a GPU render node the compositor is software GL, which redraws the
// whole window for every scrolled frame; painting only what a scroll uncovers
// costs far less there (a scrolled grid's frames drop from 30-80 ms at p95 to
// within a frame).
bool has_render_node() {
    // Looked up once per run. Without a /dev/dri folder the error code makes the loop run zero
    // times, and the answer is false; an entry such as renderD128 makes it true, while card0 alone
    // does not.
    static const bool found = [] {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
            if (entry.path().filename().string().starts_with("renderD")) return true;
        return false;
    }();
    return found;
}

// The caller owns the returned reference. Developer tools stay off unless the definition asks for
// them.
WebKitSettings* make_settings(const desktop::WindowDef& def) {
    WebKitSettings* s = webkit_settings_new();
    if (!has_render_node())
        webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_javascript(s, !def.javascript_disabled);
    webkit_settings_set_enable_developer_extras(s, def.devtools.value_or(false));
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
    if (def.user_agent) webkit_settings_set_user_agent(s, def.user_agent->c_str());
    return s;
}

// Into the top frame of the application's own pages only: frames from
// other origins, which the policy admits, never see what they hold.
void add_page_scripts(WebKitWebView* view, const std::vector<std::string>& scripts) {
    // Must live until the loop is done, because `allow` holds a bare pointer into it. The list
    // ends with a null, as the C interface expects.
    const std::string pages = desktop::app_page_url("*");
    const char* const allow[] = {pages.c_str(), nullptr};
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    for (const auto& source : scripts) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        // The content manager holds its own reference, so ours is dropped at once.
        webkit_user_script_unref(script);
    }
}

}  // namespace

// The order matters. The page scripts must be in place before the load begins, because they run at
// document start, and apply sets the size, hints and visual before the window is first shown. The
// handlers are connected after apply and before the load, so the first page's events are seen.
Window::Window(App& app, const desktop::WindowDef& def, WebKitWebContext* context)
    : app_(app), label_(def.label) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    WebKitSettings* settings = make_settings(def);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                         "is-ephemeral", def.incognito ? TRUE : FALSE, nullptr));
    // The view keeps its own reference to the settings.
    g_object_unref(settings);
    add_page_scripts(view_, app.page_scripts());
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Packed from the end and expanding, so that a menu bar packed from the start later sits above
    // the page and the view fills the rest.
    gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box_);
    apply(def);

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    // Before the page's own handling, which may take the press for itself.
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active), this);
    g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale), this);

    webkit_web_view_load_uri(view_, desktop::app_page_url(def.url).c_str());
    if (def.visible) {
        gtk_widget_show_all(GTK_WIDGET(window_));
        if (def.focus) {
            gtk_widget_grab_focus(GTK_WIDGET(view_));
            gtk_window_present(window_);
        }
    } else {
        // The children are shown while the window itself is not: show() later shows only the
        // window, which would come up empty otherwise.
        gtk_widget_show(GTK_WIDGET(view_));
        gtk_widget_show(box_);
    }
}

// Works whether or not GTK has already destroyed the window. Cancelling comes first, because
// callbacks still under way look at the cancellable to learn that this object must not be touched;
// they hold references of their own, so it outlives our unref.
Window::~Window() {
    g_cancellable_cancel(deliveries_);
    g_object_unref(deliveries_);
    if (geometry_source_ != 0) g_source_remove(geometry_source_);
    // The last change of a window that closes is not lost.
    if (keep_source_ != 0) {
        g_source_remove(keep_source_);
        write_kept();
    }
    if (window_ != nullptr) {
        // Disconnected before the destroy, so that on_destroy does not call the App about a window
        // that is already being taken down.
        g_signal_handlers_disconnect_by_data(window_, this);
        g_signal_handlers_disconnect_by_data(view_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

// Puts the definition onto the window before it is shown. Window settings for which GTK has no
// getter are also stored in fields, from which flags() reads them back.
void Window::apply(const desktop::WindowDef& def) {
    gtk_window_set_title(window_, def.title.c_str());
    gtk_window_set_default_size(window_, px(def.width), px(def.height));
    GdkGeometry geometry{};
    int hints = 0;
    // One given side is enough to set the hint; the other then gets a value that does not restrict
    // it, 0 for a minimum and half of INT_MAX for a maximum.
    if (def.min_width || def.min_height) {
        geometry.min_width = px(def.min_width.value_or(0));
        geometry.min_height = px(def.min_height.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (def.max_width || def.max_height) {
        geometry.max_width = def.max_width ? px(*def.max_width) : INT_MAX / 2;
        geometry.max_height = def.max_height ? px(*def.max_height) : INT_MAX / 2;
        hints |= GDK_HINT_MAX_SIZE;
    }
    // For a fixed size the minimum and maximum from the definition are left aside, since fix_size
    // sets both hints to the size itself.
    if (!def.resizable) {
        fix_size(px(def.width), px(def.height));
    } else if (hints != 0) {
        gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    }
    gtk_window_set_decorated(window_, def.decorations);
    maximizable_ = def.maximizable;
    minimizable_ = def.minimizable;
    always_on_top_ = def.always_on_top;
    gtk_window_set_deletable(window_, def.closable);
    gtk_window_set_accept_focus(window_, def.focusable);
    gtk_window_set_focus_on_map(window_, def.focus);
    gtk_window_set_keep_above(window_, def.always_on_top);
    gtk_window_set_keep_below(window_, def.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window_, def.skip_taskbar);
    // drag_drop_enabled: the shell takes no drops for itself, so files
    // dropped on a page always reach it as web drag events.
    if (def.visible_on_all_workspaces) gtk_window_stick(window_);
    // A position counts only when both coordinates are given, and it wins over centring.
    if (def.x && def.y)
        gtk_window_move(window_, px(*def.x), px(*def.y));
    else if (def.center)
        gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    if (def.maximized) gtk_window_maximize(window_);
    if (def.fullscreen) gtk_window_fullscreen(window_);
    // See-through needs all the parts: a visual with an alpha channel, a window whose background
    // GTK does not paint, and a view with a clear background. Without such a visual on the screen,
    // the window keeps its usual one.
    if (def.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
            gtk_widget_set_visual(GTK_WIDGET(window_), visual);
        gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
}

void Window::show() {
    if (window_ != nullptr) gtk_widget_show(GTK_WIDGET(window_));
}

void Window::hide() {
    if (window_ != nullptr) gtk_widget_hide(GTK_WIDGET(window_));
}

void Window::unminimize() {
    if (window_ != nullptr) gtk_window_deiconify(window_);
}

void Window::set_focus() {
    // Presenting also shows a hidden window and asks for it to be raised, not just focused.
    if (window_ != nullptr) gtk_window_present(window_);
}

void Window::minimize() {
    if (window_ != nullptr) gtk_window_iconify(window_);
}

void Window::toggle_maximize() {
    if (window_ == nullptr) return;
    if (gtk_window_is_maximized(window_))
        gtk_window_unmaximize(window_);
    else
        gtk_window_maximize(window_);
}

// Hands a drag that a page began over to the window manager: with an edge it resizes, without one
// it moves. It relies on on_button having recorded the press, because the window manager needs its
// button and time.
std::expected<void, std::string> Window::start_dragging(std::optional<GdkWindowEdge> edge) {
    GdkWindow* gdk = window_ != nullptr ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
    if (gdk == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window_)))
        return std::unexpected(std::string("The window is not on the screen."));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk)));
    GdkModifierType held{};
    // Without a pointer device `held` stays empty, so the test below fails and the null pointer is
    // not used further on. For button 3 the shift by 2 turns GDK_BUTTON1_MASK into the mask of the
    // third button.
    if (pointer != nullptr) gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &held);
    // The press that began the page's drag must still be going on: a drag
    // begun after the button came up would carry the window off with it.
    const bool pressed = press_ && press_->button >= 1 && press_->button <= 5 &&
                         (held & (GDK_BUTTON1_MASK << (press_->button - 1))) != 0;
    if (!pressed)
        return std::unexpected(std::string("A window is dragged while a pointer button is held down on it."));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    if (edge)
        gtk_window_begin_resize_drag(window_, *edge, static_cast<gint>(press_->button), x, y, press_->time);
    else
        gtk_window_begin_move_drag(window_, static_cast<gint>(press_->button), x, y, press_->time);
    // The window manager has the pointer now; no release comes here.
    press_.reset();
    return {};
}

// Uses the monitor the window is on, else the primary one, else the first; with no monitor the
// window stays where it is. An 800x600 window on a 1920x1080 monitor that starts at x 1920 goes to
// 1920 + 560 = 2480 and y 240.
void Window::center() {
    if (window_ == nullptr) return;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkMonitor* monitor = gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    // On the screen the frame counts too, so that the window is centred with its title bar. Before
    // that there is no frame to measure, and the size without it has to do.
    if (gdk != nullptr && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        width = frame.width;
        height = frame.height;
    }
    gtk_window_move(window_, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

void Window::set_inner_size(double width, double height) {
    if (window_ == nullptr) return;
    // The hints move first: with minimum and maximum still at the old size, the resize would be
    // held to it.
    if (fixed_size_) fix_size(px(width), px(height));
    gtk_window_resize(window_, px(width), px(height));
}

void Window::fix_size(int width, int height) {
    // The toolkit's own "not resizable" never lets a window shrink below its
    // first size; equal minimum and maximum hints keep the person from
    // resizing it just the same, and let the application change the size.
    fixed_size_ = true;
    GdkGeometry geometry{};
    geometry.min_width = geometry.max_width = width;
    geometry.min_height = geometry.max_height = height;
    gtk_window_set_geometry_hints(window_, nullptr, &geometry,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void Window::set_outer_position(double x, double y) {
    // Rounded with lround because coordinates can be negative, on a monitor left of the primary
    // one for example: -10.6 becomes -11.
    if (window_ != nullptr)
        gtk_window_move(window_, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
}

bool Window::is_visible() const { return window_ != nullptr && gtk_widget_get_visible(GTK_WIDGET(window_)); }

// Asks the toolkit, except on X11, where the server's own input focus is followed upwards from the
// focused window until it reaches ours or the root.
bool Window::is_focused() const {
    if (window_ == nullptr) return false;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    if (gdk == nullptr || !GDK_IS_X11_DISPLAY(display)) return gtk_window_is_active(window_);
    // While any program holds the keyboard (a global shortcut being pressed)
    // the toolkit counts the focus as lost; the X server's input focus stays
    // where the person left it.
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const ::Window own = GDK_WINDOW_XID(gdk);
    ::Window at = 0;
    int revert = 0;
    // The focused window may belong to another program and vanish between the calls. Without the
    // trap, the X error from that would end the application.
    gdk_x11_display_error_trap_push(display);
    XGetInputFocus(x, &at, &revert);
    // The focus may rest on a window inside ours.
    while (at != 0 && at != PointerRoot && at != own) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        // A failed query sets the parent to 0, which ends the loop with "not focused". Reaching
        // the root does the same.
        if (XQueryTree(x, at, &root, &parent, &children, &count) == 0) parent = 0;
        if (children != nullptr) XFree(children);
        at = parent == root ? 0 : parent;
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return at == own;
}

// The answer of 1 for a destroyed window lets the geometry methods below multiply without a
// special case.
int Window::scale_factor() const {
    return window_ != nullptr ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1;
}

// GTK counts in logical pixels; this method and the geometry ones after it return physical pixels.
// A window at 100, 50 on a display of scale 2 is reported at 200, 100.
std::pair<int, int> Window::outer_position() const {
    int x = 0, y = 0;
    if (window_ != nullptr) gtk_window_get_position(window_, &x, &y);
    const int s = scale_factor();
    return {x * s, y * s};
}

std::pair<int, int> Window::inner_size() const {
    int width = 0, height = 0;
    if (window_ != nullptr) gtk_window_get_size(window_, &width, &height);
    const int s = scale_factor();
    return {width * s, height * s};
}

// The corner of the content, without the frame. Until the window has a GdkWindow there is no
// origin to ask for, and the outer position stands in.
std::pair<int, int> Window::inner_position() const {
    GdkWindow* gdk = window_ != nullptr ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
    if (gdk == nullptr) return outer_position();
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    const int s = scale_factor();
    return {x * s, y * s};
}

// Includes the window manager's frame, which is there only once the window is mapped; until then
// the inner size is returned.
std::pair<int, int> Window::outer_size() const {
    GdkWindow* gdk = window_ != nullptr ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
    if (gdk == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window_))) return inner_size();
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    const int s = scale_factor();
    return {frame.width * s, frame.height * s};
}

// The view's offset inside the window, not on the screen: a menu bar 30 logical pixels high adds
// 30 to y before scaling.
std::pair<int, int> Window::webview_position() const {
    int x = 0, y = 0;
    if (view_ != nullptr && window_ != nullptr)
        gtk_widget_translate_coordinates(GTK_WIDGET(view_), GTK_WIDGET(window_), 0, 0, &x, &y);
    const int s = scale_factor();
    return {x * s, y * s};
}

std::pair<int, int> Window::webview_size() const {
    if (view_ == nullptr) return {0, 0};
    const int s = scale_factor();
    return {gtk_widget_get_allocated_width(GTK_WIDGET(view_)) * s,
            gtk_widget_get_allocated_height(GTK_WIDGET(view_)) * s};
}

// A destroyed window gives the default flags. Minimised and fullscreen come from the last state
// event, because GTK has no getter for them.
desktop::WindowFlags Window::flags() const {
    desktop::WindowFlags f;
    if (window_ == nullptr) return f;
    f.always_on_top = always_on_top_;
    f.closable = gtk_window_get_deletable(window_) != FALSE;
    f.decorated = gtk_window_get_decorated(window_) != FALSE;
    f.enabled = gtk_widget_get_sensitive(GTK_WIDGET(window_)) != FALSE;
    f.focused = is_focused();
    f.fullscreen = (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    f.maximizable = maximizable_;
    f.maximized = gtk_window_is_maximized(window_) != FALSE;
    f.minimizable = minimizable_;
    f.minimized = (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
    // Both are needed: fix_size works through hints alone, so GTK still calls such a window
    // resizable.
    f.resizable = !fixed_size_ && gtk_window_get_resizable(window_) != FALSE;
    f.visible = is_visible();
    return f;
}

std::string Window::title() const {
    const char* t = window_ != nullptr ? gtk_window_get_title(window_) : nullptr;
    return t != nullptr ? t : "";
}

// Null while the window is not on the screen; callers have to expect that.
GdkMonitor* Window::monitor() const {
    GdkWindow* gdk = window_ != nullptr ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
    if (gdk == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window_))) return nullptr;
    return gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
}

// Takes the old bar out by destroying it, then puts the new one above the page. Null leaves the
// window without a bar.
void Window::set_menu_bar(GtkWidget* bar) {
    if (box_ == nullptr) return;
    if (menu_bar_ != nullptr) gtk_widget_destroy(menu_bar_);
    menu_bar_ = bar;
    if (bar == nullptr) return;
    gtk_box_pack_start(GTK_BOX(box_), bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
}

// Goes through the same path as the person's own close button, so on_delete runs and the
// application can still refuse.
void Window::request_close() {
    if (window_ != nullptr) gtk_window_close(window_);
}

// Runs `fn` at once when the first load is over, else keeps it until then. A later reload does not
// make callers wait again.
void Window::when_loaded(std::function<void()> fn) {
    if (loaded_)
        fn();
    else
        load_waiters_.push_back(std::move(fn));
}

// Appends one object to the comma-separated text in pending_, where two events look like
// {"event":"a","payload":1},{"event":"b","payload":2}. `payload_text` goes in unchanged, so it
// must already be valid JSON. The "handlers" key is left out when no handlers are named.
void Window::emit(const std::string& event, const std::string& payload_text,
                  const std::vector<std::uint32_t>& handlers) {
    // Invalid UTF-8 in an event name is replaced; by default the JSON library would throw.
    constexpr auto kReplace = nlohmann::ordered_json::error_handler_t::replace;
    if (!pending_.empty()) pending_ += ',';
    pending_ += R"({"event":)";
    pending_ += nlohmann::ordered_json(event).dump(-1, ' ', false, kReplace);
    pending_ += R"(,"payload":)";
    pending_ += payload_text;
    if (!handlers.empty()) {
        pending_ += R"(,"handlers":)";
        pending_ += nlohmann::ordered_json(handlers).dump();
    }
    pending_ += '}';
    schedule_flush();
}

// May be called at any time. It does nothing while a flush is planned, a batch is under way,
// nothing is waiting or no document is committed; each of these ends in a place that calls it
// again, or in the flush itself.
void Window::schedule_flush() {
    // Nothing reaches a page before its document exists.
    if (flush_scheduled_ || delivering_ || pending_.empty() || !committed_) return;
    flush_scheduled_ = true;
    // Once the main thread's current turn is over, so that what it emits goes
    // as one batch, but without waiting for another turn of the loop; at
    // default priority, so that pending redraws of a busy page come after.
    // The cancellable tells whether this window is still there.
    app_.main_thread().at_turn_end([this, alive = GRef<GCancellable>::share(deliveries_)] {
        // Tested before any member is touched, because `this` may be gone by the time the turn
        // ends.
        if (g_cancellable_is_cancelled(alive.get())) return;
        flush_scheduled_ = false;
        flush_events();
    });
}

// Runs `fn` once from the idle loop, however often it is asked for in the meantime: a source id
// other than 0 means that a call is already waiting. `source` must be a field of this window, as
// the callback writes to it.
void Window::when_idle(guint& source, gint priority, void (Window::*fn)()) {
    if (source != 0) return;
    struct Call {
        Window* window;
        guint* source;
        void (Window::*fn)();
    };
    source = g_idle_add_full(
        priority,
        [](gpointer data) -> gboolean {
            // The id is cleared before the call, so that `fn` can ask for another run and nobody
            // tries to remove a source that has already fired. The Call is freed by the destroy
            // function, which GLib also runs when the source is removed early.
            auto* call = static_cast<Call*>(data);
            *call->source = 0;
            (call->window->*call->fn)();
            return G_SOURCE_REMOVE;
        },
        new Call{this, &source, fn}, [](gpointer data) { delete static_cast<Call*>(data); });
}

// Sends all of pending_ to the page as one array. If the page has not defined its hook yet, the
// script adds the events to a queue on the window object instead, so they are kept in order for
// the page to pick up.
void Window::flush_events() {
    if (view_ == nullptr || pending_.empty()) return;
    // The batch goes as an argument to one fixed function, not inside a new
    // script each time: the engine keeps what it compiled of every script
    // it ran, so a stream of events (a terminal's flood) would pile up there.
    static const std::string body = fmt::format(
        "const b = JSON.parse(batch); if (typeof window.{0} === 'function') window.{0}(b); "
        "else (window.{1} || (window.{1} = [])).push(...b); return null;",
        kPageEventHook, kPageEventQueue);
    const std::string batch = "[" + pending_ + "]";
    // Emptied now, so that events emitted during the delivery collect for the next batch. With
    // only one batch under way at a time, the page gets them in the order they were emitted.
    pending_.clear();
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "batch", g_variant_new_string(batch.c_str()));
    // Held here and let go after the call: the engine reads the arguments
    // but never frees a floating value, so every batch stayed in memory.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
    // What the completion callback needs to tell whether its window and document are still
    // current. It has its own reference to the cancellable, because it can run after the window is
    // gone.
    struct Delivery {
        Window* window;
        std::uint64_t document;
        GCancellable* cancellable;
    };
    delivering_ = true;
    webkit_web_view_call_async_javascript_function(
        view_, body.data(), static_cast<gssize>(body.size()), arguments, nullptr, nullptr, deliveries_,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Delivery> d(static_cast<Delivery*>(data));
            GError* error = nullptr;
            // Finished even for a cancelled call, to collect the value or the error; both are
            // dropped, as a batch that failed is not sent again.
            if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                                        result, &error))
                g_object_unref(value);
            if (error != nullptr) g_error_free(error);
            // A cancelled delivery's window is gone.
            const bool gone = g_cancellable_is_cancelled(d->cancellable);
            g_object_unref(d->cancellable);
            // `window` may be read only after `gone` has been ruled out. A delivery to an earlier
            // document must not clear delivering_, which may by now stand for a batch to the new
            // one.
            if (gone || d->document != d->window->document_) return;
            d->window->delivering_ = false;
            d->window->schedule_flush();
        },
        new Delivery{this, document_, G_CANCELLABLE(g_object_ref(deliveries_))});
    g_variant_unref(arguments);
}

// The application's handlers may set prevent_close while window_event runs. TRUE then stops GTK;
// FALSE lets it destroy the window, which leads to on_destroy.
gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<Window*>(self);
    WindowEvent event{WindowEventKind::CloseRequested};
    w->app_.window_event(*w, event);
    return event.prevent_close ? TRUE : FALSE;
}

// The window is destroyed from GTK's side while this object lives on. A pending geometry report is
// dropped; a pending write of the kept size may still run, since it needs only stored values. The
// App is told last, when the pointers are already null.
void Window::on_destroy(GtkWidget*, gpointer self) {
    auto* w = static_cast<Window*>(self);
    g_cancellable_cancel(w->deliveries_);
    if (w->geometry_source_ != 0) g_source_remove(std::exchange(w->geometry_source_, 0));
    w->window_ = nullptr;
    w->view_ = nullptr;
    w->box_ = nullptr;
    w->menu_bar_ = nullptr;
    w->app_.window_destroyed(*w);
}

// TRUE means that the decision has been made here, FALSE leaves it to WebKit's default. A main
// page is judged twice, when the navigation starts and again when its response arrives, before it
// becomes the document. A null address is judged as an empty one.
gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (desktop::navigation_verdict(uri != nullptr ? uri : "") ==
                desktop::NavigationVerdict::Refuse) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            // Pages open no windows of their own.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            // Responses for subframes and for resources such as images are not judged here.
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
            const char* uri =
                webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            if (!desktop::main_frame_navigation_allowed(uri != nullptr ? uri : "")) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
        default:
            return FALSE;
    }
}

// A commit starts a new document, a finished load ends the waiting of when_loaded. The first
// happens again on every reload, the second takes effect once.
void Window::on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer self) {
    auto* w = static_cast<Window*>(self);
    if (load_event == WEBKIT_LOAD_COMMITTED) {
        // A new document: what the old one registered and held goes.
        w->app_.page_replaced(*w);
        w->committed_ = true;
        // What was in the old document's hands is not waited for.
        ++w->document_;
        // A batch sent to the old document may never be answered as current, because of the new
        // document number; left set, this flag would block all later events.
        w->delivering_ = false;
        w->schedule_flush();
    }
    if (load_event != WEBKIT_LOAD_FINISHED || w->loaded_) return;
    w->loaded_ = true;
    // Moved out before the calls, so that the list is not changed under the loop. A waiter that
    // calls when_loaded itself runs its function at once, as loaded_ is already set.
    auto waiters = std::move(w->load_waiters_);
    for (auto& fn : waiters) fn();
}

GtkWidget* Window::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void Window::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                       gpointer self) {
    auto* w = static_cast<Window*>(self);
    std::fputs(fmt::format("warning: the page of window {} stopped ({}); reloading it\n", w->label_,
                           reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "crashed")
                   .c_str(),
               stderr);
    // The reload commits a new document, and on_load_changed then frees the event queue from any
    // batch that was with the dead process.
    webkit_web_view_reload(view);
}

// Remembers the latest press for start_dragging. The release of another button leaves it alone,
// and the double-click events GTK sends in addition are ignored. FALSE lets the page have the
// event as well.
gboolean Window::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* w = static_cast<Window*>(self);
    if (event->type == GDK_BUTTON_PRESS)
        w->press_ = Press{event->button, event->time};
    else if (event->type == GDK_BUTTON_RELEASE && w->press_ && w->press_->button == event->button)
        w->press_.reset();
    return FALSE;
}

gboolean Window::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* w = static_cast<Window*>(self);
    // The complete new state, not just the bits that changed, so it can replace the old value.
    w->state_ = event->new_window_state;
    if (w->keep_folder_) w->when_idle(w->geometry_source_, G_PRIORITY_DEFAULT_IDLE, &Window::report_geometry);
    return FALSE;
}

gboolean Window::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
    auto* w = static_cast<Window*>(self);
    // Read once the toolkit has taken the new geometry in, and once per
    // burst of changes (a drag sends many).
    w->when_idle(w->geometry_source_, G_PRIORITY_DEFAULT_IDLE, &Window::report_geometry);
    return FALSE;
}

// Sends an event only for what differs from the last report. The first run has nothing to compare
// with: it just records the values, so no move or resize is sent for the window's first
// appearance.
void Window::report_geometry() {
    if (window_ == nullptr) return;
    const auto position = outer_position();
    const auto size = inner_size();
    if (reported_position_ && *reported_position_ != position)
        app_.emit_to(label_, std::string(desktop::kWindowMoved),
                     {{"x", position.first}, {"y", position.second}});
    if (reported_size_ && *reported_size_ != size)
        app_.emit_to(label_, std::string(desktop::kWindowResized),
                     {{"width", size.first}, {"height", size.second}});
    reported_position_ = position;
    reported_size_ = size;
    keep_geometry();
}

// From this call on, the size is kept in `folder`; without it keep_geometry does nothing. What was
// stored before becomes the value to compare with.
void Window::keep_geometry_in(std::filesystem::path folder) {
    keep_folder_ = std::move(folder);
    kept_ = desktop::read_kept_window(*keep_folder_);
}

void Window::keep_geometry() {
    if (!keep_folder_ || window_ == nullptr) return;
    // A minimised or fullscreen window does not have the size it should open with next time, so
    // nothing is recorded.
    if ((state_ & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_FULLSCREEN)) != 0) return;
    desktop::KeptWindow now = kept_.value_or(desktop::KeptWindow{});
    now.maximized = (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    // A maximised window keeps the size it comes back to.
    if (!now.maximized || !kept_) {
        const auto [width, height] = inner_size();
        // Back to logical pixels, so that the stored size does not depend on the display: 1600
        // physical pixels at scale 2 are kept as 800.
        const double scale = std::max(1, scale_factor());
        now.width = width / scale;
        now.height = height / scale;
    }
    // Compared with the value waiting to be written, else with the stored one, else with the
    // defaults. An unchanged size therefore neither starts the timer nor pushes a running one
    // back.
    if (unwritten_.value_or(kept_.value_or(desktop::KeptWindow{})) == now) return;
    unwritten_ = now;
    // Written once the changes pause: a drag resizes many times a second,
    // and each write waits for the disk on this thread.
    if (keep_source_ != 0) g_source_remove(keep_source_);
    // Each change starts the pause over: with changes at 0, 100 and 200 ms, the one write comes at
    // about 500 ms.
    keep_source_ = g_timeout_add(
        kKeepPauseMs,
        [](gpointer self) -> gboolean {
            auto* w = static_cast<Window*>(self);
            w->keep_source_ = 0;
            w->write_kept();
            return G_SOURCE_REMOVE;
        },
        this);
}

// Called by the timer, or by the destructor if the timer is still running. If the write fails,
// kept_ stays at the old value, so the next report of the same size counts as a change and is
// tried again.
void Window::write_kept() {
    if (!unwritten_ || !keep_folder_) return;
    if (desktop::write_kept_window(*keep_folder_, *unwritten_)) kept_ = unwritten_;
    unwritten_.reset();
}

void Window::on_active(GObject*, GParamSpec*, gpointer self) {
    auto* w = static_cast<Window*>(self);
    // The property can still change while GTK takes the window down, after on_destroy has cleared
    // the pointer.
    if (w->window_ == nullptr) return;
    w->app_.emit_to(w->label_, std::string(desktop::kWindowFocusChanged),
                    gtk_window_is_active(w->window_) != FALSE);
}

// Sends the size along with the new scale, because the physical size changes with the scale even
// if the logical one does not: 800 wide becomes 1600 when the scale goes from 1 to 2.
void Window::on_scale(GObject*, GParamSpec*, gpointer self) {
    auto* w = static_cast<Window*>(self);
    if (w->window_ == nullptr) return;
    const auto [width, height] = w->inner_size();
    w->app_.emit_to(w->label_, std::string(desktop::kWindowScaleChanged),
                    {{"scale_factor", w->scale_factor()}, {"size", {{"width", width}, {"height", height}}}});
}

}  // namespace trelvin::shell
