/*
 * Creates the tables of the session database and upgrades older files in place. Layout and data
 * are handled apart: apply_schema creates what is absent and then tries the column additions,
 * while migrate corrects stored rows once, guarded by the number that schema_version reads from
 * the file. apply_schema has to run first, because the correction reads turns.cache_read_tokens
 * and turns.cache_write_tokens, which come from the additions even in a new file. All three work
 * on the caller's connection and keep no state of their own.
 */
#include "session/schema.hpp"

#include <array>
#include <string>

#include "error/try.hpp"

namespace trelvin::session {
namespace {

// DEFAULT (datetime('now')) is a UTC text "YYYY-MM-DD HH:MM:SS".
const std::string kSchemaBatch = R"sql(
CREATE TABLE IF NOT EXISTS sessions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    title TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id INTEGER NOT NULL REFERENCES sessions(id),
    payload TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_messages_session ON messages(session_id, id);
CREATE TABLE IF NOT EXISTS undo_images (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created_ms INTEGER NOT NULL,
    connection TEXT NOT NULL,
    sql_text TEXT NOT NULL,
    image TEXT NOT NULL,
    undone_ms INTEGER
);
CREATE INDEX IF NOT EXISTS idx_undo_connection ON undo_images(connection, id);
CREATE TABLE IF NOT EXISTS saved_queries (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    connection TEXT NOT NULL,
    name TEXT NOT NULL,
    sql_text TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE (connection, name)
);
CREATE TABLE IF NOT EXISTS saved_filters (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    connection TEXT NOT NULL,
    table_name TEXT NOT NULL,
    name TEXT NOT NULL,
    body TEXT NOT NULL,
    UNIQUE (connection, table_name, name)
);
CREATE TABLE IF NOT EXISTS usage_by_day (
    day TEXT PRIMARY KEY,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS usage_by_model (
    session_id INTEGER NOT NULL,
    provider TEXT NOT NULL,
    model TEXT NOT NULL,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (session_id, provider, model)
);
CREATE TABLE IF NOT EXISTS turns (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id INTEGER,
    agent TEXT NOT NULL,
    provider TEXT NOT NULL,
    model TEXT NOT NULL,
    started_ms INTEGER NOT NULL,
    ms INTEGER NOT NULL,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    tools INTEGER NOT NULL DEFAULT 0,
    ok INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX IF NOT EXISTS idx_turns_started ON turns(started_ms);
CREATE TABLE IF NOT EXISTS savings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    at_ms INTEGER NOT NULL,
    session_id INTEGER,
    kind TEXT NOT NULL,
    before INTEGER,
    after INTEGER
);
)sql";

// In this order; on a file that has the column the statement fails.
const std::array<std::string, 13> kColumnAdditions = {
    "ALTER TABLE sessions ADD COLUMN input_tokens INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE sessions ADD COLUMN output_tokens INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE turns ADD COLUMN cache_read_tokens INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE turns ADD COLUMN cache_write_tokens INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE turns ADD COLUMN cost REAL",
    "ALTER TABLE turns ADD COLUMN saved_read REAL",
    "ALTER TABLE turns ADD COLUMN saved_write REAL",
    "ALTER TABLE turns ADD COLUMN saved_usd REAL",
    "ALTER TABLE turns ADD COLUMN tab TEXT",
    "ALTER TABLE turns ADD COLUMN project TEXT",
    "ALTER TABLE turns ADD COLUMN branch TEXT",
    "ALTER TABLE sessions ADD COLUMN folder TEXT",
    "ALTER TABLE sessions ADD COLUMN agent TEXT",
};

// Copilot's input counts once included its cache tokens; they now mean input
// without cache, and a cost computed from the old meaning is wrong.
const std::string kCopilotInputFix =
    "UPDATE turns SET input_tokens = input_tokens - cache_read_tokens - cache_write_tokens, cost = NULL "
    "WHERE agent = 'copilot' AND cache_read_tokens + cache_write_tokens > 0 AND input_tokens >= "
    "cache_read_tokens + cache_write_tokens";

}  // namespace

// IF NOT EXISTS leaves a table that is already there as it is, so a column written only into the
// batch does not reach older files; it needs an entry in kColumnAdditions too.
Result<void> apply_schema(sqlite::Connection& conn) {
    TRY_VOID(conn.exec(kSchemaBatch));
    // The result is dropped because failure is the normal case: a new file already has
    // sessions.input_tokens from the batch, and later starts find the turns columns in place as
    // well. Each statement runs by itself, so a refused one does not stop those after it.
    for (const std::string& addition : kColumnAdditions) (void)conn.exec(addition);
    return {};
}

Result<std::int64_t> schema_version(sqlite::Connection& conn) {
    sqlite::Statement stmt = TRY(conn.prepare("PRAGMA user_version"));
    if (!TRY(stmt.step())) return std::unexpected(CoreError::database("PRAGMA user_version returned no row"));
    return stmt.column_int64(0);
}

Result<void> migrate(sqlite::Connection& conn) {
    // Also true for a file with a higher version, which is left untouched.
    if (TRY(schema_version(conn)) >= kSchemaVersion) return {};
    sqlite::Transaction tx = TRY(sqlite::Transaction::begin(conn));
    // Must not run twice on a row: input 2000 with 600 read and 100 written becomes 1300, and a
    // second pass would make it 600. The WHERE clause stops only results below zero, so the
    // version check above is what prevents the repeat.
    TRY_VOID(conn.exec(kCopilotInputFix));
    // Written in the same transaction as the correction, so neither is stored without the other.
    // The literal has to match kSchemaVersion: with the constant at 2 and this still 1, each start
    // would correct the rows again.
    TRY_VOID(conn.exec("PRAGMA user_version = 1"));
    return tx.commit();
}

}  // namespace trelvin::session
