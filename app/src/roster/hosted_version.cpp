#include "roster/hosted_version.hpp"

#include <memory>
#include <utility>

#include "agents/launch.hpp"
#include "roster/packages.hpp"
#include "roster/update_status.hpp"
#include "sessions/command_helpers.hpp"
#include "sessions/hosted_agent.hpp"
#include "sessions/tab_status.hpp"
#include "tabs/start_agent.hpp"

namespace trelvin::app::roster {

namespace {

boost::asio::awaitable<std::expected<sessions::SessionPtr, std::string>> find_tab(
    RosterServices& services, const std::optional<std::string>& session) {
    if (!services.tabs) co_return std::unexpected(std::string(sessions::kNoSession));
    co_return co_await sessions::session_or_active(services.tabs->manager(), session);
}

boost::asio::awaitable<bool> tab_busy(sessions::Session& tab) {
    auto state = co_await tab.state.read();
    co_return sessions::is_busy(state->status);
}

}  // namespace

boost::asio::awaitable<CommandAnswer> hosted_version(RosterServices& services,
                                                     std::optional<std::string> session) {
    auto found = co_await find_tab(services, session);
    if (!found) co_return std::unexpected(std::move(found.error()));
    const sessions::SessionPtr tab = std::move(*found);

    std::optional<std::string> running;
    {
        auto hosted = co_await tab->hosted.read();
        if (*hosted) running = (*hosted)->adapter_version;
    }
    std::string key;
    {
        auto state = co_await tab->state.read();
        key = state->acp_agent.value_or("claude");
    }
    std::optional<std::string> installed;
    {
        // The snapshot taken under the configuration's read lock never
        // changes, so reading it after the lock is let go sees the same.
        const std::shared_ptr<const config::Config> config = co_await services.config->current();
        if (auto command = agent_launch_command(*config, key))
            installed = agents::installed_adapter_version(key, *command);
    }
    std::optional<std::string> restart_to;
    if (running && installed && *running != *installed) restart_to = installed;

    json::ordered_json out = json::ordered_json::object();
    out["running"] = json::or_null(running);
    out["restart_to"] = json::or_null(restart_to);
    co_return out;
}

boost::asio::awaitable<CommandAnswer> restart_hosted(RosterServices& services,
                                                     std::optional<std::string> session) {
    auto found = co_await find_tab(services, session);
    if (!found) co_return std::unexpected(std::move(found.error()));
    const sessions::SessionPtr tab = std::move(*found);
    tabs::TabServices& tab_services = *services.tabs;

    if (co_await tab_busy(*tab)) co_return std::unexpected(std::string(kAgentWorking));
    std::shared_ptr<sessions::HostedAgent> live;
    {
        auto hosted = co_await tab->hosted.write();
        // A turn may have begun while the slot was waited for: its agent
        // stays. A turn starts its agent through this slot, so none can
        // begin past this point until the old agent is gone.
        if (co_await tab_busy(*tab)) co_return std::unexpected(std::string(kAgentWorking));
        live = std::exchange(*hosted, nullptr);
        if (live) {
            co_await live->connection->close_agent(std::string(tabs::kAgentClosed));
            if (const auto& app = tab_services.hosts().app; app && app->hosted_agents)
                app->hosted_agents->forget_hosted_agent(tab->id);
        }
    }
    // The reader tasks end once the process is gone; waiting lets the
    // connection free its descriptors now.
    if (live) co_await live->connection->finished();

    auto started = co_await tabs::start_hosted_agent(tab_services, tab);
    if (!started) co_return std::unexpected(std::move(started.error()));
    if (services.events) agents_updated(*services.events);
    co_return std::move(started->config_options);
}

}  // namespace trelvin::app::roster
