// sessions.db: opening, schema, migrations, the search index rebuild, the
// pool, and the stored-session queries, all on real SQLite files.
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "session/queries.hpp"
#include "session/queries_async.hpp"
#include "session/schema.hpp"
#include "session/search_hits.hpp"
#include "session/search_index.hpp"
#include "session/store.hpp"
#include "session/title_list.hpp"
#include "testing/run_child.hpp"
#include "testing/small_disk.hpp"
#include "testing/test_home.hpp"
#include "util/clock.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using namespace trelvin::session;

fs::path fixtures() { return trelvin::testing::source_path("core/tests/fixtures") / "sessions"; }

// Reads the whole file as raw bytes, so damaged databases can be compared exactly. A file that
// can't be opened comes back as an empty string; the journal check in the set-aside test counts on
// that, since the journal may be gone altogether.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The mask drops the file-type bits and keeps the permission bits with setuid, setgid and sticky,
// so a stray special bit fails the comparison too. If stat fails, the zeroed struct gives mode 0
// after the failure is recorded.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// A connection of our own beside the store, as another program would have.
sqlite::Connection raw(const fs::path& path) {
    // The create flag makes a missing file, but not a missing folder: a test that calls this
    // before the store has been opened must create dir() first.
    auto c = sqlite::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(c) << c.error().message();
    return std::move(*c);
}

// ASSERT_TRUE needs a function returning void, which is why this returns nothing. A failure leaves
// this helper only; the calling test body goes on with its next line.
void exec(sqlite::Connection& c, const std::string& sql) {
    auto r = c.exec(sql);
    ASSERT_TRUE(r) << r.error().message() << "\n" << sql;
}

std::int64_t scalar(sqlite::Connection& c, std::string_view sql) {
    auto stmt = c.prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error().message();
    auto row = stmt->step();
    EXPECT_TRUE(row && *row) << sql;
    return stmt->column_int64(0);
}

std::vector<std::string> columns(sqlite::Connection& c, std::string_view table) {
    auto stmt = c.prepare(fmt::format("PRAGMA table_info({})", table));
    std::vector<std::string> names;
    while (*stmt->step()) names.emplace_back(stmt->column_text(1));
    return names;
}

// Paths here lie under the test's own home folder, home_. dir() and db() only build paths: neither
// the folder nor the file exists until a store is opened or the test makes them.
class StoreTest : public trelvin::testing::HomeTest {
protected:
    fs::path dir() const { return home_.config() / "trelvin"; }
    fs::path db() const { return dir() / "sessions.db"; }

    // Each call opens the store from scratch, as a start of the program would. Tests therefore
    // call it a second time, often dropping the result, to see what another start changes.
    SessionStore open() {
        auto store = open_session_store(dir());
        EXPECT_TRUE(store) << store.error().message();
        return *store;
    }

    // The older-version file, built from its SQL text.
    void write_v0_fixture(const std::string& extra_sql = "") {
        // The folder must exist before SQLite can create the file in it. extra_sql runs after the
        // fixture's tables are there, so it can add triggers on them, and the connection is closed
        // on return, before any store opens the file.
        fs::create_directories(dir());
        sqlite::Connection c = raw(db());
        exec(c, slurp(fixtures() / "v0.sql"));
        if (!extra_sql.empty()) exec(c, extra_sql);
    }
};

TEST_F(StoreTest, FreshHomeGetsCurrentSchemaWithSearchIndexAndPrivateModes) {
    SessionStore store = open();
    // Tells whether the full-text table is usable; a store can open without it, as the
    // refused-index and full-disk tests show.
    EXPECT_TRUE(store.search_index);
    EXPECT_EQ(mode_of(dir()), 0700u);
    EXPECT_EQ(mode_of(db()), 0600u);

    sqlite::Connection c = raw(db());
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), kSchemaVersion);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'chat_fts'"), 1);
    // The vectors compare in order, so a column added in the middle or moved fails here as well as
    // a missing one.
    EXPECT_EQ(columns(c, "sessions"), (std::vector<std::string>{"id", "title", "created_at", "input_tokens",
                                                                "output_tokens", "folder", "agent"}));
    EXPECT_EQ(columns(c, "turns"), (std::vector<std::string>{"id",
                                                             "session_id",
                                                             "agent",
                                                             "provider",
                                                             "model",
                                                             "started_ms",
                                                             "ms",
                                                             "input_tokens",
                                                             "output_tokens",
                                                             "tools",
                                                             "ok",
                                                             "cache_read_tokens",
                                                             "cache_write_tokens",
                                                             "cost",
                                                             "saved_read",
                                                             "saved_write",
                                                             "saved_usd",
                                                             "tab",
                                                             "project",
                                                             "branch"}));
    for (std::string_view table :
         {"undo_images", "saved_queries", "saved_filters", "usage_by_day", "usage_by_model", "savings"})
        EXPECT_FALSE(columns(c, table).empty()) << table;
    // Selecting from it goes further than table_info: the query must run, and with no turns
    // recorded it has nothing to count.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM usage_by_model"), 0);
    // No write-ahead log: SQLite's rollback journal.
    auto mode = c.prepare("PRAGMA journal_mode");
    // Write-ahead logging is recorded in the database file itself, so this separate connection
    // would report "wal" if the store had turned it on.
    ASSERT_TRUE(*mode->step());
    EXPECT_EQ(mode->column_text(0), "delete");

    // A second start finds everything in place and changes nothing.
    SessionStore again = open();
    EXPECT_TRUE(again.search_index);
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), kSchemaVersion);
}

