#include "toml/file_edit.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <toml++/toml.h>

#include <cerrno>

#include "error/try.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace trelvin::toml {
namespace {

namespace fs = std::filesystem;

std::mutex g_edit_mutex;

// Follows symbolic links to the file that is really written, so that a
// linked config.toml stays a link.
fs::path link_target(fs::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec)) || ec) return path;
        fs::path target = fs::read_symlink(path, ec);
        if (ec) return path;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

}  // namespace

std::unique_lock<std::mutex> lock_edits() { return std::unique_lock<std::mutex>(g_edit_mutex); }

Result<std::string> read_text(const fs::path& path) {
    auto bytes = util::read_regular_file(path, util::kMaxStateFileBytes, util::FinalLink::Follow);
    if (!bytes) {
        if (bytes.error().kind() == CoreError::Kind::Io && bytes.error().io_error().errnum == ENOENT)
            return std::string();
        return bytes;
    }
    if (!util::is_valid_utf8(*bytes))
        return std::unexpected(CoreError::io(IoError::other("stream did not contain valid UTF-8")));
    return bytes;
}

Result<void> write_back(const fs::path& path, std::string_view text) {
    const fs::path target = link_target(path);
    struct stat st {};
    bool existed = ::stat(target.c_str(), &st) == 0;
    mode_t mode = existed ? (st.st_mode & 07777) : 0666;
    TRY_VOID(util::write_atomic_with_mode(target, text, mode));
    // The temporary file was created under the umask; the replaced file's
    // bits may have been wider.
    // The new content is in place by now, so a failure here is told, not
    // returned as a failed write.
    struct stat now {};
    if (existed && ::stat(target.c_str(), &now) == 0 && (now.st_mode & 07777) != mode &&
        ::chmod(target.c_str(), mode) != 0)
        fmt::print(stderr, "warning: could not restore the permission bits of {}: {}\n", target.string(),
                   os_error_text(errno));
    return {};
}

CoreError invalid_toml(const fs::path& path, const ParseError& error) {
    return CoreError::config(fmt::format("{} is not valid TOML: {}", path.string(), error.description));
}

Result<void> edit_file(const fs::path& path, const std::function<Result<void>(Document&)>& change) {
    auto lock = lock_edits();
    std::string text = TRY(read_text(path));
    auto doc = Document::parse(text);
    if (!doc) return std::unexpected(invalid_toml(path, doc.error()));
    TRY_VOID(change(*doc));
    std::string out = doc->render();
    // A guard against our own mistakes: never put text in the person's file
    // that would no longer load.
    try {
        (void)::toml::parse(out);
    } catch (const ::toml::parse_error& e) {
        return std::unexpected(
            CoreError::config(fmt::format("the change would leave {} unreadable ({}); nothing was written",
                                          path.string(), e.description())));
    }
    return write_back(path, out);
}

}  // namespace trelvin::toml
