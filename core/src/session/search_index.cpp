#include "session/search_index.hpp"

#include "error/try.hpp"
#include "session/search_text.hpp"

namespace trelvin::session {

namespace {

// Prefix indexes of one and two characters: the saved-chat search matches
// every word as a prefix, and a short one would otherwise merge the lists of
// every word it begins.
constexpr std::string_view kCreateIndex =
    "CREATE VIRTUAL TABLE IF NOT EXISTS chat_fts USING fts5(body, session_id UNINDEXED, tokenize = "
    "'porter unicode61 remove_diacritics 2', prefix = '1 2')";

// An index made before the prefix indexes existed.
bool lacks_prefixes(sqlite::Connection& conn) {
    auto stmt = conn.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'chat_fts'");
    if (!stmt) return false;
    auto row = stmt->step();
    return row && *row && stmt->column_text(0).find("prefix") == std::string_view::npos;
}

}  // namespace

bool create_search_index(sqlite::Connection& conn) {
    // Dropped, it is refilled by the start-up's rebuild of an empty index; a
    // drop that fails leaves the old index, which still answers.
    if (lacks_prefixes(conn)) (void)conn.exec("DROP TABLE chat_fts");
    return conn.exec(std::string(kCreateIndex)).has_value();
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