// Starts from a folder and a database that other users may read. The file is created by a raw
// connection and closed again before its mode is widened, so the store meets an existing empty
// file rather than making its own.
TEST_F(StoreTest, NarrowsAnOlderFileAndFolderAndKeepsTheJournalPrivate) {
    fs::create_directories(dir());
    ::chmod(dir().c_str(), 0755);
    { sqlite::Connection c = raw(db()); }
    ::chmod(db().c_str(), 0644);

    SessionStore store = open();
    EXPECT_EQ(mode_of(dir()), 0700u);
    EXPECT_EQ(mode_of(db()), 0600u);

    // The rollback journal exists while a write transaction is open.
    auto lease = store.pool->acquire();
    ASSERT_TRUE(lease);
    auto tx = sqlite::Transaction::begin(**lease);
    ASSERT_TRUE(tx);
    // The row stays uncommitted on purpose. SQLite creates the journal at the first change in a
    // transaction and deletes it when the transaction ends in this journal mode, so the file can
    // only be looked at in between.
    ASSERT_TRUE((*lease)->exec("INSERT INTO sessions (title) VALUES ('secret')"));
    ASSERT_TRUE(fs::exists(dir() / "sessions.db-journal"));
    // SQLite gives a journal the permissions of its database file. Narrowing the database before
    // the first write is therefore what keeps the old page contents in the journal private.
    EXPECT_EQ(mode_of(dir() / "sessions.db-journal"), 0600u);
}

TEST_F(StoreTest, OlderFileMigratesAndItsMessagesBecomeSearchable) {
    write_v0_fixture();
    SessionStore store = open();
    ASSERT_TRUE(store.search_index);

    sqlite::Connection c = raw(db());
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), 1);
    // 7 and 20 are the lengths of the column lists a fresh file gets in the first test, so a
    // migrated file ends up with as many columns as a new one.
    EXPECT_EQ(columns(c, "sessions").size(), 7u);
    EXPECT_EQ(columns(c, "turns").size(), 20u);

    struct Row {
        std::int64_t input;
        bool cost_null;
    };
    std::vector<Row> rows;
    auto stmt = c.prepare("SELECT input_tokens, cost IS NULL FROM turns ORDER BY id");
    while (*stmt->step()) rows.push_back({stmt->column_int64(0), stmt->column_int64(1) != 0});
    ASSERT_EQ(rows.size(), 5u);
    // The row holds 1500 before migration, as the failed-migration test reads it, so 1200 cache
    // tokens come off: 1500 - 1200 = 300. The stored cost was for the old count and is cleared,
    // which lets it be priced again from the table.
    EXPECT_EQ(rows[0].input, 300);  // copilot: cache tokens taken out, cost cleared
    EXPECT_TRUE(rows[0].cost_null);
    EXPECT_EQ(rows[1].input, 100);  // input below the cache sum: untouched
    EXPECT_FALSE(rows[1].cost_null);
    EXPECT_EQ(rows[2].input, 1500);  // another agent: untouched
    EXPECT_FALSE(rows[2].cost_null);
    EXPECT_EQ(rows[3].input, 500);  // no cache tokens: untouched
    EXPECT_FALSE(rows[3].cost_null);
    // The boundary of the rule: an input equal to the cache sum still counts as including it, so
    // it drops to 0 and loses its cost. Only an input below the sum is left alone.
    EXPECT_EQ(rows[4].input, 0);  // input equal to the cache sum
    EXPECT_TRUE(rows[4].cost_null);

    // Message 4 is not JSON and message 5 holds only an image: no text.
    auto indexed = c.prepare("SELECT session_id, body FROM chat_fts ORDER BY rowid");
    std::vector<std::pair<std::int64_t, std::string>> index;
    while (*indexed->step()) index.emplace_back(indexed->column_int64(0), indexed->column_text(1));
    EXPECT_EQ(index, (std::vector<std::pair<std::int64_t, std::string>>{
                         {1, "The login test fails on every third run\n"},
                         {1, "run_command\ncargo test login\n"},
                         {2, "Rename the invoices column\n"},
                     }));

    // The query is singular and the stored text plural, so a hit needs more than an exact word
    // match.
    auto hits = search_transcripts(*store.pool, "invoice");
    ASSERT_TRUE(hits) << hits.error().message();
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ((*hits)[0].id, 2);
    EXPECT_EQ((*hits)[0].title, "Migrate billing tables");
    // Bytes 0x02 and 0x03 enclose the matched word. They are control characters, unlike visible
    // marks that could also occur in ordinary message text.
    EXPECT_EQ((*hits)[0].snippet, "Rename the \x02invoices\x03 column\n");

    // Migrated once: a second start leaves the fixed rows alone.
    open();
    EXPECT_EQ(scalar(c, "SELECT input_tokens FROM turns WHERE id = 1"), 300);
    // Filling the index a second time without clearing it would give 6 rows here.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM chat_fts"), 3);
}

TEST_F(StoreTest, FailedMigrationLeavesTheFileAsItWas) {
    // Another program's trigger makes the data fix-up fail halfway.
    write_v0_fixture(
        "CREATE TRIGGER refuse BEFORE UPDATE ON turns WHEN OLD.id = 5 BEGIN SELECT RAISE(ABORT, 'refused'); "
        "END;");
    auto store = open_session_store(dir());
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind(), CoreError::Kind::Database);
    EXPECT_EQ(store.error().message(), "database error: refused");

    sqlite::Connection c = raw(db());
    // The version must stay 0 along with the data: if it had moved to 1, the next start would take
    // the file for migrated and leave the old token counts in place.
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), 0);
    EXPECT_EQ(scalar(c, "SELECT input_tokens FROM turns WHERE id = 1"), 1500);
    EXPECT_EQ(scalar(c, "SELECT cost IS NULL FROM turns WHERE id = 1"), 0);

    // Once the obstacle is gone the next start migrates.
    exec(c, "DROP TRIGGER refuse");
    // The same raw connection stays open across both attempts; the next start needs only the
    // trigger gone, with no repair in between.
    open();
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), 1);
    EXPECT_EQ(scalar(c, "SELECT input_tokens FROM turns WHERE id = 1"), 300);
}

