/*
 * Connects the workflow engine to the running application: tabs, events, notices, run storage,
 * approvals and audit. The engine calls an AppWorkflowHost, which looks up the run's tab at the
 * time of the call and forwards to the matching service. Calls that must return at once start
 * their slow part as a task that the shutdown can end. In the other direction, turn ends and
 * closed tabs are passed to the engine with a newly made host. After a refused prompt or a
 * finished run, the tab's pending state in the engine decides whether the after-turn review work
 * starts.
 */
#include "workflows/host/host.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <fmt/format.h>

#include <deque>
#include <mutex>
#include <utility>

#include "approvals/registry.hpp"
#include "events/desktop_notices.hpp"
#include "events/tab_message.hpp"
#include "review/checks/after_turn.hpp"
#include "review/cross_review/runs.hpp"
#include "tabs/persist.hpp"
#include "tabs/turn.hpp"
#include "workflows/host/first_run.hpp"
#include "workflows/host/runner.hpp"
#include "workflows/host/saving.hpp"
#include "workflows/host/steps.hpp"
#include "workflows/trust.hpp"
#include "workflows/turn_end.hpp"

namespace trelvin::app::workflows {

namespace asio = boost::asio;

namespace {

// The || operator runs both awaitables and cancels the one still pending when the other completes,
// so a shutdown ends the task by asio cancellation at a suspension point. The token is taken by
// value, which keeps it alive in this coroutine's frame for as long as the wait lasts.
asio::awaitable<void> until_shutdown(std::shared_ptr<CancelToken> shutdown, asio::awaitable<void> task) {
    using namespace asio::experimental::awaitable_operators;
    auto stopped = shutdown->cancelled();
    (void)co_await (std::move(task) || std::move(stopped));
}

// The tab's cross-review and after-turn check; does not wait for them.
void start_after_turn_work(WorkflowServices& app, sessions::SessionPtr tab) {
    if (!app.review) return;
    // The first task gets a copy of the tab pointer and the second takes the pointer itself, so
    // the call that moves it has to stay last.
    app.runtime->spawn(review::cross_review_task(app.review, tab, std::string(), true));
    app.runtime->spawn(review::checks_after_turn_task(app.review, std::move(tab), true));
}

// Sends the text as the tab's prompt; a refusal is the end of the turn.
asio::awaitable<void> send_task(std::shared_ptr<WorkflowServices> app, sessions::SessionPtr tab,
                                std::string text) {
    tabs::TurnInput input;
    input.prompt = std::move(text);
    input.origin = "workflow";
    // Every argument is named first: g++ 12 destroys some temporaries of a
    // co_await expression twice.
    auto send_op = tabs::send_prompt(*app->tabs, tab, std::move(input));
    auto sent = co_await std::move(send_op);
    if (sent) co_return;
    // The engine call works on a reference to the host, so this local pointer has to live until
    // the await below is over.
    auto host = make_workflow_host(app);
    auto ended_op =
        on_tab_turn_ended(*app->engine, *host, tab->id, tabs::TurnEnd::failed(std::move(sent.error())));
    co_await std::move(ended_op);
    // The result of clear_pending_tab gates the after-turn work here and in finished_task, so a
    // tab whose pending state is not reported as cleared gets none from this path.
    if (app->engine->clear_pending_tab(tab->id)) start_after_turn_work(*app, tab);
}

// The tab is the one shown in the focused window: the person sees the run's
// news there and needs no notification of it.
asio::awaitable<bool> person_sees(WorkflowServices& app, const std::string& tab) {
    if (!app.sessions) co_return false;
    {
        // The read guard is dropped at the end of this block, before the focus query is awaited,
        // so the active id is not kept locked meanwhile.
        auto active = co_await app.sessions->active_id.read();
        if (*active != tab) co_return false;
    }
    co_return co_await app.main_focused();
}

asio::awaitable<void> notify_task(std::shared_ptr<WorkflowServices> app, Run run, std::string text) {
    // The person knows a tab by its title; the agent's name is for agents.
    std::string name = run.tab;
    if (auto tab = co_await run_tab(*app->sessions, run)) {
        bool unattended = false;
        {
            auto held = co_await tab->state.read();
            unattended = held->unattended_allow.has_value();
            // An empty title or the placeholder of a new session says nothing useful, so in both
            // cases the agent name from the run stays.
            if (!held->title.empty() && held->title != tabs::kNewSessionTitle) name = held->title;
        }
        // A scheduled run's tab reports to the person through its job.
        if (unattended) co_return;
    }
    // The phone push does not depend on what the window shows; only the desktop notice below is
    // held back when the person is looking at the tab. The text is formatted here before it is
    // moved into that notice.
    if (app->phone)
        app->phone->queue_phone_push(run.session, phone::AttentionKind::Waiting, std::nullopt,
                                     fmt::format("Workflow: {}", text));
    if (!co_await person_sees(*app, run.session)) {
        auto notify_op = app->notices->notify(std::move(name), std::move(text));
        (void)co_await std::move(notify_op);
    }
}

// Stores the line in the tab's conversation as an assistant message with a quote mark in front:
// "step done" is persisted as "> step done". A line whose tab has closed is dropped.
asio::awaitable<void> trace_task(std::shared_ptr<WorkflowServices> app, Run run, std::string line) {
    auto tab = co_await run_tab(*app->sessions, run);
    if (!tab) co_return;
    auto persist_op = tabs::persist_messages(
        *app->tabs, *tab, tabs::text_message(provider::Role::Assistant, "> " + line), std::string());
    co_await std::move(persist_op);
}

// A run's trace lines reach the conversation in the order the run gave them.
struct TraceLines {
    std::mutex mutex;
    std::deque<std::pair<Run, std::string>> waiting;
    // True from the moment a drainer is about to be started until it finds the queue empty. It is
    // read and changed only under the mutex, which keeps one queue from having two drainers that
    // could swap lines.
    bool draining = false;
};

asio::awaitable<void> drain_traces(std::shared_ptr<WorkflowServices> app,
                                   std::shared_ptr<TraceLines> traces) {
    for (;;) {
        std::pair<Run, std::string> next;
        {
            std::lock_guard lock(traces->mutex);
            if (traces->waiting.empty()) {
                // The flag must fall under the same lock that saw the empty queue. If the lock
                // were released in between, a line added there would see draining still true,
                // start no drainer and stay in the queue.
                traces->draining = false;
                co_return;
            }
            next = std::move(traces->waiting.front());
            traces->waiting.pop_front();
        }
        // Each line is awaited to its end before the next is taken, which is what keeps the order;
        // the mutex is free during the wait, so new lines can be queued.
        auto op = trace_task(app, std::move(next.first), std::move(next.second));
        co_await std::move(op);
    }
}

// Clears the first-run mark and restores the tab's level before looking the tab up, so both still
// happen when the tab has closed in the meantime. The after-turn work comes last and needs an open
// tab that is neither working nor blocked.
asio::awaitable<void> finished_task(std::shared_ptr<WorkflowServices> app, Run run) {
    // The mark's file is read and written on the blocking pool.
    auto clear = [run] { return clear_first_run_mark(run, trust_file()); };
    auto clear_op = app->runtime->run_blocking(std::move(clear));
    (void)co_await std::move(clear_op);
    // A first run asked before each agent action; its tab's level goes back.
    auto restore_op = restore_tab_level_after_first_run(*app, run.session);
    co_await std::move(restore_op);
    auto tab = co_await run_tab(*app->sessions, run);
    if (!tab) co_return;
    sessions::TabStatus status = sessions::TabStatus::Idle;
    {
        auto held = co_await tab->state.read();
        status = held->status;
    }
    // A turn is still under way, so the pending state is left as it is and no after-turn work
    // starts from here.
    if (status == sessions::TabStatus::Working || status == sessions::TabStatus::Blocked) co_return;
    if (app->engine->clear_pending_tab(run.session)) start_after_turn_work(*app, tab);
}

class AppWorkflowHost final : public WorkflowHost {
public:
    explicit AppWorkflowHost(std::shared_ptr<WorkflowServices> app) : app_(std::move(app)) {}

