#include "workflows/tools/step.hpp"

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <array>
#include <utility>

#include "async/oneshot.hpp"
#include "async/timeout.hpp"
#include "discussions/tab_tools.hpp"
#include "json/schema.hpp"
#include "tools/input.hpp"
#include "util/text.hpp"
#include "workflows/host/host.hpp"
#include "workflows/loop.hpp"
#include "workflows/texts.hpp"
#include "workflows/transitions.hpp"

namespace trelvin::app::workflows {

namespace asio = boost::asio;
using json::FieldType;
using json::ordered_json;

namespace {

constexpr std::array<std::string_view, 2> kReportWords = {"done", "failed"};
constexpr std::string_view kNoRun = "No workflow is running in this tab.";

std::string recorded(std::string_view phrase) {
    return fmt::format(
        "Recorded. Trelvin is now {}. End your turn now. Trelvin will message you with what comes next. Do "
        "not start any later step.",
        phrase);
}

// The run's next words, or its loop's end, or the quit; whichever is first.
asio::awaitable<void> reply_or_quit(async::OneshotReceiver<std::string>& reply,
                                    std::shared_ptr<CancelToken> shutdown) {
    using namespace asio::experimental::awaitable_operators;
    co_await (reply.ready() || shutdown->cancelled());
}

// The run goes on from the report; the call's slot closes with the loop.
asio::awaitable<void> after_report(std::shared_ptr<WorkflowServices> app, WorkflowHostPtr host,
                                   std::string tab, NextAction action, std::uint64_t generation) {
    auto op = run_after_report(std::move(action), *app->engine, *host, std::move(tab), generation);
    co_await std::move(op);
}

class WorkflowStepTool final : public tools::AgentTool {
public:
    explicit WorkflowStepTool(std::weak_ptr<WorkflowServices> app) : app_(std::move(app)) {}

    std::string name() const override { return "workflow_step"; }
    std::string description() const override {
        return "Report the workflow step you are on. Call it once when the current step is finished (status "
               "done) or when you cannot finish it (status failed), with a one-line note. Its answer tells "
               "you what happens next: the next step's instructions, a check that failed and must be fixed, "
               "or to end your turn and wait for Trelvin. You can only report the current step, only agent "
               "steps, and only in your own tab. Checks are Trelvin's; approvals are your parent agent's or "
               "the person's, except one Trelvin tells you is yours to decide.";
    }
    ordered_json input_schema() const override { return step_input_schema(); }

    asio::awaitable<tools::ToolOutput> call(ordered_json args, calls::CallContext call) override {
        auto started = tools::start_tool_call<StepInput>(args, app_, kNoRun);
        if (!started) co_return std::move(started.error());
        const StepInput& input = started->input;
        auto app = std::move(started->held);
        auto caller_op = discussions::calling_tab(*app->sessions, call);
        auto caller = co_await std::move(caller_op);
        if (!caller) co_return tools::error_result(std::string(kNoRun));
        const std::string tab = caller->id;
        auto host = make_workflow_host(app);
        std::shared_ptr<WorkflowEngine> engine = app->engine;
        const std::string step(util::trim(input.step));
        const bool done = input.status == StepReport::Done;

        std::optional<Run> run = engine->active_run_of_tab(tab);
        if (!run || run->ended) co_return tools::error_result(std::string(kNoRun));
        if (auto refused = check_step_report(*run, step)) co_return tools::error_result(std::move(*refused));

        std::optional<std::uint64_t> mark;
        if (done && run->current < run->workflow.steps.size() &&
            run->workflow.steps[run->current].loops >= 2) {
            auto mark_op = host->changes_mark(*run);
            mark = co_await std::move(mark_op);
        }

        // Opened before the report, so the run's first words after it
        // cannot miss the call.
        auto [sender, reply] = async::oneshot<std::string>();
        const std::uint64_t generation = engine->put_step_waiter(tab, std::move(sender));
        const std::string& note = input.note;
        auto changed = engine->apply_run_change(tab, *host, [&](Run& held) {
            return done ? report_workflow_step(held, step, mark, note) : report_step_failed(held, step, note);
        });
        if (!changed) {
            engine->remove_step_waiter(tab, generation);
            co_return tools::error_result(std::string(kNoRun));
        }
        if (!changed->result) {
            engine->remove_step_waiter(tab, generation);
            co_return tools::error_result(std::move(changed->result.error()));
        }
        spawn_until_shutdown(app, after_report(app, host, tab, std::move(*changed->result), generation));

        // The wait holds neither the application nor the host.
        auto shutdown = app->shutdown;
        host.reset();
        app.reset();
        auto wait_op = async::with_timeout(reply_or_quit(reply, std::move(shutdown)), engine->report_wait());
        co_await std::move(wait_op);
        // Out of the map first, then closed and read in one step: a text
        // sent as the wait ended is the answer; one sent later is refused
        // and goes to the tab as a prompt.
        engine->remove_step_waiter(tab, generation);
        if (auto text = reply.close()) co_return tools::text_result(std::move(*text));
        co_return tools::text_result(step_answer_after_wait(engine->active_run_of_tab(tab)));
    }

private:
    std::weak_ptr<WorkflowServices> app_;
};

}  // namespace

json::ReadResult<void> read_value(const json::Node& node, StepReport& out) {
    std::size_t index = TRY(json::read_word(node, kReportWords));
    out = static_cast<StepReport>(index);
    return {};
}

json::ReadResult<void> read_value(const json::Node& node, StepInput& out) {
    return json::read_record(node, "struct StepInput",
                             {json::required("step", out.step), json::required("status", out.status),
                              json::optional("note", out.note)});
}

ordered_json step_input_schema() {
    const ordered_json report = {{"type", "string"}, {"enum", kReportWords}};
    return json::InputSchema("StepInput")
        .field("step", "The id of the step you are reporting, exactly as the workflow lists it (\"deploy\").",
               FieldType::string())
        .field("status", "done: you finished it. failed: you could not, and note says why.",
               FieldType::named("StepReport", report))
        .field("note", "One line for the person: what you did, or why it failed.", FieldType::string(), "")
        .build();
}

std::string step_answer_after_wait(const std::optional<Run>& run) {
    if (!run) return recorded("running a check");
    switch (run->status) {
        case RunStatus::Waiting: {
            const Step* step =
                run->current < run->workflow.steps.size() ? &run->workflow.steps[run->current] : nullptr;
            if (step && step->kind == StepKind::Approval && step->approver != Approver::Person && run->parent)
                return recorded(fmt::format("waiting for {}'s approval", run->parent->second));
            return recorded("waiting for the person's approval");
        }
        case RunStatus::Failed:
            if (run->parent)
                return fmt::format(
                    "Recorded. A step failed: Trelvin is now waiting for {} or the person to retry, fix or "
                    "skip "
                    "it. End your turn now. Trelvin will message you with what comes next. Do not start any "
                    "later step.",
                    run->parent->second);
            return recorded("waiting for the person (a step failed)");
        case RunStatus::Done:
            return fmt::format(
                "{} All {} steps are done. Give the person a short closing summary and end your "
                "turn.",
                kTag, run->workflow.steps.size());
        case RunStatus::Running:
        case RunStatus::Stopped:
        case RunStatus::Interrupted:
            break;
    }
    return recorded("running a check");
}

std::shared_ptr<tools::AgentTool> make_workflow_step_tool(std::weak_ptr<WorkflowServices> app) {
    return std::make_shared<WorkflowStepTool>(std::move(app));
}

}  // namespace trelvin::app::workflows
