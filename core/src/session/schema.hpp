#pragma once
// The tables of sessions.db and the steps that bring an older file to the
// current layout. Every statement is idempotent, so each start runs them all.
#include <cstdint>

#include "error/error.hpp"
#include "sqlite/sqlite.hpp"

namespace trelvin::session {

// PRAGMA user_version once the migrations ran; 0 on files older than them.
inline constexpr std::int64_t kSchemaVersion = 1;

// The nine tables and three indexes (one batch), then the column additions
// that older files lack, each on its own; an addition that fails because the
// column exists is skipped.
Result<void> apply_schema(sqlite::Connection& conn);

// A file below kSchemaVersion gets the data fix-ups and the new version in
// one transaction; on failure nothing of it stays.
Result<void> migrate(sqlite::Connection& conn);

Result<std::int64_t> schema_version(sqlite::Connection& conn);

}  // namespace trelvin::session
