#pragma once
// Stands in for the windows of the application: records what the event bus
// delivers to them, on the thread it delivers on, as the text a page gets
// and the value it reads.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ipc/events.hpp"

namespace trelvin::testing {

class RecordingSink : public desktop::WindowSink {
public:
    struct Delivery {
        std::string target;  // "*" for every window
        std::string event;
        nlohmann::ordered_json payload;
        std::thread::id thread;
        std::string text;
    };

    void deliver_to_all(const std::string& event, const std::string& text) override;
    void deliver_to(std::string_view label, const std::string& event, const std::string& text) override;

    // What was delivered, once at least `n` deliveries were made (none after
    // a generous wait).
    std::optional<std::vector<Delivery>> wait_for(std::size_t n,
                                                  std::chrono::seconds limit = std::chrono::seconds(30));

private:
    void add(Delivery d);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Delivery> deliveries_;
};

}  // namespace trelvin::testing
