/*
 * Records each delivery together with the thread it came in on, and lets a test wait until enough
 * have arrived. Both deliver functions go through add(), which appends under the mutex and wakes
 * wait_for(). The list is never cleared, so counts run from the creation of the sink.
 */
#include "support/recording_sink.hpp"

namespace trelvin::testing {

namespace {

// Text that is not JSON is kept as a discarded value, for a test to see.
nlohmann::ordered_json read_back(const std::string& text) {
    return nlohmann::ordered_json::parse(text, nullptr, false);
}

}  // namespace

void RecordingSink::deliver_to_all(const std::string& event, const std::string& text) {
    add({"*", event, read_back(text), std::this_thread::get_id(), text});
}

void RecordingSink::deliver_to(std::string_view label, const std::string& event, const std::string& text) {
    add({std::string(label), event, read_back(text), std::this_thread::get_id(), text});
}

void RecordingSink::add(Delivery d) {
    std::lock_guard lock(mutex_);
    deliveries_.push_back(std::move(d));
    changed_.notify_all();
}

std::optional<std::vector<RecordingSink::Delivery>> RecordingSink::wait_for(std::size_t n,
                                                                            std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before any waiting, so earlier deliveries count and n = 0 returns at
    // once.
    if (!changed_.wait_for(lock, limit, [&] { return deliveries_.size() >= n; })) return std::nullopt;
    return deliveries_;
}

}  // namespace trelvin::testing
