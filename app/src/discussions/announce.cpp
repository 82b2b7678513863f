/*
 * Packs one tool call into a JSON payload and emits it to the calling tab through the app's agent
 * events.
 */
#include "discussions/announce.hpp"

#include <utility>

#include "sessions/agent_events.hpp"

namespace trelvin::app::discussions {

void announce_tab_call(const TabToolsContext& context, const std::string& tab, std::string_view kind,
                       std::string id, json::ordered_json input) {
    // Without tabs, a tab id, the app or its agent_events, the call returns silently.
    if (!context.tabs || tab.empty()) return;
    const auto& app = context.tabs->hosts().app;
    if (!app || !app->agent_events) return;
    json::ordered_json payload = json::ordered_json::object();
    payload["session"] = tab;
    payload["kind"] = kind;
    payload["id"] = std::move(id);
    payload["input"] = std::move(input);
    app->agent_events->emit_agent_update(tab, std::move(payload));
}

}  // namespace trelvin::app::discussions
