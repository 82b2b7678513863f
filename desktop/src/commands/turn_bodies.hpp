#pragma once
// The bodies of the turn commands: sending a prompt and stopping a turn, or
// a tab with the tabs it opened.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "commands/tab_bodies.hpp"
#include "tabs/turn.hpp"

namespace trelvin::desktop {

boost::asio::awaitable<CommandResult> send_prompt(
    const AppHandle&, CallingWindow window, TabsState services, std::optional<std::string> session,
    std::string prompt, std::optional<std::vector<app::tabs::ImageAttachment>> images,
    std::optional<std::string> origin);
boost::asio::awaitable<CommandResult> stop_turn(TabsState services, std::optional<std::string> session);
// The ids of the tabs stopped, the tab first.
boost::asio::awaitable<CommandResult> stop_tab_family(TabsState services, std::string session);

}  // namespace trelvin::desktop
