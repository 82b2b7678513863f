#pragma once
// The application handle: what command bodies and background tasks reach of
// the running application (the runtime, the main thread, events, managed
// state), without the window layer. Copies are cheap and all reach the same
// application; a task keeps what it uses alive by holding a copy.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "async/runtime.hpp"
#include "ipc/events.hpp"
#include "ipc/main_thread.hpp"
#include "ipc/state_store.hpp"
#include "json/value.hpp"

namespace trelvin::desktop {

class AppHandle {
public:
    // `main_context` is the loop that runs window work; null for GLib's
    // default one (the GTK main loop). The runtime must outlive every task
    // that holds a copy, which it does by running them.
    explicit AppHandle(async::Runtime& runtime, GMainContext* main_context = nullptr);

    async::Runtime& runtime() const { return *core_->runtime; }
    MainThread& main_thread() const { return core_->main_thread; }
    EventBus& events() const { return core_->events; }
    StateStore& state() const { return core_->state; }

    void emit_all(std::string event, json::ordered_json payload) const;
    void emit_to(std::string label, std::string event, json::ordered_json payload) const;

private:
    friend class WeakAppHandle;
    struct Core {
        Core(async::Runtime& rt, GMainContext* context)
            : runtime(&rt), main_thread(context), events(main_thread) {}
        async::Runtime* runtime;
        MainThread main_thread;
        EventBus events;
        StateStore state;
    };
    explicit AppHandle(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    std::shared_ptr<Core> core_;
};

// A handle that does not keep the application alive. The managed state
// holds the application this way: the handle owns the managed state, so a
// full copy there would keep both alive for ever.
class WeakAppHandle {
public:
    explicit WeakAppHandle(const AppHandle& app) : core_(app.core_) {}
    // None once the application is gone.
    std::optional<AppHandle> lock() const;

private:
    std::weak_ptr<AppHandle::Core> core_;
};

// A set-once place for the handle, for code that has none of its own. It
// holds the application weakly, so that it never outlives its runtime.
class AppHandleSlot {
public:
    // False, keeping the first, when the slot holds a live application.
    bool set(const AppHandle& handle);
    // None before setup and once the application is gone.
    std::optional<AppHandle> get() const;

private:
    mutable std::mutex mutex_;  // "application-handle slot"
    std::optional<WeakAppHandle> handle_;
};

// The process-wide slot, filled by setup.
AppHandleSlot& app_handle_slot();

}  // namespace trelvin::desktop
