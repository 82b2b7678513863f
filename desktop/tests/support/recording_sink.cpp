#include "support/recording_sink.hpp"

namespace trelvin::testing {

void RecordingSink::deliver_to_all(const std::string& event, const nlohmann::ordered_json& payload,
                                   const std::string&) {
    add({"*", event, payload, std::this_thread::get_id()});
}

void RecordingSink::deliver_to(std::string_view label, const std::string& event,
                               const nlohmann::ordered_json& payload, const std::string&) {
    add({std::string(label), event, payload, std::this_thread::get_id()});
}

void RecordingSink::add(Delivery d) {
    std::lock_guard lock(mutex_);
    deliveries_.push_back(std::move(d));
    changed_.notify_all();
}

std::optional<std::vector<RecordingSink::Delivery>> RecordingSink::wait_for(std::size_t n,
                                                                            std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return deliveries_.size() >= n; })) return std::nullopt;
    return deliveries_;
}

}  // namespace trelvin::testing
