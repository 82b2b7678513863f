#include "workflows/engine.hpp"

#include <fmt/format.h>

#include "util/clock.hpp"
#include "workflows/transitions.hpp"

namespace trelvin::app::workflows {

WorkflowEngine::EntryPtr WorkflowEngine::find_entry(std::string_view tab_id) const {
    std::lock_guard lock(active_runs_mutex_);
    auto it = active_runs_.find(tab_id);
    return it == active_runs_.end() ? nullptr : it->second;
}

std::pair<WorkflowEngine::EntryPtr, std::unique_lock<std::mutex>> WorkflowEngine::lock_current_entry(
    std::string_view tab_id) const {
    // An entry is marked gone only once it has left the map, so the next
    // look-up sees what replaced it, or nothing.
    for (;;) {
        EntryPtr entry = find_entry(tab_id);
        if (!entry) return {};
        std::unique_lock lock(entry->mutex);
        if (!entry->gone) return {std::move(entry), std::move(lock)};
    }
}

// A query reads whichever entry the map held when it looked: a gone entry
// is never changed again, so its run is the state of that moment.
std::optional<Run> WorkflowEngine::active_run_of_tab(const std::string& tab_id) const {
    EntryPtr entry = find_entry(tab_id);
    if (!entry) return std::nullopt;
    std::lock_guard lock(entry->mutex);
    return entry->run;
}

std::vector<Run> WorkflowEngine::list_active_runs() const {
    std::vector<EntryPtr> entries;
    {
        std::lock_guard lock(active_runs_mutex_);
        entries.reserve(active_runs_.size());
        for (const auto& [tab, entry] : active_runs_) entries.push_back(entry);
    }
    std::vector<Run> runs;
    runs.reserve(entries.size());
    for (const auto& entry : entries) {
        std::lock_guard lock(entry->mutex);
        runs.push_back(entry->run);
    }
    return runs;
}

bool WorkflowEngine::has_active_run(const std::string& tab_id) const {
    EntryPtr entry = find_entry(tab_id);
    if (!entry) return false;
    std::lock_guard lock(entry->mutex);
    return !entry->run.ended || entry->run.queued_text;
}

bool WorkflowEngine::run_is_live(const std::string& tab_id) const {
    EntryPtr entry = find_entry(tab_id);
    if (!entry) return false;
    std::lock_guard lock(entry->mutex);
    return !entry->run.ended;
}

std::optional<std::string> WorkflowEngine::tab_of_run(std::string_view run_id) const {
    std::lock_guard lock(active_runs_mutex_);
    for (const auto& [tab, entry] : active_runs_)
        if (entry->id == run_id) return tab;
    return std::nullopt;
}

void WorkflowEngine::set_run_parent(const std::string& tab_id,
                                    std::optional<std::pair<std::string, std::string>> parent) {
    auto [entry, lock] = lock_current_entry(tab_id);
    if (entry) entry->run.parent = std::move(parent);
}

void WorkflowEngine::drop_active_run(const std::string& tab_id) {
    EntryPtr dropped;
    {
        std::lock_guard lock(active_runs_mutex_);
        auto node = active_runs_.extract(tab_id);
        if (!node) return;
        dropped = std::move(node.mapped());
    }
    // Out of the map first, so no query waits here; then a change already
    // in progress is waited out (it is saved before the drop returns) and
    // one that finds the entry after sees it gone.
    {
        std::lock_guard run_lock(dropped->mutex);
        dropped->gone = true;
    }
    // Freed outside every lock: a long run's records are no reason to hold one.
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
    EntryPtr replaced;
    {
        std::lock_guard lock(active_runs_mutex_);
        auto it = active_runs_.find(tab_id);
        const bool held = it != active_runs_.end();
        std::unique_lock<std::mutex> run_lock;
        if (held) {
            replaced = it->second;
            run_lock = std::unique_lock(replaced->mutex);
            if (replaced->run.id != record.id && !replaced->run.ended)
                return fmt::format("{} is already running \"{}\". Stop it first.", replaced->run.tab,
                                   replaced->run.workflow.name);
        }
        Run run = held && replaced->run.id == record.id ? replaced->run : std::move(record);
        if (auto refused = resume_run(run, from)) return refused;
        auto entry = std::make_shared<Entry>(std::move(run));
        if (!held) {
            active_runs_.emplace(tab_id, std::move(entry));
        } else {
            replaced->gone = true;
            it->second = std::move(entry);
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
        auto [entry, lock] = lock_current_entry(tab_id);
        if (!entry) return std::nullopt;
        Run& run = entry->run;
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
    auto entry = std::make_shared<Entry>(std::move(run));
    EntryPtr replaced;
    {
        std::lock_guard lock(active_runs_mutex_);
        auto it = active_runs_.find(tab_id);
        if (it == active_runs_.end()) {
            active_runs_.emplace(tab_id, std::move(entry));
        } else {
            std::lock_guard run_lock(it->second->mutex);
            if (!it->second->run.ended)
                return std::unexpected(
                    StartBlocked{fmt::format("{} is already running \"{}\". Stop it first.", tab_name,
                                             it->second->run.workflow.name)});
            it->second->gone = true;
            replaced = std::exchange(it->second, std::move(entry));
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
