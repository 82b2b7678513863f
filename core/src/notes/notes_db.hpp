#pragma once
// The index of a notes vault: one SQLite file per vault in the data folder's
// `notes` (never inside the vault), named after the vault folder and a hash
// of its path, opened with the schema applied; the notes pane's reads keep
// theirs open between calls.
#include <filesystem>
#include <string_view>

#include "error/error.hpp"
#include "sqlite/sqlite.hpp"

namespace trelvin::notes {

// Letters and digits of the vault folder's name kept in the file name.
inline constexpr std::size_t kMaxNameChars = 24;

// How long a statement waits for a file another handle holds locked.
inline constexpr int kNotesBusyTimeoutMs = 5000;

// Run at every opening; an existing table is used as it is.
inline constexpr std::string_view kNotesSchema =
    R"(            CREATE TABLE IF NOT EXISTS notes (
                path       TEXT PRIMARY KEY,
                title      TEXT NOT NULL,
                body       TEXT NOT NULL,
                hash       TEXT NOT NULL,
                modified   TEXT NOT NULL,
                -- The vector, and the hash of the body it was computed from,
                -- so an edit re-embeds and an untouched note does not.
                embedding  BLOB,
                embedded   TEXT
            );
            CREATE TABLE IF NOT EXISTS links (
                src TEXT NOT NULL,
                dst TEXT NOT NULL,
                PRIMARY KEY (src, dst)
            );
            CREATE INDEX IF NOT EXISTS idx_links_dst ON links(dst);
            CREATE VIRTUAL TABLE IF NOT EXISTS notes_fts USING fts5(
                path UNINDEXED, title, body,
                tokenize = 'porter unicode61 remove_diacritics 2'
            );
)";

// The open index of one vault; its single connection closes when the
// handle goes.
struct NotesDb {
    std::filesystem::path vault;  // as the caller gave it
    sqlite::Connection conn;
};

// <data>/notes/<name>-<FNV-1a 64 of the path text>.db, where the name is
// the first 24 letters and digits of the path's last component (empty for
// "/", a path ending in "..", or a name with none). The same folder with
// and without a trailing "/" has two files. Creates nothing.
std::filesystem::path notes_db_file(const std::filesystem::path& vault);

// Registers the SQL functions, makes the folder, opens (creating the file
// when missing) and applies the schema. Config error "<folder>: <reason>"
// when the folder cannot be made, Database errors with SQLite's text for
// the rest. Blocks up to the busy time-out: run it on the blocking pool.
Result<NotesDb> open_notes_db(const std::filesystem::path& vault);

}  // namespace trelvin::notes
