#pragma once
// When this tool set last read or wrote each file, so that a write based on
// an old read is refused. Keys are the agent's path texts byte for byte
// ("a.txt" and "./a.txt" are two keys). One table per tool set, shared by its
// read_file, write_file and edit_file.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "tools/files/workspace_fs.hpp"
#include "tools/tool_output.hpp"

namespace trelvin::tools {

class ReadTimes {
public:
    std::optional<FileTime> get(const std::string& path) const;
    void set(const std::string& path, FileTime time);

private:
    // Held for one lookup or insertion, never across a wait.
    mutable std::mutex mutex_;
    std::unordered_map<std::string, FileTime> times_;
};

// None: the write may go ahead. Otherwise the stale-file refusal.
boost::asio::awaitable<std::optional<ToolOutput>> check_not_stale(WorkspaceFs& fs, const ReadTimes* times,
                                                                  const std::string& path);

// Notes the file's current modification time (nothing when it has none).
boost::asio::awaitable<void> record_read_time(WorkspaceFs& fs, ReadTimes* times, const std::string& path);

}  // namespace trelvin::tools
