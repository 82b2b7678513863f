#pragma once
// Key combinations as people and settings write them: "Alt+Space",
// "ctrl+alt+space". Modifier and key names are read without regard to case;
// the key is kept under one canonical name ("Space", "A", "F5").
#include <expected>
#include <string>
#include <string_view>

namespace trelvin::desktop {

struct Shortcut {
    bool alt = false, control = false, shift = false, super = false;
    std::string key;  // canonical name

    bool operator==(const Shortcut&) const = default;
};

// Fails with a sentence naming the part of `text` that is not understood.
std::expected<Shortcut, std::string> parse_shortcut(std::string_view text);

// "Control+Alt+Space": modifiers in a fixed order, then the key.
std::string shortcut_text(const Shortcut& shortcut);

}  // namespace trelvin::desktop
