// Searching a real index filled from its full-text table.
#include "notes/search.hpp"

#include <gtest/gtest.h>

#include "testing/test_home.hpp"

namespace trelvin::notes {
namespace {

struct Note {
    std::string path, title, body;
};

// Fills only notes_fts and leaves the notes table empty, so a search that needed rows in notes
// would find nothing here. The vault folder itself is never created; its path merely picks the
// index file, and a second name gives a second, separate index under the same home.
NotesDb filled(const testing::TestHome& home, const std::vector<Note>& notes, const char* vault = "vault") {
    auto db = open_notes_db(home.root() / vault);
    EXPECT_TRUE(db) << db.error().message();
    for (const Note& n : notes) {
        auto stmt = db->conn.prepare("INSERT INTO notes_fts (path, title, body) VALUES (?, ?, ?)");
        EXPECT_TRUE(stmt && stmt->bind(1, std::string_view(n.path)) &&
                    stmt->bind(2, std::string_view(n.title)) && stmt->bind(3, std::string_view(n.body)) &&
                    stmt->run());
    }
    return std::move(*db);
}

// Sorts the hits, so callers compare which notes match and not how they rank. A failed search is
// recorded as a test failure and then read as an empty list.
std::vector<std::string> paths(NotesDb& db, const std::string& query) {
    auto hits = search_notes(db, query);
    EXPECT_TRUE(hits) << query << ": " << hits.error().message();
    std::vector<std::string> out;
    for (const auto& h : hits.value_or(std::vector<NoteSearchHit>{})) out.push_back(h.path);
    std::sort(out.begin(), out.end());
    return out;
}

// The query is split at Unicode white space, including the no-break and the ideographic space.
// Each word is put in quotes with inner quotes doubled, so a"bc becomes "a""bc". FTS5 joins quoted
// strings that stand side by side with an implicit AND.
TEST(NotesSearch, MatchExpressionQuotesEveryWord) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {" \t\n ", ""},
        {"a\"bc", "\"a\"\"bc\""},
        {"red OR blue*", "\"red\" \"OR\" \"blue*\""},
        {"one\u00a0two\u3000three", "\"one\" \"two\" \"three\""},
    };
    for (const auto& [query, want] : cases) EXPECT_EQ(match_expression(query), want) << query;
}

TEST(NotesSearch, EveryWordMustOccurAndNoneIsSyntax) {
    testing::TestHome home;
    auto db = filled(home, {
                               {"red.md", "Red", "a red apple"},
                               {"blue.md", "Blue", "a blue sky"},
                               {"both.md", "Both", "red and blue, OR neither"},
                               {"cafe.md", "Café", "crème brûlée"},
                               {"run.md", "Runs", "running late"},
                           });
    // Quoted, OR is an ordinary word: "red OR blue" finds only the note that holds all three. The
    // star is no prefix operator either: "blue*" finds the whole word blue, and "bl*" finds
    // nothing. Accents are folded, so "cafe" finds "Café", and endings are stemmed, so "run" finds
    // "running".
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"", {}},
        {" \t\n", {}},
        {"red blue", {"both.md"}},
        {"red OR blue", {"both.md"}},
        {"blue*", {"blue.md", "both.md"}},
        {"bl*", {}},
        {"a\"pple", {}},
        {"cafe creme", {"cafe.md"}},
        {"brûlée", {"cafe.md"}},
        {"run", {"run.md"}},
        {"red\u00a0apple", {"red.md"}},
        {"red\u3000apple", {"red.md"}},
    };
    for (const auto& [query, want] : cases) EXPECT_EQ(paths(db, query), want) << query;
}

TEST(NotesSearch, ATitleMatchRanksFirstAndThirtyAreKept) {
    testing::TestHome home;
    // Both notes have five words, title and body together, and hold kiwi once. Only the column the
    // word stands in can put one before the other.
    std::vector<Note> notes = {{"body.md", "Other", "one word kiwi here"},
                               {"title.md", "Kiwi", "one word other here"}};
    for (int i = 0; i < 40; ++i)
        notes.push_back({"n" + std::to_string(i) + ".md", "Note", "kiwi kiwi filler text"});
    auto db = filled(home, {notes[0], notes[1]});
    auto hits = search_notes(db, "kiwi");
    ASSERT_TRUE(hits) << hits.error().message();
    ASSERT_EQ(hits->size(), 2u);
    EXPECT_EQ((*hits)[0].path, "title.md");
    // A body of four words fits in a snippet whole, so it comes back without an ellipsis.
    EXPECT_EQ((*hits)[1], (NoteSearchHit{"body.md", "one word kiwi here"}));

    // All 42 notes match here, more than the limit. They go into an index of their own, as the
    // first already holds two of them.
    auto many = filled(home, notes, "many");
    auto thirty = search_notes(many, "kiwi");
    ASSERT_TRUE(thirty) << thirty.error().message();
    EXPECT_EQ(thirty->size(), kMaxSearchHits);
}

// The word searched for lies in the middle of w0 to w39. A window of twelve words around w20
// reaches neither end, so the text is cut on both sides.
TEST(NotesSearch, ASnippetIsTwelveTokensCutWithAnEllipsis) {
    testing::TestHome home;
    std::string body;
    for (int i = 0; i < 40; ++i) body += "w" + std::to_string(i) + " ";
    auto db = filled(home, {{"long.md", "Long", body}});
    auto hits = search_notes(db, "w20");
    ASSERT_TRUE(hits && hits->size() == 1);
    const std::string& s = (*hits)[0].snippet;
    EXPECT_TRUE(s.starts_with("\u2026") && s.ends_with("\u2026")) << s;
    EXPECT_NE(s.find("w20"), std::string::npos);
}

// An index without rows is a successful search with no hits, not an error; the helper would report
// an error.
TEST(NotesSearch, AnUnfilledIndexGivesNothing) {
    testing::TestHome home;
    auto db = filled(home, {});
    EXPECT_TRUE(paths(db, "anything").empty());
}

}  // namespace
}  // namespace trelvin::notes
