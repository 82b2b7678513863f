// The index file of a vault: where it lives, what the first opening makes,
// and that later openings and older files are left as they are.
#include "notes/notes_db.hpp"

#include <gtest/gtest.h>

#include <set>

#include "paths/paths.hpp"
#include "testing/test_home.hpp"
#include "util/fnv1a.hpp"
#include "util/fs.hpp"
#include "util/utf8.hpp"

namespace trelvin::notes {
namespace {

namespace fs = std::filesystem;

// The first value is what no input at all gives: the starting state, printed untouched. The others
// are fixed digests, so a change to the hash fails here before it quietly gives every vault a new
// index file name.
TEST(Fnv1a, HashesTheBytesAndPrintsWithoutLeadingZeros) {
    EXPECT_EQ(util::fnv1a_hex(""), "cbf29ce484222325");
    EXPECT_EQ(util::fnv1a_hex("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(util::fnv1a_hex("/home/user/My Notes"), "8a58447bed0bafa5");
    // Feeding the text in two pieces must end in the same state as feeding it whole, wherever the
    // cut falls. The digest here is the one the whole path gave above.
    util::Fnv1a pieces;
    pieces.update("/home/user/");
    pieces.update("My Notes");
    EXPECT_EQ(pieces.hex(), "8a58447bed0bafa5");
    // Some text hashes below 2^60: its text is shorter than 16 digits.
    bool shorter = false;
    // About one hash in sixteen starts with a zero digit, so 4096 tries are ample, and the loop
    // stops at the first hit. Padding the text to 16 digits would rename the index files of such
    // vaults.
    for (int i = 0; i < 4096 && !shorter; ++i) shorter = util::fnv1a_hex(std::to_string(i)).size() < 16;
    EXPECT_TRUE(shorter);
}

// A name is built from the last part of the path, cut down to letters and digits and to at most 24
// characters, then "-" and the hash of the path as text. The readable part may be empty or shared
// by several vaults; the hash is what tells them apart.
TEST(NotesDbFile, IsNamedAfterTheVaultFolderAndItsPath) {
    testing::TestHome home;
    const fs::path folder = paths::data_dir() / "notes";
    const std::string hash_of_trailing = util::fnv1a_hex("/home/user/My Notes/");
    struct Case {
        std::string vault;
        std::string name;  // the part before "-"
    };
    // A trailing "/" or "/." does not change the readable part, and ".." is not resolved but gives
    // an empty one. The 30-letter folder name is cut after "x", its 24th letter. In the last case
    // the literal is split after \xff, because "a" and "b" are hex digits too and would be read as
    // part of the escape.
    const Case cases[] = {
        {"/home/user/My Notes", "MyNotes"},
        {"/home/user/My Notes/", "MyNotes"},
        {"/home/user/My Notes/.", "MyNotes"},
        {"notes_2024.v3", "notes2024v3"},
        {"/v/abcdefghijklmnopqrstuvwxyzABCD", "abcdefghijklmnopqrstuvwx"},
        {"/", ""},
        {"/v/!!!", ""},
        {"/v/a/..", ""},
        {"", ""},
        {"/v/Über-Notizen", "ÜberNotizen"},
        // A Devanagari vowel sign (Mc, Alphabetic) and the Roman numeral twelve (Nl).
        {"/v/कि Ⅻ ½", "कि\u216B½"},
        {"/v/\xff"
         "ab",
         "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vault);
        const fs::path file = notes_db_file(c.vault);
        EXPECT_EQ(file.parent_path(), folder);
        // The hash covers the text exactly as given, after bytes that are not UTF-8 have been
        // replaced, while the readable part drops such a byte altogether. With an empty readable
        // part the file name starts with "-".
        EXPECT_EQ(file.filename().string(),
                  c.name + "-" + util::fnv1a_hex(util::from_utf8_lossy(c.vault)) + ".db");
    }
    // The loop computes its expected hash with the same function the code may use; this literal
    // pins the complete name independently.
    EXPECT_EQ(notes_db_file("/home/user/My Notes").filename(), "MyNotes-8a58447bed0bafa5.db");
    EXPECT_EQ(notes_db_file("/home/user/My Notes/").filename(), "MyNotes-" + hash_of_trailing + ".db");
    // Two spellings of one folder, with and without the final slash, therefore lead to two
    // separate index files.
    EXPECT_NE(hash_of_trailing, "8a58447bed0bafa5");
    // Building the path makes nothing.
    EXPECT_FALSE(fs::exists(folder));
}

// Lists the schema as "type name" entries, in a set so that the order of creation does not matter.
// The filter drops the tables FTS5 keeps behind notes_fts and SQLite's automatic indexes.
// notes_fts itself stays, since the pattern's last underscore needs one more character after the
// name.
std::set<std::string> schema_objects(sqlite::Connection& conn) {
    std::set<std::string> out;
    auto stmt = conn.prepare(
        "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'notes_fts_%'"
        " AND name NOT LIKE 'sqlite_autoindex_%'");
    EXPECT_TRUE(stmt);
    while (stmt->step().value_or(false)) out.emplace(stmt->column_text(0));
    return out;
}

TEST(OpenNotesDb, TheFirstOpeningMakesFolderFileTablesAndIndexAndTheNextChangesNothing) {
    testing::TestHome home;
    const fs::path file = notes_db_file("/home/user/My Notes");
    {
        // This handle lives in a block of its own, so it is closed before the file's bytes are
        // read for the comparison below.
        auto db = open_notes_db("/home/user/My Notes");
        ASSERT_TRUE(db) << db.error().message();
        EXPECT_EQ(db->vault, "/home/user/My Notes");
        EXPECT_TRUE(fs::is_regular_file(file));
        EXPECT_EQ(
            schema_objects(db->conn),
            (std::set<std::string>{"table notes", "table links", "index idx_links_dst", "table notes_fts"}));
        auto stmt = db->conn.prepare("SELECT sql FROM sqlite_master WHERE name = 'notes'");
        ASSERT_TRUE(stmt && stmt->step().value_or(false));
        // SQLite keeps the statement's own text, less its IF NOT EXISTS.
        std::string stored(stmt->column_text(0));
        // Puts back the words SQLite dropped: "CREATE TABLE notes" becomes "CREATE TABLE IF NOT
        // EXISTS notes", which must then occur word for word inside the schema text.
        stored.replace(0, std::string_view("CREATE TABLE").size(), "CREATE TABLE IF NOT EXISTS");
        EXPECT_NE(kNotesSchema.find(stored), std::string_view::npos) << stored;
        // The functions are on the handle's connection; the journal mode is SQLite's own.
        ASSERT_TRUE(
            db->conn.exec("INSERT INTO notes VALUES ('a.md', 'A', 'b', 'h', '', x'0000803f', 'h');"
                          "INSERT INTO notes_fts VALUES ('a.md', 'A', 'b');"));
        auto mode = db->conn.prepare("PRAGMA journal_mode");
        ASSERT_TRUE(mode && mode->step().value_or(false));
        EXPECT_EQ(mode->column_text(0), "delete");
        auto busy = db->conn.prepare("PRAGMA busy_timeout");
        ASSERT_TRUE(busy && busy->step().value_or(false));
        EXPECT_EQ(busy->column_int64(0), 5000);
    }
    auto before = util::read_file(file);
    ASSERT_TRUE(before);
    auto again = open_notes_db("/home/user/My Notes");
    ASSERT_TRUE(again) << again.error().message();
    // The row written through the first handle is read through the second: cosine must be
    // registered here too, and the stored one-float vector compared with the same bytes gives 1.
    auto stmt = again->conn.prepare(
        "SELECT cosine(embedding, x'0000803f'), (SELECT count(*) FROM notes_fts WHERE notes_fts MATCH 'b')"
        " FROM notes");
    ASSERT_TRUE(stmt) << stmt.error().message();
    ASSERT_TRUE(stmt->step().value_or(false));
    EXPECT_EQ(stmt->column_double(0), 1.0);
    EXPECT_EQ(stmt->column_int64(1), 1);
    // Comparing whole files catches any write by the second opening, even one that leaves the
    // schema looking the same.
    EXPECT_EQ(util::read_file(file), before);
}

// A table that already has the name is skipped whatever its columns are. The opening still
// succeeds and adds the objects that are absent, so a mismatch shows only when a statement names a
// missing column.
TEST(OpenNotesDb, ATableOfAnOlderShapeStaysAndWhatNeedsTheMissingColumnFails) {
    testing::TestHome home;
    const fs::path file = notes_db_file("/v/old");
    // SQLite creates a database file but not the folder around it.
    fs::create_directories(file.parent_path());
    {
        auto old = sqlite::Connection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_TRUE(old);
        ASSERT_TRUE(
            old->exec("CREATE TABLE notes (path TEXT PRIMARY KEY, title TEXT NOT NULL);"
                      "INSERT INTO notes VALUES ('a.md', 'A');"));
    }
    auto db = open_notes_db("/v/old");
    ASSERT_TRUE(db) << db.error().message();
    auto kept = db->conn.prepare("SELECT title FROM notes");
    ASSERT_TRUE(kept && kept->step().value_or(false));
    EXPECT_EQ(kept->column_text(0), "A");
    auto missing = db->conn.prepare("SELECT embedding FROM notes");
    // Column names are resolved while a statement is compiled, so the failure comes from prepare
    // and not from the first step.
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "database error: no such column: embedding");
    EXPECT_EQ(schema_objects(db->conn), (std::set<std::string>{"table notes", "table links",
                                                               "index idx_links_dst", "table notes_fts"}));
}

TEST(OpenNotesDb, FailuresAreConfigForTheFolderAndDatabaseForTheFile) {
    testing::TestHome home;
    const fs::path data = paths::data_dir();
    fs::create_directories(data);
    // A plain file sits where the folder should be, so the folder cannot be made and the failure
    // comes before SQLite is involved.
    ASSERT_TRUE(util::write_atomic_with_mode(data / "notes", "not a folder", 0644));
    auto blocked = open_notes_db("/v/a");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind(), CoreError::Kind::Config);
    EXPECT_TRUE(blocked.error().message().starts_with("config error: " + (data / "notes").string() + ": "))
        << blocked.error().message();
    // Only the start of the suffix is checked, which leaves the system's error number open.
    EXPECT_NE(blocked.error().message().find("(os error "), std::string::npos);

    // The plain file has to go first, or creating the folder of the same name would fail here as
    // well.
    fs::remove(data / "notes");
    const fs::path file = notes_db_file("/v/b");
    fs::create_directories(file.parent_path());
    // The content must be something other than a database header; an empty file would be taken for
    // a new database.
    ASSERT_TRUE(util::write_atomic_with_mode(file, std::string(4096, 'x'), 0644));
    auto garbage = open_notes_db("/v/b");
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().message(), "database error: file is not a database");

    // The folder stands under the index file's own name. Its parent exists, so the folder step
    // passes and it is SQLite that fails to open the path.
    fs::create_directories(notes_db_file("/v/c"));
    auto folder = open_notes_db("/v/c");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), "database error: unable to open database file");
}

}  // namespace
}  // namespace trelvin::notes
