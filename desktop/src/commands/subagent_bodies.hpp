#pragma once
// The bodies of the sub-agent and task-list commands: what the agents of the
// tabs have delegated, and the tabs' task lists.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "ipc/command_binding.hpp"
#include "sessions/subagents.hpp"
#include "sessions/tab_tasks.hpp"
#include "tabs/services.hpp"

namespace trelvin::desktop {

using SubagentsState = Managed<app::sessions::Subagents>;
using TasksState = Managed<app::sessions::TabTasks>;

boost::asio::awaitable<CommandResult> subagents(SubagentsState registry);
boost::asio::awaitable<CommandResult> clear_subagents(SubagentsState registry);
boost::asio::awaitable<CommandResult> stop_subagent(Managed<app::tabs::TabServices> services, std::string id);
boost::asio::awaitable<CommandResult> subagent_transcript(std::string id);
boost::asio::awaitable<CommandResult> tasks(TasksState tasks);

}  // namespace trelvin::desktop
