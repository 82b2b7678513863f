/*
 * Files answers from any thread under one mutex and wakes the waiting test, which gets a copy of
 * the list.
 */
#include "support/answers.hpp"

namespace trelvin::testing {

desktop::Responder Answers::responder(int call) {
    // Captures this, so the collector must outlive its responders.
    return desktop::Responder([this, call](desktop::CommandResult result) {
        std::lock_guard lock(mutex_);
        answers_.push_back({call, std::move(result), std::this_thread::get_id()});
        changed_.notify_all();
    });
}

std::optional<std::vector<Answers::Answer>> Answers::wait_for(std::size_t n, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    // With n at 0 the predicate already holds, so nothing waits.
    if (!changed_.wait_for(lock, limit, [&] { return answers_.size() >= n; })) return std::nullopt;
    return answers_;
}

std::size_t Answers::count() {
    std::lock_guard lock(mutex_);
    return answers_.size();
}

}  // namespace trelvin::testing
