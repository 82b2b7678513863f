/*
 * Declares the coroutines behind the workflow commands, which reach the workflow services through
 * the managed AppState. Those that change a workflow or move a run along take the CallingWindow,
 * since they must check it before doing anything else. Each ends in a CommandResult, which holds
 * either a JSON value or an error string. Parameters other than the application handle are taken
 * by value, so that they live in the coroutine frame across its awaits.
 */
#pragma once
// The bodies of the workflow rows that act for the person.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "ipc/app_handle.hpp"
#include "ipc/command_binding.hpp"
#include "state/app_state.hpp"
#include "workflows/decisions.hpp"
#include "workflows/json_form.hpp"
#include "workflows/model.hpp"
#include "workflows/words.hpp"

namespace trelvin::desktop {

using WorkflowsState = Managed<app::state::AppState>;

// Unlike in the listing and editing commands, `session` is required. The JSON answer describes the
// outcome of the start, so a value alone doesn't prove that a run began; the caller has to read
// it.
boost::asio::awaitable<CommandResult> workflow_start_body(const AppHandle& app, CallingWindow window,
                                                          WorkflowsState state, std::string session,
                                                          std::string id, std::string note,
                                                          std::optional<std::string> reviewed);

// Listing, editing, the runs, resuming and suggested checks.
boost::asio::awaitable<CommandResult> workflows_body(WorkflowsState state,
                                                     std::optional<std::string> session);
// Answers the parsed workflow or the parse error, and stores nothing.
boost::asio::awaitable<CommandResult> workflow_parse_body(std::string id, std::string text);
// Answers the workflow as the save returned it; both optional arguments are passed on as they
// came, absent or not.
boost::asio::awaitable<CommandResult> workflow_save_body(const AppHandle& app, CallingWindow window,
                                                         WorkflowsState state,
                                                         std::optional<std::string> session,
                                                         app::workflows::Workflow workflow,
                                                         std::optional<std::string> previous_id);
// Answers null on success. `scope` has no default, so the caller must name one.
boost::asio::awaitable<CommandResult> workflow_delete_body(const AppHandle& app, CallingWindow window,
                                                           WorkflowsState state,
                                                           std::optional<std::string> session, std::string id,
                                                           app::workflows::WorkflowScope scope);
// Answers the imported workflow in the same JSON form as parsing and saving.
boost::asio::awaitable<CommandResult> workflow_import_body(const AppHandle& app, CallingWindow window,
                                                           WorkflowsState state,
                                                           std::optional<std::string> session,
                                                           std::string text, std::string id,
                                                           app::workflows::WorkflowScope scope);
// Any window: the result is the window's to save, and holds no secret the scrubber knows of.
boost::asio::awaitable<CommandResult> workflow_share_body(const AppHandle& app, WorkflowsState state,
                                                          app::workflows::Workflow workflow);
// Answers an array of runs, empty when there are none.
boost::asio::awaitable<CommandResult> workflow_runs_body(WorkflowsState state, std::optional<std::string> id);
// Answers the resumed run as JSON.
boost::asio::awaitable<CommandResult> workflow_resume_body(const AppHandle& app, CallingWindow window,
                                                           WorkflowsState state, std::string run,
                                                           std::uint64_t from);
// Answers an array of command strings, which may be empty.
boost::asio::awaitable<CommandResult> workflow_suggest_body(WorkflowsState state,
                                                            std::optional<std::string> session);

// workflow_act: the person's action on a run in progress; answers the run.
boost::asio::awaitable<CommandResult> workflow_act_body(const AppHandle& app, CallingWindow window,
                                                        WorkflowsState state, std::string run,
                                                        app::workflows::WorkflowAction action,
                                                        std::optional<std::string> note);

}  // namespace trelvin::desktop
