#pragma once
// The wait after a turn before a cross-review or a check looks at the tab
// again, cut short when the application ends.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

#include "cancel/cancel.hpp"

namespace trelvin::app::review {

struct ReviewServices;
using ReviewServicesPtr = std::shared_ptr<ReviewServices>;

// False when `ending` was cancelled before `wait` passed.
boost::asio::awaitable<bool> pause_unless_ending(std::chrono::steady_clock::duration wait,
                                                 std::shared_ptr<CancelToken> ending);

// The same wait, holding the services only weakly meanwhile: a task still
// asleep when the runtime stops must not free them from inside its teardown.
// The services again after the wait; null when the application ended first
// or they are gone.
boost::asio::awaitable<ReviewServicesPtr> pause_holding_services_weakly(
    ReviewServicesPtr services, std::chrono::steady_clock::duration wait);

}  // namespace trelvin::app::review
