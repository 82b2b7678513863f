/*
 * Forwards the agent commands to the tab subsystem and shapes what comes back. Commands that only
 * change something answer null or an error, while the registry, the hosted options and the sign-in
 * return the subsystem's own result, value or error alike. Arguments are moved along without being
 * checked here; just a missing start flag is filled in.
 */
#include "commands/agent_bodies.hpp"

#include <utility>

#include "tabs/agent_registry.hpp"
#include "tabs/agent_settings.hpp"
#include "tabs/hosted_commands.hpp"

namespace trelvin::desktop {

namespace tabs = app::tabs;

boost::asio::awaitable<CommandResult> set_acp_agent(TabsState services, std::string key,
                                                    std::optional<config::AcpAgentConfig> agent) {
    // An empty agent is passed through as empty, so the tab subsystem decides what a missing entry
    // means for this key.
    auto done = co_await tabs::set_acp_agent(*services, std::move(key), std::move(agent));
    co_return null_or_error(done);
}

boost::asio::awaitable<CommandResult> restart_agent(TabsState services, std::optional<std::string> session) {
    auto done = co_await tabs::restart_agent(*services, std::move(session));
    co_return null_or_error(done);
}

boost::asio::awaitable<CommandResult> acp_registry(TabsState services) {
    auto result = co_await tabs::acp_registry(*services);
    co_return result;
}

boost::asio::awaitable<CommandResult> add_registry_agent(TabsState services, std::string id) {
    auto done = co_await tabs::add_registry_agent(*services, std::move(id));
    co_return null_or_error(done);
}

boost::asio::awaitable<CommandResult> hosted_config(const AppHandle&, TabsState services,
                                                    std::optional<std::string> session,
                                                    std::optional<bool> start) {
    // A start flag left out counts as false, so a caller has to send true to ask for a start.
    auto result = co_await tabs::hosted_config(*services, std::move(session), start.value_or(false));
    co_return result;
}

boost::asio::awaitable<CommandResult> set_hosted_config(const AppHandle&, TabsState services,
                                                        std::optional<std::string> session,
                                                        std::string config_id, std::string value) {
    // config_id and value are both strings, so swapping them would still compile; keep them in
    // this order.
    auto result = co_await tabs::set_hosted_config(*services, std::move(session), std::move(config_id),
                                                   std::move(value));
    co_return result;
}

boost::asio::awaitable<CommandResult> agent_sign_in(TabsState services, std::optional<std::string> session) {
    auto result = co_await tabs::agent_sign_in(*services, std::move(session));
    co_return result;
}

boost::asio::awaitable<CommandResult> cancel_agent_sign_in(TabsState services,
                                                           std::optional<std::string> session) {
    auto result = co_await tabs::cancel_agent_sign_in(*services, std::move(session));
    // Just the error is taken from the result. Whatever a successful cancel returns is dropped,
    // and the page sees null.
    if (!result) co_return CommandResult(std::unexpect, std::move(result.error()));
    co_return nullptr;
}

}  // namespace trelvin::desktop