TEST_F(StoreTest, EmptyIndexIsRebuiltAtStartAndNotTwice) {
    // This first start creates the tables and an index with nothing in it. The messages below go
    // in through a plain connection and are not indexed until the store is opened again.
    open();
    sqlite::Connection c = raw(db());
    exec(c, "INSERT INTO sessions (id, title) VALUES (1, 'one'), (2, 'two')");
    // Session 2's message is stored first, so the expected index order {2, 1} follows the messages
    // and not the session ids. The third message has an empty content list and yields no entry.
    exec(c, R"(INSERT INTO messages (session_id, payload) VALUES
        (2, '{"role":"user","content":[{"type":"text","text":"alpha"}]}'),
        (1, '{"role":"user","content":[{"type":"text","text":"beta"}]}'),
        (1, '{"role":"user","content":[]}'))");
    // A row another program wrote with a session id that is no integer.
    exec(c, "PRAGMA foreign_keys = OFF");
    // Turning enforcement off lets a row in that refers to no session. Its payload is valid JSON
    // but a bare string, not a message. The rebuild must pass over the row and still index the
    // others.
    exec(c, R"(INSERT INTO messages (session_id, payload) VALUES ('x', '"gamma"'))");

    SessionStore store = open();
    auto stmt = c.prepare("SELECT session_id, body FROM chat_fts ORDER BY rowid");
    std::vector<std::pair<std::int64_t, std::string>> index;
    while (*stmt->step()) index.emplace_back(stmt->column_int64(0), stmt->column_text(1));
    EXPECT_EQ(index, (std::vector<std::pair<std::int64_t, std::string>>{{2, "alpha\n"}, {1, "beta\n"}}));

    // A rebuild that ran on a filled index would add the two entries again and leave 4.
    open();
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM chat_fts"), 2);
}

TEST_F(StoreTest, AnIndexWithoutPrefixesIsMadeAgainFromTheMessages) {
    open();
    sqlite::Connection c = raw(db());
    exec(c, "INSERT INTO sessions (id, title) VALUES (1, 'one')");
    exec(c, R"(INSERT INTO messages (session_id, payload) VALUES
        (1, '{"role":"user","content":[{"type":"text","text":"alpha"}]}'))");
    // Replaces the index by one that has the same columns but no prefix option. SQLite can't
    // change the options of an existing FTS5 table, so the store has to drop it and create it
    // anew.
    exec(c, "DROP TABLE chat_fts");
    exec(c,
         "CREATE VIRTUAL TABLE chat_fts USING fts5(body, session_id UNINDEXED, tokenize = 'porter unicode61 "
         "remove_diacritics 2')");
    // With this row the index isn't empty, so the rebuild can't be put down to the empty-index
    // rule of the test before. No message contains the word, so it must vanish when the index is
    // made from the messages.
    exec(c, "INSERT INTO chat_fts (body, session_id) VALUES ('stale', 1)");

    SessionStore store = open();
    auto sql = c.prepare("SELECT sql FROM sqlite_master WHERE name = 'chat_fts'");
    ASSERT_TRUE(*sql->step());
    // The option keeps separate indexes for prefixes of one and two characters. It is checked in
    // the table's SQL because FTS5 answers prefix queries without it as well, only more slowly;
    // the search below can't tell the difference.
    EXPECT_NE(sql->column_text(0).find("prefix = '1 2'"), std::string_view::npos);
    // In FTS5 a star after the closing quote makes the term a prefix, so this finds words that
    // begin with "a".
    auto hits = search_transcripts(*store.pool, R"("a"*)");
    ASSERT_TRUE(hits);
    // The literal is split because a hex escape takes as many hex digits as follow: "\x02alpha"
    // would read \x02a, which is the single character '*', followed by "lpha".
    EXPECT_EQ(*hits, (std::vector<SearchHit>{{1, "one",
                                              "\x02"
                                              "alpha\x03\n"}}));
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM chat_fts"), 1);

    // Made once: the next start keeps it.
    exec(c, "INSERT INTO chat_fts (body, session_id) VALUES ('kept', 1)");
    open();
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM chat_fts"), 2);
}

TEST_F(StoreTest, SearchIndexRefusedBySqliteLeavesTheStoreWithoutIt) {
    fs::create_directories(dir());
    sqlite::Connection c = raw(db());
    // Stands in for an SQLite built without full-text search.
    sqlite3_set_authorizer(
        c.handle(),
        [](void*, int action, const char*, const char*, const char*, const char*) {
            return action == SQLITE_CREATE_VTABLE ? SQLITE_DENY : SQLITE_OK;
        },
        nullptr);
    // The ordinary tables and the search index are made in separate steps, so a refusal in the
    // second leaves the first complete.
    ASSERT_TRUE(apply_schema(c));
    EXPECT_FALSE(create_search_index(c));
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'chat_fts'"), 0);
}

TEST_F(StoreTest, UnusableLocationsFailWithTheirKind) {
    // The folder cannot be made: a file stands where it should be.
    fs::create_directories(home_.config());
    std::ofstream(home_.config() / "blocked") << "x";
    // "blocked" is a regular file, so making a folder beneath it fails with ENOTDIR, number 20.
    // The error keeps the kind Io, which tells it apart from SQLite's own failures.
    auto no_folder = open_session_store(home_.config() / "blocked" / "trelvin");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().kind(), CoreError::Kind::Io);
    EXPECT_EQ(no_folder.error().message(), "io error: Not a directory (os error 20)");

    // A file that is not a database.
    fs::create_directories(dir());
    // 4096 bytes without SQLite's header string at the start. open_session_store only reports
    // this; setting the file aside is left to open_or_renew_session_store.
    std::ofstream(db()) << std::string(4096, 'z');
    auto not_db = open_session_store(dir());
    ASSERT_FALSE(not_db);
    EXPECT_EQ(not_db.error().message(), "database error: file is not a database");
}

