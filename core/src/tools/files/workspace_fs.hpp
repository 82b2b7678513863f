#pragma once
// How the file tools reach a working directory. The tools never touch the
// disk themselves; a host supplies this interface (LocalWorkspaceFs for a
// folder on this machine). Paths are the agent's texts, relative to the
// working directory; run_command reaches it too, for a background job's
// folder and a foreground run.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "workspace/beneath.hpp"

namespace trelvin::tools {

using workspace::FileTime;

// What a foreground command gave: what it printed (standard output and
// standard error interleaved), its exit code when it exited (none when a
// signal ended it), and whether the time limit ran out first.
struct ForegroundRun {
    std::string output{};
    std::optional<int> exit_code{};
    bool timed_out = false;
};

class WorkspaceFs {
public:
    virtual ~WorkspaceFs() = default;

    // Names this file access in audit records.
    virtual std::string audit_label() const = 0;
    // Where a background command runs: `cwd` (the root when none) as a folder
    // on this machine; none when the workspace is reached over SSH, where no
    // job of ours can watch it. Fails when `cwd` leads out of the workspace.
    virtual Result<std::optional<std::filesystem::path>> job_folder(
        const std::optional<std::string>& cwd) = 0;
    virtual boost::asio::awaitable<Result<std::string>> read_text(std::string path) = 0;
    virtual boost::asio::awaitable<Result<void>> write_text(std::string path, std::string text) = 0;
    // The report of the matches (empty when nothing matched).
    virtual boost::asio::awaitable<Result<std::string>> search_text(std::string pattern) = 0;
    virtual boost::asio::awaitable<Result<std::vector<std::string>>> glob_paths(std::string pattern) = 0;
    // None when the file does not exist or cannot be read.
    virtual boost::asio::awaitable<std::optional<FileTime>> modified_time(std::string path) = 0;
    // Runs a command line as a shell would, in `cwd` (the root when none),
    // killing it when `limit` runs out.
    virtual boost::asio::awaitable<Result<ForegroundRun>> run_foreground(std::string command,
                                                                         std::optional<std::string> cwd,
                                                                         std::chrono::milliseconds limit) = 0;
};

}  // namespace trelvin::tools
