/*
 * Declares one plain function that reads the caps and two coroutines that change them, so the
 * changes take effect only when awaited.
 */
#pragma once
// The bodies of the spend-cap commands.
#include <boost/asio/awaitable.hpp>

#include <string>

#include "commands/tab_bodies.hpp"
#include "sessions/spend.hpp"
#include "tabs/spend_caps.hpp"

namespace trelvin::desktop {

CommandResult spend_caps(TabsState services);
// The caps are taken by value, so the coroutine's frame owns them across suspensions.
boost::asio::awaitable<CommandResult> set_spend_caps(const AppHandle& app, TabsState services,
                                                     app::sessions::Caps caps);
boost::asio::awaitable<CommandResult> lift_spend_cap(const AppHandle& app, TabsState services,
                                                     std::string session);

}  // namespace trelvin::desktop
