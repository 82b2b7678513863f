#include "ipc/main_thread.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

namespace trelvin::desktop {

struct MainThread::State {
    GMainContext* context = nullptr;
    std::mutex mutex;  // "main-thread queue"; never held while a job runs
    std::deque<std::function<void()>> jobs;
    bool scheduled = false;  // a drain source is attached and not yet run
    bool closed = false;
    // Main thread only: a drain is running, and what waits for its end.
    bool draining = false;
    std::vector<std::function<void()>> at_end;

    ~State() { g_main_context_unref(context); }

    // Runs what was queued when the source fired; later posts schedule anew.
    void drain() {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(mutex);
            batch.swap(jobs);
            scheduled = false;
        }
        draining = true;
        for (auto& job : batch) run(job);
        draining = false;
        auto last = std::move(at_end);
        at_end.clear();
        for (auto& job : last) run(job);
    }

    static void run(std::function<void()>& job) {
        try {
            job();
        } catch (const std::exception& e) {
            std::fputs(fmt::format("warning: a main-thread task failed: {}\n", e.what()).c_str(), stderr);
        } catch (...) {
            std::fputs("warning: a main-thread task failed\n", stderr);
        }
    }
};

MainThread::MainThread(GMainContext* context) : state_(std::make_shared<State>()) {
    state_->context =
        context != nullptr ? g_main_context_ref(context) : g_main_context_ref(g_main_context_default());
}

MainThread::~MainThread() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        dropped.swap(state_->jobs);
    }
    // The context itself is released with the last reference to the state,
    // which a pending source may still hold.
}

void MainThread::post(std::function<void()> job) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return;
        state_->jobs.push_back(std::move(job));
        if (state_->scheduled) return;
        state_->scheduled = true;
    }
    // g_source_attach is thread-safe and wakes the loop. The source keeps the
    // state alive until it has run or was dropped with its context.
    using StateRef = std::shared_ptr<State>;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    auto* ref = new StateRef(state_);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto& state = *static_cast<StateRef*>(data);
            state->drain();
            return G_SOURCE_REMOVE;
        },
        ref, [](gpointer data) { delete static_cast<StateRef*>(data); });
    g_source_attach(source, state_->context);
    g_source_unref(source);
}

void MainThread::at_turn_end(std::function<void()> job) {
    if (state_->draining)
        state_->at_end.push_back(std::move(job));
    else
        post(std::move(job));
}

bool MainThread::is_current() const { return g_main_context_is_owner(state_->context); }

}  // namespace trelvin::desktop
