#include "session/search_hits.hpp"

#include <unordered_set>

#include "error/try.hpp"

namespace trelvin::session {
namespace {

constexpr std::string_view kSearchSql =
    "SELECT f.session_id AS id, s.title AS title, snippet(chat_fts, 0, char(2), char(3), '\u2026', 16) AS "
    "snippet FROM chat_fts f JOIN sessions s ON s.id = f.session_id WHERE chat_fts MATCH ?1 ORDER BY "
    "bm25(chat_fts) LIMIT 500";

}  // namespace

std::vector<SearchHit> collect_search_hits(std::span<const SearchRow> rows) {
    std::vector<SearchHit> hits;
    std::unordered_set<std::int64_t> taken;
    for (const SearchRow& row : rows) {
        if (hits.size() >= kMaxSearchHits) break;
        if (!taken.insert(row.id).second) continue;
        hits.push_back({row.id, row.title, row.snippet});
    }
    return hits;
}

Result<std::vector<SearchHit>> search_transcripts(Pool& pool, std::string_view match_query) {
    return pool.with([&](sqlite::Connection& conn) -> Result<std::vector<SearchHit>> {
        sqlite::Statement stmt = TRY(conn.prepare(kSearchSql));
        TRY_VOID(stmt.bind(1, match_query));
        std::vector<SearchRow> rows;
        while (TRY(stmt.step()))
            rows.push_back(
                {stmt.column_int64(0), std::string(stmt.column_text(1)), std::string(stmt.column_text(2))});
        return collect_search_hits(rows);
    });
}

}  // namespace trelvin::session
