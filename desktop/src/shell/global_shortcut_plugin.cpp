// Global shortcuts on X11: each combination is grabbed on the root window,
// once for every state of the lock keys, so that it reaches the application
// whatever window has the focus.
#include <fmt/format.h>

#include <array>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "error/try.hpp"
#include "shell/app.hpp"
#include "shell/plugins.hpp"
#include "util/ascii.hpp"
#include "windows/global_shortcuts.hpp"
#include "windows/shortcut.hpp"

// Last: Xlib's macros (None, Status, KeyPress) would reach the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace trelvin::shell {
namespace {

// The X name of a key known by its canonical name.
std::string x_key_name(const std::string& key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> renamed{{
        {"Space", "space"},
        {"Enter", "Return"},
        {"Backspace", "BackSpace"},
        {"PageUp", "Prior"},
        {"PageDown", "Next"},
    }};
    for (const auto& [name, x_name] : renamed)
        if (name == key) return std::string(x_name);
    return key.size() == 1 ? std::string(1, util::ascii_lower(key[0])) : key;
}

// The modifier bit that Num Lock sets on this keyboard, or 0.
unsigned num_lock_mask(Display* x) {
    const KeyCode num_lock = XKeysymToKeycode(x, XK_Num_Lock);
    if (num_lock == 0) return 0;
    XModifierKeymap* map = XGetModifierMapping(x);
    unsigned mask = 0;
    for (int mod = 0; mod < 8 && mask == 0; ++mod)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[mod * map->max_keypermod + k] == num_lock) mask = 1u << mod;
    XFreeModifiermap(map);
    return mask;
}

unsigned x_modifiers(const desktop::Shortcut& s) {
    return (s.alt ? Mod1Mask : 0) | (s.control ? ControlMask : 0) | (s.shift ? ShiftMask : 0) |
           (s.super ? Mod4Mask : 0);
}

class X11Shortcuts final : public desktop::GlobalShortcuts {
public:
    // Made on the main thread, the one that builds the App.
    X11Shortcuts(App& app, ShortcutHandler handler) : app_(app), handler_(std::move(handler)) {}

    std::expected<void, std::string> register_shortcut(std::string_view text) override {
        if (ended_ || std::this_thread::get_id() != main_thread_)
            return std::unexpected(
                std::string("global shortcuts are registered on the main thread while the "
                            "application runs"));
        auto shortcut = TRY(desktop::parse_shortcut(text));
        for (const auto& g : grabs_)
            if (g.shortcut == shortcut) return {};  // ours already

        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr || !GDK_IS_X11_DISPLAY(display))
            return std::unexpected(
                std::string("global shortcuts need an X11 display, and this session's display is not one"));
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        const KeySym sym = XStringToKeysym(x_key_name(shortcut.key).c_str());
        const KeyCode code = sym != NoSymbol ? XKeysymToKeycode(x, sym) : 0;
        if (code == 0) return std::unexpected(fmt::format("the keyboard has no key for {}", text));

        const ::Window root = gdk_x11_get_default_root_xwindow();
        const unsigned mods = x_modifiers(shortcut);
        gdk_x11_display_error_trap_push(display);
        for (unsigned locks : lock_states(x))
            XGrabKey(x, code, mods | locks, root, False, GrabModeAsync, GrabModeAsync);
        const int error = gdk_x11_display_error_trap_pop(display);
        if (error != 0) {
            ungrab(display, code, mods);
            if (error == BadAccess)
                return std::unexpected(fmt::format("{} is already in use by another program", text));
            return std::unexpected(fmt::format("the X server refused to grab {} (X error {})", text, error));
        }
        if (!filtering_) {
            gdk_window_add_filter(gdk_get_default_root_window(), &X11Shortcuts::filter, this);
            filtering_ = true;
        }
        grabs_.push_back(Grab{std::move(shortcut), std::string(text), code, mods});
        return {};
    }

    // Ends every grab for good; main thread, when the loop has ended.
    void release() {
        ended_ = true;
        GdkDisplay* display = gdk_display_get_default();
        if (filtering_) gdk_window_remove_filter(gdk_get_default_root_window(), &X11Shortcuts::filter, this);
        filtering_ = false;
        if (display != nullptr && GDK_IS_X11_DISPLAY(display))
            for (const auto& g : grabs_) ungrab(display, g.code, g.mods);
        grabs_.clear();
        pressed_.reset();
    }

