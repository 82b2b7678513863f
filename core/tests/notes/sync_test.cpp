// Indexing a real vault folder into a real index: what is stored, linked,
// removed and embedded, with a stand-in model in place of the real one.
#include "notes/sync.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <random>
#include <thread>

#include <map>
#include <set>

#include "notes/wiki_links.hpp"
#include "testing/http_server.hpp"
#include "testing/run_child.hpp"
#include "testing/scoped_env.hpp"
#include "testing/stand_in_model.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_home.hpp"
#include "util/fs.hpp"

namespace trelvin::notes {
namespace {

namespace fs = std::filesystem;

// Returns nothing because ASSERT_TRUE leaves the function with a bare return, which a function
// with a result would not compile.
void place_model(const fs::path& folder) {
    auto placed = testing::place_stand_in_model_files(folder);
    ASSERT_TRUE(placed) << placed.error().message();
}

// One model for the tests that only need vectors; made once.
EmbeddingModel& stand_in() {
    static testing::TempDir dir("trelvin-sync-model");
    // Static locals are set up once and in this order: the folder, then its files, then the model
    // that reads them. Later calls only return the model.
    static const bool placed = [] {
        place_model(dir.path());
        return true;
    }();
    (void)placed;
    // Kept to the end, as the process-wide one is: the engine's library
    // must not see its session released during the exit.
    static EmbeddingModel* model = new EmbeddingModel(e5_small_source(), dir.path());
    return *model;
}

// No hub is reachable: a model missing its files cannot be fetched.
SyncModel with_stand_in() { return {&stand_in(), "http://127.0.0.1:9", {}}; }

// Makes missing parent folders, so a test can name notes in subfolders directly. A failed
// assertion leaves only this helper, not the test that called it.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(util::write_atomic_with_mode(file, text, 0644));
}

struct Index {
    fs::path vault;
    NotesDb db;
};

// sync_vault is given only the database handle, which carries the vault's path itself; the copy
// kept here is for the tests.
Index open_index(const fs::path& vault) {
    auto db = open_notes_db(vault);
    EXPECT_TRUE(db) << db.error().message();
    return {vault, std::move(*db)};
}

// Collects the first column in a set, so results compare without regard to order. Duplicate rows
// collapse, which means a test that cares how many there are has to count in SQL.
std::set<std::string> rows(NotesDb& db, const std::string& sql) {
    std::set<std::string> out;
    auto stmt = db.conn.prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error().message();
    while (stmt->step().value_or(false)) {
        out.emplace(stmt->column_blob(0));
    }
    return out;
}

std::set<std::string> links(NotesDb& db) { return rows(db, "SELECT src || '|' || dst FROM links"); }

TEST(WikiLinks, TargetsInOrderOfFirstAppearance) {
    // A target ends at "|" or "#", is trimmed, and is listed once per exact spelling, so "Plan"
    // and "plan" would both stay. A line break drops a link only inside the target: "b\nc" goes,
    // while one after the bar or at the edges does no harm. The first "]]" closes the link opened
    // by the first "[[", hence "a [[b".
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"[[ Weekly Plan |this week]] [[Plan#Goals]] [[weekly plan]] [[]]",
         {"Weekly Plan", "Plan", "weekly plan"}},
        {"[[x]] then [[y without end", {"x"}},
        {"[[a]] [[b\nc]] [[d|e\nf]] [[\ne\n]]", {"a", "d", "e"}},
        {"[[a [[b]] c]]", {"a [[b"}},
        {"[[Same]] [[Same]] [[same]]", {"Same", "same"}},
        {"[[\u3000Wide\u00a0]]", {"Wide"}},
        {"no links [x] ]] [[", {}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(wiki_links(text), want) << text;
}

TEST(WikiLinks, FileNameTitleDropsOnlyAKnownExtension) {
    // Only the last extension goes, in upper or lower case, and only if it is a known one: ".0
    // notes" is part of the title. A name that is nothing but an extension leaves an empty title.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Q3 report.final.pdf", "Q3 report.final"},
        {"notes/Plan.MD", "notes/Plan"},
        {"Release 2.0 notes", "Release 2.0 notes"},
        {".md", ""},
        {"plain", "plain"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(file_name_title(text), want) << text;
}

// A note can be reached by its title, its file name and its path without the extension, all in
// lower case. Three notes claim "plan", and the last in path order gets it.
TEST(WikiLinks, AliasesLowerCasedAndTheLaterPathWins) {
    std::vector<ScannedNote> notes = {
        {"Projects/Plan.md", "Road map", "h", "", std::nullopt},
        {"a/Plan.md", "Plan", "h", "", std::nullopt},
        {"b/Plan.md", "Plan", "h", "", std::nullopt},
        {"ΟΔΟΣ.md", "ΟΔΟΣ", "h", "", std::nullopt},
    };
    // link_aliases takes the notes in the order given, so the sort decides who wins. Compared by
    // bytes, capitals come before small letters: Projects, a, b.
    std::sort(notes.begin(), notes.end(), [](auto& a, auto& b) { return a.path < b.path; });
    const LinkAliases aliases = link_aliases(notes);
    EXPECT_EQ(aliases.at("plan"), "b/Plan.md");
    EXPECT_EQ(aliases.at("projects/plan"), "Projects/Plan.md");
    EXPECT_EQ(aliases.at("road map"), "Projects/Plan.md");
    // A capital sigma at the end of a word becomes the final form, so lower-casing has to look at
    // the neighbouring letters; letter by letter the key would come out different.
    EXPECT_EQ(aliases.at("οδος"), "ΟΔΟΣ.md");
}

TEST(SyncVault, LinksResolveThroughTitlesNamesAndPaths) {
    testing::TestHome home;
    const fs::path vault = home.root() / "vault";
    write(vault / "Weekly plan.md", "# Weekly plan\n");
    write(vault / "Projects/Plan.md", "road map\n");
    write(vault / "a/Plan.md", "a\n");
    write(vault / "b/Plan.md", "b\n");
    // Six targets lead to five links. "Weekly Plan" and "weekly plan" meet in one note,
    // "Plan#Goals" goes to b/Plan.md as the last holder of that name, and the full path still
    // reaches the one in Projects. "Ideas" has no note and is stored as written. A note may link
    // to itself.
    write(vault / "hub.md",
          "[[ Weekly Plan |this week]], [[Plan#Goals]], [[weekly plan]] and [[]]\n"
          "[[Ideas]] [[projects/plan]] [[hub]]\n");
    auto index = open_index(vault);
    auto report = sync_vault(index.db, with_stand_in());
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(links(index.db),
              (std::set<std::string>{"hub.md|Weekly plan.md", "hub.md|b/Plan.md", "hub.md|Ideas",
                                     "hub.md|Projects/Plan.md", "hub.md|hub.md"}));
}

TEST(SyncVault, AHundredNotesEmbedSixtyFourAtATimeAndThenNothingChanges) {
    testing::TestHome home;
    const fs::path vault = home.root() / "vault";
    for (int i = 0; i < 100; ++i)
        write(vault / ("n" + std::to_string(i) + ".md"), "note " + std::to_string(i));
    auto index = open_index(vault);
    // Each row holds the notes seen, the vectors made in this refresh and those still to do. One
    // refresh makes at most 64 vectors, so 100 notes need two, 64 and then 36, and the third finds
    // nothing left.
    const std::vector<std::array<std::uint64_t, 3>> want = {{100, 64, 36}, {100, 36, 0}, {100, 0, 0}};
    for (const auto& [notes, embedded, pending] : want) {
        auto report = sync_vault(index.db, with_stand_in());
        ASSERT_TRUE(report) << report.error().message();
        EXPECT_EQ(report->notes, notes);
        EXPECT_EQ(report->embedded, embedded);
        EXPECT_EQ(report->pending, pending);
        EXPECT_TRUE(report->model_ready);
    }
    // The embedded column holds the hash of the text its vector was made from. Equal to hash, it
    // means the vector is current.
    EXPECT_EQ(rows(index.db, "SELECT count(*) FROM notes WHERE embedded = hash AND length(embedding) = 1536"),
              std::set<std::string>{"100"});

    // Unchanged: nothing written, the file untouched.
    const fs::path file = notes_db_file(vault);
    const auto before = fs::last_write_time(file);
    // SQLite counts changed rows for each connection since its opening, so the two readings must
    // come from the same handle. The file time covers writes that change no row.
    const auto changes = sqlite3_total_changes64(index.db.conn.handle());
    auto again = sync_vault(index.db, with_stand_in());
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(sqlite3_total_changes64(index.db.conn.handle()), changes);
    EXPECT_EQ(fs::last_write_time(file), before);
}

// Of three notes one stays as it is, one is edited and one removed. Only the edited note may cost
// a new vector, and the removal must clear the note's row, its full-text row and the links that
// start from it.
TEST(SyncVault, AnEditIsRewrittenAndReEmbeddedAndADeletionDropsItsOwnRows) {
    testing::TestHome home;
    const fs::path vault = home.root() / "vault";
    write(vault / "a.md", "alpha [[b]]");
    write(vault / "b.md", "beta [[a]]");
    write(vault / "c.md", "gamma");
    auto index = open_index(vault);
    ASSERT_TRUE(sync_vault(index.db, with_stand_in()));

    write(vault / "c.md", "gamma edited [[a]]");
    fs::remove(vault / "b.md");
    auto report = sync_vault(index.db, with_stand_in());
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->notes, 2u);
    EXPECT_EQ(report->embedded, 1u);
    EXPECT_EQ(report->pending, 0u);
    // The 1 at the end says that the vector matches the current text, so the edited note was
    // embedded again and not left with its old vector.
    EXPECT_EQ(rows(index.db, "SELECT path || '|' || body || '|' || (embedded = hash) FROM notes"),
              (std::set<std::string>{"a.md|alpha [[b]]|1", "c.md|gamma edited [[a]]|1"}));
    EXPECT_EQ(rows(index.db, "SELECT path || '|' || body FROM notes_fts"),
              (std::set<std::string>{"a.md|alpha [[b]]", "c.md|gamma edited [[a]]"}));
    // Links to the deleted note stay; its own are gone.
    EXPECT_EQ(links(index.db), (std::set<std::string>{"a.md|b.md", "c.md|a.md"}));
}

// Only a folder that exists and is empty means that every note was deleted. A folder that cannot
// be found is an error, and the rows stay for when it comes back.
TEST(SyncVault, AnEmptyFolderEmptiesTheIndexAndAMissingOneKeepsIt) {
    testing::TestHome home;
    const fs::path vault = home.root() / "vault";
    write(vault / "a.md", "alpha [[b]]");
    auto index = open_index(vault);
    ASSERT_TRUE(sync_vault(index.db, with_stand_in()));

    fs::remove_all(vault);
    auto missing = sync_vault(index.db, with_stand_in());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(),
              "config error: " + vault.string() + ": the folder is missing; its index is kept.");
    // A plain file at the vault's path must be refused like a missing folder, not taken for a
    // vault without notes.
    write(vault, "now a file");
    EXPECT_FALSE(sync_vault(index.db, with_stand_in()));
    EXPECT_EQ(rows(index.db, "SELECT path FROM notes"), std::set<std::string>{"a.md"});
    EXPECT_EQ(links(index.db).size(), 1u);

