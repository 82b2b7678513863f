#pragma once
// Collects the answers that IPC responders give, from any thread, for a test
// to wait on.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ipc/call.hpp"

namespace trelvin::testing {

class Answers {
public:
    struct Answer {
        int call = 0;  // the number given to responder()
        desktop::CommandResult result;
        std::thread::id thread;
    };

    // A responder that files its answer under `call`.
    desktop::Responder responder(int call = 0);

    // The answers so far, once there are at least `n` (none after a generous
    // wait, so that a missing answer fails the test instead of hanging it).
    std::optional<std::vector<Answer>> wait_for(std::size_t n,
                                                std::chrono::seconds limit = std::chrono::seconds(30));
    std::size_t count();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Answer> answers_;
};

}  // namespace trelvin::testing
