/*
 * Implements the strong and weak application handles over one shared Core, plus the mutex-guarded
 * slot that stores a weak one; a lookup through either weak path gives a full handle or nullopt.
 */
#include "ipc/app_handle.hpp"

namespace trelvin::desktop {

AppHandle::AppHandle(async::Runtime& runtime, GMainContext* main_context)
    : core_(std::make_shared<Core>(runtime, main_context)) {}

void AppHandle::emit_all(std::string event, json::ordered_json payload) const {
    core_->events.emit_all(std::move(event), std::move(payload));
}

void AppHandle::emit_to(std::string label, std::string event, json::ordered_json payload) const {
    core_->events.emit_to(std::move(label), std::move(event), std::move(payload));
}

std::optional<AppHandle> WeakAppHandle::lock() const {
    if (auto core = core_.lock()) return AppHandle(std::move(core));
    return std::nullopt;
}

bool AppHandleSlot::set(const AppHandle& handle) {
    std::lock_guard lock(mutex_);
    // A slot whose application is gone counts as free: a second set is refused while the first
    // application lives and accepted afterwards.
    if (handle_ && handle_->lock()) return false;
    handle_.emplace(handle);
    return true;
}

std::optional<AppHandle> AppHandleSlot::get() const {
    std::lock_guard lock(mutex_);
    if (!handle_) return std::nullopt;
    return handle_->lock();
}

AppHandleSlot& app_handle_slot() {
    static AppHandleSlot slot;
    return slot;
}

}  // namespace trelvin::desktop
