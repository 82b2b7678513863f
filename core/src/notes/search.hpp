#pragma once
// Full-text search of a vault's index: every word typed must occur, and
// nothing the person types is read as search syntax.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "notes/notes_db.hpp"

namespace trelvin::notes {

inline constexpr std::size_t kMaxSearchHits = 30;

inline constexpr std::string_view kSearchStatement =
    "SELECT path, snippet(notes_fts, 2, '', '', '\u2026', 12) AS snippet\n"
    "             FROM notes_fts WHERE notes_fts MATCH ? ORDER BY bm25(notes_fts, 0, 4, 1) LIMIT 30";

struct NoteSearchHit {
    std::string path;
    std::string snippet;
    bool operator==(const NoteSearchHit&) const = default;
};

// Each word between Unicode white space as an FTS5 string (inner quotes
// doubled), joined by spaces; empty when there is no word.
std::string match_expression(std::string_view query);

// Best first, at most 30; none without running anything when the query
// holds no word.
Result<std::vector<NoteSearchHit>> search_notes(NotesDb& db, std::string_view query);

}  // namespace trelvin::notes
