#include "session/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "error/try.hpp"
#include "session/schema.hpp"
#include "session/search_index.hpp"
#include "util/fs.hpp"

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

Result<void> prepare_tables(sqlite::Connection& conn) {
    TRY_VOID(apply_schema(conn));
    return migrate(conn);
}

// The opening; with `wait_for_room`, a schema that could not be written for
// want of space is left to the pool's next lease instead of failing.
Result<SessionStore> open_store(const fs::path& config_dir, PoolOptions options,
                                std::optional<CoreError>* waiting_for_room) {
    fs::path path = sessions_db_path(config_dir);
    if (path.has_parent_path()) TRY_VOID(make_private_folder(path.parent_path()));
    TRY_VOID(make_private_file(path));

    options.create_if_missing = false;
    SessionStore store;
    store.pool = TRY(Pool::open(path, options));

    // Nothing else uses the store yet; the connection is ours for the opening.
    auto prepared = store.pool->with([&](sqlite::Connection& conn) -> Result<void> {
        TRY_VOID(prepare_tables(conn));
        store.search_index = create_search_index(conn);
        if (store.search_index && !TRY(search_index_has_rows(conn))) TRY_VOID(rebuild_search_index(conn));
        return {};
    });
    if (prepared) return store;
    if (!waiting_for_room || !is_passing_failure(prepared.error()))
        return std::unexpected(std::move(prepared).error());
    // Without the search index for this run: the next start creates it and
    // fills it from every stored message.
    store.search_index = false;
    store.pool->defer_preparation(prepare_tables);
    *waiting_for_room = std::move(prepared).error();
    return store;
}

}  // namespace

fs::path sessions_db_path(const fs::path& config_dir) { return config_dir / "sessions.db"; }

Result<SessionStore> open_session_store(const fs::path& config_dir, PoolOptions options) {
    return open_store(config_dir, options, nullptr);
}

bool is_damaged_store(const CoreError& error) {
    if (error.kind() != CoreError::Kind::Database) return false;
    const std::string& text = error.text();
    return text == sqlite3_errstr(SQLITE_NOTADB) || text.starts_with(sqlite3_errstr(SQLITE_CORRUPT)) ||
           text.starts_with("malformed database schema");
}

bool is_passing_failure(const CoreError& error) {
    if (error.kind() == CoreError::Kind::Io) {
        const int e = error.io_error().errnum;
        return e == ENOSPC || e == EDQUOT || e == EIO;
    }
    if (error.kind() != CoreError::Kind::Database) return false;
    const std::string& text = error.text();
    for (int code : {SQLITE_FULL, SQLITE_IOERR, SQLITE_BUSY, SQLITE_LOCKED})
        if (text.starts_with(sqlite3_errstr(code))) return true;
    return text == kPoolTimedOut;
}

Result<RenewedSessionStore> open_or_renew_session_store(const fs::path& config_dir, PoolOptions options) {
    RenewedSessionStore renewed;
    auto opened = open_store(config_dir, options, &renewed.waiting_for_room);
    if (opened) {
        renewed.store = std::move(*opened);
        return renewed;
    }
    if (!is_damaged_store(opened.error())) return std::unexpected(std::move(opened).error());
    // The failed opening has closed its connection: the file is free to move.
    const fs::path path = sessions_db_path(config_dir);
    const fs::path aside = TRY(util::set_aside(path));
    // A journal left beside the damaged file belongs to it; left in place it
    // would be played into the new store.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        fs::path from = path, to = aside;
        from += suffix;
        to += suffix;
        if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(CoreError::io_errno(errno));
    }
    renewed.store = TRY(open_store(config_dir, options, &renewed.waiting_for_room));
    renewed.set_aside = aside;
    return renewed;
}

}  // namespace trelvin::session
