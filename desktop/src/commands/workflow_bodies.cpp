/*
 * Carries out the workflow commands by calling the library with the workflow services held in
 * AppState, then turning the result into JSON or an error string. The bodies that start, save,
 * delete, import, resume or act on a workflow first run require_person on the calling window; the
 * others make no such check. Parsing, saving and importing share the workflow_answer helpers, so
 * the three answer in one form. Acting on a run does the most: it decides, hands the follow-up
 * action to the run loop, and then answers with the run.
 */
#include "commands/workflow_bodies.hpp"

#include <utility>

#include "ipc/person.hpp"
#include "sharing/share_json.hpp"
#include "workflows/decisions.hpp"
#include "workflows/host/commands.hpp"
#include "workflows/host/host.hpp"
#include "workflows/host/share.hpp"
#include "workflows/host/start.hpp"
#include "workflows/json_form.hpp"
#include "workflows/parse.hpp"
#include "workflows/runs.hpp"

namespace trelvin::desktop {

boost::asio::awaitable<CommandResult> workflow_start_body(const AppHandle&, CallingWindow window,
                                                          WorkflowsState state, std::string session,
                                                          std::string id, std::string note,
                                                          std::optional<std::string> reviewed) {
    // The window is checked before the start operation is created, so the arguments are still
    // unused when the check is made.
    CO_TRY_VOID(require_person(window));
    auto start_op =
        app::workflows::start_workflow_in_tab(state.value->workflow_services, std::move(session),
                                              std::move(id), std::move(note), std::move(reviewed));
    const app::workflows::StartOutcome outcome = co_await std::move(start_op);
    // What the start decided is answered as a value, whatever it was; the error branch below is
    // taken only when the outcome can't be written as JSON.
    auto answer = app::workflows::start_outcome_json(outcome);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return std::move(*answer);
}

namespace {

// The conversion's error is an object, so its message text is taken to fit the plain string error
// of a CommandResult.
CommandResult workflow_answer(const app::workflows::Workflow& workflow) {
    auto value = app::workflows::workflow_value(workflow);
    if (!value) return std::unexpected(value.error().message());
    return std::move(*value);
}

// Lets a library result be answered in one step: its error string passes through, and a workflow
// goes to the overload above. The dereferenced value is a Workflow lvalue, which matches that
// overload exactly, so this one doesn't call itself.
CommandResult workflow_answer(std::expected<app::workflows::Workflow, std::string> workflow) {
    if (!workflow) return std::unexpected(std::move(workflow.error()));
    return workflow_answer(*workflow);
}

}  // namespace

boost::asio::awaitable<CommandResult> workflows_body(WorkflowsState state,
                                                     std::optional<std::string> session) {
    auto list_op = app::workflows::list_tab_workflows(state.value->workflow_services, std::move(session));
    const std::vector<app::workflows::Workflow> listed = co_await std::move(list_op);
    // Made an array explicitly because a default-constructed JSON value is null; with no workflows
    // the answer is then [] rather than null.
    json::ordered_json out = json::ordered_json::array();
    for (const auto& workflow : listed) {
        auto value = app::workflows::workflow_value(workflow);
        // One workflow that can't be converted fails the whole listing. With three workflows and a
        // bad second one, the caller gets the error and not the first entry alone.
        if (!value) co_return std::unexpected(value.error().message());
        out.push_back(std::move(*value));
    }
    co_return out;
}

// Needs no state and awaits nothing: the answer depends only on the two strings, and a parse error
// comes back as the command's error.
boost::asio::awaitable<CommandResult> workflow_parse_body(std::string id, std::string text) {
    co_return workflow_answer(app::workflows::parse_workflow(id, text));
}

boost::asio::awaitable<CommandResult> workflow_save_body(const AppHandle&, CallingWindow window,
                                                         WorkflowsState state,
                                                         std::optional<std::string> session,
                                                         app::workflows::Workflow workflow,
                                                         std::optional<std::string> previous_id) {
    CO_TRY_VOID(require_person(window));
    auto save_op = app::workflows::save_workflow_command(state.value->workflow_services, std::move(session),
                                                         std::move(workflow), std::move(previous_id));
    auto saved = co_await std::move(save_op);
    // The answer is built from the workflow the save returned, since the argument was moved away
    // when the operation was created.
    co_return workflow_answer(std::move(saved));
}

boost::asio::awaitable<CommandResult> workflow_delete_body(const AppHandle&, CallingWindow window,
                                                           WorkflowsState state,
                                                           std::optional<std::string> session, std::string id,
                                                           app::workflows::WorkflowScope scope) {
    CO_TRY_VOID(require_person(window));
    auto delete_op = app::workflows::delete_workflow_command(state.value->workflow_services,
                                                             std::move(session), std::move(id), scope);
    auto deleted = co_await std::move(delete_op);
    if (!deleted) co_return std::unexpected(std::move(deleted.error()));
    // Success has nothing to report, so the answer is JSON null; a caller tells it from a failure
    // by the absence of an error.
    co_return nullptr;
}

boost::asio::awaitable<CommandResult> workflow_import_body(const AppHandle&, CallingWindow window,
                                                           WorkflowsState state,
                                                           std::optional<std::string> session,
                                                           std::string text, std::string id,
                                                           app::workflows::WorkflowScope scope) {
    CO_TRY_VOID(require_person(window));
    auto import_op = app::workflows::import_workflow_command(
        state.value->workflow_services, std::move(session), std::move(text), std::move(id), scope);
    auto imported = co_await std::move(import_op);
    // Failure to import and failure to write the imported workflow as JSON both end as an error
    // string, through the two workflow_answer overloads.
    co_return workflow_answer(std::move(imported));
}

// Takes no CallingWindow, so there is nothing to run require_person on. The workflow comes from
// the caller as a whole value and is not looked up by id here.
boost::asio::awaitable<CommandResult> workflow_share_body(const AppHandle&, WorkflowsState state,
                                                          app::workflows::Workflow workflow) {
    auto share_op =
        app::workflows::workflow_share_command(state.value->workflow_services, std::move(workflow));
    auto shared = co_await std::move(share_op);
    if (!shared) co_return std::unexpected(std::move(shared.error()));
    co_return app::sharing::write_scrub_result_json(std::move(*shared));
}

boost::asio::awaitable<CommandResult> workflow_runs_body(WorkflowsState state,
                                                         std::optional<std::string> id) {
    auto runs_op = app::workflows::workflow_runs_command(state.value->workflow_services, std::move(id));
    const std::vector<app::workflows::Run> runs = co_await std::move(runs_op);
    // As in the workflow listing, no runs gives [], and a single run that can't be converted turns
    // the whole answer into an error.
    json::ordered_json out = json::ordered_json::array();
    for (const auto& run : runs) {
        auto value = app::workflows::run_value(run);
        if (!value) co_return std::unexpected(value.error().message());
        out.push_back(std::move(*value));
    }
    co_return out;
}

boost::asio::awaitable<CommandResult> workflow_resume_body(const AppHandle&, CallingWindow window,
                                                           WorkflowsState state, std::string run,
                                                           std::uint64_t from) {
    // `from` is not range-checked in this body; it reaches the resume command as given, after the
    // window check.
    CO_TRY_VOID(require_person(window));
    auto resume_op =
        app::workflows::resume_workflow_command(state.value->workflow_services, std::move(run), from);
    auto resumed = co_await std::move(resume_op);
    if (!resumed) co_return std::unexpected(std::move(resumed.error()));
    // Two failures are kept apart: the resume's own error was returned above, while an error here
    // means that the resume succeeded and only its JSON form could not be made.
    auto value = app::workflows::run_value(*resumed);
    if (!value) co_return std::unexpected(value.error().message());
    co_return std::move(*value);
}

boost::asio::awaitable<CommandResult> workflow_suggest_body(WorkflowsState state,
                                                            std::optional<std::string> session) {
    auto suggest_op =
        app::workflows::workflow_suggest_command(state.value->workflow_services, std::move(session));
    const std::vector<std::string> commands = co_await std::move(suggest_op);
    // A list of strings converts to a JSON array of strings, so two commands give a two-element
    // array and none gives [].
    co_return json::ordered_json(commands);
}

boost::asio::awaitable<CommandResult> workflow_act_body(const AppHandle&, CallingWindow window,
                                                        WorkflowsState state, std::string run,
                                                        app::workflows::WorkflowAction action,
                                                        std::optional<std::string> note) {
    CO_TRY_VOID(require_person(window));
    // This local copy of the shared pointer keeps the services alive across the await. It shares
    // its name with the `app` namespace, which still resolves below because a name before `::` is
    // looked up only among namespaces and types.
    const std::shared_ptr<app::workflows::WorkflowServices> app = state.value->workflow_services;
    auto host = app::workflows::make_workflow_host(app);
    // The decision borrows the engine and the host by reference, so both must stay in this frame
    // until the await is over. An absent note becomes an empty string, which makes it the same as
    // a note left blank.
    auto decide_op = app::workflows::unstick_workflow_run(*app->engine, *host, std::move(run),
                                                          std::string(app::workflows::kByPerson),
                                                          note.value_or(std::string()), action);
    auto decided = co_await std::move(decide_op);
    if (!decided) co_return std::unexpected(std::move(decided.error()));
    // The host may be moved away only now that the decision no longer uses it. Only `action` is
    // moved out of the decision; `run` must stay intact because the answer below is written from
    // it.
    app::workflows::run_loop_task(app, decided->run.session, std::move(decided->action), std::move(host));
    std::string text;
    if (auto written = app::workflows::write_run_json(decided->run, text); !written)
        co_return std::unexpected(std::move(written.error()));
    // The run is written as text and parsed back, because the command answers a JSON value and not
    // a string.
    co_return json::ordered_json::parse(text);
}

}  // namespace trelvin::desktop