TEST_F(StoreTest, ADamagedFileIsSetAsideWithItsJournalAndANewStoreStarts) {
    // Each damage function runs on an existing, empty folder and must leave an unusable
    // sessions.db with no connection open on it.
    struct Case {
        const char* what;
        std::function<void()> damage;
    };
    const std::vector<Case> cases = {
        {"not a database", [&] { std::ofstream(db()) << std::string(8192, 'z'); }},
        {"a malformed schema page",
         [&] {
             {
                 // The inner block closes the connection, so the pages are in the file before the
                 // raw bytes are overwritten.
                 sqlite::Connection c = raw(db());
                 exec(c, "CREATE TABLE kept (a TEXT); INSERT INTO kept VALUES ('x');");
             }
             // The header stays; the schema table's page after it is garbage.
             std::fstream f(db(), std::ios::in | std::ios::out | std::ios::binary);
             // The database header fills the first 100 bytes, and the schema table's b-tree page
             // header follows it in page 1. Overwriting bytes 100 to 499 leaves a file that still
             // looks like a database but whose schema can't be read. Opening with both in and out
             // keeps the rest; out alone would truncate.
             f.seekp(100);
             const std::string junk(400, '\x7f');
             f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left, its renewed store and set-aside file included.
        fs::remove_all(dir());
        fs::create_directories(dir());
        c.damage();
        std::ofstream(db().string() + "-journal") << "journal of the damaged file";
        // Taken before the store is opened, so the set-aside copy can be checked byte for byte.
        const std::string damaged = slurp(db());

        auto renewed = open_or_renew_session_store(dir());
        ASSERT_TRUE(renewed) << renewed.error().message();
        // Must hold before the path is used: set_aside is empty when the store opened without
        // being renewed.
        ASSERT_TRUE(renewed->set_aside);
        EXPECT_FALSE(renewed->waiting_for_room);
        EXPECT_EQ(renewed->set_aside->parent_path(), dir());
        EXPECT_NE(renewed->set_aside->filename().string().find("sessions.db.unreadable-"), std::string::npos);
        EXPECT_EQ(slurp(*renewed->set_aside), damaged);
        // SQLite may have taken the damaged file's journal in; what is left
        // of it never lies beside the new store.
        EXPECT_NE(slurp(db().string() + "-journal"), "journal of the damaged file");
        // The new store is whole and takes writes.
        EXPECT_TRUE(renewed->store.search_index);
        // with() lends the pool's connection to the callback for one call and hands back the
        // callback's result, or the pool's own error when no connection can be had.
        auto wrote = renewed->store.pool->with([](sqlite::Connection& conn) {
            return conn.exec("INSERT INTO sessions (title) VALUES ('new')");
        });
        EXPECT_TRUE(wrote) << wrote.error().message();
    }
}

TEST_F(StoreTest, AStoreThatOpensWellIsNeverSetAside) {
    { (void)open(); }
    auto renewed = open_or_renew_session_store(dir());
    ASSERT_TRUE(renewed) << renewed.error().message();
    EXPECT_FALSE(renewed->set_aside);
    // Adding the comparison counts matches, as true adds 1 and false 0. The folder is searched as
    // well as the result, so a file moved without being reported would show.
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir()))
        files += e.path().filename().string().find("unreadable") != std::string::npos;
    EXPECT_EQ(files, 0u);
}

TEST_F(StoreTest, AFullDiskAtOpeningWaitsForRoomAndWritesTheSchemaAtTheNextLease) {
    // A file system of 256 KiB at the store's folder, so running out of room is real and not
    // simulated. Declared before the stores, it is destroyed after them. Where it can't be mounted
    // the test is skipped.
    trelvin::testing::SmallDisk disk(dir(), 256 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    disk.fill();

    auto renewed = open_or_renew_session_store(dir());
    // Opening succeeds even though nothing could be written: the cause is carried in
    // waiting_for_room, and the pool is handed out unprepared.
    ASSERT_TRUE(renewed) << renewed.error().message();
    ASSERT_TRUE(renewed->waiting_for_room);
    EXPECT_TRUE(is_passing_failure(*renewed->waiting_for_room)) << renewed->waiting_for_room->message();
    // A full disk must not be taken for damage, or a good file would be moved away for want of
    // room.
    EXPECT_FALSE(renewed->set_aside);
    EXPECT_FALSE(renewed->store.search_index);
    Pool& pool = *renewed->store.pool;
    // One function serves both attempts, so the only difference between the refused write and the
    // one that works is the room on the disk.
    auto insert = [&] {
        return pool.with([](sqlite::Connection& conn) {
            return conn.exec("INSERT INTO sessions (title) VALUES ('kept')");
        });
    };
    // No lease reaches a file without its tables.
    auto refused = insert();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(is_passing_failure(refused.error())) << refused.error().message();
    EXPECT_FALSE(pool.prepared());

    disk.make_room();
    // The same pool recovers without being opened again: the lease first writes the schema that
    // was put off, then the insert finds its table.
    auto wrote = insert();
    ASSERT_TRUE(wrote) << wrote.error().message();
    EXPECT_TRUE(pool.prepared());
    // Opened again at the next start, the store gets its search index.
    renewed = {};
    SessionStore next = open();
    EXPECT_TRUE(next.search_index);
}

TEST(PassingFailures, OnlyThoseThatMayGoAwayAreTriedAgain) {
    // The errors are built from text alone, so the sorting goes by SQLite's own wording;
    // sqlite3_errstr supplies it here instead of a copy that could drift.
    EXPECT_TRUE(is_passing_failure(CoreError::database(sqlite3_errstr(SQLITE_FULL))));
    EXPECT_TRUE(is_passing_failure(CoreError::database(sqlite3_errstr(SQLITE_IOERR))));
    EXPECT_TRUE(is_passing_failure(CoreError::database(std::string(kPoolTimedOut))));
    EXPECT_TRUE(is_passing_failure(CoreError::io_errno(ENOSPC)));
    // Trying again can't help: the same value would be too large the next time.
    EXPECT_FALSE(is_passing_failure(CoreError::database("string or blob too big")));
    EXPECT_FALSE(is_passing_failure(CoreError::database(sqlite3_errstr(SQLITE_NOTADB))));
    EXPECT_FALSE(is_passing_failure(CoreError::io_errno(EACCES)));
    EXPECT_TRUE(is_damaged_store(CoreError::database(sqlite3_errstr(SQLITE_NOTADB))));
    // The name in brackets is that of the broken schema entry and differs from file to file, so
    // the message can't be recognised by its full text.
    EXPECT_TRUE(is_damaged_store(CoreError::database("malformed database schema (kept)")));
    // The two sorts must not overlap here: a full disk is waited for, while a damaged file is
    // moved away.
    EXPECT_FALSE(is_damaged_store(CoreError::database(sqlite3_errstr(SQLITE_FULL))));
}

TEST_F(StoreTest, PoolHasOneConnectionWaitsBoundedAndRenewsIdleOnes) {
    PoolOptions options;
    // Kept short because the refused acquire below waits out the whole time before it returns.
    options.acquire_timeout = 20ms;
    auto store = open_session_store(dir(), options);
    ASSERT_TRUE(store);
    Pool& pool = *store->pool;

    util::TestClock clock;
    util::ScopedClockOverride use_clock(clock);
    {
        auto held = pool.acquire();
        ASSERT_TRUE(held);
        // A temporary table belongs to the connection that made it and vanishes with it, so
        // finding it again later shows that the lease gave the same connection.
        ASSERT_TRUE((*held)->exec("CREATE TEMP TABLE marker (x)"));
        // Asked for while the first lease is held. With one connection there is nothing to give,
        // and the wait ends in an error rather than going on for good.
        auto second = pool.acquire();
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().text(), kPoolTimedOut);
    }
    auto has_marker = [&] {
        auto lease = pool.acquire();
        EXPECT_TRUE(lease);
        return (*lease)->exec("SELECT * FROM marker").has_value();
    };
    EXPECT_TRUE(has_marker());  // same connection
    // Just under the limit of ten idle minutes. The check that follows uses the connection, so the
    // idle time starts again from zero; the later step of 10 minutes reaches the limit exactly. By
    // then 19 minutes have passed in all, short of the 30 that would renew it for age.
    clock.advance(9min);
    EXPECT_TRUE(has_marker());
    clock.advance(10min);  // idle for ten minutes: a fresh connection
    EXPECT_FALSE(has_marker());

    // Every connection enforces foreign keys, renewed ones included.
    auto lease = pool.acquire();
    // No session 99 exists. SQLite keeps foreign-key enforcement per connection and has it off by
    // default, so it must be turned on each time a connection is opened, and not only for the
    // first.
    auto orphan = (*lease)->exec("INSERT INTO messages (session_id, payload) VALUES (99, '{}')");
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().message(), "database error: FOREIGN KEY constraint failed");
}

