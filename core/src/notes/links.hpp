#pragma once
// What the index knows of one note's neighbours: the links it makes and
// receives, the notes nearest in meaning by their stored vectors, and the
// notes that name its title without linking it. Reads only; never embeds.
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "notes/notes_db.hpp"

namespace trelvin::notes {

inline constexpr std::string_view kSimilarStatement =
    "SELECT n.path, cosine(n.embedding, me.embedding) AS score\n"
    "             FROM notes n, (SELECT embedding FROM notes WHERE path = ?) me\n"
    "             WHERE n.path != ? AND n.embedding IS NOT NULL AND me.embedding IS NOT NULL\n"
    "             ORDER BY score DESC LIMIT 8";

// A title shorter than this names too much to count as a mention.
inline constexpr std::size_t kMinMentionTitleChars = 3;
inline constexpr int kMentionCandidates = 50;

struct SimilarNote {
    std::string path;
    double score = 0.0;  // NaN where `cosine` gave none
};

struct NoteLinks {
    std::vector<std::string> out;   // the note's link targets, byte order
    std::vector<std::string> back;  // the notes linking it, byte order
    std::vector<SimilarNote> similar;
    std::vector<std::string> mentions;
};

// The title as one full-text phrase: inner double quotes doubled.
std::string phrase_of(std::string_view title);

// The links, the backlinks and the similar notes fail the call with the
// database's error; the mentions come out empty instead when their
// statements fail.
Result<NoteLinks> note_links(NotesDb& db, std::string_view path);

}  // namespace trelvin::notes
