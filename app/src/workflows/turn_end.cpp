#include "workflows/turn_end.hpp"

#include <optional>
#include <utility>

#include "workflows/loop.hpp"
#include "workflows/transitions.hpp"

namespace trelvin::app::workflows {

boost::asio::awaitable<void> on_tab_turn_ended(WorkflowEngine& engine, WorkflowHost& host, std::string tab_id,
                                               tabs::TurnEnd end) {
    // Saved at every turn end, whatever is taken.
    auto taken = engine.apply_run_change(
        tab_id, host, [](Run& run) { return std::exchange(run.queued_text, std::nullopt); });
    if (taken && taken->result) {
        // The turn that hands a kept text over is no silent turn.
        std::optional<Run> copy = engine.active_run_of_tab(tab_id);
        if (!copy) co_return;
        engine.apply_run_change(tab_id, host, [](Run& run) { run.report_awaited = true; });
        std::string text = std::move(*taken->result);
        auto prompt_op = host.prompt_tab(std::move(*copy), std::move(text));
        co_await std::move(prompt_op);
        co_return;
    }
    if (!engine.run_is_live(tab_id)) co_return;
    auto changed =
        engine.apply_run_change(tab_id, host, [&end](Run& run) { return step_turn_ended(run, end); });
    if (!changed) co_return;
    NextAction action = std::move(changed->result);
    co_await run_workflow(std::move(action), engine, host, std::move(tab_id));
}

void on_tab_closed(WorkflowEngine& engine, WorkflowHost& host, const std::string& tab_id) {
    if (!engine.run_is_live(tab_id)) return;
    engine.apply_run_change(tab_id, host, [](Run& run) {
        // It may have ended since it was looked at.
        if (run.ended) return;
        for (std::size_t k = run.current; k < run.steps.size(); ++k) {
            auto& status = run.steps[k].status;
            if (status == StepStatus::Running || status == StepStatus::Checking ||
                status == StepStatus::Waiting)
                status = StepStatus::Pending;
        }
        finish_run(run, RunStatus::Stopped, "tab closed");
    });
    if (auto copy = engine.active_run_of_tab(tab_id)) engine.cancel_run_checks(copy->id);
    // Dropped here: a workflow_step call still waiting sees its channel closed.
    auto waiter = engine.take_step_waiter(tab_id);
}

}  // namespace trelvin::app::workflows
