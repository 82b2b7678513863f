#pragma once
// The engine's side of a tab's turn ending and of a tab going away (closed,
// or given a fresh conversation).
#include <boost/asio/awaitable.hpp>

#include <string>

#include "tabs/turn_end.hpp"
#include "workflows/engine.hpp"
#include "workflows/host.hpp"

namespace trelvin::app::workflows {

// A text kept for the tab while it was busy goes first, and then nothing
// else; otherwise the turn's end moves the live run's step on, and the run
// loop runs from there. Completes when that loop stops.
boost::asio::awaitable<void> on_tab_turn_ended(WorkflowEngine& engine, WorkflowHost& host, std::string tab_id,
                                               tabs::TurnEnd end);

// Ends the tab's live run as stopped ("tab closed"), its open steps pending
// again, its checks cancelled and its step waiter dropped; an ended run and
// a tab without one are left alone. Never waits; the tab is told nothing.
void on_tab_closed(WorkflowEngine& engine, WorkflowHost& host, const std::string& tab_id);

}  // namespace trelvin::app::workflows