    asio::awaitable<review::CheckRun> run_step_check(Run run, std::string command,
                                                     std::uint64_t timeout_secs) override {
        StepCheckParts parts{.manager = *app_->sessions, .report = app_->tabs->background_reporter()};
        // The namespace is written out because the plain name would find this member function
        // instead of the free one; tab_busy and ask_step_approval below need the same.
        auto op =
            workflows::run_step_check(std::move(parts), std::move(run), std::move(command), timeout_secs);
        co_return co_await std::move(op);
    }

    asio::awaitable<std::optional<std::uint64_t>> changes_mark(Run run) override {
        auto op = folder_has_changes(*app_->sessions, std::move(run));
        co_return co_await std::move(op);
    }

    // Compares against the baseline stored under the run's session, whereas
    // runner_files_fingerprint below describes the present files and needs no baseline.
    asio::awaitable<std::optional<RunnerChange>> changed_runner_files(Run run, std::string command) override {
        std::filesystem::path folder = co_await run_folder(*app_->sessions, run);
        auto op = runner_change(*app_->runtime, run.session, std::move(folder), std::move(command));
        co_return co_await std::move(op);
    }

    asio::awaitable<std::string> runner_files_fingerprint(Run run, std::string command) override {
        std::filesystem::path folder = co_await run_folder(*app_->sessions, run);
        auto op = runner_snapshot(*app_->runtime, std::move(folder), std::move(command));
        co_return co_await std::move(op);
    }