TEST_F(StoreTest, ConnectionIsRenewedWhenOldEvenIfBusy) {
    auto store = open_session_store(dir());
    ASSERT_TRUE(store);
    Pool& pool = *store->pool;
    util::TestClock clock;
    util::ScopedClockOverride use_clock(clock);
    {
        auto lease = pool.acquire();
        ASSERT_TRUE((*lease)->exec("CREATE TEMP TABLE marker (x)"));
    }
    // The ages at the checks are 5, 10, 15, 20, 25 and 30 minutes. The gap is 5 each time, below
    // the idle limit of ten, so the renewal at i = 5 can only come from age.
    for (int i = 0; i < 6; ++i) {  // used every 5 minutes, so never idle
        clock.advance(5min);
        auto lease = pool.acquire();
        ASSERT_TRUE(lease);
        if (i < 5)
            EXPECT_TRUE((*lease)->exec("SELECT * FROM marker")) << i;
        else
            EXPECT_FALSE((*lease)->exec("SELECT * FROM marker"));  // 30 minutes old
    }
}

// ---- Queries ----

class QueryTest : public StoreTest {
protected:
    void SetUp() override {
        // The store comes first, so the tables exist when the plain connection opens the file.
        // pool() and sql() can't be used before this has run.
        store_ = open();
        conn_.emplace(raw(db()));
    }
    // Writes through the plain connection, beside the pool, so a test sets up its rows without
    // taking the pool's one lease.
    void sql(const std::string& text) { exec(*conn_, text); }
    Pool& pool() { return *store_.pool; }

    SessionStore store_;
    std::optional<sqlite::Connection> conn_;
};

