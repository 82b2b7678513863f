/*
 * Shuts the application down within a time bound. Cancelling the shutdown token comes first, so
 * that agent starts still under way notice it; then agents, jobs, MCP servers and terminals are
 * closed side by side while workflow saves drain. Waiting for the agent starts comes last, and the
 * bound covers all of these steps together.
 */
#include "state/app_end.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "acp/agent_process.hpp"
#include "async/timeout.hpp"
#include "files/terminal.hpp"
#include "mcp/client.hpp"
#include "process/jobs.hpp"
#include "sessions/close_tab.hpp"
#include "state/app_state.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::state {

namespace {

namespace asio = boost::asio;

asio::awaitable<void> close_mcp_servers(std::shared_ptr<mcp::McpConnections> connections) {
    if (!connections) co_return;
    std::vector<std::shared_ptr<mcp::McpClient>> clients;
    {
        // The lock is held just long enough to copy the pointers, not across the closes, which
        // suspend. The copies also keep each client alive until its close has returned.
        std::shared_lock lock(connections->servers_mutex);
        for (const auto& [name, connection] : connections->servers)
            if (connection.client) clients.push_back(connection.client);
    }
    // Closed one after another, so a slow server delays the next ones up to the outer bound.
    for (const auto& client : clients) co_await client->close();
}

asio::awaitable<void> end_everything(std::shared_ptr<mcp::McpConnections> connections,
                                     std::shared_ptr<files::TerminalRegistry> terminals) {
    using namespace asio::experimental::awaitable_operators;
    // The && operator starts the four closes together and waits for all of them.
    co_await (acp::close_every_agent(std::string(sessions::kAgentClosedReason)) &&
              process::kill_every_job(process::job_table()) && close_mcp_servers(std::move(connections)) &&
              files::close_every_terminal(*terminals));
}

// An agent start under way when the end began sees the shutdown and closes
// what it spawned; it is waited for, as the runtime stops after this.
asio::awaitable<void> starts_settled(std::shared_ptr<tabs::TabServices> tabs) {
    if (!tabs) co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (tabs->starting_agents.load() != 0) {
        // The counter is polled every 5 ms and has no limit here; the bound in end_app is what
        // stops a wait that would not finish.
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

// The last saved change of every workflow run reaches the disk, within
// its own bound.
asio::awaitable<void> run_saves_drained(std::shared_ptr<workflows::RunSaves> saves, async::Runtime* runtime) {
    if (!saves || !runtime) co_return;
    // The drain blocks its thread, so it goes to run_blocking.
    auto drain = [saves] { (void)saves->drain(workflows::kSaveDrainBound); };
    co_await runtime->run_blocking(std::move(drain));
}

asio::awaitable<void> ending(AppState& state) {
    using namespace asio::experimental::awaitable_operators;
    co_await (end_everything(state.mcp_connections, state.terminals) &&
              run_saves_drained(state.run_saves, state.runtime));
    co_await starts_settled(state.tabs);
}

}  // namespace

asio::awaitable<void> end_app(AppState& state, std::chrono::steady_clock::duration bound) {
    // Must come before ending, whose last step waits for agent starts that look at this token.
    state.shutdown->cancel();
    (void)co_await async::with_timeout(ending(state), bound);
}

}  // namespace trelvin::app::state
