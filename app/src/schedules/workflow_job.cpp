/*
 * Runs a job's workflow in a tab and follows it to its end by polling. A start that fails returns
 * its text at once; otherwise each round takes the tab's active run, reduces it to running,
 * waiting or ended, and acts on the change since the last round. The step last reported as waiting
 * is the only state kept between rounds, and it decides when the run entry is updated and when the
 * person is told. The result is empty for success and a failure text for everything else.
 */
#include "schedules/workflow_job.hpp"

#include <fmt/format.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <utility>

#include "events/desktop_notices.hpp"
#include "phone/notices.hpp"
#include "schedules/run_entries.hpp"
#include "schedules/run_tab.hpp"
#include "sessions/manager.hpp"
#include "workflows/host/start.hpp"

namespace trelvin::app::schedules {

namespace asio = boost::asio;
using workflows::RunStatus;

std::string step_text(const workflows::Run& run) {
    const auto& steps = run.workflow.steps;
    // current counts from zero, so with 3 steps a value of 1 reads "step 2 of 3" and a value of 3
    // gives the empty text. The check also covers a workflow without steps.
    if (run.current >= steps.size()) return {};
    return fmt::format("step {} of {} “{}”", run.current + 1, steps.size(), steps[run.current].title);
}

std::string workflow_end_text(const workflows::Run& run, std::string_view word) {
    // A recorded reason wins over the step: "failed" with the reason "no network" gives "workflow
    // failed: no network".
    if (!run.why.empty()) return fmt::format("workflow {}: {}", word, run.why);
    return fmt::format("workflow {} at {}", word, step_text(run));
}

RunSummary workflow_run_summary(const workflows::Run& run) {
    switch (run.status) {
        case RunStatus::Running:
            return StillRunning{};
        case RunStatus::Waiting:
            return WaitingOn{step_text(run)};
        case RunStatus::Failed:
            // Not ended: the run waits for someone to decide on the step.
            if (!run.ended) return WaitingOn{step_text(run)};
            return Ended{workflow_end_text(run, "failed")};
        case RunStatus::Done:
            return Ended{};
        case RunStatus::Stopped:
            return Ended{workflow_end_text(run, "stopped")};
        case RunStatus::Interrupted:
            return Ended{workflow_end_text(run, "interrupted")};
    }
    // Reached only by a status value outside the cases above, which is then reported as a failure
    // and not as success.
    return Ended{workflow_end_text(run, "failed")};
}

asio::awaitable<std::optional<std::string>> start_scheduled_workflow(
    std::shared_ptr<ScheduleServices> services, sessions::SessionPtr tab, std::string note,
    workflows::Workflow workflow) {
    auto find = sessions::find_session(*services->sessions, tab->id);
    // The tab is looked up again by its id, so one that has closed in the meantime is refused here
    // and no launch is tried.
    sessions::SessionPtr live = co_await std::move(find);
    if (!live) co_return std::string(kRunTabClosedEarly);
    std::string agent_name;
    std::optional<std::filesystem::path> folder;
    {
        // The name and folder are copied out because state ends with this block, before the launch
        // is awaited.
        auto state = co_await live->state.read();
        agent_name = state->agent_name;
        folder = state->space;
    }
    if (!folder) co_return std::string(kRunTabNoFolder);
    // An unattended run that no agent opened and nobody reviewed.
    auto launch = workflows::launch_workflow(std::move(workflow), std::nullopt, services->workflows, live->id,
                                             std::move(agent_name), std::move(*folder), std::move(note),
                                             std::nullopt, false, true);
    workflows::StartOutcome outcome = co_await std::move(launch);
    if (std::holds_alternative<workflows::StartStarted>(outcome)) co_return std::nullopt;
    if (std::holds_alternative<workflows::StartUntrusted>(outcome)) co_return std::string(kNotReviewed);
    if (const auto* reviewing = std::get_if<workflows::StartReviewing>(&outcome))
        co_return reviewing->message;
    // The three outcomes above have returned by now. std::get throws if the variant holds
    // something else, so a new kind of outcome needs its own branch before this line.
    co_return std::get<workflows::StartOther>(outcome).message;
}

namespace {

// The texts are moved into the closure, so it can run through run_blocking without referring to
// the caller's variables. The sink is a plain pointer and must outlive the call.
auto waiting_job(events::EventSink* events, std::string job_id, std::string run_id, std::string step) {
    return [events, job_id = std::move(job_id), run_id = std::move(run_id), step = std::move(step)] {
        record_waiting(events, job_id, run_id, step);
    };
}
auto resumed_job(events::EventSink* events, std::string job_id, std::string run_id) {
    return [events, job_id = std::move(job_id), run_id = std::move(run_id)] {
        record_resumed(events, job_id, run_id);
    };
}

}  // namespace

asio::awaitable<std::optional<std::string>> run_job_workflow(std::shared_ptr<ScheduleServices> services,
                                                             Job job, std::string run_id,
                                                             sessions::SessionPtr tab,
                                                             workflows::Workflow workflow,
                                                             std::chrono::milliseconds watch) {
    // Copied and not moved, since the job is read again below for its id and name.
    std::string note = job.workflow ? job.workflow->note : std::string();
    auto start = start_scheduled_workflow(services, tab, std::move(note), std::move(workflow));
    if (auto refused = co_await std::move(start)) co_return refused;
    // A borrowed pointer: services, held by this coroutine until it finishes, keeps its owner.
    events::EventSink* events = services->events.get();
    // The step the entry says the run waits on; none while it runs. A wait
    // on another step is a new one even when the poll missed the running
    // moment between the two.
    std::optional<std::string> needs_you;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        // The wait comes first, so the first look is one interval after the start. Each interval
        // is counted from the end of the previous round's work.
        timer.expires_after(watch);
        co_await timer.async_wait(asio::use_awaitable);
        // The run is held by value for the round, and summary is built from it, so both stay the
        // same across the awaits below.
        const std::optional<workflows::Run> run = services->workflows->engine->active_run_of_tab(tab->id);
        // No active run for the tab counts as a failure, not as a finished workflow.
        if (!run) co_return std::string(kRunTabClosed);
        const RunSummary summary = workflow_run_summary(*run);
        if (std::holds_alternative<StillRunning>(summary)) {
            // Only a run that was reported as waiting is recorded as resumed; one that goes from
            // waiting straight to its end gets no such record.
            if (needs_you) {
                // Forgetting the step makes a later wait on the same step count as new. Polls of
                // waiting on step 2, the same again, running, then step 2 once more tell the
                // person at the first and the fourth.
                needs_you.reset();
                auto resumed = resumed_job(events, job.id, run_id);
                co_await services->runtime->run_blocking(std::move(resumed));
            }
        } else if (const auto* waiting = std::get_if<WaitingOn>(&summary)) {
            // An empty optional differs from every text, so the first wait is reported even if its
            // step text is empty.
            if (needs_you != waiting->step) {
                needs_you = waiting->step;
                const std::string detail = fmt::format("needs you: {}", waiting->step);
                auto waited = waiting_job(events, job.id, run_id, waiting->step);
                // Awaited before the push is queued and the notice sent, so the entry is dealt
                // with before the person is called.
                co_await services->runtime->run_blocking(std::move(waited));
                services->phone->queue_phone_push(tab->id, phone::AttentionKind::Waiting, std::nullopt,
                                                  detail);
                std::string title = job.name;
                std::string body = detail;
                auto notify = services->notices->notify(std::move(title), std::move(body));
                (void)co_await std::move(notify);
            }
        } else {
            // Ended is the one alternative left; its failure is empty for a workflow that is done,
            // which is this coroutine's sign of success.
            co_return std::get<Ended>(summary).failure;
        }
    }
}

}  // namespace trelvin::app::schedules
