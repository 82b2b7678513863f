#include "windows.hpp"

namespace trelvin::desktop {

void show_main_window(const AppHandle&) {}
void toggle_ask_bar(const AppHandle&) {}
std::expected<void, std::string> open_office_window(const AppHandle&) { return {}; }

}  // namespace trelvin::desktop
