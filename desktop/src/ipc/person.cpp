#include "ipc/person.hpp"

#include <array>

namespace trelvin::desktop {

std::expected<void, std::string> require_person(const CallingWindow& window) {
    static constexpr std::array<std::string_view, 4> kPersonWindows = {"main", "quick", "office", "web"};
    for (std::string_view label : kPersonWindows)
        if (window.label == label) return {};
    return std::unexpected(std::string(kOnlyAPerson));
}

}  // namespace trelvin::desktop
