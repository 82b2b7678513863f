#include "session/search_hits.hpp"

#include <unordered_set>

#include "error/try.hpp"

namespace trelvin::session {
namespace {

// Ordered by `rank` (bm25), so the index sorts its own matches and snippets
// are made only for the rows the limit lets through.
constexpr std::string_view kSearchSql =
    "SELECT f.session_id, s.title, snippet(chat_fts, 0, char(2), char(3), '\u2026', 16) FROM chat_fts f "
    "JOIN sessions s ON s.id = f.session_id WHERE chat_fts MATCH ?1 ORDER BY rank LIMIT 500";

}  // namespace

std::vector<SearchHit> collect_search_hits(std::vector<SearchHit> rows) {
    std::vector<SearchHit> kept;
    std::unordered_set<std::int64_t> taken;
    for (SearchHit& row : rows) {
        if (kept.size() >= kMaxSearchHits) break;
        if (taken.insert(row.id).second) kept.push_back(std::move(row));
    }
    return kept;
}

Result<std::vector<SearchHit>> search_transcripts(Pool& pool, std::string_view match_query) {
    return pool.with([&](sqlite::Connection& conn) -> Result<std::vector<SearchHit>> {
        sqlite::Statement stmt = TRY(conn.prepare(kSearchSql));
        TRY_VOID(stmt.bind(1, match_query));
        std::vector<SearchHit> rows;
        while (TRY(stmt.step()))
            rows.push_back(
                {stmt.column_int64(0), std::string(stmt.column_text(1)), std::string(stmt.column_text(2))});
        return collect_search_hits(std::move(rows));
    });
}

}  // namespace trelvin::session
