#pragma once
// What the person must be told of once, in the window, besides the
// "warning: " line on stderr: a state file set aside, a store that fell
// back, a history that is not being saved. Kept for the whole run, since
// most are found before any window exists; a window shown later reads them
// all, and a listener hears those found after.
//
// One per process, like the clock: the stores that find these faults sit
// below anything that owns a window.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvin::util {

struct Notice {
    std::string key;   // says a notice once: a second one with the same key is dropped
    std::string text;  // one or two plain sentences for the person
    std::string path;  // the file it is about, empty when none
    std::int64_t at_ms = 0;
    std::string replaces;  // the key of a notice this one takes the place of, empty when none
};

// A run keeps at most this many; later ones are dropped (their stderr lines
// still say them).
inline constexpr std::size_t kMaxNotices = 64;

// Records the notice unless its key was said already; true when recorded.
// Safe from any thread; the listener is called outside the lock.
bool tell_person(std::string key, std::string text, std::string path = {});

// A notice that takes the place of the one under `replaced` (a fault that
// has passed): that one leaves the list, and both keys may be said again.
// True when recorded.
bool tell_person_instead(std::string replaced, std::string key, std::string text, std::string path = {});

// Whether a notice under `key` is in the list.
bool notice_told(std::string_view key);

// Every notice of this run, oldest first.
std::vector<Notice> person_notices();

// Called with each notice recorded from now on (replacing the listener in
// force; an empty function removes it). Called on the thread that recorded
// it: the listener must not block.
void set_notice_listener(std::function<void(const Notice&)> listener);

// Forgets every notice and the listener (tests that start several apps in
// one process).
void clear_person_notices();

}  // namespace trelvin::util
