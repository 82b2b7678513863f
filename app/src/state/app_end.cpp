#include "state/app_end.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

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

namespace trelvin::app::state {

namespace {

namespace asio = boost::asio;

asio::awaitable<void> close_mcp_servers(std::shared_ptr<mcp::McpConnections> connections) {
    if (!connections) co_return;
    std::vector<std::shared_ptr<mcp::McpClient>> clients;
    {
        std::shared_lock lock(connections->servers_mutex);
        for (const auto& [name, connection] : connections->servers)
            if (connection.client) clients.push_back(connection.client);
    }
    for (const auto& client : clients) co_await client->close();
}

asio::awaitable<void> end_everything(std::shared_ptr<mcp::McpConnections> connections,
                                     std::shared_ptr<files::TerminalRegistry> terminals) {
    using namespace asio::experimental::awaitable_operators;
    co_await (acp::close_every_agent(std::string(sessions::kAgentClosedReason)) &&
              process::kill_every_job(process::job_table()) && close_mcp_servers(std::move(connections)) &&
              files::close_every_terminal(*terminals));
}

}  // namespace

asio::awaitable<void> end_app(AppState& state, std::chrono::steady_clock::duration bound) {
    state.shutdown->cancel();
    (void)co_await async::with_timeout(end_everything(state.mcp_connections, state.terminals), bound);
}

}  // namespace trelvin::app::state
