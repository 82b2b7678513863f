#include "session/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "error/try.hpp"
#include "session/schema.hpp"
#include "session/search_index.hpp"

namespace trelvin::session {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

bool path_exists(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// Missing folders are made private; the one holding the file is narrowed
// even when it existed, since the journal appears beside the file.
Result<void> make_private_folder(const fs::path& dir) {
    std::vector<fs::path> missing;
    for (fs::path p = dir; !p.empty() && !path_exists(p); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), kFolderMode) != 0 && errno != EEXIST)
            return std::unexpected(CoreError::io_errno(errno));
    }
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & 07777) != kFolderMode)
        (void)::chmod(dir.c_str(), kFolderMode);
    return {};
}

// Creates the file 0600 before SQLite sees it; SQLite gives its journal the
// file's mode. A file left by an earlier version is narrowed to 0600.
Result<void> make_private_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd >= 0) {
        (void)::fchmod(fd, kFileMode);  // whatever the umask took away
        ::close(fd);
        return {};
    }
    if (errno != EEXIST) return std::unexpected(CoreError::io_errno(errno));
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) != kFileMode)
        (void)::chmod(path.c_str(), kFileMode);
    return {};
}

}  // namespace

fs::path sessions_db_path(const fs::path& config_dir) { return config_dir / "sessions.db"; }

Result<SessionStore> open_session_store(const fs::path& config_dir, PoolOptions options) {
    fs::path path = sessions_db_path(config_dir);
    if (path.has_parent_path()) TRY_VOID(make_private_folder(path.parent_path()));
    TRY_VOID(make_private_file(path));

    options.create_if_missing = false;
    SessionStore store;
    store.pool = TRY(Pool::open(path, options));

    // Nothing else uses the store yet; the connection is ours for the opening.
    TRY_VOID(store.pool->with([&](sqlite::Connection& conn) -> Result<void> {
        TRY_VOID(apply_schema(conn));
        TRY_VOID(migrate(conn));
        store.search_index = create_search_index(conn);
        if (store.search_index && !TRY(search_index_has_rows(conn))) TRY_VOID(rebuild_search_index(conn));
        return {};
    }));
    return store;
}

}  // namespace trelvin::session
