#pragma once
// The application's end: nothing it started may outlive it. Every agent it
// holds (tabs' agents, agents kept for sign-in, one-shot prompts) gets its
// close (input closed, a short grace, its process group killed, reaped), the
// terminals the agents asked for and the MCP servers' children end too, all
// at once and within one bound.
#include <boost/asio/awaitable.hpp>

#include <chrono>

#include "state/app_state.hpp"

namespace trelvin::app::state {

inline constexpr std::chrono::milliseconds kAppEndBound{3000};

// Cancels the shutdown token, then ends what the application started;
// returns once all of it is over or `bound` has passed.
boost::asio::awaitable<void> end_app(AppState& state,
                                     std::chrono::steady_clock::duration bound = kAppEndBound);

}  // namespace trelvin::app::state
