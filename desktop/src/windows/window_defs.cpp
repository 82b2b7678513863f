#include "windows/window_defs.hpp"

#include <string>

namespace trelvin::desktop {
namespace {

// What the four have in common: a route of the embedded front-end, no frame
// from the window manager, and drops that reach the page as web drag events.
WindowDef base(std::string_view label, std::string url, std::string title, double width, double height) {
    WindowDef w;
    w.label = std::string(label);
    w.create = false;
    w.url = std::move(url);
    w.title = std::move(title);
    w.width = width;
    w.height = height;
    w.decorations = false;
    w.drag_drop_enabled = false;
    return w;
}

// A bar floats over everything, opens centred and takes the focus.
WindowDef bar(std::string_view label, std::string url, std::string title, double width, double height) {
    WindowDef w = base(label, std::move(url), std::move(title), width, height);
    w.resizable = false;
    w.always_on_top = true;
    w.skip_taskbar = true;
    w.center = true;
    w.focus = true;
    return w;
}

}  // namespace

WindowDef ask_bar_def() {
    return bar(kQuickWindowLabel, "index.html#quick", "Ask Trelvin", kAskBarWidth, kAskBarMinHeight);
}

WindowDef capture_bar_def() { return bar(kCaptureWindowLabel, "index.html#capture", "Capture", 560, 72); }

WindowDef office_def() {
    WindowDef w = base(kOfficeWindowLabel, "index.html#office", "Trelvin Office", 1280, 800);
    w.min_width = 960;
    w.min_height = 600;
    w.resizable = true;
    w.focus = true;
    return w;
}

WindowDef pet_def(std::optional<LogicalPosition> position) {
    WindowDef w = base(kPetWindowLabel, "index.html#pet", "Trelvin", kPetSize, kPetSize);
    w.resizable = false;
    w.transparent = true;
    w.always_on_top = true;
    w.visible_on_all_workspaces = true;
    w.skip_taskbar = true;
    w.focus = false;
    if (position) {
        w.x = position->x;
        w.y = position->y;
    }
    return w;
}

std::optional<LogicalPosition> pet_position(const std::optional<Monitor>& monitor) {
    if (!monitor || !(monitor->scale_factor > 0)) return std::nullopt;
    const double s = monitor->scale_factor;
    return LogicalPosition{monitor->origin.x / s + monitor->size.width / s - kPetSize - kPetRightMargin,
                           monitor->origin.y / s + monitor->size.height / s - kPetSize - kPetBottomMargin};
}

}  // namespace trelvin::desktop
