#pragma once
// The wait after a turn before a cross-review or a check looks at the tab
// again, cut short when the application ends.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

#include "cancel/cancel.hpp"

namespace trelvin::app::state {
struct AppState;
}

namespace trelvin::app::review {

// False when `ending` was cancelled before `wait` passed.
boost::asio::awaitable<bool> pause_unless_ending(std::chrono::steady_clock::duration wait,
                                                 std::shared_ptr<CancelToken> ending);

// The same wait, holding the state only weakly meanwhile: a task still asleep
// when the runtime stops must not free the state from inside its teardown.
// The state again after the wait; null when the application ended first or
// the state is gone.
boost::asio::awaitable<std::shared_ptr<state::AppState>> pause_holding_state_weakly(
    std::shared_ptr<state::AppState> state, std::chrono::steady_clock::duration wait);

}  // namespace trelvin::app::review
