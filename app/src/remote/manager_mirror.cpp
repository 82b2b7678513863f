/*
 * Keeps the last published manager view behind a mutex. An event's text is parsed, cut down to
 * three members and swapped in whole, so readers copy either the old view or the new one.
 */
#include "remote/manager_mirror.hpp"

#include "json/reader.hpp"

namespace trelvin::app::remote {

using json::ordered_json;

std::optional<ordered_json> ManagerMirror::remote_state() const {
    std::lock_guard lock(mutex_);
    return value_;
}

void ManagerMirror::replace(ordered_json value) {
    std::optional<ordered_json> old;  // freed after the lock is released
    std::lock_guard lock(mutex_);
    old = std::exchange(value_, std::move(value));
}

ordered_json mirror_of(const ordered_json& payload) {
    auto member = [&](const char* name) -> ordered_json {
        if (!payload.is_object()) return nullptr;
        auto it = payload.find(name);
        return it == payload.end() ? ordered_json(nullptr) : *it;
    };
    ordered_json mirror = ordered_json::object();
    mirror["on"] = member("on");
    mirror["planning"] = member("planning");
    mirror["jobs"] = member("tasks");
    return mirror;
}

void on_manager_event(ManagerMirror& mirror, std::string_view payload) {
    // With a repeated key the last one wins: {"on":1,"on":2} mirrors 2. A failed parse leaves the
    // previous view in place.
    auto parsed = json::read(payload, json::ReadOptions{json::Duplicates::KeepLast});
    if (!parsed) return;
    mirror.replace(mirror_of(*parsed));
}

}  // namespace trelvin::app::remote
