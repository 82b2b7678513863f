#pragma once
// Work for the main thread, posted from any thread (the Asio threads, the
// blocking pool): window, tray, dialog and web-view calls must run on the
// thread that runs the GLib main loop. Posting never blocks and never waits
// for the main thread, so it is safe while holding any lock; a caller that
// needs an answer gets it back through its own channel, not by waiting here.
#include <functional>
#include <memory>

typedef struct _GMainContext GMainContext;

namespace trelvin::desktop {

class MainThread {
public:
    // The loop's context; null for GLib's default one (the GTK main loop).
    explicit MainThread(GMainContext* context = nullptr);
    // Jobs not yet run are dropped (destroyed on this thread).
    ~MainThread();
    MainThread(const MainThread&) = delete;
    MainThread& operator=(const MainThread&) = delete;

    // Runs `job` on the loop's thread soon, after the jobs posted before it.
    // A job that throws is reported as one "warning: " line.
    void post(std::function<void()> job);

    // Runs `job` on the loop's thread once the current turn's jobs have run:
    // called from one of them, at the end of the same turn (after the jobs
    // already queued for it), otherwise as `post` does. Main thread only.
    void at_turn_end(std::function<void()> job);

    // Whether the calling thread is the one running the loop.
    bool is_current() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace trelvin::desktop
