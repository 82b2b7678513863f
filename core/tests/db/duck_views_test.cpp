// Data folders as views: real CSV, NDJSON and Parquet files in a temporary
// folder, read through a sandboxed in-memory DuckDB database.
#include <duckdb.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "async/runtime.hpp"
#include "db/drivers/duck.hpp"
#include "testing/test_home.hpp"

namespace trelvin::db {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

// Only the last extension counts and its case does not, so archive.tar.csv is a CSV file. A name
// that is all extension, such as .csv, has none by the rules of std::filesystem, and neither does
// a bare csv. The name with the byte 0xff must give no reader rather than a failure.
TEST(DbDuckReader, ByTheLastExtension) {
    struct Case {
        const char* name;
        std::optional<std::string_view> reader;
    };
    for (auto c : {Case{"Orders.CSV", "read_csv_auto"}, Case{"a.tsv", "read_csv_auto"},
                   Case{"archive.tar.csv", "read_csv_auto"}, Case{"x.json", "read_json_auto"},
                   Case{"x.JSONL", "read_json_auto"}, Case{"x.ndjson", "read_json_auto"},
                   Case{"x.parquet", "read_parquet"}, Case{"notes.txt", std::nullopt},
                   Case{".csv", std::nullopt}, Case{"csv", std::nullopt}, Case{"..", std::nullopt},
                   Case{"x.", std::nullopt}, Case{"x.c\xffv", std::nullopt}})
        EXPECT_EQ(reader_for_file(fs::path("/data") / c.name), c.reader) << c.name;
}

// Doubles each single quote so that the text can stand inside a SQL string literal: it's data
// becomes it''s data. The caller adds the outer quotes.
std::string quoted(const std::string& text) {
    std::string out;
    for (char ch : text) out += ch == '\'' ? std::string("''") : std::string(1, ch);
    return out;
}

class DbDuckFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The quote in the folder's name puts the escaping of paths to the test in every case
        // below, since a path placed in SQL as it is would end its literal early.
        folder_ = home_.root() / "it's data";
        fs::create_directories(folder_);
    }

    // Replaces a file that exists. The stream is a temporary, so it is flushed and closed before
    // the next statement can read the file.
    void write(const std::string& name, const std::string& text) { std::ofstream(folder_ / name) << text; }

    // A Parquet file written by DuckDB itself, outside any sandbox.
    void write_parquet(const std::string& name, const char* select) {
        duckdb_database db;
        duckdb_connection conn;
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(duckdb_open(nullptr, &db), DuckDBSuccess);
        ASSERT_EQ(duckdb_connect(db, &conn), DuckDBSuccess);
        // The folder's name holds a single quote.
        std::string sql = std::string("COPY (") + select + ") TO '" + quoted((folder_ / name).string()) +
                          "' (FORMAT PARQUET)";
        duckdb_result r;
        EXPECT_EQ(duckdb_query(conn, sql.c_str(), &r), DuckDBSuccess) << duckdb_result_error(&r);
        // The result is released after a failed query too, and only once its error text has been
        // read.
        duckdb_destroy_result(&r);
        duckdb_disconnect(&conn);
        duckdb_close(&db);
    }

    // Moves a file's modification time on, as an edit would.
    void touch(const std::string& name, int seconds) {
        auto p = folder_ / name;
        // The shift is relative to the file's present time, so the new time differs even when a
        // rewrite lands in the same clock tick as the first write.
        fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(seconds));
    }

    // A failed open is recorded without stopping the test and gives a null reference, so callers
    // check it with ASSERT_TRUE before use.
    DuckRef open(bool read_only = false) {
        auto db = rt_.block_on(open_duckdb_async(rt_, folder_.string(), read_only));
        EXPECT_TRUE(db) << (db ? "" : db.error().message());
        return db ? *db : nullptr;
    }

    // Hands a failure back to the caller instead of reporting it, because several tests expect a
    // statement to fail.
    Result<sql::QueryResult> run(const DuckRef& db, std::string sql) {
        return rt_.block_on(run_duck_statement(rt_, db, std::move(sql), 100));
    }

    // Reads the driver's own record of the folder, not DuckDB's catalog, and does not bring it up
    // to date. After a change on disk a statement has to run first.
    std::vector<std::string> views(const DuckRef& db) {
        std::vector<std::string> names;
        for (const auto& [name, source] : db->db.views) names.push_back(name);
        return names;
    }

    // Members are destroyed in reverse order, so the runtime goes before the home folder that its
    // databases read from.
    trelvin::testing::TestHome home_;
    fs::path folder_;
    async::Runtime rt_;
};

TEST_F(DbDuckFolder, EachDataFileIsAView) {
    write("Orders.CSV", "id,total\n1,9.5\n2,3\n");
    write("notes.txt", "not data");
    write("events.ndjson", "{\"kind\":\"a\",\"n\":1}\n{\"kind\":\"b\",\"n\":2}\n");
    // The numbers run from 0 to 999, so the sum checked below is 999 * 1000 / 2 = 499500.
    write_parquet("big.parquet", "SELECT range AS i FROM range(1000)");
    write("archive.tar.csv", "x\n1\n");
    write(".csv", "x\n1\n");
    auto db = open(true);  // a folder opens in memory even when read-only
    ASSERT_TRUE(db);
    // Upper case sorts before lower case, which puts Orders first. The text file and the file
    // named .csv get no view.
    EXPECT_EQ(views(db), (std::vector<std::string>{"Orders", "archive.tar", "big", "events"}));
    auto orders = run(db, "SELECT id, total FROM Orders ORDER BY id");
    ASSERT_TRUE(orders) << orders.error().message();
    EXPECT_EQ(orders->rows, (Rows{{"1", "9.5"}, {"2", "3"}}));
    auto events = run(db, "SELECT kind, n FROM events ORDER BY n");
    ASSERT_TRUE(events) << events.error().message();
    EXPECT_EQ(events->rows, (Rows{{"a", "1"}, {"b", "2"}}));
    auto big = run(db, "SELECT count(*), sum(i) FROM big");
    ASSERT_TRUE(big) << big.error().message();
    EXPECT_EQ(big->rows, (Rows{{"1000", "499500"}}));
    // The view's name holds a dot, so it needs quotes; without them archive would be taken for a
    // schema.
    auto tar = run(db, "SELECT x FROM \"archive.tar\"");
    ASSERT_TRUE(tar) << tar.error().message();
    EXPECT_TRUE(run(db, "CREATE TABLE scratch(x INTEGER)"));
}

