#pragma once
// The engine's host in the running application: it holds the workflow
// services alone and looks up, at each call, the tab, the registries and the
// stores it needs. A closed tab makes the tab operations do nothing; the
// person is still notified. Every task it starts ends at the shutdown.
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "sessions/session.hpp"
#include "tabs/turn_end.hpp"
#include "workflows/host.hpp"
#include "workflows/services.hpp"

namespace trelvin::app::workflows {

WorkflowHostPtr make_workflow_host(std::shared_ptr<WorkflowServices> app);

// The run's tab is open and working or blocked.
boost::asio::awaitable<bool> tab_busy(WorkflowServices& app, Run run);

// {"id", "text", "replace": null, "update": false}; never fails.
void emit_tab_message(WorkflowServices& app, const std::string& tab_id, const std::string& text);

// Starts `task` on the runtime, ended early by the shutdown.
void spawn_until_shutdown(const std::shared_ptr<WorkflowServices>& app, boost::asio::awaitable<void> task);

// The engine's side of the tab's turn end, run with a fresh host.
boost::asio::awaitable<void> workflow_turn_ended(std::shared_ptr<WorkflowServices> app, std::string tab_id,
                                                 tabs::TurnEnd end);

// The tab's live run ends "tab closed"; `drop` then forgets its entry (the
// tab is gone), else the ended run stays for the tab to show.
void end_tab_run(const std::shared_ptr<WorkflowServices>& app, const std::string& tab_id, bool drop);

}  // namespace trelvin::app::workflows
