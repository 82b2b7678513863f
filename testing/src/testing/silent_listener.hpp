#pragma once
// Loopback TCP servers for tests: a listener that hands every connection it
// accepts to a callback, and on it a server that accepts and never says a
// word, standing in for one that hangs in its handshake.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace trelvin::testing {

class LoopbackListener {
public:
    // `accepted` runs on the listener's thread and owns the descriptor.
    explicit LoopbackListener(std::function<void(int fd)> accepted);
    ~LoopbackListener() { stop(); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::uint16_t port() const { return port_; }
    // Accepts nothing more; once it returns the callback runs no more.
    void stop();

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Keeps what it accepted open, unanswered, until the object goes.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();

    std::uint16_t port() const { return listener_.port(); }
    std::size_t accepted();

private:
    std::mutex mutex_;
    std::vector<int> accepted_;
    LoopbackListener listener_;
};

}  // namespace trelvin::testing