TEST_F(DbDuckFolder, SameStemsGetTheFullName) {
    write("sales.csv", "a\n1\n");
    write("sales.json", "[{\"a\": 2}]");
    write_parquet("sales.parquet", "SELECT 3 AS a");
    write("we\"ird.csv", "a\n4\n");
    auto db = open();
    ASSERT_TRUE(db);
    // The CSV file keeps the plain stem, and the later files with that stem add their extension
    // after an underscore. The double quote stays in the recorded name and is doubled only where
    // the name is written in SQL.
    EXPECT_EQ(views(db), (std::vector<std::string>{"sales", "sales_json", "sales_parquet", "we\"ird"}));
    // Each file holds a different number, so the single row 1, 2, 3, 4 shows that no view reads
    // another's file.
    auto r = run(db,
                 "SELECT (SELECT a FROM sales), (SELECT a FROM sales_json), (SELECT a FROM sales_parquet), "
                 "(SELECT a FROM \"we\"\"ird\")");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->rows, (Rows{{"1", "2", "3", "4"}}));
}

TEST_F(DbDuckFolder, ViewsFollowTheFolderBetweenStatements) {
    write("a.csv", "x\n1\n");
    write("b.csv", "x\n2\n");
    auto db = open();
    ASSERT_TRUE(db);
    write("a.csv", "x\n10\n");
    touch("a.csv", 5);
    fs::remove(folder_ / "b.csv");
    write("c.csv", "x\n3\n");
    // This statement is what makes the driver look at the folder again. The check of the recorded
    // names has to come after it.
    auto a = run(db, "SELECT x FROM a");
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(a->rows, Rows{{"10"}});
    EXPECT_EQ(views(db), (std::vector<std::string>{"a", "c"}));
    EXPECT_FALSE(run(db, "SELECT x FROM b"));
    // A view dropped by a statement stays away until its file changes.
    ASSERT_TRUE(run(db, "DROP VIEW c"));
    EXPECT_FALSE(run(db, "SELECT x FROM c"));
    touch("c.csv", 5);
    // The newer time is noticed before the query itself runs, so the view is back for this very
    // statement and no second try is needed.
    auto c = run(db, "SELECT x FROM c");
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ(c->rows, Rows{{"3"}});
}

TEST_F(DbDuckFolder, AnUnreadableFileWarnsOnceUntilItChanges) {
    write("broken.parquet", "this is no parquet");
    write("good.csv", "x\n1\n");
    ::testing::internal::CaptureStderr();
    auto db = open();
    ASSERT_TRUE(db);
    // The capture spans the open and one statement, so a single line of output shows that the
    // statement did not repeat the warning.
    ASSERT_TRUE(run(db, "SELECT x FROM good"));
    std::string first = ::testing::internal::GetCapturedStderr();
    auto path = (folder_ / "broken.parquet").string();
    // A match at position 0 means the text starts with the warning; what follows the colon is left
    // open.
    EXPECT_EQ(first.rfind("warning: " + path + " is not readable as a table: ", 0), 0u) << first;
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1);
    EXPECT_FALSE(run(db, "SELECT * FROM broken"));
    // The broken file keeps its entry although it cannot be queried.
    EXPECT_EQ(db->db.views.count("broken"), 1u);

    touch("broken.parquet", 5);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(run(db, "SELECT x FROM good"));
    std::string again = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(again.begin(), again.end(), '\n'), 1) << again;
}

TEST_F(DbDuckFolder, ReachesNoFileOutsideTheFolder) {
    write("in.csv", "x\n1\n");
    std::ofstream(home_.root() / "outside.csv") << "secret\n42\n";
    auto db = open();
    ASSERT_TRUE(db);
    const std::string inside = quoted((folder_ / "in.csv").string());
    // The same function works on a path inside the folder, so the refusals below are due to where
    // the files lie.
    auto read = run(db, "SELECT * FROM read_csv_auto('" + inside + "')");
    ASSERT_TRUE(read) << read.error().message();
    // The last path starts with the allowed folder and then climbs out: the first .. undoes
    // in.csv, the second leaves the folder, and outside.csv lies beside it.
    for (std::string sql : {"SELECT * FROM read_csv_auto('" + (home_.root() / "outside.csv").string() + "')",
                            std::string("SELECT * FROM read_csv_auto('/etc/passwd')"),
                            "SELECT * FROM read_csv_auto('" + inside + "/../../outside.csv')"}) {
        auto r = run(db, sql);
        ASSERT_FALSE(r) << sql;
        // Checking the kind of error rules out a query that failed merely because a file was
        // missing.
        EXPECT_NE(r.error().text().find("Permission Error"), std::string::npos) << r.error().text();
    }
}

}  // namespace
}  // namespace trelvin::db
