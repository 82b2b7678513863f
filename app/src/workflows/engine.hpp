#pragma once
// The workflow engine's shared record: the run attached to each open tab
// (live, or the last one that ended there), the step waiters, the cancels
// of running checks and the tabs whose ended run still owes them their
// after-turn work. Every change of a run goes through apply_run_change;
// every run handed out is a deep copy.
//
// `active_runs` maps each tab to its run's own entry, and each entry has
// its own lock: a change of one tab's run, with its save and copy, holds
// only that run's lock, so a query of another tab never waits for it. The
// map's lock is held only to find, put or take an entry.
//
// Lock order: `active_runs`, then a run's own lock, then `pending_tabs`
// (start and resume only, which look at the run they replace; changes
// and queries take a run's lock after letting go of the map's, and
// apply_run_change takes `pending_tabs` after letting go of both).
// `step_waiters` and `check_cancels` are always taken alone.
// `workflow_files_lock` is taken only inside the host's own writer. No
// engine lock is ever held across a wait.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "async/oneshot.hpp"
#include "cancel/cancel.hpp"
#include "workflows/host.hpp"
#include "workflows/runs.hpp"
#include "workflows/trust.hpp"

namespace trelvin::app::workflows {

inline constexpr std::chrono::seconds kReportWait{45};

// The run's new state after a change, and what the change answered.
template <typename R>
struct RunChange {
    R result;
    Run run;
};

// A refusal of a start: Blocked or NeedsTrust, never Ready.
using StartResult = std::expected<Run, StartCheck>;

class WorkflowEngine {
    template <typename Change>
    using raw_result_t = std::invoke_result_t<Change&, Run&>;

public:
    // What a change answered; a change without an answer gives monostate.
    template <typename Change>
    using change_result_t =
        std::conditional_t<std::is_void_v<raw_result_t<Change>>, std::monostate, raw_result_t<Change>>;

    explicit WorkflowEngine(std::chrono::milliseconds report_wait = kReportWait)
        : report_wait_(report_wait) {}
    WorkflowEngine(const WorkflowEngine&) = delete;
    WorkflowEngine& operator=(const WorkflowEngine&) = delete;

    // How long a workflow_step call waits for the run's next text.
    std::chrono::milliseconds report_wait() const { return report_wait_; }

    std::optional<Run> active_run_of_tab(const std::string& tab_id) const;
    // Live and ended, in no particular order.
    std::vector<Run> list_active_runs() const;
    // Live, or ended with a text still queued for the tab.
    bool has_active_run(const std::string& tab_id) const;
    bool run_is_live(const std::string& tab_id) const;
    std::optional<std::string> tab_of_run(std::string_view run_id) const;
    // Not saved: the run's next change saves it.
    void set_run_parent(const std::string& tab_id, std::optional<std::pair<std::string, std::string>> parent);
    void drop_active_run(const std::string& tab_id);
    bool clear_pending_tab(const std::string& tab_id);

    // A fresh cancel under the check cancel key ("run:step:pass:attempts"),
    // replacing any under the same key.
    std::shared_ptr<CancelToken> put_check_cancel(const std::string& key);
    void remove_check_cancel(const std::string& key);
    // Removes the cancel under `key` and fires it; false when none was there.
    bool fire_check_cancel(const std::string& key);
    // Removes every cancel of the run's checks (and of its parent-approval
    // wait, kept under the same prefix) and fires each once.
    void cancel_run_checks(std::string_view run_id);

    // The tab's step waiter, replacing (and so closing) an older one; the
    // answer is the slot's generation, which only its owner removes it by.
    std::uint64_t put_step_waiter(const std::string& tab_id, async::OneshotSender<std::string> waiter);
    std::optional<async::OneshotSender<std::string>> take_step_waiter(const std::string& tab_id);
    // Drops the tab's waiter only while it is still the one of `generation`.
    bool remove_step_waiter(const std::string& tab_id, std::uint64_t generation);