TEST_F(QueryTest, TurnsArePricedFromTheTableWhenNotStored) {
    sql("INSERT INTO sessions (id, title) VALUES (1, 'kept'), (2, 'deleted later')");
    sql(R"(INSERT INTO turns (session_id, agent, provider, model, started_ms, ms, input_tokens, output_tokens,
        cache_read_tokens, cache_write_tokens, cost, saved_read, saved_write, saved_usd, tools, ok, tab, project,
        branch) VALUES
        (1, 'claude', 'claude', 'claude-sonnet-4-5', 100, 10, 1000000, 0, 1000000, 0, NULL, NULL, NULL, NULL,
         3, 1, 's1', 'web', 'main'),
        (1, 'claude', 'claude', 'claude-haiku-4', 200, 10, 2000000, 1000000, 0, 400000, NULL, 5, 6, 7, 0, 0,
         NULL, NULL, NULL),
        (NULL, 'x', 'x', 'mystery-model', 300, 10, 10, 10, 10, 10, NULL, NULL, NULL, NULL, 0, 1, NULL, NULL,
         NULL),
        (2, 'kimi', 'kimi', 'kimi-k2-turbo', 400, 10, 1000, 500, 2000, 3000, NULL, NULL, NULL, NULL, 0, 1, NULL,
         NULL, NULL),
        (2, 'claude', 'claude', 'Claude-OPUS', 500, 10, 0, 0, 0, 800000, 0.25, 1, 2, NULL, 0, 1, NULL, NULL,
         NULL),
        (NULL, 'codex', 'codex', 'gpt-5-mini', 600, 10, 4000000, 500000, 2000000, 0, NULL, NULL, NULL, NULL, 0,
         1, NULL, NULL, NULL))");
    // The conversation goes but its turns stay, still naming id 2, so past usage is not lost with
    // it.
    sql("DELETE FROM sessions WHERE id = 2");

    // Turns come back by start time, so t[0] to t[5] are the rows in the order written above.
    auto turns = list_turns(pool(), std::nullopt, std::nullopt);
    ASSERT_TRUE(turns) << turns.error().message();
    ASSERT_EQ(turns->size(), 6u);
    const auto& t = *turns;

    // Sonnet: 3 × (1,000,000 + 1,000,000 × 0.1) / 1,000,000.
    EXPECT_EQ(t[0].cost, 3.3);
    // A cache read costs a tenth of the input price, so 0.9 × 1,000,000 = 900,000 tokens are
    // saved, worth 900,000 × 3 / 1,000,000 = 2.7.
    EXPECT_EQ(t[0].saved, (CacheSavings{900000, 0, 2.7}));
    EXPECT_EQ(t[0].session_id, 1);
    EXPECT_EQ(t[0].title, "kept");
    EXPECT_EQ(t[0].tools, 3u);
    EXPECT_TRUE(t[0].ok);
    EXPECT_EQ(t[0].tab, "s1");
    EXPECT_EQ(t[0].project, "web");
    EXPECT_EQ(t[0].branch, "main");

    // Haiku: (1 × (2,000,000 + 400,000 × 1.25) + 5 × 1,000,000) / 1,000,000 = 7.5;
    // all three savings stored: used as they are.
    EXPECT_EQ(t[1].cost, 7.5);
    EXPECT_EQ(t[1].saved, (CacheSavings{5, 6, 7}));
    EXPECT_FALSE(t[1].ok);
    EXPECT_EQ(t[1].tab, std::nullopt);

    // No price row: neither cost nor savings; no conversation, no title.
    EXPECT_EQ(t[2].cost, std::nullopt);
    EXPECT_EQ(t[2].saved, std::nullopt);
    EXPECT_EQ(t[2].session_id, std::nullopt);
    EXPECT_EQ(t[2].title, std::nullopt);

    // kimi-k2: no cache factors, so cache tokens at the input price and no savings:
    // (0.95 × 6000 + 4 × 500) / 1,000,000. Its conversation row is gone.
    EXPECT_DOUBLE_EQ(*t[3].cost, 0.0077);
    EXPECT_EQ(t[3].saved, std::nullopt);
    EXPECT_EQ(t[3].session_id, 2);
    EXPECT_EQ(t[3].title, std::nullopt);

    // Stored cost kept; two of three savings stored: derived instead
    // (write = 0.25 × 800,000, usd = -200,000 × 5 / 1,000,000).
    EXPECT_EQ(t[4].cost, 0.25);
    // The stored 1 and 2 are dropped, not mixed with derived values. A cache write costs a quarter
    // more than plain input, so write counts the extra tokens and the dollars go below zero. The
    // price is found although the model is spelled "Claude-OPUS", so letter case doesn't matter.
    EXPECT_EQ(t[4].saved, (CacheSavings{0, 200000, -1}));

    // gpt-5-mini: (0.25 × (4,000,000 + 2,000,000 × 0.1) + 2 × 500,000) / 1,000,000 = 2.05.
    EXPECT_DOUBLE_EQ(*t[5].cost, 2.05);
    // 0.9 × 2,000,000 = 1,800,000 tokens, worth 1,800,000 × 0.25 / 1,000,000 = 0.45.
    EXPECT_EQ(t[5].saved, (CacheSavings{1800000, 0, 0.45}));

    // Compared as text, which fixes the order of the keys too. Savings are floating-point and
    // print as 900000.0, while the token counts print as whole numbers.
    EXPECT_EQ(json::ordered_json(to_json(t[0])).dump(),
              R"({"session_id":1,"agent":"claude","provider":"claude","model":"claude-sonnet-4-5",)"
              R"("started_ms":100,"ms":10,"input":1000000,"output":0,"cache_read":1000000,"cache_write":0,)"
              R"("cost":3.3,"saved":{"read":900000.0,"write":0.0,"usd":2.7},"tools":3,"ok":true,"tab":"s1",)"
              R"("project":"web","branch":"main","title":"kept"})");
}

TEST_F(QueryTest, TurnsFilterByStartInclusiveAndByConversation) {
    // Inserted out of time order, so the lists below show that sorting is by started_ms and not by
    // row.
    sql(R"(INSERT INTO turns (session_id, agent, provider, model, started_ms, ms) VALUES
        (1, 'a', 'a', 'm', 300, 1), (2, 'a', 'a', 'm', 100, 1), (1, 'a', 'a', 'm', 200, 1),
        (NULL, 'a', 'a', 'm', 250, 1))");
    auto starts = [&](std::optional<std::int64_t> since, std::optional<std::int64_t> session) {
        std::vector<std::int64_t> out;
        auto turns = list_turns(pool(), since, session);
        EXPECT_TRUE(turns);
        for (const TurnStat& t : *turns) out.push_back(t.started_ms);
        return out;
    };
    EXPECT_EQ(starts(std::nullopt, std::nullopt), (std::vector<std::int64_t>{100, 200, 250, 300}));
    EXPECT_EQ(starts(200, std::nullopt), (std::vector<std::int64_t>{200, 250, 300}));
    EXPECT_EQ(starts(std::nullopt, 1), (std::vector<std::int64_t>{200, 300}));
    // Both filters apply together: the turn at 200 is too early, and the one at 250 belongs to no
    // conversation.
    EXPECT_EQ(starts(250, 1), (std::vector<std::int64_t>{300}));
}

