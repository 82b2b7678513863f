#include "ipc/person.hpp"

#include "events/person_window.hpp"

namespace trelvin::desktop {

std::expected<void, std::string> require_person(const CallingWindow& window) {
    if (app::events::is_person_window(window.label)) return {};
    return std::unexpected(std::string(kOnlyAPerson));
}

}  // namespace trelvin::desktop
