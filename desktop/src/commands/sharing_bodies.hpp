#pragma once
// The bodies of the savings rows: the counts the usage views read and the
// two occasions the front-end reports, through the managed session manager.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

#include "ipc/command_binding.hpp"
#include "sessions/manager.hpp"

namespace trelvin::desktop {

using SavingsSessions = Managed<app::sessions::SessionsManager>;

boost::asio::awaitable<CommandResult> saving_counts(SavingsSessions sessions, std::int64_t since_ms);
boost::asio::awaitable<CommandResult> tab_savings(SavingsSessions sessions, std::string session);
boost::asio::awaitable<CommandResult> record_child_report(const AppHandle&, SavingsSessions sessions,
                                                          std::string session, std::uint64_t before,
                                                          std::uint64_t after);
boost::asio::awaitable<CommandResult> record_merged_message(const AppHandle&, SavingsSessions sessions,
                                                            std::string session);

}  // namespace trelvin::desktop
