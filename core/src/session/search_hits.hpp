#pragma once
// Transcript search over the full-text index: best-ranked rows first, one
// hit per stored conversation.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "session/pool.hpp"

namespace trelvin::session {

struct SearchHit {
    std::int64_t id = 0;
    std::string title;
    // Matched terms between U+0002 and U+0003; "…" where the text was cut.
    std::string snippet;
    bool operator==(const SearchHit&) const = default;
};

inline constexpr std::size_t kMaxSearchHits = 100;

// The first row of each conversation, in row order, at most 100.
std::vector<SearchHit> collect_search_hits(std::vector<SearchHit> rows);

// Adds the SQL function the full-text statement uses; each connection to
// sessions.db gets it when opened.
Result<void> add_search_functions(sqlite::Connection& conn);

// Runs the one full-text statement (bm25 order, at most 500 rows, the first
// of each conversation with its snippet) with `match_query`, already in the
// index's query syntax, and collects its hits. Only for a store whose search
// index exists, on a connection of the store's pool.
Result<std::vector<SearchHit>> search_transcripts(Pool& pool, std::string_view match_query);

}  // namespace trelvin::session
