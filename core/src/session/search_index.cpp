#include "session/search_index.hpp"

#include "error/try.hpp"
#include "session/search_text.hpp"

namespace trelvin::session {

bool create_search_index(sqlite::Connection& conn) {
    return conn
        .exec(
            "CREATE VIRTUAL TABLE IF NOT EXISTS chat_fts USING fts5(body, session_id UNINDEXED, tokenize = "
            "'porter unicode61 remove_diacritics 2')")
        .has_value();
}

Result<bool> search_index_has_rows(sqlite::Connection& conn) {
    sqlite::Statement stmt = TRY(conn.prepare("SELECT EXISTS (SELECT 1 FROM chat_fts)"));
    if (!TRY(stmt.step())) return false;
    return stmt.column_int64(0) != 0;
}

Result<std::size_t> rebuild_search_index(sqlite::Connection& conn) {
    sqlite::Transaction tx = TRY(sqlite::Transaction::begin(conn));
    // Reading messages while writing chat_fts on one connection is fine:
    // the cursor and the inserts touch different tables.
    sqlite::Statement rows = TRY(conn.prepare("SELECT session_id, payload FROM messages ORDER BY id"));
    sqlite::Statement insert = TRY(conn.prepare("INSERT INTO chat_fts (body, session_id) VALUES (?, ?)"));
    std::size_t indexed = 0;
    while (TRY(rows.step())) {
        if (rows.column_type(0) != SQLITE_INTEGER) continue;
        std::string text = message_search_text(rows.column_text(1));
        if (text.empty()) continue;
        TRY_VOID(insert.bind(1, std::string_view(text)));
        TRY_VOID(insert.bind(2, rows.column_int64(0)));
        TRY_VOID(insert.run());
        insert.reset();
        ++indexed;
    }
    TRY_VOID(tx.commit());
    return indexed;
}

}  // namespace trelvin::session
