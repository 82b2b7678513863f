#pragma once
// What the person changes on a tab from the window: its title, its agent's
// name, which agent it runs, its permission level and its own
// auto-approval. Each change is announced with "session-event" and saved.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>

#include "approvals/level.hpp"
#include "sessions/tab_info.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::tabs {

boost::asio::awaitable<std::expected<void, std::string>> rename_session(TabServices& services,
                                                                        std::string session,
                                                                        std::string title);

// Sets the tab's agent name, trimmed, after the channels follow it; a bad
// or taken name (by another tab or in the channels) is refused with a
// sentence and changes nothing. The caller saves the rail and tells the
// window of the tab.
boost::asio::awaitable<std::expected<void, std::string>> rename_tab_agent(TabServices& services,
                                                                          std::string session,
                                                                          std::string name);
boost::asio::awaitable<std::expected<void, std::string>> rename_agent(TabServices& services,
                                                                      std::string session, std::string name);

// Carries the level to the tab's agent (its own mode for agents that have
// one, the system's auto-approval otherwise) and records it.
boost::asio::awaitable<std::expected<void, std::string>> apply_tab_level(sessions::Session& tab,
                                                                         approvals::ApprovalLevel level);

// `level` is a level name or one of the agent's own mode ids
// ("bypassPermissions"), which sets the level it stands for.
boost::asio::awaitable<std::expected<sessions::TabInfo, std::string>> set_tab_level(TabServices& services,
                                                                                    std::string session,
                                                                                    std::string level);
boost::asio::awaitable<std::expected<sessions::TabInfo, std::string>> set_auto_approve(
    TabServices& services, std::optional<std::string> session, bool on);
boost::asio::awaitable<std::expected<sessions::TabInfo, std::string>> set_session_kind(
    TabServices& services, std::optional<std::string> session, std::optional<std::string> acp_agent);

}  // namespace trelvin::app::tabs
