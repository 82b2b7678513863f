#include "workflows/engine.hpp"

#include <fmt/format.h>

#include "util/clock.hpp"
#include "workflows/transitions.hpp"

namespace trelvin::app::workflows {

std::optional<Run> WorkflowEngine::active_run_of_tab(const std::string& tab_id) const {
    std::lock_guard lock(active_runs_mutex_);
    auto it = active_runs_.find(tab_id);
    if (it == active_runs_.end()) return std::nullopt;
    return it->second;
}

std::vector<Run> WorkflowEngine::list_active_runs() const {
    std::lock_guard lock(active_runs_mutex_);
    std::vector<Run> runs;
    runs.reserve(active_runs_.size());
    for (const auto& [tab, run] : active_runs_) runs.push_back(run);
    return runs;
}

bool WorkflowEngine::has_active_run(const std::string& tab_id) const {
    std::lock_guard lock(active_runs_mutex_);
    auto it = active_runs_.find(tab_id);
    return it != active_runs_.end() && (!it->second.ended || it->second.queued_text);
}

bool WorkflowEngine::run_is_live(const std::string& tab_id) const {
    std::lock_guard lock(active_runs_mutex_);
    auto it = active_runs_.find(tab_id);
    return it != active_runs_.end() && !it->second.ended;
}

std::optional<std::string> WorkflowEngine::tab_of_run(std::string_view run_id) const {
    std::lock_guard lock(active_runs_mutex_);
    for (const auto& [tab, run] : active_runs_)
        if (run.id == run_id) return tab;
    return std::nullopt;
}

void WorkflowEngine::set_run_parent(const std::string& tab_id,
                                    std::optional<std::pair<std::string, std::string>> parent) {
    std::lock_guard lock(active_runs_mutex_);
    auto it = active_runs_.find(tab_id);
    if (it != active_runs_.end()) it->second.parent = std::move(parent);
}

void WorkflowEngine::drop_active_run(const std::string& tab_id) {
    std::optional<Run> dropped;
    {
        std::lock_guard lock(active_runs_mutex_);
        auto node = active_runs_.extract(tab_id);
        if (node) dropped = std::move(node.mapped());
    }
    // Freed outside the lock: a long run's records are no reason to hold it.
}

bool WorkflowEngine::clear_pending_tab(const std::string& tab_id) {
    std::lock_guard lock(pending_tabs_mutex_);
    return pending_tabs_.erase(tab_id) > 0;
}

std::shared_ptr<CancelToken> WorkflowEngine::put_check_cancel(const std::string& key) {
    auto token = std::make_shared<CancelToken>();
    std::shared_ptr<CancelToken> replaced;
    {
        std::lock_guard lock(check_cancels_mutex_);
        auto& slot = check_cancels_[key];
        replaced = std::exchange(slot, token);
    }
    return token;
}

void WorkflowEngine::remove_check_cancel(const std::string& key) {
    std::shared_ptr<CancelToken> removed;
    std::lock_guard lock(check_cancels_mutex_);
    auto node = check_cancels_.extract(key);
    if (node) removed = std::move(node.mapped());
}

bool WorkflowEngine::fire_check_cancel(const std::string& key) {
    std::shared_ptr<CancelToken> removed;
    {
        std::lock_guard lock(check_cancels_mutex_);
        auto node = check_cancels_.extract(key);
        if (node) removed = std::move(node.mapped());
    }
    if (!removed) return false;
    removed->cancel();
    return true;
}

void WorkflowEngine::cancel_run_checks(std::string_view run_id) {
    const std::string prefix = fmt::format("{}:", run_id);
    std::vector<std::shared_ptr<CancelToken>> removed;
    {
        std::lock_guard lock(check_cancels_mutex_);
        // The keys under the prefix sit together from its lower bound on.
        auto it = check_cancels_.lower_bound(prefix);
        while (it != check_cancels_.end() && std::string_view(it->first).starts_with(prefix)) {
            removed.push_back(std::move(it->second));
            it = check_cancels_.erase(it);
        }
    }
    // A token keeps its state, so a check that has not begun to wait yet
    // still sees the cancel.
    for (const auto& token : removed) token->cancel();
}

std::uint64_t WorkflowEngine::put_step_waiter(const std::string& tab_id,
                                              async::OneshotSender<std::string> waiter) {
    std::optional<StepWaiter> replaced;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(step_waiters_mutex_);
        generation = ++waiter_generation_;
        auto it = step_waiters_.find(tab_id);
        if (it == step_waiters_.end()) {
            step_waiters_.emplace(tab_id, StepWaiter{generation, std::move(waiter)});
        } else {
            replaced.emplace(std::move(it->second));
            it->second = StepWaiter{generation, std::move(waiter)};
        }
    }
    // The older call sees its channel close once the lock is let go.
    return generation;
}

