// A note's links, backlinks, similar notes and mentions, read from an index
// the real indexing filled from a vault folder, with chosen vectors stored
// where a case needs exact scores.
#include "notes/links.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "notes/sql_functions.hpp"
#include "notes/sync.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_home.hpp"
#include "util/fs.hpp"

namespace trelvin::notes {
namespace {

namespace fs = std::filesystem;

// Indexes `files` (path → text) with no model to be had: the notes, links
// and full-text rows are stored, and no vector.
NotesDb indexed(const testing::TestHome& home, const std::map<std::string, std::string>& files,
                const char* name = "vault") {
    const fs::path vault = home.root() / name;
    for (const auto& [path, text] : files) {
        fs::create_directories((vault / path).parent_path());
        EXPECT_TRUE(util::write_atomic_with_mode(vault / path, text, 0644));
    }
    fs::create_directories(vault);
    auto db = open_notes_db(vault);
    EXPECT_TRUE(db) << db.error().message();
    static testing::TempDir no_files("trelvin-links-model");
    EmbeddingModel none(e5_small_source(), no_files.path());
    (void)sync_vault(*db, {&none, "http://127.0.0.1:9", {}, {}});
    return std::move(*db);
}

void store_vector(NotesDb& db, const std::string& path, const std::vector<float>& v) {
    auto stmt = db.conn.prepare("UPDATE notes SET embedding = ? WHERE path = ?");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_blob(1, vector_bytes(v)) && stmt->bind(2, std::string_view(path)) && stmt->run());
}

std::vector<std::string> similar_paths(const NoteLinks& l) {
    std::vector<std::string> out;
    for (const auto& s : l.similar) out.push_back(s.path);
    return out;
}

using Paths = std::vector<std::string>;

TEST(NoteLinks, ListsOfTheCasesThatMatter) {
    testing::TestHome home;
    auto db = indexed(home, {
                                {"a.md", "# Project Alpha\nSee [[b]] and [[Nowhere]] and [[a]]."},
                                {"b.md", "Back to [[a]]: project alpha again."},
                                {"c.md", "notes on PROJECT ALPHA, unlinked"},
                                {"d.md", "project, then alpha"},
                                {"plans.md", "# Plans\nthe list"},
                                {"planning.md", "we are planning"},
                                {"plan.md", "# Plan\nshort"},
                                {"quote.md", "# Say \"hi\" now\nx"},
                                {"said.md", "they say \"hi\" now"},
                                {"ab.md", "# Ab\ntwo letters"},
                                {"abx.md", "ab ab ab"},
                            });
    struct Case {
        std::string path;
        Paths out, back, mentions;
    };
    const std::vector<Case> cases = {
        // A self-link is in both lists; the backlink naming the title is
        // no mention; other letter case is.
        {"a.md", {"Nowhere", "a.md", "b.md"}, {"a.md", "b.md"}, {"c.md"}},
        // Only an inflected form: found by the phrase, dropped by the text.
        {"plans.md", {}, {}, {}},
        // The substring knows no word boundaries ("# Plans" holds it too).
        {"plan.md", {}, {}, {"planning.md", "plans.md"}},
        {"quote.md", {}, {}, {"said.md"}},
        {"ab.md", {}, {}, {}},
        // Not a note: the links rows naming it still count.
        {"Nowhere", {}, {"a.md"}, {}},
    };
    for (const auto& c : cases) {
        auto got = note_links(db, c.path);
        ASSERT_TRUE(got) << c.path << ": " << got.error().message();
        EXPECT_EQ(got->out, c.out) << c.path;
        EXPECT_EQ(got->back, c.back) << c.path;
        // The full-text rows come in SQLite's own order.
        std::sort(got->mentions.begin(), got->mentions.end());
        EXPECT_EQ(got->mentions, c.mentions) << c.path;
        EXPECT_TRUE(got->similar.empty()) << c.path;
    }
}

TEST(NoteLinks, AThreeLetterTitleIsSearched) {
    testing::TestHome home;
    auto db = indexed(home, {{"abc.md", "# Abc\nx"}, {"other.md", "xabcx and Abc"}});
    auto got = note_links(db, "abc.md");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->mentions, Paths{"other.md"});
    EXPECT_EQ(phrase_of("Say \"hi\""), "\"Say \"\"hi\"\"\"");
}

TEST(NoteLinks, EightMostSimilarBestFirstWithTheStoredScores) {
    testing::TestHome home;
    std::map<std::string, std::string> files = {{"a.md", "# A\n[[n03]]"}, {"plain.md", "no vector"}};
    for (int i = 0; i < 12; ++i) files[fmt::format("n{:02}.md", i)] = "other";
    auto db = indexed(home, files);
    const std::vector<float> me = {1.0f, 0.0f, 0.5f, 0.25f};
    store_vector(db, "a.md", me);
    for (int i = 0; i < 12; ++i)
        store_vector(db, fmt::format("n{:02}.md", i), {1.0f, float(i) * 0.3f, 0.5f, -float(i) * 0.1f});
    auto got = note_links(db, "a.md");
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->similar.size(), 8u);
    // The note it links to may be among them; the note itself never is.
    EXPECT_EQ(similar_paths(*got),
              (Paths{"n00.md", "n01.md", "n02.md", "n03.md", "n04.md", "n05.md", "n06.md", "n07.md"}));
    for (std::size_t i = 0; i < got->similar.size(); ++i) {
        const auto& s = got->similar[i];
        if (i > 0) {
            EXPECT_GE(got->similar[i - 1].score, s.score);
        }
        const int n = std::stoi(s.path.substr(1, 2));
        const auto want =
            vector_cosine(vector_bytes(std::vector<float>{1.0f, float(n) * 0.3f, 0.5f, -float(n) * 0.1f}),
                          vector_bytes(me));
        EXPECT_EQ(s.score, *want) << s.path;
    }
    EXPECT_EQ(got->out, Paths{"n03.md"});

    // No vector of its own: nothing similar, the rest as ever.
    auto plain = note_links(db, "plain.md");
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->similar.empty());
    auto missing = note_links(db, "gone.md");
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->similar.empty());
}

TEST(NoteLinks, OnlyTheFirstFiftyFullTextRowsAreExamined) {
    testing::TestHome home;
    std::map<std::string, std::string> files = {{"t.md", "# Kiwi Fruit\nx"}};
    for (int i = 0; i < 60; ++i) files[fmt::format("m{:02}.md", i)] = "a kiwi fruit here";
    auto db = indexed(home, files);
    auto got = note_links(db, "t.md");
    ASSERT_TRUE(got);
    // The note itself is one of the fifty rows when the search finds it.
    EXPECT_GE(got->mentions.size(), 49u);
    EXPECT_LE(got->mentions.size(), 50u);
}

TEST(NoteLinks, AFailedLinkStatementFailsTheCallAndAFailedSearchOnlyTheMentions) {
    testing::TestHome home;
    auto db = indexed(home, {{"a.md", "# Alpha\n[[b]]"}, {"b.md", "alpha"}});
    ASSERT_TRUE(db.conn.exec("DROP TABLE notes_fts"));
    auto got = note_links(db, "a.md");
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->out, Paths{"b.md"});
    EXPECT_TRUE(got->mentions.empty());

    ASSERT_TRUE(db.conn.exec("DROP TABLE links"));
    auto failed = note_links(db, "a.md");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("database error: ")) << failed.error().message();
}

}  // namespace
}  // namespace trelvin::notes
