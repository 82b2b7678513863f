/*
 * Keeps one list of notices for the process, behind a mutex, and passes each newly recorded one to
 * the listener. Both recording functions copy the listener under the lock and call it after
 * release, so a listener may call back into these functions without deadlock.
 */
#include "util/notices.hpp"

#include <mutex>
#include <utility>

#include "util/clock.hpp"

namespace trelvin::util {
namespace {

struct Registry {
    std::mutex mutex;  // held only to copy or append; never across the listener
    std::vector<Notice> notices;
    std::function<void(const Notice&)> listener;
};

Registry& registry() {
    // Built at the first use, which the language makes safe between threads.
    static Registry r;
    return r;
}

}  // namespace

bool tell_person(std::string key, std::string text, std::string path) {
    auto& r = registry();
    Notice notice{std::move(key), std::move(text), std::move(path), now_ms()};
    std::function<void(const Notice&)> listener;
    {
        std::lock_guard lock(r.mutex);
        for (const auto& n : r.notices)
            if (n.key == notice.key) return false;
        if (r.notices.size() >= kMaxNotices) return false;
        r.notices.push_back(notice);
        // The copy stays callable if another thread replaces the listener meanwhile, so the old
        // one may still hear this notice.
        listener = r.listener;
    }
    if (listener) listener(notice);
    return true;
}

bool tell_person_instead(std::string replaced, std::string key, std::string text, std::string path) {
    auto& r = registry();
    Notice notice{std::move(key), std::move(text), std::move(path), now_ms(), std::move(replaced)};
    std::function<void(const Notice&)> listener;
    {
        std::lock_guard lock(r.mutex);
        // Compares with `notice.replaces` because `replaced` has been moved from. Removal comes
        // before the limit check, so in a full list a replaced notice makes room for its
        // successor.
        std::erase_if(r.notices,
                      [&](const Notice& n) { return n.key == notice.replaces || n.key == notice.key; });
        if (r.notices.size() >= kMaxNotices) return false;
        r.notices.push_back(notice);
        listener = r.listener;
    }
    if (listener) listener(notice);
    return true;
}

bool notice_told(std::string_view key) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& n : r.notices)
        if (n.key == key) return true;
    return false;
}

std::vector<Notice> person_notices() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Returns a copy, which later changes do not touch.
    return r.notices;
}

void set_notice_listener(std::function<void(const Notice&)> listener) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.listener = std::move(listener);
}

void clear_person_notices() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.notices.clear();
    r.listener = nullptr;
}

}  // namespace trelvin::util