TEST_F(QueryTest, SavingsSummaryCountsEveryRowButCutsOnlyMeasuredReductions) {
    sql(R"(INSERT INTO savings (at_ms, session_id, kind, before, after) VALUES
        (100, 1, 'page', 1000, 200),
        (100, 1, 'page', NULL, 50),
        (100, 2, 'page', 10, 40),
        (100, 1, 'check', 500, 100),
        (100, 1, 'child', 70, NULL),
        (5, 1, 'old', 9, 1))");
    auto all = savings_summary(pool(), 100, std::nullopt);
    ASSERT_TRUE(all) << all.error().message();
    // For "page", 1000 to 200 cuts 800; the row without a before adds nothing, and neither does
    // the one that grew from 10 to 40, which would otherwise take off 30. All three are counted.
    // "child" has no after, so it counts with a cut of 0. "old" lies before the start time 100.
    EXPECT_EQ(*all, (std::vector<SavingCount>{{"check", 1, 400}, {"child", 1, 0}, {"page", 3, 800}}));
    auto one = savings_summary(pool(), 0, 2);
    EXPECT_EQ(*one, (std::vector<SavingCount>{{"page", 1, 0}}));
    EXPECT_EQ(to_json((*all)[2]).dump(), R"({"kind":"page","count":3,"cut":800})");
}

TEST_F(QueryTest, LastMessageTimeAndTitles) {
    sql("INSERT INTO sessions (id, title) VALUES (1, 'a'), (2, 'empty')");
    sql(R"(INSERT INTO messages (session_id, payload, created_at) VALUES
        (1, '{}', '2024-01-02 03:04:05'), (1, '{}', '2023-12-31 23:59:59'))");
    // The later time wins, though its row was written first. 03:04:05 on 2 January 2024, read as
    // UTC, is 1,704,164,645 seconds, given in milliseconds.
    EXPECT_EQ(*last_message_time(pool(), 1), 1704164645000);
    // Having no message is an answer, not an error: the call succeeds with an empty optional, for
    // an unknown conversation as well.
    EXPECT_EQ(*last_message_time(pool(), 2), std::nullopt);
    EXPECT_EQ(*last_message_time(pool(), 77), std::nullopt);

    ASSERT_TRUE(set_session_title(pool(), "renamed", 1));
    // Renaming a conversation that doesn't exist succeeds without effect; the count of 2 below
    // shows no row was made for it.
    ASSERT_TRUE(set_session_title(pool(), "nobody", 77));
    EXPECT_EQ(scalar(*conn_, "SELECT title = 'renamed' FROM sessions WHERE id = 1"), 1);
    EXPECT_EQ(scalar(*conn_, "SELECT COUNT(*) FROM sessions"), 2);
}

TEST_F(QueryTest, TitleListIsReadAgainAfterAnyWriteAndOnAFreshConnection) {
    util::TestClock clock;
    util::ScopedClockOverride use_clock(clock);
    TitleList list;
    using Titles = std::vector<std::pair<std::int64_t, std::string>>;
    // Takes the pool's one lease and gives it back on return, so it can't be called while the test
    // holds a lease of its own; the lease further down is taken only after the last call.
    auto titles = [&] {
        Titles out;
        auto lease = pool().acquire();
        EXPECT_TRUE(lease);
        auto current = list.current(*lease);
        EXPECT_TRUE(current) << current.error().message();
        for (const TitledSession& t : (*current)->rows) out.emplace_back(t.id, t.title);
        return out;
    };
    clock.advance(11min);  // a fresh connection that has written nothing
    sql("INSERT INTO sessions (id, title) VALUES (1, 'a'), (2, 'b')");
    EXPECT_EQ(titles(), (Titles{{2, "b"}, {1, "a"}}));
    // A fresh connection counts its changes and versions from the start
    // again, so only the connection itself tells the lists apart.
    sql("INSERT INTO sessions (id, title) VALUES (3, 'c')");
    clock.advance(11min);
    EXPECT_EQ(titles(), (Titles{{3, "c"}, {2, "b"}, {1, "a"}}));
    // The write comes from the connection the list reads with. SQLite's data_version doesn't move
    // for a connection's own writes, so watching that alone would miss this rename; the
    // connection's count of changes shows it.
    ASSERT_TRUE(set_session_title(pool(), "renamed", 1));  // through the pool
    EXPECT_EQ(titles(), (Titles{{3, "c"}, {2, "b"}, {1, "renamed"}}));
    // The opposite case: the reading connection has changed nothing itself, and only data_version
    // tells that another one has committed.
    sql("DELETE FROM sessions WHERE id = 2");  // committed by another connection
    EXPECT_EQ(titles(), (Titles{{3, "c"}, {1, "renamed"}}));

    auto lease = pool().acquire();
    ASSERT_TRUE(lease);
    auto first = list.current(*lease);
    auto again = list.current(*lease);
    ASSERT_TRUE(first && again);
    // Compares the addresses, not the contents: the same list object is handed out again. A list
    // read afresh would have equal rows at another address.
    EXPECT_EQ(first->get(), again->get());  // nothing changed: not read again
}

TEST_F(QueryTest, SearchSessionsMatchesTitlesAndRawPayloads) {
    // Session 3 matches "deploy" by title but has no message, so it appears in no result, not even
    // without a query.
    sql(R"(INSERT INTO sessions (id, title) VALUES (1, 'Deploy script'), (2, 'Database notes'),
        (3, 'Deploy without messages'), (4, '100% done'))");
    sql(R"(INSERT INTO messages (session_id, payload) VALUES
        (1, '{"role":"user","content":[{"type":"text","text":"ship it"}]}'),
        (2, '{"role":"user","content":[{"type":"text","text":"vacuum the DEPLOY table"}]}'),
        (4, '{"role":"user","content":[]}'))");
    // A missing or blank query means no filter. Otherwise ids are those whose title or stored
    // payload contains the trimmed text, highest id first.
    struct Case {
        std::optional<std::string_view> query;
        std::vector<std::int64_t> ids;
    };
    for (const Case& c : std::vector<Case>{
             {std::nullopt, {4, 2, 1}},
             {"  \t\u3000 ", {4, 2, 1}},  // blank, ideographic space included
             {" deploy ", {2, 1}},        // title of 1, payload of 2 (ASCII case ignored); 3 has no message
             {"role", {4, 2, 1}},         // the raw JSON's key names match too
             {"100%", {4}},
             {"d_ploy", {2, 1}},  // the query's own wildcards stay wildcards
             {"nothing like it", {}},
         }) {
        auto found = search_sessions(pool(), c.query);
        ASSERT_TRUE(found) << found.error().message();
        std::vector<std::int64_t> ids;
        for (const SessionMatch& m : *found) ids.push_back(m.id);
        EXPECT_EQ(ids, c.ids) << (c.query ? *c.query : "<none>");
    }
}

