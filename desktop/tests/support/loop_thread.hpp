#pragma once
// A GLib main loop on a thread of its own, standing in for the GTK main
// thread in tests that run without a display.
#include <glib.h>

#include <atomic>
#include <functional>
#include <thread>

namespace trelvin::testing {

class LoopThread {
public:
    LoopThread();
    ~LoopThread();
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    GMainContext* context() const { return context_; }
    // Runs `fn` on the loop's thread and waits for it.
    void run(std::function<void()> fn);
    std::thread::id id() const { return id_; }

private:
    GMainContext* context_;
    GMainLoop* loop_;
    std::atomic<std::thread::id> id_{};
    std::thread thread_;
};

}  // namespace trelvin::testing
