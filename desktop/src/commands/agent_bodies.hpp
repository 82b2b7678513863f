#pragma once
// The bodies of the agent commands: the person's [acp] entries, the ACP
// agent registry, restarting a tab's agent, its options and its sign-in.
// Each reads its keys and hands them to the tab subsystem (app/src/tabs).
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "commands/tab_bodies.hpp"
#include "config/acp_json.hpp"

namespace trelvin::desktop {

boost::asio::awaitable<CommandResult> set_acp_agent(TabsState services, std::string key,
                                                    std::optional<config::AcpAgentConfig> agent);
boost::asio::awaitable<CommandResult> restart_agent(TabsState services, std::optional<std::string> session);
boost::asio::awaitable<CommandResult> acp_registry(TabsState services);
boost::asio::awaitable<CommandResult> add_registry_agent(TabsState services, std::string id);

boost::asio::awaitable<CommandResult> hosted_config(const AppHandle& app, TabsState services,
                                                    std::optional<std::string> session,
                                                    std::optional<bool> start);
boost::asio::awaitable<CommandResult> set_hosted_config(const AppHandle& app, TabsState services,
                                                        std::optional<std::string> session,
                                                        std::string config_id, std::string value);
boost::asio::awaitable<CommandResult> agent_sign_in(TabsState services, std::optional<std::string> session);
boost::asio::awaitable<CommandResult> cancel_agent_sign_in(TabsState services,
                                                           std::optional<std::string> session);

}  // namespace trelvin::desktop
