/*
 * Turns shortcuts and front-end commands into calls on the WindowHost kept in managed state. The
 * window operations fetch the host when called and look the label up before touching a window, so
 * a missing shell or window ends in nothing, an error text or a new window. Three of them first
 * move themselves to the main thread; the rest call the host directly. The commands at the end
 * mostly wrap these operations and answer in JSON.
 */
#include "windows/windows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "error/try.hpp"
#include "util/clock.hpp"

namespace trelvin::desktop {

std::atomic<std::uint64_t> last_user_activity{0};
std::atomic<bool> ask_bar_shortcut_registered{false};

namespace {

void warn(const std::string& text) { std::fputs(text.c_str(), stderr); }

// Runs `work` at once on the main thread, or hands it over from elsewhere.
template <typename F>
bool ran_here(const AppHandle& app, F work) {
    // True leaves the work to the caller, which goes on with its own body; after false the caller
    // must return, or the work would be done twice. The posted lambda owns copies of the handle
    // and the work because it can run after this call has ended.
    if (app.main_thread().is_current()) return true;
    app.main_thread().post([app, work = std::move(work)] { work(app); });
    return false;
}

struct Bar {
    WindowDef (*def)();
    const char* name;
};

// Builds the bar the first time; then hides it when it has the focus, and
// otherwise brings it to the centre with the focus.
void toggle_bar(const AppHandle& app, const Bar& bar) {
    // The definition is made afresh on each toggle, as its label is needed even when nothing is
    // built.
    const WindowDef def = bar.def();
    auto host = window_host(app);
    // A missing host and a missing window both end in this branch, so a bar that was just built is
    // not centred, shown or focused here.
    if (!host || !host->exists(def.label)) {
        auto built = host ? host->build(def) : std::unexpected(std::string("this build has no windows"));
        if (!built) warn(fmt::format("warning: could not open the {}: {}\n", bar.name, built.error()));
        return;
    }
    // Both answers must be yes: a bar that is visible without the focus is raised, not hidden. A
    // failed query counts as no and so leads to raising too.
    if (host->is_visible(def.label).value_or(false) && host->is_focused(def.label).value_or(false)) {
        (void)host->hide(def.label);
        return;
    }
    (void)host->center(def.label);
    (void)host->show(def.label);
    (void)host->set_focus(def.label);
}

// At or above `low`, at most `high`, whole numbers away from the ends.
double target_extent(double requested, double low, double high) {
    // With the limits 180 and 900, a request of 100 gives 180, 333.4 gives 333 and 950 gives 900.
    const double at_least = std::max(requested, low);
    return at_least > high ? high : std::round(at_least);
}

}  // namespace

void show_main_window(const AppHandle& app) {
    // Off the main thread this function posts itself; the second run passes the check and does the
    // work.
    if (!ran_here(app, show_main_window)) return;
    auto host = window_host(app);
    const std::string_view label = kMainWindowLabel;
    if (!host || !host->exists(label)) return;
    (void)host->show(label);
    (void)host->unminimize(label);
    (void)host->set_focus(label);
}

void toggle_ask_bar(const AppHandle& app) {
    if (ran_here(app, toggle_ask_bar)) toggle_bar(app, Bar{ask_bar_def, "ask bar"});
}

void toggle_capture_bar(const AppHandle& app) { toggle_bar(app, Bar{capture_bar_def, "capture bar"}); }

std::expected<void, std::string> open_office_window(const AppHandle& app) {
    // The posted call's result is dropped, so success from another thread says only that the work
    // was queued. Errors reach callers on the main thread alone.
    if (!ran_here(app, [](const AppHandle& a) { (void)open_office_window(a); })) return {};
    auto host = window_host(app);
    if (!host) return std::unexpected(std::string("this build has no windows"));
    const std::string_view label = kOfficeWindowLabel;
    if (!host->exists(label)) return host->build(office_def());
    (void)host->show(label);
    (void)host->unminimize(label);
    // Focusing decides the result; a failure to show or unminimize is ignored.
    return host->set_focus(label);
}

void open_capture_bar(const AppHandle& app, const Shortcut& shortcut, ShortcutState state) {
    // Ignoring releases makes one key stroke toggle once. Shift or Super rules out both bars, so
    // Control+Shift+Alt+Space does nothing.
    if (state != ShortcutState::Pressed || shortcut.key != "Space" || !shortcut.alt || shortcut.shift ||
        shortcut.super)
        return;
    if (shortcut.control)
        toggle_capture_bar(app);
    else
        toggle_ask_bar(app);
}

// Shrinks the bar before hiding it, so that it next appears at its minimum height and not at that
// of its last content. Hiding through toggle_bar skips this and keeps the size.
void hide_ask_bar(const AppHandle& app) {
    auto host = window_host(app);
    const std::string_view label = kQuickWindowLabel;
    if (!host || !host->exists(label)) return;
    (void)host->set_inner_size(label, kAskBarWidth, kAskBarMinHeight);
    (void)host->hide(label);
}

double ask_bar_height(double requested) { return std::clamp(requested, kAskBarMinHeight, kAskBarMaxHeight); }

void set_ask_bar_height(const AppHandle& app, double height) {
    auto host = window_host(app);
    const std::string_view label = kQuickWindowLabel;
    if (host && host->exists(label)) (void)host->set_inner_size(label, kAskBarWidth, ask_bar_height(height));
}

std::expected<void, std::string> toggle_pet_window(const AppHandle& app) {
    auto host = window_host(app);
    if (!host) return std::unexpected(std::string("this build has no windows"));
    const std::string_view label = kPetWindowLabel;
    // Success means that closing was asked for, not that the window is gone, since the
    // window-event handler may keep it.
    if (host->exists(label)) return host->close(label);
    // A failed query is treated like a display without a primary monitor: pet_position gets
    // nullopt either way.
    auto monitor = host->primary_monitor();
    return host->build(pet_def(pet_position(monitor.value_or(std::nullopt))));
}

std::optional<PetFit> plan_pet_fit(double scale, PhysicalPosition outer, PhysicalSize inner, double width,
                                   double height) {
    // The host reports physical pixels, the plan is in logical ones, hence the division. At scale
    // 2, an outer position of (1000, 800) and an inner size of 400 × 500 become (500, 400) and 200
    // × 250. A request for 240 × 300 then gives the position (460, 350), and the bottom-right
    // corner stays at (700, 650).
    const double cw = inner.width / scale, ch = inner.height / scale;
    const double tw = target_extent(width, 180, 900), th = target_extent(height, 160, 1200);
    // Compares the limited targets, not the raw request: asking for a width of 2000 changes
    // nothing in a window already 900 wide. A difference of 2 or more in one direction is enough
    // to apply both.
    if (std::abs(tw - cw) < 2 && std::abs(th - ch) < 2) return std::nullopt;
    return PetFit{tw, th, {outer.x / scale + cw - tw, outer.y / scale + ch - th}};
}

std::expected<void, std::string> fit_pet_window(const AppHandle& app, double width, double height) {
    auto host = window_host(app);
    const std::string_view label = kPetWindowLabel;
    // A request that comes when the pet is not open counts as success.
    if (!host || !host->exists(label)) return {};
    // Position and size are read before anything is changed, because the corner to keep is worked
    // out from the old values.
    auto scale = TRY(host->scale_factor(label));
    auto outer = TRY(host->outer_position(label));
    auto inner = TRY(host->inner_size(label));
    auto fit = plan_pet_fit(scale, outer, inner, width, height);
    if (!fit) return {};
    TRY_VOID(host->set_inner_size(label, fit->width, fit->height));
    return host->set_outer_position(label, fit->position.x, fit->position.y);
}

CommandResult quick_hide(const AppHandle& app) {
    hide_ask_bar(app);
    // A default-made JSON value is null, the answer of a command with nothing to report.
    return json::ordered_json();
}

CommandResult quick_height(const AppHandle& app, double height) {
    set_ask_bar_height(app, height);
    return json::ordered_json();
}

CommandResult quick_sent(const AppHandle& app) {
    // The bar is hidden first, so the last focus request is the one for the main window.
    hide_ask_bar(app);
    show_main_window(app);
    return json::ordered_json();
}

CommandResult quick_shortcut() {
    // Names the shortcut only once it is registered; until then the answer is null.
    if (ask_bar_shortcut_registered.load()) return json::ordered_json(std::string(kAskBarShortcut));
    return json::ordered_json();
}

CommandResult capture_hide(const AppHandle& app) {
    auto host = window_host(app);
    const std::string_view label = kCaptureWindowLabel;
    // The size is left alone here, unlike in hide_ask_bar.
    if (host && host->exists(label)) (void)host->hide(label);
    return json::ordered_json();
}

CommandResult open_office(const AppHandle& app) { return null_or_error(open_office_window(app)); }

CommandResult toggle_pet(const AppHandle& app) { return null_or_error(toggle_pet_window(app)); }

CommandResult pet_fit(const AppHandle& app, double width, double height) {
    return null_or_error(fit_pet_window(app, width, height));
}

CommandResult start_dictation(const AppHandle&) {
    return std::unexpected(std::string(kDictationUnavailable));
}

CommandResult user_active() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(util::now().time_since_epoch()).count();
    // A clock set before the epoch gives a negative count, which would wrap to a huge unsigned
    // number; it is stored as 0 instead, the same as no activity.
    last_user_activity.store(seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0);
    return json::ordered_json();
}

}  // namespace trelvin::desktop
