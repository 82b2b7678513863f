/*
 * Runs a GLib loop on its own thread and lends that thread to callers, with construction returning
 * only once the loop runs and its id is known.
 */
#include "support/loop_thread.hpp"

#include <future>

namespace trelvin::testing {

LoopThread::LoopThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_);
        id_ = std::this_thread::get_id();
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
    while (!g_main_loop_is_running(loop_) || id_.load() == std::thread::id()) std::this_thread::yield();
}

void LoopThread::run(std::function<void()> fn) {
    struct Job {
        std::function<void()> fn;
        std::promise<void> done;
    } job{std::move(fn), {}};
    // The job lives on this stack, kept alive by the wait below. Called from the loop's own
    // thread, invoke runs fn at once, so the wait cannot block.
    auto done = job.done.get_future();
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
            auto* j = static_cast<Job*>(data);
            j->fn();
            j->done.set_value();
            return G_SOURCE_REMOVE;
        },
        &job);
    done.wait();
}

LoopThread::~LoopThread() {
    g_main_loop_quit(loop_);
    g_main_context_wakeup(context_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

}  // namespace trelvin::testing
