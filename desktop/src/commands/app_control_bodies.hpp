#pragma once
// The bodies of the one-shot commands: a side question about a tab's
// conversation, a plain-language summary of a chat, the brief of a stored
// conversation and an inline edit. Each reads its keys and hands them to the
// app control subsystem (app/src/app_control) or the tab commands.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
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
boost::asio::awaitable<CommandResult> summarize_chat(TabsState services, std::int64_t id,
                                                     std::optional<std::string> agent);
boost::asio::awaitable<CommandResult> inline_edit(TabsState services, std::optional<std::string> agent,
                                                  std::string instruction, std::string path,
                                                  std::string before, std::string fragment,
                                                  std::string after);

}  // namespace trelvin::desktop
