#pragma once
// Starting a workflow run in a tab: the one road the window's command and
// the agent's tool share, the launch that scheduled runs and a finished
// trust review call directly, and the tasks a run is driven on in.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "workflows/host.hpp"
#include "workflows/model.hpp"
#include "workflows/runs.hpp"
#include "workflows/services.hpp"
#include "workflows/tools/agent_made.hpp"
#include "workflows/transitions.hpp"
#include "workflows/trust.hpp"

namespace trelvin::app::workflows {

inline constexpr std::string_view kNoSuchTab = "No such tab.";
inline constexpr std::string_view kNoFolder =
    "This tab has no folder, so there is nothing for a workflow to work on.";
inline constexpr std::string_view kForbiddenTab =
    "A workflow cannot run in a reviewer, a remote or an unattended tab.";
inline constexpr std::string_view kNoSuchWorkflow = "No such workflow.";

struct StartStarted {
    Run run;
};
struct StartUntrusted {
    std::vector<ReviewEntry> commands;
    std::string hash;
};
struct StartReviewing {
    std::string message;
};
struct StartOther {
    std::string message;
};
using StartOutcome = std::variant<StartStarted, StartUntrusted, StartReviewing, StartOther>;

// (session id, agent name) of the agent whose tab opened a tab.
using OpeningAgent = std::pair<std::string, std::string>;

// Byte for byte the workflow's current commands fingerprint.
bool reviewed_fingerprint_matches(const std::optional<std::string>& reviewed, const Workflow& workflow);

// The given tab's folder, or the active tab's without a session id.
boost::asio::awaitable<std::optional<std::filesystem::path>> session_repo_folder(
    WorkflowServices& app, std::optional<std::string> session);

boost::asio::awaitable<StartOutcome> start_workflow_in_tab(std::shared_ptr<WorkflowServices> app,
                                                           std::string session, std::string id,
                                                           std::string note,
                                                           std::optional<std::string> reviewed);

// Never answers StartReviewing. `unattended`: a scheduled job's run, whose
// holds nobody is there to decide.
boost::asio::awaitable<StartOutcome> launch_workflow(Workflow workflow, std::optional<OpeningAgent> opener,
                                                     std::shared_ptr<WorkflowServices> app,
                                                     std::string session, std::string agent_name,
                                                     std::filesystem::path folder, std::string note,
                                                     std::optional<std::string> reviewed, bool incognito,
                                                     bool unattended = false);

// A run of a workflow an agent saved never hands its approvals to the
// tab's own agent: the live run is marked before it advances. True when
// marked.
boost::asio::awaitable<bool> mark_run_if_agent_made(std::shared_ptr<WorkflowServices> app,
                                                    std::string session, WorkflowHost& host,
                                                    Workflow workflow);

// Spawned, never awaited; each ends at the shutdown at the latest.
void advance_run_task(const std::shared_ptr<WorkflowServices>& app, std::string session,
                      WorkflowHostPtr host);
void run_loop_task(const std::shared_ptr<WorkflowServices>& app, std::string session, NextAction action,
                   WorkflowHostPtr host);

// {"kind":"untrusted","commands":[[id, command], ...],"hash":...} and the
// like; a started run as the front-end receives runs.
std::expected<json::ordered_json, std::string> start_outcome_json(const StartOutcome& outcome);

}  // namespace trelvin::app::workflows
