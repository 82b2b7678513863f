#pragma once
// The bodies of the one-shot commands: a side question about a tab's
// conversation and a plain-language summary of a chat. Each reads its keys
// and hands them to the app control subsystem (app/src/app_control).
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "commands/tab_bodies.hpp"

namespace trelvin::desktop {

boost::asio::awaitable<CommandResult> btw(TabsState services, std::optional<std::string> session,
                                          std::string transcript, std::string question);
boost::asio::awaitable<CommandResult> summarize_for_humans(TabsState services,
                                                           std::optional<std::string> agent,
                                                           std::optional<std::string> model,
                                                           std::string transcript,
                                                           std::optional<std::string> language);

}  // namespace trelvin::desktop
