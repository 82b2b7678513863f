#pragma once
// chat_fts: the full-text index of message text. One row per stored message
// with searchable text; `session_id` is stored, not indexed.
#include <cstddef>

#include "error/error.hpp"
#include "sqlite/sqlite.hpp"

namespace trelvin::session {

// Creates chat_fts, with prefix indexes, when missing; one made without
// them is dropped and made again empty. False when this SQLite refuses it (no
// full-text search): the store then works without the index.
bool create_search_index(sqlite::Connection& conn);

Result<bool> search_index_has_rows(sqlite::Connection& conn);

// Indexes the search text of every stored message, in id order, in one
// transaction; messages without searchable text, and rows another program
// wrote with a session id that is not an integer, are skipped. Rows are
// streamed, so memory stays flat however long the history. On failure
// nothing of the rebuild stays. Returns the number of rows indexed.
Result<std::size_t> rebuild_search_index(sqlite::Connection& conn);

}  // namespace trelvin::session
