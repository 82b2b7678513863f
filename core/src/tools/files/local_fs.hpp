#pragma once
// WorkspaceFs for a folder on this machine. Every path is confined by
// resolve_in_workspace and then opened beneath the folder's descriptor
// (RESOLVE_BENEATH), so a link swapped in between cannot lead out. The disk
// work runs on the runtime's blocking pool.
//
// Choices this implementation makes: a file that is not valid UTF-8 is
// refused rather than decoded lossily (an edit would otherwise rewrite its
// other bytes); writes create missing folders and replace a file atomically;
// glob answers files (not links) in byte order of their paths and skips
// hidden entries unless the pattern names one; search_files reports
// "path:line:text" lines, at most 200, skipping hidden and binary files and
// naming each file over 4 GiB, which it does not search;
// commands run under `sh -c`, as background jobs do, with standard error
// joined to standard output, standard input from the null device, and
// everything the command started killed when it ends; at most the newest
// 4 MiB of their output is kept.
#include <filesystem>
#include <string>

#include "async/runtime.hpp"
#include "tools/files/workspace_fs.hpp"

namespace trelvin::tools {

class LocalWorkspaceFs final : public WorkspaceFs {
public:
    // `label` names the access in audit records; the root's path by default.
    LocalWorkspaceFs(async::Runtime& runtime, std::filesystem::path root, std::string label = {});

    const std::filesystem::path& root() const { return root_; }

    std::string audit_label() const override { return label_; }
    Result<std::optional<std::filesystem::path>> job_folder(const std::optional<std::string>& cwd) override;
    boost::asio::awaitable<Result<std::string>> read_text(std::string path) override;
    boost::asio::awaitable<Result<void>> write_text(std::string path, std::string text) override;
    boost::asio::awaitable<Result<std::string>> search_text(std::string pattern) override;
    boost::asio::awaitable<Result<std::vector<std::string>>> glob_paths(std::string pattern) override;
    boost::asio::awaitable<std::optional<FileTime>> modified_time(std::string path) override;
    boost::asio::awaitable<Result<ForegroundRun>> run_foreground(std::string command,
                                                                 std::optional<std::string> cwd,
                                                                 std::chrono::milliseconds limit) override;

    // The same operations on the calling thread, for callers already on the
    // blocking pool (the walk of the desktop, tests).
    static Result<std::string> read_text_now(const std::filesystem::path& root, const std::string& path);
    static Result<void> write_text_now(const std::filesystem::path& root, const std::string& path,
                                       const std::string& text);
    // With a runtime, the search spreads over its blocking pool.
    static Result<std::string> search_text_now(const std::filesystem::path& root, const std::string& pattern,
                                               async::Runtime* runtime = nullptr);
    // With a runtime, the walk spreads over its blocking pool.
    static Result<std::vector<std::string>> glob_paths_now(const std::filesystem::path& root,
                                                           const std::string& pattern,
                                                           async::Runtime* runtime = nullptr);
    static std::optional<FileTime> modified_time_now(const std::filesystem::path& root,
                                                     const std::string& path);

private:
    async::Runtime& runtime_;
    std::filesystem::path root_;
    std::string label_;
};

}  // namespace trelvin::tools