    asio::awaitable<bool> tab_busy(Run run) override {
        auto op = workflows::tab_busy(*app_, std::move(run));
        co_return co_await std::move(op);
    }

    asio::awaitable<void> prompt_tab(Run run, std::string text) override {
        auto tab = co_await run_tab(*app_->sessions, run);
        if (!tab) co_return;
        // The turn is not waited for: its end reaches the engine by itself.
        spawn_until_shutdown(app_, send_task(app_, std::move(tab), std::move(text)));
    }

    void save_run(const Run& run) override {
        if (app_->run_saves) app_->run_saves->save(run);
    }

    void record_run_event(const Run& run, const json::ordered_json& event) override {
        json::ordered_json payload = event;
        // The session key goes into a copy, and only into an object: subscripting a JSON array or
        // number with a string throws.
        if (payload.is_object()) payload["session"] = run.session;
        if (app_->agent_events) app_->agent_events->emit_agent_event(run.session, payload);
        auto line = run_event_line(run, event);
        if (!line) return;
        bool start = false;
        {
            std::lock_guard lock(traces_->mutex);
            traces_->waiting.emplace_back(run, std::move(*line));
            // The exchange returns the old value. For two quick events the first gets false and
            // starts the drainer; the second gets true and just leaves its line in the queue.
            start = !std::exchange(traces_->draining, true);
        }
        if (start) spawn_until_shutdown(app_, drain_traces(app_, traces_));
    }

    void notify_person(const Run& run, const std::string& text) override {
        spawn_until_shutdown(app_, notify_task(app_, run, text));
    }

    void run_finished(const Run& run) override {
        // Removed here and not in the spawned task, which could run late and erase a baseline that
        // a newer run in the same tab had stored by then.
        runner_baselines().remove(run.session);
        spawn_until_shutdown(app_, finished_task(app_, run));
    }

