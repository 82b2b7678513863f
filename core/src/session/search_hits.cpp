#include "session/search_hits.hpp"

#include <unordered_set>

#include "error/try.hpp"

namespace trelvin::session {
namespace {

constexpr std::string_view kSearchSql =
    "SELECT f.session_id, f.rowid FROM chat_fts f JOIN sessions s ON s.id = f.session_id WHERE chat_fts "
    "MATCH ?1 ORDER BY bm25(chat_fts) LIMIT 500";
// Snippets cost a pass over the row's text: made only for the rows shown.
constexpr std::string_view kHitSql =
    "SELECT s.title, snippet(chat_fts, 0, char(2), char(3), '\u2026', 16) FROM chat_fts f JOIN sessions s "
    "ON s.id = f.session_id WHERE chat_fts MATCH ?1 AND f.rowid = ?2";

}  // namespace

std::vector<SearchRow> collect_search_rows(std::span<const SearchRow> rows) {
    std::vector<SearchRow> kept;
    std::unordered_set<std::int64_t> taken;
    for (const SearchRow& row : rows) {
        if (kept.size() >= kMaxSearchHits) break;
        if (taken.insert(row.id).second) kept.push_back(row);
    }
    return kept;
}

Result<std::vector<SearchHit>> search_transcripts(Pool& pool, std::string_view match_query) {
    return pool.with([&](sqlite::Connection& conn) -> Result<std::vector<SearchHit>> {
        sqlite::Statement stmt = TRY(conn.prepare(kSearchSql));
        TRY_VOID(stmt.bind(1, match_query));
        std::vector<SearchRow> rows;
        while (TRY(stmt.step())) rows.push_back({stmt.column_int64(0), stmt.column_int64(1)});
        sqlite::Statement hit = TRY(conn.prepare(kHitSql));
        std::vector<SearchHit> hits;
        for (const SearchRow& row : collect_search_rows(rows)) {
            hit.reset();
            TRY_VOID(hit.bind(1, match_query));
            TRY_VOID(hit.bind(2, row.row));
            if (!TRY(hit.step())) continue;
            hits.push_back({row.id, std::string(hit.column_text(0)), std::string(hit.column_text(1))});
        }
        return hits;
    });
}

}  // namespace trelvin::session
