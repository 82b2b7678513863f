/*
 * Gives the two process-wide atomics their starting values: no activity reported yet, ask-bar
 * shortcut not registered.
 */
#include "windows.hpp"

namespace trelvin::desktop {

std::atomic<std::uint64_t> last_user_activity{0};
std::atomic<bool> ask_bar_shortcut_registered{false};

void show_main_window(const AppHandle&) {}
void toggle_ask_bar(const AppHandle&) {}
std::expected<void, std::string> open_office_window(const AppHandle&) { return {}; }

}  // namespace trelvin::desktop
