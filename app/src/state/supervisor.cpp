#include "state/supervisor.hpp"

#include <fmt/format.h>

#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>
#include <exception>
#include <vector>

#include "sessions/hosted_agent.hpp"

namespace trelvin::app::state {

std::optional<std::string> supervisor_verdict(const AgentWatch& watch) {
    if (watch.status != sessions::TabStatus::Working) return std::nullopt;
    if (!watch.running) return "the agent process stopped mid-turn";
    if (watch.serving > 0) return std::nullopt;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(watch.silence).count();
    if (seconds < kHungAfter.count()) return std::nullopt;
    return fmt::format("no word from the agent for {} minutes; it looks hung", seconds / 60);
}

boost::asio::awaitable<void> supervise_pass(sessions::SessionsManager& manager) {
    // A copy: tabs opened or closed meanwhile are seen in the next pass.
    const std::vector<sessions::SessionPtr> tabs = co_await sessions::list_sessions(manager);
    for (const sessions::SessionPtr& tab : tabs) {
        AgentWatch watch;
        {
            auto state = co_await tab->state.read();
            watch.status = state->status;
        }
        if (watch.status != sessions::TabStatus::Working) continue;
        std::shared_ptr<acp::AcpConnection> agent;
        // The slot stays locked for a whole agent start; a tab whose agent is
        // starting is judged in a later pass rather than holding up the rest.
        if (auto hosted = tab->hosted.try_read(); hosted && **hosted) agent = (**hosted)->connection;
        if (!agent) continue;
        watch.running = co_await agent->agent_still_running();
        watch.serving = agent->serving_count();
        watch.silence = agent->time_since_last_word();
        if (auto reason = supervisor_verdict(watch)) co_await agent->close_agent(std::move(*reason));
    }
}

boost::asio::awaitable<void> supervise_agents(std::shared_ptr<AppState> state,
                                              std::chrono::steady_clock::duration interval) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (;;) {
        timer.expires_after(interval);
        co_await timer.async_wait(boost::asio::use_awaitable);
        // Nothing a tab does stops the supervisor.
        try {
            co_await supervise_pass(*state->sessions);
        } catch (const boost::system::system_error& e) {
            if (e.code() == boost::asio::error::operation_aborted) throw;  // the runtime is stopping
            std::fputs(fmt::format("warning: the supervisor skipped a pass: {}\n", e.what()).c_str(), stderr);
        } catch (const std::exception& e) {
            std::fputs(fmt::format("warning: the supervisor skipped a pass: {}\n", e.what()).c_str(), stderr);
        }
    }
}

}  // namespace trelvin::app::state
