#include "workspace/remembered.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "paths/paths.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace trelvin::workspace {
namespace {

namespace fs = std::filesystem;

fs::path workspace_file() { return paths::config_dir() / "workspace"; }

}  // namespace

Result<void> save_workspace(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(paths::config_dir(), ec);
    if (ec) return std::unexpected(CoreError::io(ec));
    // Replaced whole rather than rewritten in place: a start after a crash
    // mid-write must never find half a path that names some other folder.
    return util::write_atomic_with_mode(workspace_file(), util::from_utf8_lossy(folder.native()), 0666);
}

Result<void> clear_workspace() {
    if (::unlink(workspace_file().c_str()) != 0 && errno != ENOENT)
        return std::unexpected(CoreError::io_errno(errno));
    return {};
}

std::optional<fs::path> load_workspace() {
    auto text = util::read_regular_file(workspace_file(), util::kMaxStateFileBytes, util::FinalLink::Follow);
    if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
    std::string_view trimmed = util::trim(*text);
    if (trimmed.empty()) return std::nullopt;
    fs::path folder(trimmed);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    return folder;
}

}  // namespace trelvin::workspace
