/*
 * Gathers one note's neighbours from the database by running a short chain of queries on one
 * connection. Outgoing links, backlinks and similar notes are read first, then the title. The
 * title and the backlinks then feed the full-text search for mentions, so the backlinks must be
 * filled before it runs.
 */
#include "notes/links.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "error/try.hpp"
#include "util/chars.hpp"
#include "util/text.hpp"

namespace trelvin::notes {
namespace {

Result<std::vector<std::string>> first_column(NotesDb& db, std::string_view sql, std::string_view path) {
    auto stmt = TRY(db.conn.prepare(sql));
    TRY_VOID(stmt.bind(1, path));
    std::vector<std::string> out;
    while (TRY(stmt.step())) out.emplace_back(stmt.column_text(0));
    return out;
}

Result<std::vector<SimilarNote>> similar_notes(NotesDb& db, std::string_view path) {
    auto stmt = TRY(db.conn.prepare(kSimilarStatement));
    TRY_VOID(stmt.bind(1, path));
    // The path is bound twice: the first picks the vector to compare against, the second keeps the
    // note out of its own results.
    TRY_VOID(stmt.bind(2, path));
    std::vector<SimilarNote> out;
    while (TRY(stmt.step()))
        out.push_back({std::string(stmt.column_text(0)),
                       stmt.column_optional_double(1).value_or(std::numeric_limits<double>::quiet_NaN())});
    return out;
}

Result<std::optional<std::string>> title_of(NotesDb& db, std::string_view path) {
    auto stmt = TRY(db.conn.prepare("SELECT title FROM notes WHERE path = ?"));
    TRY_VOID(stmt.bind(1, path));
    if (!TRY(stmt.step())) return std::optional<std::string>();
    return std::optional<std::string>(std::string(stmt.column_text(0)));
}

Result<std::vector<std::string>> mentions_of(NotesDb& db, std::string_view path, const std::string& title,
                                             const std::vector<std::string>& back) {
    auto stmt = TRY(db.conn.prepare("SELECT path, body FROM notes_fts WHERE notes_fts MATCH ? LIMIT 50"));
    const std::string phrase = phrase_of(title);
    TRY_VOID(stmt.bind(1, std::string_view(phrase)));
    const std::string lower_title = util::to_lower(title);
    std::vector<std::string> out;
    int seen = 0;
    // The count is tested before stepping, and rows skipped below still use it up, so fewer
    // mentions than candidates may come back.
    while (seen < kMentionCandidates && TRY(stmt.step())) {
        ++seen;
        const std::string_view candidate = stmt.column_text(0);
        if (candidate == path) continue;
        if (std::find(back.begin(), back.end(), candidate) != back.end()) continue;
        // The phrase match works on tokens, so the title must also appear literally in the lowered
        // body, punctuation and spaces included.
        if (util::to_lower(stmt.column_text(1)).find(lower_title) != std::string::npos)
            out.emplace_back(candidate);
    }
    return out;
}

}  // namespace

std::string phrase_of(std::string_view title) {
    std::string out = "\"";
    for (char c : title) {
        // A lone quote would end the phrase early: say "hi" becomes "say ""hi""".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

Result<NoteLinks> note_links(NotesDb& db, std::string_view path) {
    NoteLinks links;
    links.out = TRY(first_column(db, "SELECT dst FROM links WHERE src = ? ORDER BY dst", path));
    links.back = TRY(first_column(db, "SELECT src FROM links WHERE dst = ? ORDER BY src", path));
    links.similar = TRY(similar_notes(db, path));
    const auto title = title_of(db, path);
    // A failed title read, an unknown path and a two-character title all end here, with mentions
    // empty.
    if (!title || !*title || util::char_count(**title) < kMinMentionTitleChars) return links;
    links.mentions = mentions_of(db, path, **title, links.back).value_or(std::vector<std::string>{});
    return links;
}

}  // namespace trelvin::notes