    // Stops a busy tab's turn first, then leaves the text as the tab's note. An existing note is
    // kept: "A" followed by "B" becomes "A", a blank line and "B".
    asio::awaitable<void> stop_tab(Run run, std::string text) override {
        auto busy_op = workflows::tab_busy(*app_, run);
        if (co_await std::move(busy_op)) {
            auto stop_op = tabs::stop_turn(*app_->tabs, run.session);
            (void)co_await std::move(stop_op);
        }
        auto tab = co_await run_tab(*app_->sessions, run);
        if (!tab) co_return;
        auto held = co_await tab->state.write();
        if (held->note && !held->note->empty())
            *held->note += "\n\n" + text;
        else
            held->note = std::move(text);
    }

    void audit_workflow_decision(const Run& run, const std::string& first,
                                 const std::string& second) override {
        if (!app_->audit) return;
        app_->audit->append_audit(
            approvals::new_held_call(first, run.tab, second, "workflow", db::WriteDecision::Approved));
    }

    void message_parent(const Run& run, const std::string& text) override {
        // The first member of the parent pair is used as the tab id that receives the message; a
        // run without a parent sends nothing.
        if (run.parent) emit_tab_message(*app_, run.parent->first, text);
    }

    asio::awaitable<StepApproval> ask_step_approval(Run run, std::size_t index) override {
        auto op = workflows::ask_step_approval(app_->approvals, std::move(run), index);
        const std::optional<bool> answer = co_await std::move(op);
        // An empty answer and an answer of false are different outcomes, so the optional is tested
        // before its value is read.
        if (!answer) co_return StepApproval::NobodyAsked;
        co_return *answer ? StepApproval::Approved : StepApproval::Refused;
    }

private:
    std::shared_ptr<WorkflowServices> app_;
    // Shared with the drainer, so queued lines survive the host object that recorded them. The
    // order is kept among lines recorded through the same host.
    std::shared_ptr<TraceLines> traces_ = std::make_shared<TraceLines>();
};

}  // namespace

WorkflowHostPtr make_workflow_host(std::shared_ptr<WorkflowServices> app) {
    return std::make_shared<AppWorkflowHost>(std::move(app));
}

// A closed tab counts as not busy, so callers need no separate check for it.
asio::awaitable<bool> tab_busy(WorkflowServices& app, Run run) {
    auto tab = co_await run_tab(*app.sessions, run);
    if (!tab) co_return false;
    auto held = co_await tab->state.read();
    co_return held->status == sessions::TabStatus::Working || held->status == sessions::TabStatus::Blocked;
}

void emit_tab_message(WorkflowServices& app, const std::string& tab_id, const std::string& text) {
    if (!app.events) return;
    events::TabMessage message{
        .id = tab_id, .text = text, .replace = std::nullopt, .update = false, .keyed = true};
    events::emit_tab_message(*app.events, message);
}

// An asio awaitable does not start until it is awaited, so the task's arguments must outlive this
// call. That is why the tasks passed in here take shared pointers, runs and strings by value.
void spawn_until_shutdown(const std::shared_ptr<WorkflowServices>& app, asio::awaitable<void> task) {
    app->runtime->spawn(until_shutdown(app->shutdown, std::move(task)));
}

asio::awaitable<void> workflow_turn_ended(std::shared_ptr<WorkflowServices> app, std::string tab_id,
                                          tabs::TurnEnd end) {
    auto host = make_workflow_host(app);
    auto ended_op = on_tab_turn_ended(*app->engine, *host, std::move(tab_id), std::move(end));
    co_await std::move(ended_op);
}

void end_tab_run(const std::shared_ptr<WorkflowServices>& app, const std::string& tab_id, bool drop) {
    if (!app || !app->engine) return;
    auto host = make_workflow_host(app);
    // The engine is told of the closing before the entry is dropped, because on_tab_closed still
    // has to find the live run in order to end it.
    on_tab_closed(*app->engine, *host, tab_id);
    if (drop) app->engine->drop_active_run(tab_id);
}

}  // namespace trelvin::app::workflows
