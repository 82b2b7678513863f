#include "session/search_hits.hpp"

#include <new>
#include <optional>
#include <unordered_set>

#include "error/try.hpp"

namespace trelvin::session {
namespace {

// Ordered by `rank` (bm25), so the index sorts its own matches and the
// columns are made in that order only for the rows the limit lets through.
// A snippet is made only for the first row of each conversation, the one
// collect_search_hits keeps: a short prefix can rank many messages of a
// few conversations first, and each snippet reads its message again.
constexpr std::string_view kSearchSql =
    "SELECT f.session_id, s.title, CASE WHEN trelvin_first_hit(?2, f.session_id) THEN snippet(chat_fts, 0, "
    "char(2), char(3), '\u2026', 16) END FROM chat_fts f JOIN sessions s ON s.id = f.session_id WHERE "
    "chat_fts MATCH ?1 ORDER BY rank LIMIT 500";

constexpr const char* kSeenType = "trelvin_seen_sessions";

// trelvin_first_hit(seen, session_id): 1 for a conversation not in `seen`
// yet while it holds fewer than the hits kept, which it then adds; 0 after.
// Without a set, 1 for every row.
void first_hit(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* seen = static_cast<std::unordered_set<std::int64_t>*>(sqlite3_value_pointer(argv[0], kSeenType));
    if (!seen) return sqlite3_result_int(ctx, 1);
    try {
        const bool first = seen->size() < kMaxSearchHits && seen->insert(sqlite3_value_int64(argv[1])).second;
        sqlite3_result_int(ctx, first ? 1 : 0);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(ctx);
    }
}

}  // namespace

Result<void> add_search_functions(sqlite::Connection& conn) {
    // Direct only: a view or trigger another program writes cannot call it.
    const int rc =
        sqlite3_create_function_v2(conn.handle(), "trelvin_first_hit", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                   nullptr, first_hit, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(conn.error());
    return {};
}

std::vector<SearchHit> collect_search_hits(std::vector<SearchHit> rows) {
    std::vector<SearchHit> kept;
    std::unordered_set<std::int64_t> taken;
    for (SearchHit& row : rows) {
        if (kept.size() >= kMaxSearchHits) break;
        if (taken.insert(row.id).second) kept.push_back(std::move(row));
    }
    return kept;
}

namespace {

// The statement's hits. With `seen`, only the first row of each
// conversation brings its snippet; none when such a row came without one,
// which means the rows were not made in their order.
Result<std::optional<std::vector<SearchHit>>> ranked_hits(sqlite::Connection& conn,
                                                          std::string_view match_query,
                                                          std::unordered_set<std::int64_t>* seen) {
    sqlite::Statement stmt = TRY(conn.prepare_cached(kSearchSql));
    TRY_VOID(stmt.bind(1, match_query));
    if (seen) TRY_VOID(stmt.bind_pointer(2, seen, kSeenType));
    std::vector<SearchHit> rows;
    std::unordered_set<std::int64_t> listed;
    while (TRY(stmt.step())) {
        const std::int64_t id = stmt.column_int64(0);
        const bool first = listed.insert(id).second;
        if (seen && first && listed.size() <= kMaxSearchHits && stmt.is_null(2)) return std::nullopt;
        rows.push_back({id, std::string(stmt.column_text(1)), std::string(stmt.column_text(2))});
    }
    return collect_search_hits(std::move(rows));
}

}  // namespace

Result<std::vector<SearchHit>> search_transcripts(Pool& pool, std::string_view match_query) {
    return pool.with([&](sqlite::Connection& conn) -> Result<std::vector<SearchHit>> {
        std::unordered_set<std::int64_t> seen;
        if (auto hits = TRY(ranked_hits(conn, match_query, &seen))) return std::move(*hits);
        // Every row with its snippet, as the statement is when nothing is bound.
        return std::move(*TRY(ranked_hits(conn, match_query, nullptr)));
    });
}

}  // namespace trelvin::session