std::optional<async::OneshotSender<std::string>> WorkflowEngine::take_step_waiter(const std::string& tab_id) {
    std::lock_guard lock(step_waiters_mutex_);
    auto node = step_waiters_.extract(tab_id);
    if (!node) return std::nullopt;
    return std::move(node.mapped().sender);
}

bool WorkflowEngine::remove_step_waiter(const std::string& tab_id, std::uint64_t generation) {
    std::optional<StepWaiter> removed;
    std::lock_guard lock(step_waiters_mutex_);
    auto it = step_waiters_.find(tab_id);
    if (it == step_waiters_.end() || it->second.generation != generation) return false;
    removed.emplace(std::move(it->second));
    step_waiters_.erase(it);
    return true;
}

std::string WorkflowEngine::next_run_id() {
    const std::int64_t ms = util::now_ms();
    const std::uint64_t base = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
    return fmt::format("wr_{}", base + run_counter_.fetch_add(1));
}

std::optional<std::string> WorkflowEngine::put_back_resumed(Run record, std::size_t from) {
    const std::string tab_id = record.session;
    std::optional<Run> replaced;
    {
        std::lock_guard lock(active_runs_mutex_);
        auto it = active_runs_.find(tab_id);
        const bool held = it != active_runs_.end();
        if (held && it->second.id != record.id && !it->second.ended)
            return fmt::format("{} is already running \"{}\". Stop it first.", it->second.tab,
                               it->second.workflow.name);
        Run run = held && it->second.id == record.id ? it->second : std::move(record);
        if (auto refused = resume_run(run, from)) return refused;
        if (!held) {
            active_runs_.emplace(tab_id, std::move(run));
        } else {
            replaced.emplace(std::move(it->second));
            it->second = std::move(run);
        }
        std::lock_guard pending(pending_tabs_mutex_);
        pending_tabs_.erase(tab_id);
    }
    return std::nullopt;
}

std::optional<Run> WorkflowEngine::apply_change(const std::string& tab_id, WorkflowHost& host,
                                                ChangeRef change) {
    std::optional<Run> copy;
    std::vector<RunEffect> effects;
    bool was_live = false;
    {
        std::lock_guard lock(active_runs_mutex_);
        auto it = active_runs_.find(tab_id);
        if (it == active_runs_.end()) return std::nullopt;
        Run& run = it->second;
        was_live = !run.ended;
        change(run);
        effects = std::exchange(run.outbox, {});
        // Under the lock, so saves follow the order of the changes.
        host.save_run(run);
        copy.emplace(run);
    }
    for (const auto& effect : effects) {
        if (const auto* event = std::get_if<RunEvent>(&effect))
            host.record_run_event(*copy, event->event);
        else if (const auto* notice = std::get_if<RunNotice>(&effect))
            host.notify_person(*copy, notice->text);
        else
            host.message_parent(*copy, std::get<RunParentLine>(effect).text);
    }
    if (was_live && copy->ended) {
        {
            std::lock_guard lock(pending_tabs_mutex_);
            pending_tabs_.insert(tab_id);
        }
        host.run_finished(*copy);
    }
    return copy;
}

StartResult WorkflowEngine::start_workflow_run(WorkflowHost& host, const std::string& tab_id,
                                               const std::string& tab_name, const std::string& space,
                                               const std::string& branch, std::string_view note,
                                               const Workflow& workflow,
                                               const std::optional<std::string>& approved, bool incognito) {
    StartCheck check = check_workflow_start(workflow, approved);
    if (!std::holds_alternative<StartReady>(check)) return std::unexpected(std::move(check));
    // Used up even when the start is refused below.
    std::string id = next_run_id();
    // Built before the lock, which then only swaps it in.
    Run run = new_run(std::move(id), workflow, tab_name, tab_id, space, branch, note, incognito);
    std::optional<Run> replaced;
    {
        std::lock_guard lock(active_runs_mutex_);
        auto it = active_runs_.find(tab_id);
        if (it != active_runs_.end() && !it->second.ended)
            return std::unexpected(StartBlocked{fmt::format("{} is already running \"{}\". Stop it first.",
                                                            tab_name, it->second.workflow.name)});
        if (it == active_runs_.end()) {
            active_runs_.emplace(tab_id, std::move(run));
        } else {
            replaced.emplace(std::move(it->second));
            it->second = std::move(run);
        }
        std::lock_guard pending(pending_tabs_mutex_);
        pending_tabs_.erase(tab_id);
    }
    // Saves the new run, announces it and records its start.
    auto started = apply_run_change(tab_id, host, [](Run&) {});
    if (!started) return std::unexpected(StartBlocked{"The run vanished."});
    return std::move(started->run);
}

}  // namespace trelvin::app::workflows
