#pragma once
// The window hears of each ask and flag call a tab's agent makes.
#include <string>
#include <string_view>

#include "discussions/tab_tools.hpp"
#include "json/value.hpp"

namespace trelvin::app::discussions {

// Sends the agent-event {"session", "kind": kind, "id", "input"} for the
// calling tab: the window draws the card from it whatever title the agent
// program gives the call.
void announce_tab_call(const TabToolsContext& context, const std::string& tab, std::string_view kind,
                       std::string id, json::ordered_json input);

}  // namespace trelvin::app::discussions
