/*
 * Carries out the workspace operations on the local disk, below one root folder. The awaitable
 * file methods copy the root and their arguments into a job and hand it to the runtime's
 * run_blocking, so that slow disk calls do not hold up the awaiting coroutine. The jobs call the
 * _now functions, which open the root folder anew each time and work from that handle.
 * run_foreground goes another way: it resolves a starting folder inside the workspace and awaits a
 * shell process with a time limit and an output cap.
 */
#include "tools/files/local_fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>

#include "error/try.hpp"
#include "process/output.hpp"
#include "util/text.hpp"
#include "walk/grep.hpp"
#include "walk/pattern.hpp"
#include "walk/walker.hpp"
#include "workspace/resolve.hpp"

namespace trelvin::tools {
namespace {

using boost::asio::awaitable;

// What a foreground command may print before its oldest output is dropped.
constexpr std::size_t kForegroundOutputCap = 4 * 1024 * 1024;

// An operating-system failure about a file, named as the agent gave it. A
// link that leads out, met only at open time, is refused like one met by
// the path check.
CoreError file_error(const CoreError& error, const std::string& path) {
    int e = workspace::error_number(error);
    if (e == EXDEV) return CoreError::config(fmt::format("path escapes the working directory: {}", path));
    // Zero means the error carries no system error number, so its own message is kept. Otherwise
    // the message is rebuilt from the agent's path and the system's text.
    if (e == 0) return error;
    return CoreError::io(IoError::other(fmt::format("{}: {}", path, os_error_text(e))));
}

}  // namespace

// An empty label falls back to the root path. It is read from root_ because `root` has been moved
// away by then, so root_ must be declared before label_: members are initialised in the order of
// their declaration.
LocalWorkspaceFs::LocalWorkspaceFs(async::Runtime& runtime, std::filesystem::path root, std::string label)
    : runtime_(runtime), root_(std::move(root)), label_(label.empty() ? root_.string() : std::move(label)) {}

Result<std::string> LocalWorkspaceFs::read_text_now(const std::filesystem::path& folder,
                                                    const std::string& path) {
    // The path is made relative to the folder first, and a path that fails this check ends the
    // call before anything is opened.
    std::string rel = TRY(workspace::relative_in_workspace(folder, path));
    auto dir = workspace::open_folder(folder);
    // Names the folder and not the agent's path, since it is the workspace itself that could not
    // be opened.
    if (!dir) return std::unexpected(file_error(dir.error(), folder.string()));
    auto text = workspace::read_beneath(dir->get(), rel);
    if (!text) return std::unexpected(file_error(text.error(), path));
    // Refused instead of repaired: edit_file writes back the whole text it has read, so replaced
    // bytes would damage parts of the file nobody meant to change.
    if (!util::is_valid_utf8(*text))
        return std::unexpected(
            CoreError::io(IoError::other(fmt::format("{}: the file is not UTF-8 text", path))));
    return text;
}

Result<void> LocalWorkspaceFs::write_text_now(const std::filesystem::path& folder, const std::string& path,
                                              const std::string& text) {
    std::string rel = TRY(workspace::relative_in_workspace(folder, path));
    auto dir = workspace::open_folder(folder);
    if (!dir) return std::unexpected(file_error(dir.error(), folder.string()));
    auto written = workspace::write_beneath(dir->get(), rel, text);
    if (!written) return std::unexpected(file_error(written.error(), path));
    return {};
}

// Any failure gives an empty result, so a caller cannot tell a missing file from a refused path or
// an unreadable folder.
std::optional<FileTime> LocalWorkspaceFs::modified_time_now(const std::filesystem::path& folder,
                                                            const std::string& path) {
    auto rel = workspace::relative_in_workspace(folder, path);
    if (!rel) return std::nullopt;
    auto dir = workspace::open_folder(folder);
    if (!dir) return std::nullopt;
    // O_PATH gives a handle to the file without opening its contents, so a file without read
    // permission still yields a time. The fstat below asks that same handle instead of looking the
    // path up again.
    auto fd = workspace::open_beneath(dir->get(), *rel, O_PATH);
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return std::nullopt;
    // The nanoseconds are kept so that two changes within one second can still differ. They stay
    // below 1,000,000,000 and so fit into 32 bits.
    return FileTime{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

Result<std::vector<std::string>> LocalWorkspaceFs::glob_paths_now(const std::filesystem::path& folder,
                                                                  const std::string& pattern,
                                                                  async::Runtime* runtime) {
    std::string_view text = pattern;
    while (text.starts_with("./")) text.remove_prefix(2);
    std::vector<std::string> paths;
    if (text.empty()) return paths;
    auto dir = workspace::open_folder(folder);
    if (!dir) return std::unexpected(file_error(dir.error(), folder.string()));

    const bool by_path = text.find('/') != std::string_view::npos;
    walk::Pattern matcher(text, walk::Pattern::Syntax::Glob);
    walk::WalkOptions options;
    // Hidden entries only when the pattern names one (".github/**").
    options.hidden = text.starts_with('.') || text.find("/.") != std::string_view::npos;
    // Needed above all when hidden entries are on, as the walk would then enter .git as well.
    options.skip_names = {".git"};
    // The sorted walk gives the paths in byte order: nothing to sort after.
    options.sorted = true;
    options.runtime = runtime;
    // Collects files and never stops early, because GlobTool needs the full list to say how many
    // paths it left out.
    walk::walk_fd(dir->get(), folder, options, [&](const walk::Entry& e) {
        if (e.kind == walk::Kind::File && matcher.matches(by_path ? e.path : e.name))
            paths.emplace_back(e.path);
        return walk::Visit::Continue;
    });
    // Done after matching, so the pattern sees the real bytes. A path changed here can be shown as
    // text but may no longer open the file.
    for (std::string& p : paths)
        if (!util::is_valid_utf8(p)) p = util::from_utf8_lossy(p);
    return paths;
}

Result<std::string> LocalWorkspaceFs::search_text_now(const std::filesystem::path& folder,
                                                      const std::string& pattern, async::Runtime* runtime) {
    auto dir = workspace::open_folder(folder);
    if (!dir) return std::unexpected(file_error(dir.error(), folder.string()));
    walk::GrepOptions options;
    options.walk.skip_names = {".git"};
    options.runtime = runtime;
    return walk::grep_tree(dir->get(), folder, pattern, options);
}

awaitable<Result<std::string>> LocalWorkspaceFs::read_text(std::string path) {
    // The job owns copies of the root and the path and does not capture `this`, so it uses nothing
    // of this object while it runs on another thread.
    auto job = [root = root_, path = std::move(path)] { return read_text_now(root, path); };
    co_return co_await runtime_.run_blocking(std::move(job));
}

awaitable<Result<void>> LocalWorkspaceFs::write_text(std::string path, std::string text) {
    auto job = [root = root_, path = std::move(path), text = std::move(text)] {
        return write_text_now(root, path, text);
    };
    co_return co_await runtime_.run_blocking(std::move(job));
}

awaitable<Result<std::string>> LocalWorkspaceFs::search_text(std::string pattern) {
    // The runtime is passed on by address, so it must outlive the job.
    auto job = [root = root_, pattern = std::move(pattern), runtime = &runtime_] {
        return search_text_now(root, pattern, runtime);
    };
    co_return co_await runtime_.run_blocking(std::move(job));
}

awaitable<Result<std::vector<std::string>>> LocalWorkspaceFs::glob_paths(std::string pattern) {
    auto job = [root = root_, pattern = std::move(pattern), runtime = &runtime_] {
        return glob_paths_now(root, pattern, runtime);
    };
    co_return co_await runtime_.run_blocking(std::move(job));
}

awaitable<std::optional<FileTime>> LocalWorkspaceFs::modified_time(std::string path) {
    auto job = [root = root_, path = std::move(path)] { return modified_time_now(root, path); };
    co_return co_await runtime_.run_blocking(std::move(job));
}

Result<std::optional<std::filesystem::path>> LocalWorkspaceFs::job_folder(
    const std::optional<std::string>& cwd) {
    // A missing cwd becomes the empty path, just as in run_foreground, so both resolve their
    // folder alike.
    return workspace::resolve_in_workspace(root_, cwd.value_or(""));
}

awaitable<Result<ForegroundRun>> LocalWorkspaceFs::run_foreground(std::string command,
                                                                  std::optional<std::string> cwd,
                                                                  std::chrono::milliseconds limit) {
    // A folder that is refused ends the call here, before any process is started.
    auto folder = CO_TRY(workspace::resolve_in_workspace(root_, cwd.value_or("")));
    process::Command cmd;
    cmd.program = "sh";
    // The command is one argument to sh, which interprets its quotes, pipes and variables itself.
    cmd.args = {"-c", std::move(command)};
    cmd.env = process::Environment::current();
    cmd.cwd = std::move(folder);
    // A command that tries to read input meets the end of it at once instead of waiting until the
    // time limit.
    cmd.stdin_io = process::Stdio::null();
    cmd.stdout_io = process::Stdio::pipe();
    // Error output joins standard output in one stream, which keeps the two in the order written;
    // ran.out is all that is read below.
    cmd.stderr_io = process::Stdio::to_stdout();
    process::RunOptions options;
    options.max_output_bytes = kForegroundOutputCap;
    options.timeout = limit;
    auto finished = co_await process::async_output(std::move(cmd), std::move(options));
    // A command that exits with a failure code or runs out of time still gives a ForegroundRun,
    // with the details in exit_code and timed_out.
    auto ran = CO_TRY(std::move(finished));
    ForegroundRun run;
    run.output = ran.out.text();
    run.exit_code = ran.status.code();
    run.timed_out = ran.timed_out;
    co_return run;
}

}  // namespace trelvin::tools
