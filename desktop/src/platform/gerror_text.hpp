#pragma once
// The text of a GLib error, for our own error values.
#include <glib.h>

#include <string>

namespace trelvin::desktop {

// The error's message (or "unknown error" for none); the error is freed and
// the pointer cleared.
inline std::string take_error_text(GError*& error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

}  // namespace trelvin::desktop