    // Applies `change` (Run& -> R, never waiting) to the tab's run under the
    // lock, takes its outbox, saves it through the host and copies it; then
    // carries out the effects in order and, when the change ended a live
    // run, marks the tab pending and calls run_finished once. None, with
    // nothing applied, when the tab has no run.
    template <typename Change>
    auto apply_run_change(const std::string& tab_id, WorkflowHost& host, Change&& change)
        -> std::optional<RunChange<change_result_t<Change>>>;

    // The start check first, then a fresh run in the tab unless a live one
    // is there; saved and announced through apply_run_change.
    StartResult start_workflow_run(WorkflowHost& host, const std::string& tab_id, const std::string& tab_name,
                                   const std::string& space, const std::string& branch, std::string_view note,
                                   const Workflow& workflow, const std::optional<std::string>& approved,
                                   bool incognito);

    // Puts `record`, or the tab's entry when it holds the same run (that one
    // is newer), back as the live run of the tab its session names, from
    // step `from`, and takes the tab out of `pending_tabs`. The refusal,
    // with nothing changed, when another live run holds the tab or the run
    // cannot resume from there. Not saved: the next change saves it.
    std::optional<std::string> put_back_resumed(Run record, std::size_t from);

    // "wr_" and the clock's milliseconds plus the counter, which moves on.
    std::string next_run_id();

private:
    // A borrowed `void(Run&)` callable, alive for the call it is passed to.
    class ChangeRef {
    public:
        template <typename F>
        requires(!std::is_same_v<std::remove_cv_t<F>, ChangeRef>) explicit ChangeRef(F& f)
            : object_(&f), call_([](void* object, Run& run) { (*static_cast<F*>(object))(run); }) {}
        void operator()(Run& run) const { call_(object_, run); }

    private:
        void* object_;
        void (*call_)(void*, Run&);
    };
    std::optional<Run> apply_change(const std::string& tab_id, WorkflowHost& host, ChangeRef change);

    std::chrono::milliseconds report_wait_;
    std::atomic<std::uint64_t> run_counter_{0};

    // One tab's run. Marked gone under its own lock when it leaves the map
    // (under the map's lock too when a start or resume replaces it): a
    // change that finds it gone looks the tab up again.
    struct Entry {
        explicit Entry(Run r) : id(r.id), run(std::move(r)) {}
        const std::string id;  // no change alters a run's id
        mutable std::mutex mutex;
        Run run;            // under mutex
        bool gone = false;  // under mutex
    };
    using EntryPtr = std::shared_ptr<Entry>;
    EntryPtr find_entry(std::string_view tab_id) const;
    // Locked and still in the map; none when the tab has no entry.
    std::pair<EntryPtr, std::unique_lock<std::mutex>> lock_current_entry(std::string_view tab_id) const;

    mutable std::mutex active_runs_mutex_;  // "active_runs"
    std::map<std::string, EntryPtr, std::less<>> active_runs_;
    std::mutex step_waiters_mutex_;  // "step_waiters"; alone
    struct StepWaiter {
        std::uint64_t generation;
        async::OneshotSender<std::string> sender;
    };
    std::map<std::string, StepWaiter, std::less<>> step_waiters_;
    std::uint64_t waiter_generation_ = 0;  // under step_waiters_mutex_
    std::mutex check_cancels_mutex_;       // "check_cancels"; alone
    std::map<std::string, std::shared_ptr<CancelToken>, std::less<>> check_cancels_;
    std::mutex pending_tabs_mutex_;  // "pending_tabs"; after active_runs
    std::set<std::string, std::less<>> pending_tabs_;
};

using WorkflowEnginePtr = std::shared_ptr<WorkflowEngine>;

template <typename Change>
auto WorkflowEngine::apply_run_change(const std::string& tab_id, WorkflowHost& host, Change&& change)
    -> std::optional<RunChange<change_result_t<Change>>> {
    std::optional<change_result_t<Change>> result;
    auto apply = [&](Run& run) {
        if constexpr (std::is_void_v<raw_result_t<Change>>) {
            change(run);
            result.emplace();
        } else {
            result.emplace(change(run));
        }
    };
    auto copy = apply_change(tab_id, host, ChangeRef(apply));
    if (!copy) return std::nullopt;
    return RunChange<change_result_t<Change>>{std::move(*result), std::move(*copy)};
}

}  // namespace trelvin::app::workflows
