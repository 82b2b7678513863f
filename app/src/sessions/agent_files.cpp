// The agent's file and terminal requests. Every path is confined to the
// tab's folder twice: lexically (and through the existing parts on disk)
// before anything is opened, and by the kernel when it is opened beneath the
// folder's descriptor with RESOLVE_BENEATH, so a link swapped in between, or
// a missing folder created on the way, can never lead out of it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "error/try.hpp"
#include "sessions/acp_host.hpp"
#include "tools/shell/policy.hpp"
#include "util/utf8.hpp"
#include "workspace/beneath.hpp"
#include "workspace/resolve.hpp"

namespace trelvin::app::sessions {

namespace asio = boost::asio;

namespace {

// The most text one read gives back; a larger answer is refused.
constexpr std::size_t kMaxReadAnswer = workspace::kMaxReadBytes;
constexpr std::size_t kReadChunk = 64 * 1024;

CoreError outside(std::string_view path) {
    return CoreError::config(fmt::format("{} is outside the folder this agent is working in", path));
}

bool has_parent_component(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (path.substr(start, slash - start) == "..") return true;
        start = slash + 1;
    }
    return false;
}

std::string error_text(const CoreError& error) {
    if (error.kind() == CoreError::Kind::Io) return error.io_error().message();
    return error.message();
}

// A failed open or write: an escape is the outside refusal, anything else
// "could not {verb} {path}: {error}".
CoreError file_failure(const CoreError& error, std::string_view verb, std::string_view path) {
    if (workspace::error_number(error) == EXDEV) return outside(path);
    if (error.kind() != CoreError::Kind::Io) return error;
    return CoreError::config(fmt::format("could not {} {}: {}", verb, path, error_text(error)));
}

// Lines [line, line + limit) of the file, read a chunk at a time: lines
// before the first wanted one are counted, never kept, and reading stops
// once the last wanted line is complete. Skipped bytes count against the
// cap too, so that no answer makes the thread read without end (a huge or
// endless file).
Result<std::string> read_lines(int fd, std::optional<std::uint32_t> line,
                               std::optional<std::uint32_t> limit) {
    const std::uint64_t first = line && *line > 1 ? *line : 1;
    std::string out;
    std::uint64_t number = 1;  // of the line being read
    std::uint64_t kept = 0;
    bool in_kept_line = false;
    auto wanted = [&] { return number >= first && (!limit || kept < *limit); };
    auto done = [&] { return limit && kept >= *limit && !in_kept_line; };
    if (limit && *limit == 0) return out;

    std::string buf(kReadChunk, '\0');
    std::size_t consumed = 0;
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return std::unexpected(CoreError::io_errno(EAGAIN));
            return std::unexpected(CoreError::io_errno(errno));
        }
        if (n == 0) break;
        consumed += static_cast<std::size_t>(n);
        if (consumed > kMaxReadAnswer) return std::unexpected(CoreError::io_errno(EFBIG));
        std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
        while (!chunk.empty()) {
            auto nl = chunk.find('\n');
            std::string_view piece = chunk.substr(0, nl);
            if (!in_kept_line && wanted()) {
                if (kept > 0) out.push_back('\n');
                in_kept_line = true;
            }
            if (in_kept_line) {
                if (out.size() + piece.size() > kMaxReadAnswer)
                    return std::unexpected(CoreError::io_errno(EFBIG));
                out.append(piece);
            }
            if (nl == std::string_view::npos) break;
            if (in_kept_line) {
                if (!out.empty() && out.back() == '\r') out.pop_back();
                ++kept;
                in_kept_line = false;
            }
            ++number;
            chunk.remove_prefix(nl + 1);
            if (done()) return out;
        }
    }
    if (in_kept_line && !out.empty() && out.back() == '\r') out.pop_back();
    return out;
}

// The path beneath `folder`, relative to it. The resolver looks at the
// folder, so it runs where the file work does, on the blocking pool.
Result<std::string> agent_path_in(const std::optional<std::filesystem::path>& folder, std::string_view path) {
    if (!folder) return std::unexpected(CoreError::config(std::string(kNoFolderText)));
    if (path.empty() || path.front() != '/') return workspace::relative_in_workspace(*folder, path);
    if (has_parent_component(path)) return std::unexpected(outside(path));
    auto rel = workspace::relative_in_workspace(*folder, path);
    if (!rel) return std::unexpected(outside(path));
    return rel;
}

}  // namespace

Result<std::string> TabHost::resolve_agent_path(std::string_view path) const {
    return agent_path_in(folder_, path);
}

