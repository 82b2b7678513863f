#pragma once
// An imported workflow's first run asks before each agent action, whatever
// the tab's level; the level it had is set aside here and put back after.
#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "approvals/level.hpp"
#include "sessions/session.hpp"
#include "workflows/services.hpp"

namespace trelvin::app::workflows {

// What a first-run ask set aside: a level to put back, or none when the tab
// already asked.
using SetAsideLevel = std::optional<approvals::ApprovalLevel>;

// The process's entries, by session id; only the first one for a tab counts.
std::optional<SetAsideLevel> set_aside_level_of(const std::string& session);

// Nothing, or the sentence why the tab could not be set to ask.
boost::asio::awaitable<std::optional<std::string>> set_first_run_ask(sessions::Session& tab);

boost::asio::awaitable<void> restore_tab_level_after_first_run(WorkflowServices& app, std::string session);

}  // namespace trelvin::app::workflows
