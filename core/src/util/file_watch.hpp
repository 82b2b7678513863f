#pragma once
// Telling without a look at the disk that one file has not changed: inotify
// watches on its folder and on the file, read without blocking. Where they
// could miss a change (no inotify or no watch left, a file system changed
// from elsewhere, the file a symbolic link, the folder itself moved or gone,
// the event queue overflowed) every question is answered "maybe changed",
// so the caller looks as it would without it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "util/unique_fd.hpp"

namespace trelvin::util {

// Whether changes to the file system of `fd`, all made through this kernel,
// are reported by inotify (local disk and memory file systems; not network
// or FUSE ones).
bool file_system_reports_changes(int fd);

// How a read of an inotify queue ended.
enum class QueueRead { Drained, Stopped, Unfinished };

// Hands each event queued on the non-blocking inotify descriptor `fd` to
// `on` (its watch, mask and name) until the queue is empty (Drained) or
// `on` says false (Stopped). Past `max_reads` reads, or on a read error,
// Unfinished: the caller no longer knows what changed. Never blocks.
QueueRead read_inotify_queue(int fd, int max_reads,
                             const std::function<bool(int wd, std::uint32_t mask, std::string_view name)>& on);

class FileChangeWatch {
public:
    // Blocking: adds the watch and looks at the file once.
    explicit FileChangeWatch(const std::filesystem::path& file);
    FileChangeWatch(const FileChangeWatch&) = delete;
    FileChangeWatch& operator=(const FileChangeWatch&) = delete;

    // False only when nothing can have touched the file since the last call
    // that returned true. Never blocks; safe from any thread.
    bool maybe_changed();
    // Whether the watch can ever answer false.
    bool trusted() const;

private:
    // Under mutex_: watches the file the name holds now; false when the
    // name holds something whose changes would go unseen.
    bool watch_file();

    mutable std::mutex mutex_;  // "file watch"; held for one read of the queue
    std::filesystem::path file_;
    std::string name_;
    UniqueFd inotify_;
    int folder_watch_ = -1;
    bool trusted_ = false;
};

}  // namespace trelvin::util
