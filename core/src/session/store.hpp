#pragma once
// sessions.db: the system's own store of conversations, turns, savings, undo
// images and saved SQL items. Opened once at start; every user reaches the
// file through the one pooled connection of the store.
#include <filesystem>
#include <memory>
#include <optional>

#include "error/error.hpp"
#include "session/pool.hpp"
#include "session/title_list.hpp"

namespace trelvin::session {

struct SessionStore {
    // Copies share the pool.
    std::shared_ptr<Pool> pool;
    // chat_fts exists and may be written and searched. False when SQLite
    // refused to create it; writers then add no index row and search falls
    // back to search_sessions.
    bool search_index = false;
    // Shared by copies, like the pool.
    std::shared_ptr<TitleList> titles = std::make_shared<TitleList>();
};

std::filesystem::path sessions_db_path(const std::filesystem::path& config_dir);

// Opens or creates `config_dir`/sessions.db and brings it to the current
// schema: tables and column additions, migrations, the search index (rebuilt
// when empty). Transcripts hold pasted secrets, so missing folders are made
// 0700, the folder holding the file is narrowed to 0700 and the file (and
// with it SQLite's journal) is 0600. Io when a folder cannot be made,
// Database for everything SQLite refuses.
Result<SessionStore> open_session_store(const std::filesystem::path& config_dir, PoolOptions options = {});

// Whether an opening failed because the file is damaged (not a database,
// or malformed) rather than for a reason that may pass, such as a full disk.
bool is_damaged_store(const CoreError& error);

// Whether a failure may pass by itself (a full disk, an I/O error, a busy
// file), so that what failed is worth trying again.
bool is_passing_failure(const CoreError& error);

struct RenewedSessionStore {
    SessionStore store;
    // Where the damaged file went, when it was set aside.
    std::optional<std::filesystem::path> set_aside;
    // Why the schema is not written yet (a full disk): the store's pool
    // writes it at its next lease and fails every lease until it can, and
    // the search index is off for the run.
    std::optional<CoreError> waiting_for_room;
};

// open_session_store, for the start of the app. A damaged file is first
// set aside ("sessions.db.unreadable-<ms>", its journal beside it under the
// same name), so that a new, empty store takes its place and what the old
// one held stays for recovery; a schema that cannot be written for want of
// space waits for room instead of failing.
Result<RenewedSessionStore> open_or_renew_session_store(const std::filesystem::path& config_dir,
                                                        PoolOptions options = {});

}  // namespace trelvin::session
