/*
 * Answers the pages' window and webview commands by passing them to the shared WindowHost and
 * shaping its results as JSON. A command about one window first settles the label through target,
 * then calls the host; a host failure travels back as the command's error. Two compile-time tables
 * tie the wire names to these functions and their argument names, and the two functions at the end
 * hand the tables out. The functions keep no state of their own between calls.
 */
#include "windows/window_commands.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "ipc/dispatcher.hpp"
#include "json/record.hpp"
#include "platform/app_commands.hpp"
#include "platform/launcher_badge.hpp"

namespace trelvin::desktop {

// Declared ahead of the command tables, where start_resize_dragging takes a ResizeEdge that has to
// be read from the page's JSON.
json::ReadResult<void> read_value(const json::Node& node, ResizeEdge& out);

namespace {

using json::ordered_json;
using namespace marks;
constexpr CommandKind sync = CommandKind::Sync;
using Host = Managed<WindowHost>;
using Label = std::optional<std::string>;

// The order matters: read_value casts the result of matching against this list straight to
// ResizeEdge, so the words must stand in the order of the enum's values.
constexpr std::array<std::string_view, 8> edge_words{"East",  "North",     "NorthEast", "NorthWest",
                                                     "South", "SouthEast", "SouthWest", "West"};

// The window a command is about.
std::string target(const CallingWindow& caller, const Label& label) { return label.value_or(caller.label); }

// Joins a host query to the function that turns its value into JSON. The shape function runs only
// on success; an error is moved on unchanged.
template <typename T>
CommandResult answer(WindowAnswer<T> a, ordered_json (*shape)(T)) {
    if (!a) return std::unexpected(std::move(a.error()));
    return shape(std::move(*a));
}

// A missing monitor becomes JSON null, which lets a page tell "no monitor" from a failed query.
ordered_json maybe_monitor(std::optional<Monitor> m) { return m ? monitor_json(*m) : ordered_json(); }

// One body serves all the "is_" commands: the member pointer is a template argument, so each table
// row gets its own function. The host returns the whole set of flags and one is picked out, so a
// new flag command needs just a row in the table.
template <bool WindowFlags::*Flag>
CommandResult flag(CallingWindow caller, Host host, Label label) {
    auto flags = host->flags(target(caller, label));
    if (!flags) return std::unexpected(std::move(flags.error()));
    return (*flags).*Flag;
}

// Starting from an explicit array means that no monitors gives [] and not null.
CommandResult available_monitors(Host host) {
    auto monitors = host->monitors();
    if (!monitors) return std::unexpected(std::move(monitors.error()));
    ordered_json out = ordered_json::array();
    for (const auto& m : *monitors) out.push_back(monitor_json(m));
    return out;
}

CommandResult current_monitor(CallingWindow caller, Host host, Label label) {
    return answer(host->current_monitor(target(caller, label)), &maybe_monitor);
}

CommandResult primary_monitor(Host host) { return answer(host->primary_monitor(), &maybe_monitor); }

// A point outside all monitors answers null; failing to list the monitors is an error. The
// coordinates are compared with the monitors' physical origins and sizes, without scaling.
CommandResult monitor_from_point(Host host, double x, double y) {
    auto monitors = host->monitors();
    if (!monitors) return std::unexpected(std::move(monitors.error()));
    return maybe_monitor(monitor_at(*monitors, x, y));
}

CommandResult cursor_position(Host host) { return answer(host->cursor_position(), &position_json); }

CommandResult close(CallingWindow caller, Host host, Label label) {
    // As the close button would: the main window hides, or quits without a menu bar.
    return null_or_error(host->close(target(caller, label)));
}

CommandResult get_all_windows(Host host) { return host->labels(); }

CommandResult inner_position(CallingWindow caller, Host host, Label label) {
    return answer(host->inner_position(target(caller, label)), &position_json);
}
CommandResult outer_position(CallingWindow caller, Host host, Label label) {
    return answer(host->outer_position(target(caller, label)), &position_json);
}
CommandResult inner_size(CallingWindow caller, Host host, Label label) {
    return answer(host->inner_size(target(caller, label)), &size_json);
}
CommandResult outer_size(CallingWindow caller, Host host, Label label) {
    return answer(host->outer_size(target(caller, label)), &size_json);
}

CommandResult minimize(CallingWindow caller, Host host, Label label) {
    return null_or_error(host->minimize(target(caller, label)));
}

CommandResult toggle_maximize(CallingWindow caller, Host host, Label label) {
    return null_or_error(host->toggle_maximize(target(caller, label)));
}

// What a double click on the page's own title bar does: nothing to a window
// that cannot be resized or maximised.
CommandResult internal_toggle_maximize(CallingWindow caller, Host host, Label label) {
    // Settled once, so that the flags checked and the window toggled belong to the same label.
    const std::string window = target(caller, label);
    auto flags = host->flags(window);
    if (!flags) return std::unexpected(std::move(flags.error()));
    // Both flags must be set. Otherwise the command still succeeds with null, so the page sees no
    // error for a double click that had no effect. Plain toggle_maximize skips this check.
    if (!flags->resizable || !flags->maximizable) return nullptr;
    return null_or_error(host->toggle_maximize(window));
}

CommandResult scale_factor(CallingWindow caller, Host host, Label label) {
    auto scale = host->scale_factor(target(caller, label));
    if (!scale) return std::unexpected(std::move(scale.error()));
    return *scale;
}

CommandResult start_dragging(CallingWindow caller, Host host, Label label) {
    return null_or_error(host->start_dragging(target(caller, label)));
}

CommandResult start_resize_dragging(CallingWindow caller, Host host, Label label, ResizeEdge direction) {
    return null_or_error(host->start_resize_dragging(target(caller, label), direction));
}

// Takes no label: the theme is asked of the host as a whole, and the answer is a plain string.
CommandResult theme(Host host) { return std::string(theme_word(host->theme())); }

CommandResult title(CallingWindow caller, Host host, Label label) {
    auto text = host->title(target(caller, label));
    if (!text) return std::unexpected(std::move(text.error()));
    return *text;
}

// The badge belongs to the application, found by its identifier, not to a window. A count that is
// left out is handed on as an empty optional, not as zero.
CommandResult set_badge_count(Managed<AppInfo> info, std::optional<std::int64_t> count) {
    return null_or_error(set_launcher_badge(info->identifier, count));
}

// Only phone systems have these.
CommandResult activity_name() { return refuse_here("plugin:window|activity_name"); }
CommandResult scene_identifier() { return refuse_here("plugin:window|scene_identifier"); }

// Each row gives the wire name, the body, how it runs, whether it needs the calling window, and
// the names of the JSON arguments. Rows marked `window` are those whose body takes a
// CallingWindow. The argument names follow the order of the body's remaining parameters, as in
// "label", "direction" for start_resize_dragging, so reordering parameters means reordering names.
// Rows are kept in alphabetical order.
constexpr StaticCommandTable window_plugin{std::array{
    command<body<&activity_name>>("activity_name", sync, none),
    command<body<&available_monitors>>("available_monitors", sync, none),
    command<body<&close>>("close", sync, window, "label"),
    command<body<&current_monitor>>("current_monitor", sync, window, "label"),
    command<body<&cursor_position>>("cursor_position", sync, none),
    command<body<&get_all_windows>>("get_all_windows", sync, none),
    command<body<&inner_position>>("inner_position", sync, window, "label"),
    command<body<&inner_size>>("inner_size", sync, window, "label"),
    command<body<&internal_toggle_maximize>>("internal_toggle_maximize", sync, window, "label"),
    command<body<&flag<&WindowFlags::always_on_top>>>("is_always_on_top", sync, window, "label"),
    command<body<&flag<&WindowFlags::closable>>>("is_closable", sync, window, "label"),
    command<body<&flag<&WindowFlags::decorated>>>("is_decorated", sync, window, "label"),
    command<body<&flag<&WindowFlags::enabled>>>("is_enabled", sync, window, "label"),
    command<body<&flag<&WindowFlags::focused>>>("is_focused", sync, window, "label"),
    command<body<&flag<&WindowFlags::fullscreen>>>("is_fullscreen", sync, window, "label"),
    command<body<&flag<&WindowFlags::maximizable>>>("is_maximizable", sync, window, "label"),
    command<body<&flag<&WindowFlags::maximized>>>("is_maximized", sync, window, "label"),
    command<body<&flag<&WindowFlags::minimizable>>>("is_minimizable", sync, window, "label"),
    command<body<&flag<&WindowFlags::minimized>>>("is_minimized", sync, window, "label"),
    command<body<&flag<&WindowFlags::resizable>>>("is_resizable", sync, window, "label"),
    command<body<&flag<&WindowFlags::visible>>>("is_visible", sync, window, "label"),
    command<body<&minimize>>("minimize", sync, window, "label"),
    command<body<&monitor_from_point>>("monitor_from_point", sync, none, "x", "y"),
    command<body<&outer_position>>("outer_position", sync, window, "label"),
    command<body<&outer_size>>("outer_size", sync, window, "label"),
    command<body<&primary_monitor>>("primary_monitor", sync, none),
    command<body<&scale_factor>>("scale_factor", sync, window, "label"),
    command<body<&scene_identifier>>("scene_identifier", sync, none),
    command<body<&set_badge_count>>("set_badge_count", sync, none, "count"),
    command<body<&start_dragging>>("start_dragging", sync, window, "label"),
    command<body<&start_resize_dragging>>("start_resize_dragging", sync, window, "label", "direction"),
    command<body<&theme>>("theme", sync, none),
    command<body<&title>>("title", sync, window, "label"),
    command<body<&toggle_maximize>>("toggle_maximize", sync, window, "label"),
}};

CommandResult get_all_webviews(Host host) {
    // Each window shows one web view, which carries the window's label.
    ordered_json out = ordered_json::array();
    // Both fields repeat the same label, so a window "main" gives {"label": "main",
    // "window_label": "main"}.
    for (const auto& label : host->labels()) out.push_back({{"label", label}, {"window_label", label}});
    return out;
}

// Kept in the table so that a page calling it gets this sentence as the error.
CommandResult internal_toggle_devtools() {
    return std::unexpected(std::string("The developer tools are turned off in Trelvin."));
}

// Asks for the web view's own place, a separate host query from the window's inner and outer
// positions; the label is still the window's.
CommandResult webview_position(CallingWindow caller, Host host, Label label) {
    return answer(host->webview_position(target(caller, label)), &position_json);
}

CommandResult webview_size(CallingWindow caller, Host host, Label label) {
    return answer(host->webview_size(target(caller, label)), &size_json);
}

// Same row layout as the window table, in a table of its own, so the two sets of names are kept
// apart.
constexpr StaticCommandTable webview_plugin{std::array{
    command<body<&get_all_webviews>>("get_all_webviews", sync, none),
    command<body<&internal_toggle_devtools>>("internal_toggle_devtools", sync, none),
    command<body<&webview_position>>("webview_position", sync, window, "label"),
    command<body<&webview_size>>("webview_size", sync, window, "label"),
}};

}  // namespace

// TRY returns early with the read error when the word is not in the list, leaving `out` untouched.
json::ReadResult<void> read_value(const json::Node& node, ResizeEdge& out) {
    out = static_cast<ResizeEdge>(TRY(json::read_word(node, edge_words)));
    return {};
}

ordered_json position_json(PhysicalPosition p) { return {{"x", p.x}, {"y", p.y}}; }

ordered_json size_json(PhysicalSize s) { return {{"width", s.width}, {"height", s.height}}; }

ordered_json monitor_json(const Monitor& m) {
    // An unnamed monitor reports null instead of an empty string. The work area is nested with its
    // own position and size, in the same shapes as the outer pair.
    return {{"name", m.name.empty() ? ordered_json() : ordered_json(m.name)},
            {"position", position_json(m.origin)},
            {"size", size_json(m.size)},
            {"work_area", {{"position", position_json(m.work_origin)}, {"size", size_json(m.work_size)}}},
            {"scale_factor", m.scale_factor}};
}

// Anything other than Dark reads as "light".
std::string_view theme_word(Theme theme) { return theme == Theme::Dark ? "dark" : "light"; }

// Returns a copy of the first match, so list order decides when monitors overlap, as mirrored ones
// do.
std::optional<Monitor> monitor_at(const std::vector<Monitor>& monitors, double x, double y) {
    for (const auto& m : monitors) {
        const double left = m.origin.x, top = m.origin.y;
        // The left and top edges belong to a monitor, the right and bottom ones do not. With two
        // 1920-wide monitors side by side from 0, x = 1919.5 is on the first and x = 1920 on the
        // second, so a shared edge never matches both.
        if (x >= left && y >= top && x < left + m.size.width && y < top + m.size.height) return m;
    }
    return std::nullopt;
}

// The table is a compile-time constant over window_plugin, which has static storage, so callers
// may ask for it at any time and repeatedly.
CommandTable window_command_table() {
    static constexpr CommandTable table = window_plugin.table();
    return table;
}

CommandTable webview_command_table() {
    static constexpr CommandTable table = webview_plugin.table();
    return table;
}

}  // namespace trelvin::desktop
