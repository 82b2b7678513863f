#include "util/file_watch.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace trelvin::util {

namespace {

constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                        IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
// On the file itself: a write or a new name made through another of its
// names reaches only the file's own watch.
constexpr std::uint32_t kFileEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DONT_FOLLOW;
// Reads of the queue at one question; a queue longer than that is not trusted.
constexpr int kReadsPerQuestion = 8;

}  // namespace

QueueRead read_inotify_queue(int fd, int max_reads,
                             const std::function<bool(int wd, std::uint32_t mask, std::string_view name)>& on) {
    int queued = 0;
    // Asking for the queue's size costs less than a read that finds nothing.
    if (::ioctl(fd, FIONREAD, &queued) == 0 && queued == 0) return QueueRead::Drained;
    alignas(inotify_event) char buffer[8192];
    for (int round = 0; round < max_reads; ++round) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return QueueRead::Drained;
        if (n <= 0) break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event event{};
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof event;
            const std::size_t room = std::min<std::size_t>(event.len, n - at - sizeof event);
            if (!on(event.wd, event.mask, std::string_view(name, ::strnlen(name, room)))) return QueueRead::Stopped;
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
    return QueueRead::Unfinished;
}

bool file_system_reports_changes(int fd) {
    struct statfs st {};
    if (::fstatfs(fd, &st) != 0) return false;
    static constexpr std::array<unsigned long, 12> kLocal = {
        0xEF53,      // ext2, ext3, ext4
        0x58465342,  // xfs
        0x9123683E,  // btrfs
        0x01021994,  // tmpfs
        0x858458F6,  // ramfs
        0x794C7630,  // overlay
        0xF2F52010,  // f2fs
        0x2FC12FC1,  // zfs
        0xCA451A4E,  // bcachefs
        0x52654973,  // reiserfs
        0x3153464A,  // jfs
        0x3434,      // nilfs
    };
    const auto type = static_cast<unsigned long>(st.f_type);
    return std::find(kLocal.begin(), kLocal.end(), type) != kLocal.end();
}

FileChangeWatch::FileChangeWatch(const std::filesystem::path& file)
    : file_(file), name_(file.filename().native()), inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (!inotify_ || name_.empty() || name_ == "." || name_ == "..") return;
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    UniqueFd held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!held || !file_system_reports_changes(held.get())) return;
    // Through the descriptor: the watch is on the folder just checked.
    const std::string through = "/proc/self/fd/" + std::to_string(held.get());
    folder_watch_ = ::inotify_add_watch(inotify_.get(), through.c_str(), kFolderEvents | IN_ONLYDIR);
    if (folder_watch_ < 0) return;
    // Added before the look, so a change after the look is queued.
    trusted_ = watch_file();
}

bool FileChangeWatch::watch_file() {
    struct stat st {};
    if (::lstat(file_.c_str(), &st) != 0) return errno == ENOENT;
    // A link's target changes without an event here.
    if (!S_ISREG(st.st_mode)) return false;
    return ::inotify_add_watch(inotify_.get(), file_.c_str(), kFileEvents) >= 0;
}

bool FileChangeWatch::trusted() const {
    std::lock_guard lock(mutex_);
    return trusted_;
}

bool FileChangeWatch::maybe_changed() {
    std::lock_guard lock(mutex_);
    if (!trusted_) return true;
    bool changed = false;
    bool lost = false;
    const QueueRead read =
        read_inotify_queue(inotify_.get(), kReadsPerQuestion, [&](int wd, std::uint32_t mask, std::string_view name) {
            const bool folder = wd == folder_watch_;
            if ((mask & (IN_Q_OVERFLOW | IN_UNMOUNT)) ||
                (folder && (mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)))) {
                lost = true;
                return false;
            }
            // The file's own watch goes with a file the name no longer holds.
            if (!folder) changed = changed || !(mask & IN_IGNORED);
            else if (name == name_) changed = true;
            return true;
        });
    // A queue that cannot be read or does not end, or a watch gone.
    if (lost || read != QueueRead::Drained) {
        trusted_ = false;
        return true;
    }
    // The name may hold another file by now.
    if (changed) trusted_ = watch_file();
    return changed;
}

}  // namespace trelvin::util
