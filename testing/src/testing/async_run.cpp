/*
 * Polls a condition on the calling thread, about every millisecond for ten seconds, testing it at
 * least once before giving up.
 */
#include "testing/async_run.hpp"

#include <thread>

namespace trelvin::testing {

bool eventually(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace trelvin::testing
