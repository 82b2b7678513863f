// notes_db_path on a vault never indexed: it answers the file's path and
// leaves a complete, empty index behind, or says why it could not.
#include "notes/notes_index.hpp"

#include <gtest/gtest.h>

#include <set>

#include "notes/notes_db.hpp"
#include "paths/paths.hpp"
#include "sqlite/sqlite.hpp"
#include "testing/test_home.hpp"
#include "util/fs.hpp"

namespace trelvin::app::notes {
namespace {

namespace fs = std::filesystem;

// Asks for a vault's index file and then opens that file with SQLite to see what was put there.
// The failure test blocks the way twice, once at the folder that holds the indexes and once at the
// index file itself, and compares the error texts.
TEST(NotesDbPath, ANeverIndexedVaultGetsAnEmptyCompleteIndex) {
    testing::TestHome home;
    const std::string vault = (home.root() / "My Vault").string();
    auto answer = notes_db_path(vault);
    ASSERT_TRUE(answer) << answer.error();
    const fs::path file = paths::data_dir() / "notes" / fs::path(answer->get<std::string>()).filename();
    EXPECT_EQ(answer->get<std::string>(), file.string());
    // The space in "My Vault" is dropped from the file name.
    EXPECT_TRUE(file.filename().string().starts_with("MyVault-"));
    // The vault itself is not made.
    EXPECT_FALSE(fs::exists(vault));

    // Opened read-only, so the check itself cannot create a missing file or table.
    auto conn = sqlite::Connection::open(file, SQLITE_OPEN_READONLY);
    ASSERT_TRUE(conn) << conn.error().message();
    // A missing table makes the prepare fail, and a sum of zero means that all three are empty.
    auto stmt = conn->prepare(
        "SELECT name, (SELECT count(*) FROM notes) + (SELECT count(*) FROM links) +"
        " (SELECT count(*) FROM notes_fts) FROM sqlite_master WHERE name IN"
        " ('notes', 'links', 'idx_links_dst', 'notes_fts') ORDER BY name");
    ASSERT_TRUE(stmt) << stmt.error().message();
    std::set<std::string> names;
    while (stmt->step().value_or(false)) {
        names.emplace(stmt->column_text(0));
        EXPECT_EQ(stmt->column_int64(1), 0);
    }
    EXPECT_EQ(names, (std::set<std::string>{"idx_links_dst", "links", "notes", "notes_fts"}));
    // Asked again: the same file.
    EXPECT_EQ(notes_db_path(vault), answer);
}

TEST(NotesDbPath, FailuresAnswerTheErrorAsItDisplays) {
    testing::TestHome home;
    fs::create_directories(paths::data_dir());
    // A plain file takes the place of the folder for the indexes, so that folder cannot be made.
    ASSERT_TRUE(util::write_atomic_with_mode(paths::data_dir() / "notes", "", 0644));
    auto folder = notes_db_path("/v/a");
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().starts_with("config error: " + (paths::data_dir() / "notes").string() + ": "))
        << folder.error();

    fs::remove(paths::data_dir() / "notes");
    // Now a folder sits at the index file's own path, which SQLite cannot open as a database. The
    // plain file had to go first, or this folder could not be made.
    fs::create_directories(trelvin::notes::notes_db_file("/v/b"));
    EXPECT_EQ(notes_db_path("/v/b"),
              std::unexpected(std::string("database error: unable to open database file")));
}

}  // namespace
}  // namespace trelvin::app::notes
