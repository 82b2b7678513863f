/*
 * Holds the state that lets checks of one tab replace each other without mixing their results.
 * begin_check raises the entry's generation and swaps in a new stop signal; store_check_view
 * accepts a view under that generation alone, so a late result is refused. The turn ticket is a
 * separate counter, drawn at a turn's end and compared after the wait. Stop signals are taken out
 * under the mutex and fired after it is released.
 */
#include "review/checks/checks.hpp"

#include <algorithm>
#include <utility>

namespace trelvin::app::review {

// Makes the entry when there is none. The reference holds until the entry is erased, so it must
// not outlive the caller's lock.
TabCheck& Checks::entry(std::string_view tab) {
    auto it = tabs_.find(std::string(tab));
    if (it == tabs_.end()) it = tabs_.emplace(std::string(tab), TabCheck{}).first;
    return it->second;
}

std::optional<ConfigMarks> Checks::recorded_config_marks(std::string_view tab) const {
    std::lock_guard lock(mutex_);
    auto it = tabs_.find(std::string(tab));
    if (it == tabs_.end()) return std::nullopt;
    return it->second.config_marks;
}

void Checks::record_config_marks(std::string_view tab, ConfigMarks marks) {
    std::lock_guard lock(mutex_);
    entry(tab).config_marks = std::move(marks);
}

std::uint64_t Checks::note_turn_end(std::string_view tab) {
    std::lock_guard lock(mutex_);
    return ++entry(tab).turn_ticket;
}

// An entry dropped during the wait counts as not the latest, so a closed tab starts no check.
bool Checks::turn_end_is_latest(std::string_view tab, std::uint64_t ticket) const {
    std::lock_guard lock(mutex_);
    auto it = tabs_.find(std::string(tab));
    return it != tabs_.end() && it->second.turn_ticket == ticket;
}

std::optional<BegunCheck> Checks::begin_check(std::string_view tab, std::uint64_t fingerprint, bool forced) {
    std::shared_ptr<CancelToken> older;
    BegunCheck begun;
    {
        std::lock_guard lock(mutex_);
        TabCheck& e = entry(tab);
        // An entry that has begun nothing holds no fingerprint, so its first check passes even if
        // the value is 0. The refusal leaves the generation and the running check untouched.
        if (!forced && e.fingerprint == fingerprint) return std::nullopt;
        e.fingerprint = fingerprint;
        begun.generation = ++e.generation;
        begun.stop = std::make_shared<CancelToken>();
        // Swapping under the lock gives two checks that begin together different older signals, so
        // neither is missed.
        older = std::exchange(e.stop, begun.stop);
    }
    // Waking the older run needs no table lock.
    if (older) older->cancel();
    return begun;
}

bool Checks::store_check_view(std::uint64_t generation, CheckView view) {
    std::shared_ptr<CancelToken> ended;
    {
        std::lock_guard lock(mutex_);
        auto it = tabs_.find(view.tab);
        // With generation 4 begun, a view from 3 is refused, as is one for a dropped tab.
        if (it == tabs_.end() || it->second.generation != generation) return false;
        // A final view takes the signal out of the entry, so the next check finds none to cancel.
        // "Checking" leaves it in place for a newer check to fire.
        if (view.state != CheckState::Checking) ended = std::exchange(it->second.stop, nullptr);
        it->second.view = std::move(view);
    }
    if (ended) ended->cancel();
    return true;
}

std::optional<CheckView> Checks::check_view_of_tab(std::string_view tab) const {
    std::lock_guard lock(mutex_);
    auto it = tabs_.find(std::string(tab));
    if (it == tabs_.end()) return std::nullopt;
    return it->second.view;
}

std::vector<CheckView> Checks::list_check_views() const {
    std::lock_guard lock(mutex_);
    std::vector<CheckView> views;
    for (const auto& [id, e] : tabs_)
        if (e.view) views.push_back(*e.view);
    return views;
}

void Checks::replace_check_view(CheckView view) {
    std::lock_guard lock(mutex_);
    auto it = tabs_.find(view.tab);
    if (it != tabs_.end()) it->second.view = std::move(view);
}

void Checks::retain_checks_for_tabs(std::span<const std::string> open_ids) {
    std::vector<std::shared_ptr<CancelToken>> stopped;
    {
        std::lock_guard lock(mutex_);
        for (auto it = tabs_.begin(); it != tabs_.end();) {
            if (std::find(open_ids.begin(), open_ids.end(), it->first) != open_ids.end()) {
                ++it;
                continue;
            }
            // The signal is moved out before the erase destroys the entry, then fired once the
            // lock is free.
            if (it->second.stop) stopped.push_back(std::move(it->second.stop));
            it = tabs_.erase(it);
        }
    }
    for (const auto& stop : stopped) stop->cancel();
}

}  // namespace trelvin::app::review
