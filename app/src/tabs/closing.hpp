#pragma once
// Closing tabs from the window: one tab or every tab of a space, and the
// settling afterwards, which prunes per-tab records to the tabs still open
// and keeps at least one tab on the rail.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "sessions/close_tab.hpp"
#include "sessions/tab_info.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::tabs {

inline constexpr std::string_view kCopyDropFailedEvent = "db-copy-drop-failed";

// What close_tab reaches, from the parts every agent host shares.
sessions::CloseParts close_parts(TabServices& services);

// Sends "session-event" whose whole payload is the tab id.
void emit_session_gone(events::EventSink& events, const std::string& tab);

// After tabs closed: a fresh tab when none is left, the remembered folder,
// the task list and the rail file follow the open tabs. Gives the active id
// and every open tab's TabInfo. Never fails.
boost::asio::awaitable<std::pair<std::string, std::vector<sessions::TabInfo>>> finish_tab_close(
    TabServices& services);

// The answer of both is the tab list after the close.
boost::asio::awaitable<json::ordered_json> close_session(TabServices& services, std::string session,
                                                         std::optional<bool> archive,
                                                         std::optional<bool> drop_copy);
boost::asio::awaitable<json::ordered_json> close_space(TabServices& services, std::string group,
                                                       std::optional<bool> archive);

}  // namespace trelvin::app::tabs
