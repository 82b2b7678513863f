#pragma once
// The windows a person works in: the main window, the ask bar, the office
// and the remote web page. Previews and the pet are not, so a page shown
// there can never act for the person.
#include <array>
#include <string_view>

namespace trelvin::app::events {

inline constexpr std::array<std::string_view, 4> kPersonWindows = {"main", "quick", "office", "web"};

// Exactly one of the labels, letter case included.
constexpr bool is_person_window(std::string_view label) {
    for (std::string_view person : kPersonWindows)
        if (label == person) return true;
    return false;
}

}  // namespace trelvin::app::events
