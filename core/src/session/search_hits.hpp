#pragma once
// Transcript search over the full-text index: best-ranked rows first, one
// hit per stored conversation.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "session/pool.hpp"

namespace trelvin::session {

// One matching row of the index: its conversation and its row id.
struct SearchRow {
    std::int64_t id = 0;
    std::int64_t row = 0;
    bool operator==(const SearchRow&) const = default;
};

struct SearchHit {
    std::int64_t id = 0;
    std::string title;
    // Matched terms between U+0002 and U+0003; "…" where the text was cut.
    std::string snippet;
    bool operator==(const SearchHit&) const = default;
};

inline constexpr std::size_t kMaxSearchHits = 100;

// The first row of each conversation, in row order, at most 100.
std::vector<SearchRow> collect_search_rows(std::span<const SearchRow> rows);

// Runs the full-text statement (bm25 order, at most 500 rows) with
// `match_query`, already in the index's query syntax, and gives the hits
// of the rows collected; snippets are made for those rows only. Only for a
// store whose search index exists.
Result<std::vector<SearchHit>> search_transcripts(Pool& pool, std::string_view match_query);

}  // namespace trelvin::session
