/*
 * Stops a subagent by finding the tab it runs in and handing that tab to stop_turn, whose result
 * is returned as it is.
 */
#include "tabs/stop_subagent.hpp"

#include <optional>

#include "sessions/subagent_commands.hpp"
#include "tabs/turn.hpp"

namespace trelvin::app::tabs {

boost::asio::awaitable<std::expected<void, std::string>> stop_subagent(TabServices& services,
                                                                       std::string id) {
    std::optional<std::string> tab;
    // Without a registry `tab` stays empty, which gives the same answer as an unknown id.
    if (const auto& registry = services.hosts().subagents)
        tab = sessions::running_subagent_tab(*registry, id);
    if (!tab) co_return std::unexpected(std::string(sessions::kSubagentNotRunning));
    co_return co_await stop_turn(services, std::move(tab));
}

}  // namespace trelvin::app::tabs