TEST_F(QueryTest, LoadMessagesReadsInOrderAndRefusesTheFirstBadPayload) {
    sql("INSERT INTO sessions (id, title) VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    // A message may be stored as an object or as an array of role and content, and the order of
    // keys within a block doesn't matter. The two conversations' rows alternate, so reading must
    // pick by conversation. Conversation 2 has a good row followed by two bad ones.
    sql(R"(INSERT INTO messages (session_id, payload) VALUES
        (1, '{"role":"user","content":[{"type":"text","text":"first"}]}'),
        (2, '{"role":"user","content":[]}'),
        (1, '["assistant",[{"text":"second","type":"text"}]]'),
        (2, '{"role":"user","content":[{"type":"reasoning","text":"x"}]}'),
        (2, '{"role":"robot","content":[]}'))");
    auto one = load_messages(pool(), 1);
    ASSERT_TRUE(one) << one.error().message();
    ASSERT_EQ(one->size(), 2u);
    EXPECT_EQ((*one)[0].role, provider::Role::User);
    EXPECT_EQ((*one)[0].content, (std::vector<provider::ContentBlock>{provider::Text{"first"}}));
    EXPECT_EQ((*one)[1].role, provider::Role::Assistant);
    EXPECT_EQ((*one)[1].content, (std::vector<provider::ContentBlock>{provider::Text{"second"}}));

    auto bad = load_messages(pool(), 2);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), CoreError::Kind::Database);
    // The error names `reasoning` and not the later role "robot", so reading stops at the first
    // bad row, and the good one before it is not returned either. Column 45 is the closing quote
    // of "reasoning" in the payload.
    EXPECT_EQ(
        bad.error().message(),
        "database error: unknown variant `reasoning`, expected one of `text`, `tool_use`, `tool_result`, "
        "`image` at line 1 column 45");

    // A conversation without messages gives an empty list, not an error.
    auto none = load_messages(pool(), 3);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(QueryTest, SavedQueriesAndFilters) {
    sql(R"(INSERT INTO saved_queries (connection, name, sql_text) VALUES
        ('prod', 'users', 'SELECT * FROM users'), ('dev', 'x', 'SELECT 1'), ('prod', 'orders', 'SELECT 2'))");
    sql(R"(INSERT INTO saved_filters (connection, table_name, name, body) VALUES
        ('prod', 'users', 'active', '{"col":"active","eq":true}'),
        ('prod', 'users', 'broken', '{"col": 1} trailing'),
        ('prod', 'orders', 'other', '[]'),
        ('prod', 'users', 'list', ' [1, 2] '))");
    auto queries = list_saved_queries(pool(), "prod");
    ASSERT_TRUE(queries);
    // Sorted by name, so "orders" with id 3 comes before "users" with id 1; the "dev" connection's
    // query is left out.
    EXPECT_EQ(*queries,
              (std::vector<SavedQuery>{{3, "orders", "SELECT 2"}, {1, "users", "SELECT * FROM users"}}));
    EXPECT_EQ(to_json((*queries)[0]).dump(), R"({"id":3,"name":"orders","sql":"SELECT 2"})");

    auto filters = list_saved_filters(pool(), "prod", "users");
    ASSERT_TRUE(filters);
    ASSERT_EQ(filters->size(), 3u);
    EXPECT_EQ(to_json((*filters)[0]).dump(), R"({"id":1,"name":"active","body":{"col":"active","eq":true}})");
    // A body that isn't valid JSON as a whole becomes null. The filter stays listed under its id
    // and name, and the others are not held back by it.
    EXPECT_EQ(to_json((*filters)[1]).dump(), R"({"id":2,"name":"broken","body":null})");
    EXPECT_EQ(to_json((*filters)[2]).dump(), R"({"id":4,"name":"list","body":[1,2]})");
}

TEST_F(QueryTest, FailedStatementIsADatabaseErrorWithSqlitesText) {
    // Dropped through the plain connection while the pool is open; the pool's connection meets the
    // changed schema at its next query.
    sql("DROP TABLE savings");
    auto r = savings_summary(pool(), 0, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "database error: no such table: savings");
}

TEST_F(QueryTest, AwaitableFormsRunOnTheBlockingPool) {
    sql("INSERT INTO sessions (id, title) VALUES (1, 'a')");
    sql(R"(INSERT INTO turns (session_id, agent, provider, model, started_ms, ms) VALUES (1, 'a', 'a', 'm', 5, 1))");
    async::Runtime rt(1, 2);
    // The awaitable forms take the runtime first and the store's pool pointer in place of a Pool
    // reference. block_on waits for the result, so each call is finished before the next begins.
    auto turns = rt.block_on(list_turns(rt, store_.pool, std::nullopt, std::int64_t{1}));
    ASSERT_TRUE(turns) << turns.error().message();
    ASSERT_EQ(turns->size(), 1u);
    EXPECT_EQ((*turns)[0].title, "a");
    auto renamed = rt.block_on(set_session_title(rt, store_.pool, "b", 1));
    ASSERT_TRUE(renamed);
    auto found = rt.block_on(search_sessions(rt, store_.pool, std::nullopt));
    // Checks both the call and its result: the search succeeds, and the conversation is missing
    // because it has no message.
    EXPECT_TRUE(found && found->empty());  // no message yet
}

}  // namespace