    // The file has to be removed before a folder can take its name.
    fs::remove(vault);
    fs::create_directories(vault);
    auto empty = sync_vault(index.db, with_stand_in());
    ASSERT_TRUE(empty) << empty.error().message();
    // The counts are unsigned, so a sum of 0 means that each of them is 0.
    EXPECT_EQ(empty->notes + empty->embedded + empty->pending, 0u);
    EXPECT_TRUE(rows(index.db,
                     "SELECT path FROM notes UNION ALL SELECT path FROM notes_fts UNION ALL "
                     "SELECT src FROM links")
                    .empty());
}

// The refusal comes in the middle of storing b.md. All of that note's writes have to be undone
// together while the refresh goes on with the others. Had the new hash stayed, the next refresh
// would take the note for unchanged and never store the rest.
TEST(SyncVault, ANoteWhoseFullTextRowFailsKeepsItsOldHashAndIsRetried) {
    testing::TestHome home;
    const fs::path vault = home.root() / "vault";
    write(vault / "a.md", "one");
    write(vault / "b.md", "two");
    auto index = open_index(vault);
    ASSERT_TRUE(sync_vault(index.db, with_stand_in()));
    const auto old_hash = rows(index.db, "SELECT hash FROM notes WHERE path = 'b.md'");

    write(vault / "a.md", "one edited");
    write(vault / "b.md", "two edited");
    ASSERT_TRUE(
        index.db.conn.exec("CREATE TEMP TRIGGER no_b BEFORE INSERT ON links WHEN new.src = 'b.md' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // The link is needed: without one no row would go into links for b.md and the trigger would
    // never fire.
    write(vault / "b.md", "two edited [[a]]");
    auto report = sync_vault(index.db, with_stand_in());
    // One refused note does not fail the refresh; the edit to a.md is stored all the same.
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(rows(index.db, "SELECT path || '|' || body FROM notes"),
              (std::set<std::string>{"a.md|one edited", "b.md|two"}));
    EXPECT_EQ(rows(index.db, "SELECT hash FROM notes WHERE path = 'b.md'"), old_hash);

    ASSERT_TRUE(index.db.conn.exec("DROP TRIGGER no_b"));
    ASSERT_TRUE(sync_vault(index.db, with_stand_in()));
    EXPECT_EQ(rows(index.db, "SELECT path || '|' || body FROM notes_fts WHERE path = 'b.md'"),
              std::set<std::string>{"b.md|two edited [[a]]"});
    EXPECT_EQ(links(index.db), std::set<std::string>{"b.md|a.md"});
}

// Notes, links and full-text rows are stored before the model is needed, so search works even when
// loading it fails. The second refresh finds the text unchanged and must still make the vector
// left over from the first.
TEST(SyncVault, AModelThatCannotBeFetchedFailsAfterTheNotesAreStoredAndTheNextRefreshEmbeds) {
    testing::TestHome home;
    testing::TempDir files("trelvin-sync-hub");
    // Two folders: this one holds the files the hub will serve, the other starts empty and is
    // where the model expects its files.
    place_model(files.path());
    testing::TempDir folder("trelvin-sync-fetched");
    EmbeddingModel model(e5_small_source(), folder.path());

    const fs::path vault = home.root() / "vault";
    write(vault / "a.md", "alpha [[b]]");
    auto index = open_index(vault);
    auto down = sync_vault(index.db, {&model, "http://127.0.0.1:9", {}});
    ASSERT_FALSE(down);
    EXPECT_TRUE(down.error().message().starts_with("config error: loading the embedding model"))
        << down.error().message();
    // NULL in embedded marks a note that has no vector yet, which is what the next refresh looks
    // for.
    EXPECT_EQ(rows(index.db, "SELECT path || '|' || (embedded IS NULL) FROM notes"),
              std::set<std::string>{"a.md|1"});
    EXPECT_EQ(links(index.db), std::set<std::string>{"a.md|b"});
    EXPECT_EQ(rows(index.db, "SELECT path FROM notes_fts"), std::set<std::string>{"a.md"});

    testing::HttpServer hub;
    // Serves a file by the part of the address after the prefix, so onnx/model.onnx is found in
    // its subfolder. Anything outside the prefix or not on disk gets a 404.
    hub.set_handler([&](const testing::RecordedRequest& r) {
        const std::string prefix = "/intfloat/multilingual-e5-small/resolve/main/";
        if (!r.target.starts_with(prefix)) return testing::ScriptedResponse::text(404, "no");
        auto body = util::read_file(files.path() / r.target.substr(prefix.size()));
        if (!body) return testing::ScriptedResponse::text(404, "no");
        return testing::ScriptedResponse::text(200, *body, "application/octet-stream");
    });
    std::uint64_t progress = 0;
    // The same model object is used again, so a failed load must not stick to it.
    auto up = sync_vault(index.db, {&model, hub.base_url(), [&](const FetchProgress&) { ++progress; }});
    ASSERT_TRUE(up) << up.error().message();
    EXPECT_EQ(up->embedded, 1u);
    EXPECT_EQ(up->pending, 0u);
    EXPECT_TRUE(up->model_ready);
    // Only that progress was reported is checked; how often depends on how the download is cut
    // into pieces.
    EXPECT_GT(progress, 0u);
}

// Everything but the vectors, which no refresh here computes.
std::set<std::string> stored(NotesDb& db) {
    std::set<std::string> out;
    for (const auto& r : rows(db,
                              "SELECT 'n|' || path || '|' || title || '|' || body || '|' || hash || '|' || "
                              "modified FROM notes"))
        out.insert(r);
    for (const auto& r : rows(db, "SELECT 'f|' || path || '|' || title || '|' || body FROM notes_fts"))
        out.insert(r);
    for (const auto& r : rows(db, "SELECT 'l|' || src || '|' || dst FROM links")) out.insert(r);
    return out;
}

// Each round edits the vault, starts a refresh in a process of its own and kills it after a random
// wait. A single undisturbed refresh must then give the same rows as an index built from nothing.
// No round is checked by itself; damage from any of them has to show at the end.
TEST(SyncVault, RefreshesKilledAtRandomMomentsLeaveAnIndexTheNextRefreshMakesWhole) {
    constexpr int kKills = 200;
    const fs::path peer = testing::bin_path("notes_refresh_peer");
    ASSERT_TRUE(fs::exists(peer)) << peer << " is not built";
    testing::TestHome home;
    const fs::path vault = home.root() / "vault";
    // The seed is printed with a failure, so the same edits and waits can be drawn again; where
    // exactly a kill lands still depends on the machine.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Waits run from nothing to 40 milliseconds, so kills can fall before the peer has opened the
    // index as well as in the midst of its writing. The last range gives one chance in four of a
    // removal.
    std::uniform_int_distribution<int> note(0, 39), delay_us(0, 40000), action(0, 3);
    const auto name = [](int n) { return "n" + std::to_string(n) + ".md"; };
    for (int n = 0; n < 40; ++n)
        write(vault / name(n), "# Note " + std::to_string(n) + "\n[[n" + std::to_string(n + 1) + "]]");

    // Kept in a variable for all rounds, because argv below holds a bare pointer into it.
    const std::string vault_arg = vault.string();
    for (int k = 0; k < kKills; ++k) {
        // The vault changes between kills, so the peer always has writing to do.
        // Links name notes by file name, and only notes never removed, so
        // where a link leads does not depend on when it was written (a
        // title is known only for notes changed in the same refresh).
        for (int e = 0; e < 3; ++e) {
            const int n = note(rng);
            // The remainder keeps link targets among notes 0 to 29, while only notes from 30 up
            // can be removed below.
            const std::string text = "# Note " + std::to_string(n) + "\nround " + std::to_string(k) + " [[n" +
                                     std::to_string(note(rng) % 30) + "|alias]] [[missing]]";
            // Removing a note that is already gone does nothing, and a later write brings it back,
            // so notes can come and go many times.
            if (n >= 30 && action(rng) == 0)
                fs::remove(vault / name(n));
            else
                write(vault / name(n), text);
        }
        // posix_spawn asks for pointers to non-const characters but does not write through them.
        // The list must end with a null pointer.
        char* argv[] = {const_cast<char*>(peer.c_str()), const_cast<char*>(vault_arg.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, peer.c_str(), nullptr, nullptr, argv, environ), 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        // Waiting collects the dead process, so it holds no lock on the index when the next round
        // starts.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The peer has to be still running when the signal arrives. One that ended by itself,
        // through a crash or by finishing early, fails the test, since nothing would have been
        // interrupted.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    }

    // SIGKILL lets a process clean up nothing, so a half-done transaction may be left on disk.
    // SQLite rolls it back from its journal when the file is next used, and the refresh then
    // stores what was lost.
    auto killed = open_index(vault);
    ASSERT_TRUE(sync_vault(killed.db, {&stand_in(), "http://127.0.0.1:9", {}, {}}));
    // A fresh index of the same files, under another vault name.
    const fs::path copy = home.root() / "copy";
    fs::copy(vault, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // Copied files get new times, and the comparison includes them, so they are set back before
    // the fresh index reads the folder. One level is enough, as all notes lie directly in the
    // vault.
    for (const auto& entry : fs::directory_iterator(vault))
        fs::last_write_time(copy / entry.path().filename(), fs::last_write_time(entry.path()));
    auto fresh = open_index(copy);
    ASSERT_TRUE(sync_vault(fresh.db, {&stand_in(), "http://127.0.0.1:9", {}, {}}));
    const auto want = stored(fresh.db);
    // Without this, two empty indexes would pass as equal.
    EXPECT_FALSE(want.empty());
    const auto got = stored(killed.db);
    std::vector<std::string> extra, lacking;
    // set_difference needs sorted input, which a std::set gives. Taking it in both directions
    // prints only the rows that differ: extra ones should have been removed or replaced, lacking
    // ones were never stored again.
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(lacking));
    EXPECT_EQ(extra, std::vector<std::string>{});
    EXPECT_EQ(lacking, std::vector<std::string>{});
}

}  // namespace
}  // namespace trelvin::notes
