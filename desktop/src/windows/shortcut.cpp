/*
 * Turns text such as "ctrl + alt+space" into a Shortcut and back into one fixed spelling. The
 * parser cuts the text at each plus sign and trims and lower-cases the piece. It looks up pieces
 * before a plus as modifiers and the last piece as the key. Both lookups compare with lower-case
 * words, so they rely on that step having run first. Parsing stops at the first piece that does
 * not fit and returns a sentence quoting it.
 */
#include "windows/shortcut.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <utility>

#include "util/ascii.hpp"

namespace trelvin::desktop {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Where a modifier goes; null for a word that names no modifier.
bool Shortcut::*modifier_of(std::string_view word) {
    // Several words lead to the same member, so aliases count as one modifier when the parser
    // checks for repeats. New entries must be lower case to match.
    static constexpr std::array<std::pair<std::string_view, bool Shortcut::*>, 11> names{{
        {"alt", &Shortcut::alt},
        {"option", &Shortcut::alt},
        {"ctrl", &Shortcut::control},
        {"control", &Shortcut::control},
        // Where the Command key would be, this platform has Control.
        {"cmdorctrl", &Shortcut::control},
        {"commandorcontrol", &Shortcut::control},
        {"shift", &Shortcut::shift},
        {"super", &Shortcut::super},
        {"meta", &Shortcut::super},
        {"cmd", &Shortcut::super},
        {"command", &Shortcut::super},
    }};
    for (const auto& [name, member] : names)
        if (name == word) return member;
    return nullptr;
}

// The canonical name of a key, or empty when the word names none.
std::string key_name(std::string_view word) {
    // A lone letter or digit is its own key: "a" gives "A", "5" stays "5". A single "f" ends here
    // as the letter and never reaches the function keys.
    if (word.size() == 1 && std::isalnum(static_cast<unsigned char>(word[0])))
        return std::string(1, util::ascii_upper(word[0]));
    if (word.size() >= 2 && word.size() <= 3 && word[0] == 'f') {
        int n = 0;
        for (char c : word.substr(1)) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return {};
            n = n * 10 + (c - '0');
        }
        // The length limit keeps n at 99 or below. "f5" and "f24" pass; "f0", "f05" and "f25" name
        // no key.
        if (n >= 1 && n <= 24 && word[1] != '0') return fmt::format("F{}", n);
        return {};
    }
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> names{{
        {"space", "Space"},
        {"enter", "Enter"},
        {"return", "Enter"},
        {"tab", "Tab"},
        {"escape", "Escape"},
        {"esc", "Escape"},
        {"backspace", "Backspace"},
        {"delete", "Delete"},
        {"insert", "Insert"},
        {"home", "Home"},
        {"end", "End"},
        {"pageup", "PageUp"},
        {"pagedown", "PageDown"},
        {"up", "Up"},
        {"down", "Down"},
        {"left", "Left"},
        {"right", "Right"},
    }};
    for (const auto& [name, canonical] : names)
        if (name == word) return std::string(canonical);
    return {};
}

}  // namespace

std::expected<Shortcut, std::string> parse_shortcut(std::string_view text) {
    Shortcut shortcut;
    std::string_view rest = text;
    for (;;) {
        const auto plus = rest.find('+');
        const std::string word = util::ascii_lower(trim(rest.substr(0, plus)));
        // Catches empty text, "ctrl++a" and a trailing plus: after "Alt+" the rest is empty, so
        // the next round ends here.
        if (word.empty()) return std::unexpected(fmt::format("the shortcut `{}` has an empty part", text));
        if (plus == std::string_view::npos) {
            // With no plus left, this piece must be the key, so "Ctrl+Alt" fails because "alt" is
            // not a key name.
            shortcut.key = key_name(word);
            if (shortcut.key.empty())
                return std::unexpected(
                    fmt::format("the shortcut `{}` ends in `{}`, which is no key this "
                                "application knows",
                                text, trim(rest)));
            return shortcut;
        }
        bool Shortcut::*modifier = modifier_of(word);
        if (modifier == nullptr)
            return std::unexpected(
                fmt::format("`{}` in the shortcut `{}` is not a modifier", trim(rest.substr(0, plus)), text));
        // The member is tested, not the word, so "cmd+super+a" is refused as well as "alt+alt+a".
        if (shortcut.*modifier)
            return std::unexpected(
                fmt::format("the shortcut `{}` names `{}` twice", text, trim(rest.substr(0, plus))));
        shortcut.*modifier = true;
        rest.remove_prefix(plus + 1);
    }
}

// The result parses back to an equal Shortcut when the key is a canonical name, since the words
// written here are known to modifier_of.
std::string shortcut_text(const Shortcut& shortcut) {
    std::string out;
    if (shortcut.control) out += "Control+";
    if (shortcut.alt) out += "Alt+";
    if (shortcut.shift) out += "Shift+";
    if (shortcut.super) out += "Super+";
    return out + shortcut.key;
}

}  // namespace trelvin::desktop
