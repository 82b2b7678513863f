#include "commands/workflow_bodies.hpp"

#include <utility>

#include "ipc/person.hpp"
#include "workflows/decisions.hpp"
#include "workflows/host/host.hpp"
#include "workflows/host/start.hpp"

namespace trelvin::desktop {

boost::asio::awaitable<CommandResult> workflow_start_body(const AppHandle&, CallingWindow window,
                                                          WorkflowsState state, std::string session,
                                                          std::string id, std::string note,
                                                          std::optional<std::string> reviewed) {
    CO_TRY_VOID(require_person(window));
    auto start_op = app::workflows::start_workflow_in_tab(state.value, std::move(session), std::move(id),
                                                          std::move(note), std::move(reviewed));
    const app::workflows::StartOutcome outcome = co_await std::move(start_op);
    auto answer = app::workflows::start_outcome_json(outcome);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return std::move(*answer);
}

boost::asio::awaitable<CommandResult> workflow_act_body(const AppHandle&, CallingWindow window,
                                                        WorkflowsState state, std::string run,
                                                        app::workflows::WorkflowAction action,
                                                        std::optional<std::string> note) {
    CO_TRY_VOID(require_person(window));
    const std::shared_ptr<app::state::AppState> app = state.value;
    auto host = app::workflows::make_workflow_host(app);
    auto decide_op = app::workflows::unstick_workflow_run(*app->workflows, *host, std::move(run),
                                                          std::string(app::workflows::kByPerson),
                                                          note.value_or(std::string()), action);
    auto decided = co_await std::move(decide_op);
    if (!decided) co_return std::unexpected(std::move(decided.error()));
    app::workflows::run_loop_task(app, decided->run.session, std::move(decided->action), std::move(host));
    std::string text;
    if (auto written = app::workflows::write_run_json(decided->run, text); !written)
        co_return std::unexpected(std::move(written.error()));
    co_return json::ordered_json::parse(text);
}

}  // namespace trelvin::desktop
