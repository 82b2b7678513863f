#include "files/file_text.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <functional>
#include <utility>
#include <vector>

#include "git/runner.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "workspace/beneath.hpp"
#include "workspace/resolve.hpp"

namespace trelvin::app::files {

namespace asio = boost::asio;
namespace fs = std::filesystem;

std::string mebibytes(std::uint64_t bytes) {
    return fmt::format("{:.1f}", static_cast<double>(bytes) / 1048576.0);
}

std::string binary_file(std::uint64_t bytes) { return fmt::format("Binary file, {} MB.", mebibytes(bytes)); }

std::string too_large_for_editor(std::string_view label, std::uint64_t bytes) {
    return fmt::format("{} is {} MB; the editor stops at {} MB.", label, mebibytes(bytes),
                       kEditorLimitBytes >> 20);
}

std::string file_error_text(const CoreError& error) {
    if (error.kind() == CoreError::Kind::Io && error.io_error().errnum != 0)
        return os_error_text(error.io_error().errnum);
    if (const int n = workspace::error_number(error); n != 0) return os_error_text(n);
    return error.kind() == CoreError::Kind::Config ? error.text() : error.message();
}

namespace {

// The text of what was read, or why not.
std::expected<std::string, std::string> as_text(Result<std::string> read, std::string_view label,
                                                const fs::path& path) {
    if (!read) return std::unexpected(fmt::format("{}: {}", label, file_error_text(read.error())));
    if (util::is_valid_utf8(*read)) return std::move(*read);
    struct stat st {};
    const std::uint64_t size = ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return std::unexpected(binary_file(size));
}

// The folder's descriptor and the path relative to it, with the
// resolver's refusals.
struct Beneath {
    workspace::UniqueFd dir;
    std::string rel;
    fs::path full;
};

std::expected<Beneath, std::string> beneath_folder(const fs::path& folder, std::string_view path) {
    auto rel = workspace::relative_in_workspace(folder, path);
    if (!rel) return std::unexpected(rel.error().message());
    auto dir = workspace::open_folder(folder);
    if (!dir) return std::unexpected(fmt::format("{}: {}", path, file_error_text(dir.error())));
    fs::path full = rel->empty() ? folder : folder / *rel;
    return Beneath{std::move(*dir), std::move(*rel), std::move(full)};
}

using FolderJob = std::function<FileAnswer(const fs::path& folder)>;

// Runs `job` with the active tab's folder on the blocking pool: a folder on
// a file system that stops answering holds a pool thread, never one of the
// I/O threads every other command waits for.
asio::awaitable<FileAnswer> in_active_folder(sessions::SessionsManager& manager, FolderJob job) {
    auto folder = co_await active_tab_folder(manager);
    if (!folder) co_return std::unexpected(std::string(kNoWorkspaceFolder));
    auto run = [folder = std::move(*folder), job = std::move(job)] { return job(folder); };
    co_return co_await manager.runtime().run_blocking(std::move(run));
}

FileAnswer read_beneath_folder(const fs::path& folder, const std::string& path) {
    auto place = beneath_folder(folder, path);
    if (!place) return std::unexpected(std::move(place.error()));
    // The size first, from a descriptor that reads nothing: a FIFO never
    // blocks and a large file is never read.
    {
        auto probe = workspace::open_beneath(place->dir.get(), place->rel, O_PATH);
        struct stat st {};
        if (probe && ::fstat(probe->get(), &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::uint64_t>(st.st_size) > kEditorLimitBytes)
            return std::unexpected(too_large_for_editor(path, static_cast<std::uint64_t>(st.st_size)));
    }
    auto text = as_text(workspace::read_beneath(place->dir.get(), place->rel), path, place->full);
    if (!text) return std::unexpected(std::move(text.error()));
    return json::ordered_json(std::move(*text));
}

FileAnswer write_beneath_folder(const fs::path& folder, const std::string& path, const std::string& content) {
    auto place = beneath_folder(folder, path);
    if (!place) return std::unexpected(std::move(place.error()));
    auto written = workspace::write_beneath(place->dir.get(), place->rel, content);
    if (!written) return std::unexpected(fmt::format("{}: {}", path, file_error_text(written.error())));
    return json::ordered_json(nullptr);
}

}  // namespace

std::expected<std::string, std::string> read_file_text(const fs::path& path, std::string_view label) {
    return as_text(util::read_regular_file(path, kMaxTextBytes, util::FinalLink::Follow), label, path);
}

// With g++ 12 a coroutine's arguments are named before the co_await: its
// temporaries are otherwise destroyed twice.
asio::awaitable<FileAnswer> read_workspace_file(sessions::SessionsManager& manager, std::string path) {
    FolderJob job = [path = std::move(path)](const fs::path& folder) {
        return read_beneath_folder(folder, path);
    };
    co_return co_await in_active_folder(manager, std::move(job));
}

asio::awaitable<FileAnswer> write_workspace_file(sessions::SessionsManager& manager, std::string path,
                                                 std::string content) {
    FolderJob job = [path = std::move(path), content = std::move(content)](const fs::path& folder) {
        return write_beneath_folder(folder, path, content);
    };
    co_return co_await in_active_folder(manager, std::move(job));
}

asio::awaitable<FileAnswer> workspace_file_diff(sessions::SessionsManager& manager, std::string path) {
    auto folder = co_await active_tab_folder(manager);
    if (!folder) co_return std::unexpected(std::string(kNoWorkspaceFolder));
    co_return co_await folder_file_diff(manager, *folder, std::move(path));
}

asio::awaitable<FileAnswer> folder_file_diff(sessions::SessionsManager& manager, std::filesystem::path folder,
                                             std::string path) {
    if (path.starts_with('-') || path.find("..") != std::string::npos)
        co_return std::unexpected(std::string(kInvalidPath));
    // Only what lies inside the folder: git would print any file it can read.
    // The check looks at the folder, so it runs on the blocking pool.
    auto check = [folder, path]() -> std::expected<void, std::string> {
        if (auto inside = workspace::resolve_in_workspace(folder, path); !inside)
            return std::unexpected(inside.error().message());
        return {};
    };
    auto inside = co_await manager.runtime().run_blocking(std::move(check));
    if (!inside) co_return std::unexpected(std::move(inside.error()));

    std::vector<std::string> probe = {"ls-files", "--error-unmatch", "--", path};
    auto tracked = co_await git::run_git(folder, std::move(probe));
    git::GitCall call{.folder = folder};
    call.args.emplace_back("diff");
    for (std::string_view a : git::kNoDiffPrograms) call.args.emplace_back(a);
    if (tracked) {
        for (std::string a : {std::string("HEAD"), std::string("--"), path})
            call.args.push_back(std::move(a));
        auto diff = co_await git::git_call(std::move(call));
        if (!diff) co_return std::unexpected(std::move(diff.error().text));
        co_return json::ordered_json(util::from_utf8_lossy(*diff));
    }
    for (std::string a : {std::string("--no-index"), std::string("--"), std::string("/dev/null"), path})
        call.args.push_back(std::move(a));
    auto ran = co_await git::git_raw(std::move(call));
    if (!ran) co_return std::unexpected(std::move(ran.error()));
    // git reports differences with 1, and also a file it cannot read, then
    // with nothing on standard output: that is no empty diff.
    const bool unreadable = ran->code == 1 && ran->out.empty() && !ran->err.empty();
    if ((ran->code == 0 || ran->code == 1) && !unreadable)
        co_return json::ordered_json(util::from_utf8_lossy(ran->out));
    co_return std::unexpected(std::move(ran->err));
}

}  // namespace trelvin::app::files
