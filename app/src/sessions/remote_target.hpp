#pragma once
// Checking the SSH target of a remote tab as the person or an agent typed it.
#include <expected>
#include <string>
#include <string_view>

#include "sessions/tab_state.hpp"

namespace trelvin::app::sessions {

// Host and path trimmed; the first failing check's sentence otherwise. A
// host that begins with "-" would be taken by ssh as an option.
std::expected<RemoteSpace, std::string> check_remote_target(std::string_view host, std::string_view path);

}  // namespace trelvin::app::sessions
