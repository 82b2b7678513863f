#pragma once
// Setting a tab's agent up before its first prompt: the model and the
// permission mode the person chose, kept in the tab's saved agent
// preferences until its agent session starts; and the manager tab, the one
// tab outside the rail whose agent manages the others.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "sessions/session.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::tabs {

inline constexpr std::string_view kManagerAgentText =
    "Choose an agent for the manager in Settings \u203a Manager & office \u203a Manager.";
inline constexpr std::string_view kManagerFolder = "manager";
inline constexpr std::string_view kManagerName = "manager";
inline constexpr std::string_view kManagerTitle = "Manager";
// The manager is never shown in the rail; its group only labels it.
inline constexpr std::string_view kManagerGroup = "manager";

// Records the trimmed model and the mode for `level` (a level name, or an
// agent's own mode id) in the tab's preferences; a level name is also the
// tab's opened level. Sends nothing to any agent; cannot fail.
boost::asio::awaitable<void> set_agent_mode(sessions::Session& tab, std::optional<std::string> model,
                                            std::optional<std::string> level);

// "No such tab." when no open tab has the id.
boost::asio::awaitable<std::expected<void, std::string>> prepare_tab(TabServices& services,
                                                                     std::string session,
                                                                     std::optional<std::string> model,
                                                                     std::optional<std::string> permissions);

// The manager tab's id. `agent` is "acp:" and the agent's key; the same key
// keeps the manager and only updates its preferences, another one makes a
// new manager and closes the old one's agent.
boost::asio::awaitable<std::expected<std::string, std::string>> manager_session(
    TabServices& services, std::string agent, std::optional<std::string> model,
    std::optional<std::string> permissions);

}  // namespace trelvin::app::tabs
