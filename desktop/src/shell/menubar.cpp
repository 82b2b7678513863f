#include "shell/menubar.hpp"

namespace trelvin::shell {

std::expected<void, std::string> install_menubar_item(App&) { return {}; }

}  // namespace trelvin::shell