private:
    struct Grab {
        desktop::Shortcut shortcut;
        std::string text;
        KeyCode code;
        unsigned mods;
    };

    // Every combination of Caps Lock and Num Lock.
    static std::array<unsigned, 4> lock_states(Display* x) {
        const unsigned num = num_lock_mask(x);
        return {0u, LockMask, num, LockMask | num};
    }

    static void ungrab(GdkDisplay* display, KeyCode code, unsigned mods) {
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        gdk_x11_display_error_trap_push(display);
        for (unsigned locks : lock_states(x))
            XUngrabKey(x, code, mods | locks, gdk_x11_get_default_root_xwindow());
        gdk_x11_display_error_trap_pop_ignored(display);
    }

    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer self) {
        auto* shortcuts = static_cast<X11Shortcuts*>(self);
        const XEvent* e = static_cast<const XEvent*>(native);
        if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
        return shortcuts->key(e->xkey) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
    }

    bool key(const XKeyEvent& e) {
        const Grab* grab = nullptr;
        if (e.type == KeyPress) {
            const unsigned mods =
                e.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask) & ~num_lock_mask(e.display);
            for (const auto& g : grabs_)
                if (g.code == e.keycode && g.mods == mods) grab = &g;
            if (grab == nullptr) return false;
            const auto index = static_cast<std::size_t>(grab - grabs_.data());
            // A held key repeats its press (GDK asks the server for repeats
            // without releases in between): one toggle per press.
            if (pressed_ == index) return true;
            pressed_ = index;
        } else {
            // The modifiers may be let go first: the release belongs to the
            // press of the same key.
            if (!pressed_ || grabs_[*pressed_].code != e.keycode) return false;
            grab = &grabs_[*std::exchange(pressed_, std::nullopt)];
        }
        ShortcutEvent event;
        event.shortcut = grab->text;
        event.alt = grab->shortcut.alt;
        event.control = grab->shortcut.control;
        event.shift = grab->shortcut.shift;
        event.super = grab->shortcut.super;
        event.key = grab->shortcut.key;
        event.pressed = e.type == KeyPress;
        // Out of the event filter before any window is built or shown.
        app_.main_thread().post([&app = app_, handler = handler_, event] {
            if (handler) handler(app, event);
        });
        return true;
    }

    App& app_;
    ShortcutHandler handler_;
    std::vector<Grab> grabs_;
    std::optional<std::size_t> pressed_;
    bool filtering_ = false;
    bool ended_ = false;
    // Set-up runs before the loop does, so the loop cannot tell it is there.
    const std::thread::id main_thread_ = std::this_thread::get_id();
};

class GlobalShortcutPlugin final : public Plugin {
public:
    explicit GlobalShortcutPlugin(ShortcutHandler handler) : handler_(std::move(handler)) {}
    std::string_view name() const override { return "global_shortcut"; }

    std::expected<void, std::string> setup(App& app) override {
        shortcuts_ = std::make_shared<X11Shortcuts>(app, std::move(handler_));
        app.handle().state().manage(std::shared_ptr<desktop::GlobalShortcuts>(shortcuts_));
        return {};
    }

    void on_exit(App&) override {
        if (shortcuts_) shortcuts_->release();
    }

private:
    ShortcutHandler handler_;
    std::shared_ptr<X11Shortcuts> shortcuts_;
};

}  // namespace

std::unique_ptr<Plugin> global_shortcut_plugin(ShortcutHandler handler) {
    return std::make_unique<GlobalShortcutPlugin>(std::move(handler));
}

}  // namespace trelvin::shell
