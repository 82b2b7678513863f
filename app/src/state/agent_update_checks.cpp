#include "state/agent_update_checks.hpp"

namespace trelvin::app::state {

boost::asio::awaitable<void> AgentUpdateChecks::run() {
    auto state = find_state_();
    if (!state || !state->roster) co_return;
    // Only the roster services are kept for the task's life, never the
    // whole state, which ends with the application.
    const std::shared_ptr<roster::RosterServices> roster = state->roster;
    state.reset();
    co_await roster::agent_update_task(*roster, timings_);
}

}  // namespace trelvin::app::state