asio::awaitable<Result<std::string>> TabHost::read_text_file(std::string path,
                                                             std::optional<std::uint32_t> line,
                                                             std::optional<std::uint32_t> limit,
                                                             calls::CallContext) {
    if (!folder_) co_return std::unexpected(CoreError::config(std::string(kNoFolderText)));
    auto job = [folder = folder_, path, line, limit]() -> Result<std::string> {
        auto rel = agent_path_in(folder, path);
        if (!rel) return std::unexpected(rel.error());
        auto read = [&]() -> Result<std::string> {
            auto dir = TRY(workspace::open_folder(*folder));
            // Without blocking, so that a FIFO put in the file's place cannot stall the pool.
            auto fd = TRY(workspace::open_beneath(dir.get(), *rel, O_RDONLY | O_NONBLOCK));
            struct stat st {};
            if (::fstat(fd.get(), &st) != 0) return std::unexpected(CoreError::io_errno(errno));
            if (S_ISDIR(st.st_mode)) return std::unexpected(CoreError::io_errno(EISDIR));
            if (!S_ISREG(st.st_mode)) return std::unexpected(CoreError::io_errno(EINVAL));
            return read_lines(fd.get(), line, limit);
        };
        auto text = read();
        if (!text) return std::unexpected(file_failure(text.error(), "read", path));
        if (!util::is_valid_utf8(*text))
            return std::unexpected(CoreError::config(
                fmt::format("could not read {}: stream did not contain valid UTF-8", path)));
        return text;
    };
    co_return co_await app_->runtime->run_blocking(std::move(job));
}

asio::awaitable<Result<void>> TabHost::write_text_file(std::string path, std::string content,
                                                       calls::CallContext) {
    if (co_await is_reviewing_tab())
        co_return std::unexpected(CoreError::config(std::string(kReviewingText)));
    if (!folder_) co_return std::unexpected(CoreError::config(std::string(kNoFolderText)));
    auto job = [folder = folder_, path, content = std::move(content)]() -> Result<void> {
        auto rel = agent_path_in(folder, path);
        if (!rel) return std::unexpected(rel.error());
        auto write = [&]() -> Result<void> {
            auto dir = TRY(workspace::open_folder(*folder));
            // Missing folders are made beneath the folder's descriptor, so none
            // is ever made through a link that leads out of it.
            return workspace::write_beneath(dir.get(), *rel, content);
        };
        auto written = write();
        if (!written) return std::unexpected(file_failure(written.error(), "write", path));
        return {};
    };
    co_return co_await app_->runtime->run_blocking(std::move(job));
}

asio::awaitable<Result<std::uint32_t>> TabHost::create_terminal(acp::TerminalRequest request,
                                                                calls::CallContext) {
    if (co_await is_reviewing_tab())
        co_return std::unexpected(CoreError::config(std::string(kReviewingText)));
    std::filesystem::path cwd;
    if (!request.cwd || request.cwd->empty()) {
        if (!folder_) co_return std::unexpected(CoreError::config(std::string(kNoFolderText)));
        cwd = *folder_;
    } else {
        // The folder must be a folder beneath the tab's, links and all; it is
        // looked at on the blocking pool.
        auto find = [folder = folder_, given = *request.cwd]() -> Result<std::filesystem::path> {
            auto rel = agent_path_in(folder, given);
            if (!rel) return std::unexpected(rel.error());
            auto dir = workspace::open_folder(*folder);
            if (!dir) return std::unexpected(file_failure(dir.error(), "start in", given));
            auto inner = workspace::open_beneath(dir->get(), *rel, O_PATH | O_DIRECTORY);
            if (!inner) return std::unexpected(file_failure(inner.error(), "start in", given));
            return *folder / *rel;
        };
        auto found = co_await app_->runtime->run_blocking(std::move(find));
        if (!found) co_return std::unexpected(found.error());
        cwd = std::move(*found);
    }
    if (auto refusal = tools::terminal_refusal(app_->neighbours->shell_settings(), request.command,
                                               request.args, request.env))
        co_return std::unexpected(CoreError::config(std::move(*refusal)));
    process::JobTable& jobs = app_->jobs ? *app_->jobs : process::job_table();
    auto id = process::start_agent_command(jobs, app_->runtime->executor(), request.command, request.args,
                                           request.env, cwd, request.job_session, request.output_byte_limit,
                                           tab_, starter_);
    if (!id)
        co_return std::unexpected(CoreError::config(
            fmt::format("could not start {}: {}", request.command, error_text(id.error()))));
    co_return *id;
}

}  // namespace trelvin::app::sessions
