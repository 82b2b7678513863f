/*
 * Detects that a file changed between an agent's read and its later write: record_read_time stores
 * the modification time under the path, and check_not_stale compares it with the current one.
 */
#include "tools/files/read_times.hpp"

#include <fmt/format.h>

namespace trelvin::tools {

std::optional<FileTime> ReadTimes::get(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = times_.find(path);
    if (it == times_.end()) return std::nullopt;
    return it->second;
}

void ReadTimes::set(const std::string& path, FileTime time) {
    std::lock_guard lock(mutex_);
    times_.insert_or_assign(path, time);
}

// The references must stay valid until the coroutine finishes. A null table, a path never recorded
// and a file with no modification time now all let the write through.
boost::asio::awaitable<std::optional<ToolOutput>> check_not_stale(WorkspaceFs& fs, const ReadTimes* times,
                                                                  const std::string& path) {
    std::optional<FileTime> recorded = times ? times->get(path) : std::nullopt;
    if (!recorded) co_return std::nullopt;
    std::optional<FileTime> now = co_await fs.modified_time(path);
    // Any difference counts, so a file put back with an older time is refused too.
    if (!now || *now == *recorded) co_return std::nullopt;
    co_return error_result(
        fmt::format("{}: the file changed on disk after you last read it. Read it              again and "
                    "base the edit on "
                    "what is there now.",
                    path));
}

boost::asio::awaitable<void> record_read_time(WorkspaceFs& fs, ReadTimes* times, const std::string& path) {
    std::optional<FileTime> now = co_await fs.modified_time(path);
    if (now && times) times->set(path, *now);
}

}  // namespace trelvin::tools
