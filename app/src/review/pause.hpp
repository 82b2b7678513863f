#pragma once
// The wait after a turn before a cross-review or a check looks at the tab
// again, cut short when the application ends.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

#include "cancel/cancel.hpp"

namespace trelvin::app::review {

// False when `ending` was cancelled before `wait` passed.
boost::asio::awaitable<bool> pause_unless_ending(std::chrono::steady_clock::duration wait,
                                                 std::shared_ptr<CancelToken> ending);

}  // namespace trelvin::app::review
