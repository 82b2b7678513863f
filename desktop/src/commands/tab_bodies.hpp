#pragma once
// The bodies of the tab commands: creating, listing and choosing tabs, a
// fresh conversation, and the agents a tab can run. Each reads its keys and
// hands them to the tab subsystem of the application (app/src/tabs), which
// the application state registers as the managed TabServices.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "ipc/app_handle.hpp"
#include "ipc/command_binding.hpp"
#include "sessions/rail.hpp"
#include "tabs/services.hpp"

namespace trelvin::desktop {

using TabsState = Managed<app::tabs::TabServices>;

boost::asio::awaitable<CommandResult> acp_agents(TabsState services);
// `kind` is read ("claudecode" or "trelvin") and not used otherwise.
boost::asio::awaitable<CommandResult> create_agent(
    const AppHandle& app, TabsState services, std::optional<std::string> group,
    std::optional<std::string> space, std::optional<app::sessions::AgentKind> kind,
    std::optional<std::string> remote_host, std::optional<std::string> remote_path,
    std::optional<bool> auto_branch, std::optional<std::string> acp_agent, std::optional<std::string> branch,
    std::optional<std::string> chat);
boost::asio::awaitable<CommandResult> list_agents(TabsState services);
boost::asio::awaitable<CommandResult> select_agent(TabsState services, std::string id);
boost::asio::awaitable<CommandResult> new_session(const AppHandle& app, TabsState services,
                                                  std::optional<std::string> session);

// Closing tabs and spaces; the window's close button is close_session.
boost::asio::awaitable<CommandResult> close_session(const AppHandle& app, CallFor who, TabsState services,
                                                    std::string session, std::optional<bool> archive,
                                                    std::optional<bool> drop_copy);
boost::asio::awaitable<CommandResult> close_space(const AppHandle& app, TabsState services, std::string group,
                                                  std::optional<bool> archive);

// Names, agent, level and auto-approval of a tab.
boost::asio::awaitable<CommandResult> rename_session(const AppHandle& app, TabsState services,
                                                     std::string session, std::string title);
boost::asio::awaitable<CommandResult> rename_agent(const AppHandle& app, TabsState services,
                                                   std::string session, std::string name);
boost::asio::awaitable<CommandResult> set_tab_level(const AppHandle& app, TabsState services,
                                                    std::string session, std::string level);
boost::asio::awaitable<CommandResult> set_auto_approve(const AppHandle& app, TabsState services,
                                                       std::optional<std::string> session, bool on);
// `kind` is read ("claudecode" or "trelvin") and not used otherwise.
boost::asio::awaitable<CommandResult> set_session_kind(const AppHandle& app, TabsState services,
                                                       std::optional<std::string> session,
                                                       app::sessions::AgentKind kind,
                                                       std::optional<std::string> acp_agent);

// A tab's model and permissions before its first prompt, and the manager tab.
boost::asio::awaitable<CommandResult> prepare_tab(const AppHandle& app, TabsState services,
                                                  std::string session, std::optional<std::string> model,
                                                  std::optional<std::string> permissions);
boost::asio::awaitable<CommandResult> manager_session(TabsState services, std::string agent,
                                                      std::optional<std::string> model,
                                                      std::optional<std::string> permissions);

}  // namespace trelvin::desktop
