#include "commands/workflow_bodies.hpp"

#include <utility>

#include "ipc/person.hpp"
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

}  // namespace trelvin::desktop
