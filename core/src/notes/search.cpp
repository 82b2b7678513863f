/*
 * Turns typed words into a quoted FTS5 expression and runs it against the vault's index.
 */
#include "notes/search.hpp"

#include "error/try.hpp"
#include "util/text.hpp"

namespace trelvin::notes {

// The input say "hi" becomes "say" """hi""". FTS5 joins neighbouring strings with an implicit AND,
// and a quoted OR or * is no operator.
std::string match_expression(std::string_view query) {
    std::string out;
    for (const std::string& word : util::split_whitespace(query)) {
        if (!out.empty()) out += ' ';
        out += '"';
        for (char c : word) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

Result<std::vector<NoteSearchHit>> search_notes(NotesDb& db, std::string_view query) {
    const std::string match = match_expression(query);
    std::vector<NoteSearchHit> hits;
    // FTS5 rejects an empty expression, so it never reaches the statement.
    if (match.empty()) return hits;
    auto stmt = TRY(db.conn.prepare_cached(kSearchStatement));
    TRY_VOID(stmt.bind(1, std::string_view(match)));
    while (TRY(stmt.step()))
        hits.push_back({std::string(stmt.column_text(0)), std::string(stmt.column_text(1))});
    return hits;
}

}  // namespace trelvin::notes
