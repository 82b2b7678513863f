#pragma once
// A reply the agent gave after its turn had ended (it was answering a
// background sub-agent run), finished as a turn would finish it: noted,
// stored, announced (to the phones too), the tab done, and a usage limit
// retried.
#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "sessions/session.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::tabs {

inline constexpr std::string_view kCarryOn = "Carry on with what you were doing.";

// Skips a tab whose turn runs or that any turn holds: the late reply must
// not take a new turn's text or mark a working tab done.
boost::asio::awaitable<void> deliver_late_reply(TabServices& services, sessions::SessionPtr tab);

}  // namespace trelvin::app::tabs
