// The SQL editor's rows as the main window sends them, on the state the
// running application builds: statements run against SQLite, DuckDB and the
// test session's PostgreSQL and MariaDB, held to the active tab's policy,
// approved through the real approvals, logged and undone; the grid's key
// lookup and edit previews; saved queries and filters; and exports through
// the save dialog.
#include <duckdb.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "paths/paths.hpp"
#include "platform/dialogs.hpp"
#include "sessions/manager.hpp"
#include "sql/sql_text.hpp"
#include "support/app_commands.hpp"
#include "support/app_session.hpp"
#include "support/stand_in_dialogs.hpp"
#include "testing/async_run.hpp"
#include "testing/db_servers.hpp"
#include "testing/slurp.hpp"
#include "testing/sqlite_rows.hpp"
#include "util/notices.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using testing::shown;

// One configured connection and its driver. Tests loop over these, using the name to address
// commands and the driver to choose expectations that differ, such as the quote character or the
// form of EXPLAIN.
struct Target {
    std::string name;
    sql::Driver driver;
};

// Collects configuration text, passwords and targets in SetUp but does not start the application.
// A test calls start() itself, so it can first add policy, put files in the configuration folder
// or register dialogs. SQLite and DuckDB are present in every run; PostgreSQL and MariaDB join
// only when their servers are reported.
class SqlEditor : public testing::AppCommandsTest {
protected:
    // The base runs first. GTEST_SKIP returns from here at once, so the test body does not run,
    // yet TearDown still does and must cope with targets and scratch databases that were never
    // filled.
    void SetUp() override {
        AppCommandsTest::SetUp();
        // Opening a connection asks the keyring for its password.
        if (std::getenv("TRELVIN_TEST_KEYRING") == nullptr)
            GTEST_SKIP() << "needs the keyring that scripts/test starts";
        // Both files are opened once and closed straight away, before the application gets
        // connections that name them. The DuckDB close matters most: a file opened for writing
        // belongs to one database instance at a time, so a handle left open here would stand in
        // the application's way.
        sqlite3* lite = nullptr;
        ASSERT_EQ(sqlite3_open(lite_file_.c_str(), &lite), SQLITE_OK);
        sqlite3_close(lite);
        duckdb_database duck = nullptr;
        ASSERT_EQ(duckdb_open(duck_file_.c_str(), &duck), DuckDBSuccess);
        duckdb_close(&duck);
        // This assignment starts the TOML text; what follows must append to it. Each section is
        // complete and ends in a newline, so further tables can be added in any order.
        config_ =
            fmt::format("[connections.lite]\ndriver = \"sqlite\"\ndatabase = \"{}\"\n", lite_file_.string());
        config_ +=
            fmt::format("[connections.duck]\ndriver = \"duckdb\"\ndatabase = \"{}\"\n", duck_file_.string());
        targets_ = {{"lite", sql::Driver::sqlite}, {"duck", sql::Driver::duckdb}};
        // An absent server adds no section, password or target, so loops over targets_ simply get
        // shorter. Tests that name pg or my directly have to check pg_ or my_ themselves.
        if (auto pg = db::testing::pg_server()) add_server("pg", pg_, *pg);
        if (auto my = db::testing::mysql_server()) add_server("my", my_, *my);
    }
    // The scratch databases are released after the base teardown, so they outlast whatever it
    // still does with their connections. Resetting an empty optional does nothing, which covers
    // absent servers and a skipped SetUp.
    void TearDown() override {
        AppCommandsTest::TearDown();
        my_.reset();
        pg_.reset();
    }

    // The scratch database is built inside the fixture's own optional, so it lives until TearDown
    // rather than until this call returns. The password is left out of the configuration text and
    // queued for start(), which stores it as a secret under the connection's name.
    void add_server(const std::string& name, std::optional<db::testing::ScratchDatabase>& scratch,
                    const db::testing::Server& server) {
        scratch.emplace(server);
        config_ += fmt::format(
            "[connections.{}]\ndriver = \"{}\"\nhost = \"{}\"\nport = {}\nuser = \"{}\"\ndatabase = \"{}\"\n",
            name, server.driver == sql::Driver::postgres ? "postgres" : "mysql", server.host, server.port,
            server.user, scratch->name());
        passwords_.emplace_back(name, server.password);
        targets_.push_back({name, server.driver});
    }

    // The app with the fake agent and every connection of the test.
    void start(const std::string& extra_config = "") {
        // extra_config lands after the last connection's section, so it must open with its own
        // table header, as "[policy]" does; bare keys would become settings of that connection.
        // ASSERT macros return only from this function, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_NO_FATAL_FAILURE(start_with_fake_agent("", config_ + extra_config));
        // The secrets store belongs to the running state, so passwords can be set only after the
        // start. They must be in place before a statement first goes to a server connection.
        for (const auto& [name, password] : passwords_) ASSERT_TRUE(state_->secrets->set(name, password));
    }

    // Runs a statement on the connection's handle, beside the commands.
    sql::QueryResult exec(const std::string& connection, const std::string& sql) {
        // The coroutine captures nothing and takes its inputs by value, so they live in its own
        // frame and stay valid across every suspension.
        auto task = [](std::shared_ptr<app::state::AppState> state, std::string name,
                       std::string text) -> boost::asio::awaitable<Result<sql::QueryResult>> {
            std::shared_ptr<db::ConnectionHandle> handle;
            {
                // The inner scope ends the read access to the connections before the query starts.
                // The copied shared_ptr keeps the handle alive from then on, so a slow statement
                // does not hold the connection table.
                auto held = co_await state->connections->read();
                handle = held->at(name).handle;
            }
            co_return co_await handle->query(std::move(text), 10000);
        };
        // Statements sent this way bypass run_sql: they raise no card and leave no audit record.
        // Tables can therefore be prepared without upsetting later counts of cards and records.
        auto ran = testing::finish(runtime_, task(state_, connection, sql));
        // A failure is recorded but does not stop the test. The caller gets an empty result, so a
        // comparison of rows fails as well, and code that indexes into the rows must allow for
        // that.
        EXPECT_TRUE(ran) << connection << ": " << sql << ": " << (ran ? "" : ran.error().message());
        return ran ? *ran : sql::QueryResult{};
    }
    std::vector<std::vector<std::string>> rows(const std::string& connection, const std::string& sql) {
        return exec(connection, sql).rows;
    }

    // Approves the next write that waits for the person; its card.
    ordered_json approve(bool approved = true) {
        // The event list keeps growing, so cards_seen_ is the index of the next unanswered card.
        // After two approvals it is 2: the wait ends when a third card exists and takes cards[2].
        // Cards answered by another route would put this index out of step.
        ordered_json card;
        EXPECT_TRUE(testing::eventually([&] {
            auto cards = events("approval-request");
            if (cards.size() > cards_seen_) card = cards[cards_seen_];
            return cards.size() > cards_seen_;
        }));
        ++cards_seen_;
        EXPECT_EQ(shown(run("resolve_approval",
                            {{"id", card["id"]}, {"approved", approved}, {"allowCopy", false}})),
                  "null");
        return card;
    }
    // A write through the editor, approved.
    std::string run_write(const std::string& connection, const std::string& sql) {
        // The call must be sent without waiting, because run_sql does not answer until its card is
        // resolved. Waiting here would keep approve() from ever being reached.
        const int call = send("run_sql", {{"connection", connection}, {"sql", sql}});
        approve();
        return shown(answer(call));
    }

    std::vector<ordered_json> audit() {
        std::vector<ordered_json> out;
        // Records reach the file behind the writes, so the log is flushed before it is read.
        // Without this the newest record could be missing and last_undo_id() would look at an
        // older one.
        EXPECT_TRUE(state_->audit->flush(std::chrono::seconds(10)));
        // A missing file opens as a failed stream and gives an empty list, not an error. Otherwise
        // there is one JSON object per line in the order written, so back() is the newest record.
        std::ifstream in(paths::config_dir() / "audit.log");
        for (std::string line; std::getline(in, line);) out.push_back(ordered_json::parse(line));
        return out;
    }

    // These initialisers use home_, which works because it is inherited and base members are
    // constructed first.
    fs::path lite_file_ = home_.root() / "app.db";
    fs::path duck_file_ = home_.root() / "app.duckdb";
    // Read once, by start(); text added after that has no effect on the running application.
    std::string config_;
    std::vector<Target> targets_;
    std::vector<std::pair<std::string, std::string>> passwords_;
    std::optional<db::testing::ScratchDatabase> pg_;
    std::optional<db::testing::ScratchDatabase> my_;
    // Cards already answered through approve(), refused ones included.
    std::size_t cards_seen_ = 0;
};

// Builds one INSERT for a table n with columns i and v. A count of 2 gives the values (1, 'v1'),
// (2, 'v2'). The count must be at least 1, since zero leaves VALUES with nothing after it.
std::string numbered_rows(int count) {
    std::string values;
    for (int i = 1; i <= count; ++i) values += fmt::format("{}({}, 'v{}')", i > 1 ? ", " : "", i, i);
    return "INSERT INTO n (i, v) VALUES " + values;
}

TEST_F(SqlEditor, RunSqlCapsReadsAndCountsWritesOnEveryDriver) {
    ASSERT_NO_FATAL_FAILURE(start());
    for (const auto& target : targets_) {
        SCOPED_TRACE(target.name);
        exec(target.name, "CREATE TABLE n (i INTEGER PRIMARY KEY, v VARCHAR(10))");
        // One row more than the cap of 500, so the read must drop exactly one and say so. Deleting
        // row 501 then leaves exactly 500, the boundary where the answer is full but not
        // truncated. A check that merely compared the count with the cap would get that case
        // wrong.
        exec(target.name, numbered_rows(501));
        const auto read =
            run("run_sql", {{"connection", target.name}, {"sql", "SELECT i FROM n ORDER BY i"}});
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ((*read)["row_count"], 500);
        EXPECT_EQ((*read)["rows"].size(), 500u);
        EXPECT_EQ((*read)["truncated"], true);
        exec(target.name, "DELETE FROM n WHERE i = 501");
        const auto full =
            run("run_sql", {{"connection", target.name}, {"sql", "SELECT i FROM n ORDER BY i"}});
        ASSERT_TRUE(full) << full.error();
        EXPECT_EQ((*full)["row_count"], 500);
        EXPECT_EQ((*full)["truncated"], false);
        // Cells are text whatever the column's type, so the integer 2 comes back as "2". The
        // answer has no nulls member here because no cell is NULL.
        EXPECT_EQ(
            shown(run("run_sql", {{"connection", target.name}, {"sql", "SELECT i, v FROM n WHERE i = 2"}})),
            R"({"columns":["i","v"],"rows":[["2","v2"]],"row_count":1,"truncated":false})");
        // SQL NULL and the text NULL read alike; the marks tell them apart.
        exec(target.name, "INSERT INTO n (i, v) VALUES (601, NULL), (602, 'NULL')");
        // Each entry of nulls belongs to the row at the same position and lists the column indexes
        // that are SQL NULL. v is selected first, so row 601 gives [0], while row 602 holds the
        // text and gives an empty list.
        EXPECT_EQ(shown(run("run_sql", {{"connection", target.name},
                                        {"sql", "SELECT v, i FROM n WHERE i > 600 ORDER BY i"}})),
                  R"({"columns":["v","i"],"rows":[["NULL","601"],["NULL","602"]],"row_count":2,)"
                  R"("truncated":false,"nulls":[[0],[]]})");
        // Takes the two extra rows out again, because the count after the refused statements
        // expects 500.
        exec(target.name, "DELETE FROM n WHERE i > 600");

        // The number of changed rows is the single cell, 3. row_count is 1 because it counts the
        // rows of this answer, not the rows written.
        EXPECT_EQ(run_write(target.name, "UPDATE n SET v = 'w' WHERE i <= 3"),
                  R"({"columns":["rows_affected"],"rows":[["3"]],"row_count":1,"truncated":false})");
        EXPECT_EQ(rows(target.name, "SELECT count(*) FROM n WHERE v = 'w'"),
                  (std::vector<std::vector<std::string>>{{"3"}}));

        // Refused by the runner before anything runs: no card, nothing changed.
        for (const char* text : {"", "DELETE FROM n WHERE i = 4; DELETE FROM n WHERE i = 5"}) {
            // Sent with run() and no approve(), so a text that wrongly raised a card would be left
            // waiting for a person instead of answering.
            const std::string got = shown(run("run_sql", {{"connection", target.name}, {"sql", text}}));
            EXPECT_TRUE(got.starts_with("error: sql rejected: ")) << got;
        }
        EXPECT_EQ(rows(target.name, "SELECT count(*) FROM n"),
                  (std::vector<std::vector<std::string>>{{"500"}}));
    }
    // One card for each target, from its approved UPDATE. The reads, the refused texts and the
    // statements sent through exec() added none.
    EXPECT_EQ(events("approval-request").size(), targets_.size());
    // Connection names are matched with their case, so LITE does not find lite.
    EXPECT_EQ(shown(run("run_sql", {{"connection", "LITE"}, {"sql", "SELECT 1"}})),
              "error: LITE is not a configured connection");
}

TEST_F(SqlEditor, TheActiveLocalTabsPolicyHoldsTheEditor) {
    // The configured policy protects names unrelated to n, so a refusal that mentions n can only
    // come from the folder's policy file.
    ASSERT_NO_FATAL_FAILURE(start("[policy]\nprotected_tables = [\"other\", \"OTHER\"]\n"));
    exec("lite", "CREATE TABLE n (i INTEGER PRIMARY KEY, v TEXT)");
    exec("lite", numbered_rows(3));
    fs::create_directories(folder_ / ".trelvin");
    // The stream is a temporary, so the file is flushed and closed when this statement ends. The
    // policy is then complete on disk before the next command can read it.
    std::ofstream(folder_ / ".trelvin" / "policy.toml") << "[policy]\nprotected_tables = [\"n\"]\n";

    // No tab yet: only the configured policy; the write waits for the person.
    const int before = send("run_sql", {{"connection", "lite"}, {"sql", "DELETE FROM n WHERE i = 1"}});
    // The person refuses, so the delete does not run. The later count of 3 rows depends on this
    // refusal as well as on the policy's.
    approve(false);
    EXPECT_TRUE(shown(answer(before)).starts_with("error: ")) << shown(answer(before));

    // The new tab becomes the active one, and its folder's policy now applies. The same DELETE
    // that raised a card a moment ago is refused without one, so the number of cards stays at 1.
    const std::string local = new_fake_tab(folder_);
    EXPECT_EQ(shown(run("run_sql", {{"connection", "lite"}, {"sql", "DELETE FROM n WHERE i = 1"}})),
              "error: sql rejected: policy: n is protected \u2014 no write or DDL may name it");
    EXPECT_EQ(events("approval-request").size(), 1u);
    EXPECT_EQ(rows("lite", "SELECT count(*) FROM n"), (std::vector<std::vector<std::string>>{{"3"}}));

    // A tab on an SSH host has no folder here, even with a local one chosen on it.
    auto remote =
        testing::finish(runtime_, app::sessions::add_tab(*state_->sessions, "main", folder_,
                                                         app::sessions::RemoteSpace{"host", "/srv"}, "r"));
    // The remote tab was given the very folder that holds the policy. If the editor went by the
    // folder alone, the DELETE would be refused because n is protected; a card appearing shows
    // that the remote tab is treated as having no local policy.
    ASSERT_TRUE(testing::finish(runtime_, app::sessions::set_active_tab(*state_->sessions, remote->id)));
    const int on_remote = send("run_sql", {{"connection", "lite"}, {"sql", "DELETE FROM n WHERE i = 1"}});
    approve(false);
    EXPECT_TRUE(shown(answer(on_remote)).starts_with("error: ")) << shown(answer(on_remote));
    // The local tab must be active again, or the broken policy file written next would not be
    // consulted.
    ASSERT_TRUE(testing::finish(runtime_, app::sessions::set_active_tab(*state_->sessions, local)));

    // A broken policy file stops even a read.
    std::ofstream(folder_ / ".trelvin" / "policy.toml") << "[policy\n";
    // The table header is never closed, so the file does not parse. Nothing can then be said about
    // what it protects, and the statement is refused with the file's path instead of running under
    // the configured policy alone.
    const std::string broken = shown(run("run_sql", {{"connection", "lite"}, {"sql", "SELECT i FROM n"}}));
    EXPECT_TRUE(broken.starts_with("error: " + (folder_ / ".trelvin" / "policy.toml").string() +
                                   " is not a valid policy: "))
        << broken;
}

// A FIFO in audit.log's place is refused at once: the write still lands
// and answers, the person is told once, and the next records are refused
// the same way.
TEST_F(SqlEditor, AWriteAnswersWhenAuditLogIsAFifo) {
    // The folder and the FIFO have to exist before the start, so that the application meets the
    // FIFO from its first record. Opening a FIFO for writing normally blocks until a reader
    // appears, which would hang the log here, as nothing reads it.
    fs::create_directories(paths::config_dir());
    ASSERT_EQ(::mkfifo((paths::config_dir() / "audit.log").c_str(), 0600), 0);
    // Notices are held for the whole process, not per application, so they are cleared before and
    // after. Otherwise this test could count another's notice or leave its own behind.
    util::clear_person_notices();
    ASSERT_NO_FATAL_FAILURE(start());
    exec("lite", "CREATE TABLE n (i INTEGER PRIMARY KEY, v TEXT)");
    exec("lite", numbered_rows(3));
    // Two writes give two refused records, which is what makes the later count of a single notice
    // meaningful.
    for (int i = 1; i <= 2; ++i)
        EXPECT_EQ(run_write("lite", fmt::format("UPDATE n SET v = 'x' WHERE i = {}", i)),
                  R"({"columns":["rows_affected"],"rows":[["1"]],"row_count":1,"truncated":false})");
    EXPECT_EQ(rows("lite", "SELECT count(*) FROM n WHERE v = 'x'"),
              (std::vector<std::vector<std::string>>{{"2"}}));
    ASSERT_TRUE(state_->audit->flush(std::chrono::seconds(10)));
    EXPECT_TRUE(fs::is_fifo(paths::config_dir() / "audit.log"));
    std::size_t told = 0;
    for (const auto& notice : util::person_notices()) told += notice.key == "audit-log-refused";
    EXPECT_EQ(told, 1u);
    // Reading the log also meets the FIFO. It must answer with an empty list, neither failing nor
    // waiting for data that never comes.
    const auto tail = run("audit_tail", {{"limit", 5}});
    ASSERT_TRUE(tail) << tail.error();
    EXPECT_EQ((*tail)["entries"], ordered_json::array());
    util::clear_person_notices();
}

TEST_F(SqlEditor, AnApprovedWriteIsLoggedFromTheEditorWithItsUndoImage) {
    ASSERT_NO_FATAL_FAILURE(start());
    exec("lite", "CREATE TABLE n (i INTEGER PRIMARY KEY, v TEXT)");
    exec("lite", numbered_rows(3));
    EXPECT_EQ(run_write("lite", "UPDATE n SET v = 'x' WHERE i = 1"),
              R"({"columns":["rows_affected"],"rows":[["1"]],"row_count":1,"truncated":false})");
    const auto records = audit();
    // Exactly one record, although three statements ran: the two sent through exec() are not
    // logged.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["origin"], "sql-editor");
    EXPECT_EQ(records[0]["decision"], "approved");
    ASSERT_TRUE(records[0]["undo_id"].is_number_integer()) << records[0].dump();
    std::vector<ordered_json> landed;
    // The event may arrive after the command's answer, so it is waited for. Its undo_id must equal
    // the logged one, since that number ties the notice in the window to the image that undo_write
    // takes.
    ASSERT_TRUE(testing::eventually([&] {
        landed = events("write-landed");
        return !landed.empty();
    }));
    EXPECT_EQ(landed[0]["undo_id"], records[0]["undo_id"]);
    EXPECT_EQ(landed[0]["connection"], "lite");
}

// The undo id of the newest write in audit.log.
std::int64_t last_undo_id(const std::vector<ordered_json>& records) {
    // Gives -1 when the log is empty, when the record has no undo_id and when the value is not an
    // integer. A missing member falls back to JSON null, so nothing throws. Call it before
    // undoing, because a successful undo appends a record of its own.
    if (records.empty()) return -1;
    const auto undo = records.back().value("undo_id", ordered_json());
    return undo.is_number_integer() ? undo.get<std::int64_t>() : -1;
}

TEST_F(SqlEditor, UndoPutsTheRowsBackOnceOnPostgres) {
    if (!pg_) GTEST_SKIP() << "PostgreSQL is not running here (scripts/test starts it)";
    ASSERT_NO_FATAL_FAILURE(start());
    exec("pg", "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
    exec("pg", "INSERT INTO t VALUES (1, 'a'), (2, NULL), (3, 'NULL')");
    // Three columns keep SQL NULL and the text NULL apart once cells have become text. Row 2 gives
    // true and '-', row 3 gives false and 'NULL', so an undo that confused them would not match
    // the original.
    const std::string state_sql = "SELECT id, v IS NULL, coalesce(v, '-') FROM t ORDER BY id";
    const auto original = rows("pg", state_sql);

    EXPECT_EQ(run_write("pg", "UPDATE t SET v = 'z' WHERE id >= 2"),
              R"({"columns":["rows_affected"],"rows":[["2"]],"row_count":1,"truncated":false})");
    const std::int64_t id = last_undo_id(audit());
    ASSERT_GT(id, 0);
    EXPECT_EQ(shown(run("undo_write", {{"undoId", id}})), "2");
    // SQL NULL and the text NULL come back apart.
    EXPECT_EQ(rows("pg", state_sql), original);
    const auto records = audit();
    EXPECT_EQ(records.back()["origin"], "undo");
    EXPECT_EQ(records.back()["connection"], "pg");
    EXPECT_EQ(records.back()["sql"], fmt::format("-- undo #{}: restored 2 row(s) in \"t\"", id));
    EXPECT_EQ(records.back()["rows"], 2);
    // The image row stays in sessions.db after the undo and is marked with a time. That mark goes
    // with the "already undone" answer just below, whereas an id with no image gets a different
    // message.
    const auto marked =
        testing::sqlite_rows(paths::config_dir() / "sessions.db",
                             fmt::format("SELECT undone_ms > 0 FROM undo_images WHERE id = {}", id));
    EXPECT_EQ(marked, std::vector<std::string>{"1"});
    EXPECT_EQ(shown(run("undo_write", {{"undoId", id}})), "error: already undone");
    EXPECT_EQ(shown(run("undo_write", {{"undoId", id + 100}})),
              "error: that undo image is gone \u2014 it may have been pruned");

    // Two undos at once: one restores, the other finds it taken.
    run_write("pg", "UPDATE t SET v = 'y' WHERE id = 1");
    const std::int64_t twice = last_undo_id(audit());
    // Both calls are sent before either answer is read. Which one wins is not fixed, so the
    // answers are sorted before comparing; "1" sorts ahead of "error".
    const int first = send("undo_write", {{"undoId", twice}});
    const int second = send("undo_write", {{"undoId", twice}});
    std::vector<std::string> answers{shown(answer(first)), shown(answer(second))};
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::string>{"1", "error: already undone"}));
    EXPECT_EQ(rows("pg", state_sql), original);

    // A deleted row under an UPDATE image fails that step; the image stays.
    run_write("pg", "UPDATE t SET v = 'q' WHERE id = 1");
    const std::int64_t gone_row = last_undo_id(audit());
    // The row is removed outside the editor, so the image's UPDATE finds nothing to restore. The
    // failed attempt must not mark the image as undone, or the retry after the row is put back
    // could not answer 1.
    exec("pg", "DELETE FROM t WHERE id = 1");
    EXPECT_EQ(
        shown(run("undo_write", {{"undoId", gone_row}})),
        "error: restored 0 of 1 rows, then: no row has id=1 any more. The undo image is kept; check the "
        "table before retrying \u2014 for deletes, already-restored rows would come back twice.");
    // Only the key has to match for the retry. The value 'q' is what the write left, and the undo
    // replaces it with the original 'a'.
    exec("pg", "INSERT INTO t VALUES (1, 'q')");
    EXPECT_EQ(shown(run("undo_write", {{"undoId", gone_row}})), "1");

    // A DELETE image whose keys are back: nothing restored, still usable.
    run_write("pg", "DELETE FROM t WHERE id >= 1");
    const std::int64_t deleted = last_undo_id(audit());
    // The undo of a DELETE inserts the rows again, so keys that are already present break the
    // primary key and none of the 3 rows is restored. Emptying the table clears the clash, and the
    // same image then restores all three.
    exec("pg", "INSERT INTO t VALUES (1, 'a'), (2, NULL), (3, 'NULL')");
    const std::string clash = shown(run("undo_write", {{"undoId", deleted}}));
    EXPECT_TRUE(clash.starts_with("error: restored 0 of 3 rows, then: database error: ")) << clash;
    exec("pg", "DELETE FROM t");
    EXPECT_EQ(shown(run("undo_write", {{"undoId", deleted}})), "3");
    EXPECT_EQ(rows("pg", state_sql), original);
}

TEST_F(SqlEditor, UndoAndPreviewFollowTheSessionsBackslashes) {
    if (!pg_) GTEST_SKIP() << "PostgreSQL is not running here (scripts/test starts it)";
    // Every session of this database reads a backslash in '…' as an escape.
    pg_->exec("ALTER DATABASE \"" + pg_->name() + "\" SET standard_conforming_strings = off");
    pg_->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
    pg_->exec(
        "INSERT INTO t VALUES (1, E'a\\\\b'), (2, E'x\\\\'), (3, E'O''Brien \\\\'' q'), (4, NULL), (5, "
        "'NULL')");
    // A setting made with ALTER DATABASE reaches only sessions opened afterwards. The application
    // must therefore start after it, or its connections would still use the default reading of
    // backslashes.
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string state_sql = "SELECT id, v IS NULL, coalesce(v, '-') FROM t ORDER BY id";
    const auto original = rows("pg", state_sql);
    ASSERT_EQ(original[0][2], "a\\b");

    EXPECT_EQ(run_write("pg", "UPDATE t SET v = 'z' WHERE id >= 1"),
              R"({"columns":["rows_affected"],"rows":[["5"]],"row_count":1,"truncated":false})");
    const std::int64_t id = last_undo_id(audit());
    ASSERT_GT(id, 0);
    // Row 2 is the hard case. Written back as a plain literal, its final backslash would escape
    // the closing quote in this session and swallow the SQL that follows. The undo has to quote
    // for the session it runs in.
    EXPECT_EQ(shown(run("undo_write", {{"undoId", id}})), "5");
    EXPECT_EQ(rows("pg", state_sql), original);

    // The preview writes the value as this session reads it back.
    const ordered_json edits = {{{"key", {{"id", "1"}}}, {"set", {{"v", "c:\\dir 'q'"}}}}};
    // The value is c:\dir 'q'. Inside the E'…' form its backslash is doubled and so is each quote,
    // which gives E'c:\\dir ''q''' and reads back as the same text under either setting.
    EXPECT_EQ(shown(run("preview_edits", {{"connection", "pg"}, {"table", "t"}, {"edits", edits}})),
              ordered_json::array({R"(UPDATE "t" SET "v" = E'c:\\dir ''q''' WHERE "id" = '1')"}).dump());
    EXPECT_EQ(shown(run("apply_edits", {{"connection", "pg"}, {"table", "t"}, {"edits", edits}})), "1");
    EXPECT_EQ(rows("pg", "SELECT v FROM t WHERE id = 1"),
              (std::vector<std::vector<std::string>>{{"c:\\dir 'q'"}}));
}

TEST_F(SqlEditor, WithoutTheHistoryUndoIsUnavailableAndWritesStillRun) {
    // A folder where sessions.db belongs: the history cannot open.
    fs::create_directories(paths::config_dir() / "sessions.db");
    ASSERT_NO_FATAL_FAILURE(start());
    // The answer concerns the storage, not the id. With a working history an unknown id would
    // instead be reported as an image that is gone.
    EXPECT_EQ(shown(run("undo_write", {{"undoId", 1}})), "error: history storage is unavailable");
    // Writes still run, keeping no undo image.
    exec("lite", "CREATE TABLE n (i INTEGER PRIMARY KEY, v TEXT)");
    exec("lite", numbered_rows(2));
    EXPECT_EQ(run_write("lite", "DELETE FROM n WHERE i = 1"),
              R"({"columns":["rows_affected"],"rows":[["1"]],"row_count":1,"truncated":false})");
    // -1 stands for no usable undo id. The helper also returns it for an empty log, so this line
    // alone does not show that the write was recorded.
    EXPECT_EQ(last_undo_id(audit()), -1);
}

TEST_F(SqlEditor, TheGridFindsKeysInKeyOrderAndPreviewsInTheDriversQuotes) {
    ASSERT_NO_FATAL_FAILURE(start());
    // An edit has a key, which picks the row, and a set of new values; a JSON null stands for SQL
    // NULL. Status is given before note, yet the expected statement assigns note first, so
    // assignments come out in name order and not in the order sent.
    const ordered_json edits = {{{"key", {{"id", "7"}}}, {"set", {{"status", "paid"}, {"note", nullptr}}}}};
    for (const auto& target : targets_) {
        SCOPED_TRACE(target.name);
        // The columns are declared a, b but the key is (b, a). An answer in declaration order
        // would be ["a","b"], so this table tells the two orders apart.
        exec(target.name,
             "CREATE TABLE pair (a INTEGER NOT NULL, b INTEGER NOT NULL, v INTEGER, PRIMARY KEY (b, a))");
        exec(target.name, "CREATE TABLE loose (v INTEGER)");
        EXPECT_EQ(shown(run("table_primary_key", {{"connection", target.name}, {"table", "pair"}})),
                  R"(["b","a"])");
        EXPECT_EQ(shown(run("table_primary_key", {{"connection", target.name}, {"table", "loose"}})), "[]");
        const std::string q = target.driver == sql::Driver::mysql ? "`" : "\"";
        // No table called orders is created in this test, so the preview is built from the edits
        // alone and does not need the table to exist.
        EXPECT_EQ(
            shown(run("preview_edits", {{"connection", target.name}, {"table", "orders"}, {"edits", edits}})),
            ordered_json::array(
                {fmt::format("UPDATE {0}orders{0} SET {0}note{0} = NULL, {0}status{0} = 'paid' "
                             "WHERE {0}id{0} = '7'",
                             q)})
                .dump());
    }
    EXPECT_EQ(shown(run("table_primary_key", {{"connection", "nope"}, {"table", "pair"}})),
              "error: nope is not a configured connection");
    // An empty list of edits does not hide an unknown connection. For a known connection the same
    // empty list gives an empty preview, not an error.
    EXPECT_EQ(shown(run("preview_edits",
                        {{"connection", "nope"}, {"table", "t"}, {"edits", ordered_json::array()}})),
              "error: nope is not a configured connection");
    EXPECT_EQ(shown(run("preview_edits",
                        {{"connection", "lite"}, {"table", "t"}, {"edits", ordered_json::array()}})),
              "[]");
    ordered_json three = ordered_json::array();
    // A valid edit, then one with a key but nothing to set, then one with neither. The call fails
    // as a whole, so the statement for the valid edit is not handed out on its own.
    three.push_back(edits[0]);
    three.push_back({{"key", {{"id", "8"}}}, {"set", ordered_json::object()}});
    three.push_back({{"key", ordered_json::object()}, {"set", ordered_json::object()}});
    EXPECT_EQ(shown(run("preview_edits", {{"connection", "lite"}, {"table", "t"}, {"edits", three}})),
              "error: No changes to apply.");
    // A number is refused by the argument reader.
    const std::string number =
        shown(run("preview_edits", {{"connection", "lite"},
                                    {"table", "t"},
                                    {"edits", {{{"key", {{"id", 7}}}, {"set", {{"v", "x"}}}}}}}));
    // The key's value was the number 7 instead of the text "7". Only the start of the message is
    // compared, so the rest of its wording may change.
    EXPECT_TRUE(number.starts_with("error: invalid args `edits`")) << number;
}

TEST_F(SqlEditor, PlansAndSchemasAnswerThroughTheirRows) {
    ASSERT_NO_FATAL_FAILURE(start());
    for (const auto& target : targets_) {
        SCOPED_TRACE(target.name);
        // Has to run before the table is created, since it expects an empty database.
        EXPECT_EQ(shown(run("describe_schema", {{"connection", target.name}})), R"({"tables":[]})");
        exec(target.name, "CREATE TABLE t (a INTEGER NOT NULL)");
        const auto schema = run("describe_schema", {{"connection", target.name}});
        ASSERT_TRUE(schema) << schema.error();
        EXPECT_EQ((*schema)["tables"][0]["columns"][0]["nullable"], false);
        const auto plan =
            run("explain_sql", {{"connection", target.name}, {"sql", "select a from t where a = 1"}});
        ASSERT_TRUE(plan) << plan.error();
        // The statement went in with lower-case keywords and comes back with upper-case ones, so
        // the plan is for the rewritten text. SQLite needs the QUERY PLAN form because its plain
        // EXPLAIN lists the instructions of its virtual machine.
        EXPECT_EQ((*plan)["explain"], target.driver == sql::Driver::sqlite
                                          ? "EXPLAIN QUERY PLAN SELECT a FROM t WHERE a = 1"
                                          : "EXPLAIN SELECT a FROM t WHERE a = 1");
        // The expected text contains a closing bracket directly followed by a quote, which would
        // end an ordinary raw string. The j delimiter prevents that.
        const std::string suggested = shown(
            run("suggest_indexes", {{"connection", target.name},
                                    {"statements", ordered_json::array({"select a from t where a = 1"})}}));
        EXPECT_EQ(suggested,
                  target.driver == sql::Driver::sqlite
                      ? R"j([{"table":"t","suggestion":"CREATE INDEX idx_t_a ON t (a)","serves":1,)j"
                        R"j("message":"t is read in full. SQLite reports no row estimate, so the cost )j"
                        R"j(grows with the table."}])j"
                      : "[]");
    }
    // Relies on the loop having created the same table t in both databases. The schemas therefore
    // show no difference, and cross_driver alone reports that the two sides use different drivers.
    EXPECT_EQ(shown(run("compare_schemas", {{"a", "lite"}, {"b", "duck"}})),
              R"j({"only_in_a":[],"only_in_b":[],"changed":[],"cross_driver":true})j");
    EXPECT_EQ(shown(run("compare_schemas", {{"a", "lite"}, {"b", "lite"}})),
              "error: Pick two different connections to compare.");
    EXPECT_EQ(shown(run("suggest_indexes", {{"connection", "nope"}, {"statements", ordered_json::array()}})),
              "error: nope is not a configured connection");
}

TEST_F(SqlEditor, SavedQueriesAndFiltersKeepTheirIdsAndNames) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto save = [&](const std::string& connection, const std::string& name, const std::string& sql) {
        return shown(run("save_query", {{"connection", connection}, {"name", name}, {"sql", sql}}));
    };
    // The name is trimmed before it is stored, while the SQL keeps its leading and trailing
    // spaces.
    EXPECT_EQ(save("lite", "  daily totals  ", " select 1 "),
              R"([{"id":1,"name":"daily totals","sql":" select 1 "}])");
    EXPECT_EQ(save("lite", "other", ""),
              R"([{"id":2,"name":"other","sql":""},{"id":1,"name":"daily totals","sql":" select 1 "}])");
    // The trimmed name already exists on this connection, so its SQL is replaced. The entry keeps
    // id 1 and its place in the list, and no third entry appears.
    EXPECT_EQ(save("lite", "daily totals", "select 2"),
              R"([{"id":2,"name":"other","sql":""},{"id":1,"name":"daily totals","sql":"select 2"}])");
    // The same name on another connection is a separate entry. Its id is 4, not 3: ids are shared
    // between connections and the replacement before it left a gap, so nothing may rely on
    // consecutive numbers. Saving also works when the pg server is absent, as the connection need
    // not be configured.
    EXPECT_EQ(save("pg", "daily totals", "select 3"), R"([{"id":4,"name":"daily totals","sql":"select 3"}])");
    EXPECT_EQ(save("lite", " \t\n", "x"), "error: config error: A saved query needs a name.");
    // Another connection's id goes; the answer is the named connection's list.
    EXPECT_EQ(shown(run("delete_saved_query", {{"id", 4}, {"connection", "lite"}})),
              R"([{"id":2,"name":"other","sql":""},{"id":1,"name":"daily totals","sql":"select 2"}])");
    EXPECT_EQ(shown(run("saved_queries", {{"connection", "pg"}})), "[]");
    // Deleting an id that does not exist is not an error; the list comes back unchanged.
    EXPECT_EQ(shown(run("delete_saved_query", {{"id", 99}, {"connection", "lite"}})),
              R"([{"id":2,"name":"other","sql":""},{"id":1,"name":"daily totals","sql":"select 2"}])");

    // A filter's body is free-form JSON. This one nests an array, an object and a null, and puts
    // where before on, so a store that sorted the keys would fail the comparison.
    const ordered_json body = {{"where", {{"a", {1, 2, {{"b", nullptr}}}}}}, {"on", true}};
    auto save_filter = [&](const std::string& name, const ordered_json& b) {
        return shown(
            run("save_filter", {{"connection", "lite"}, {"table", "t"}, {"name", name}, {"body", b}}));
    };
    EXPECT_EQ(save_filter(" recent ", body),
              ordered_json::array({{{"id", 1}, {"name", "recent"}, {"body", body}}}).dump());
    // Filters list id 1 before id 2, whereas the saved queries above list id 2 first. A body may
    // also be a bare string or number, not just an object.
    EXPECT_EQ(save_filter("old", "x"), ordered_json::array({{{"id", 1}, {"name", "recent"}, {"body", body}},
                                                            {{"id", 2}, {"name", "old"}, {"body", "x"}}})
                                           .dump());
    EXPECT_EQ(save_filter("recent", 5),
              R"([{"id":1,"name":"recent","body":5},{"id":2,"name":"old","body":"x"}])");
    EXPECT_EQ(save_filter("", 1), "error: config error: A saved filter needs a name.");
    EXPECT_EQ(shown(run("saved_filters", {{"connection", "pg"}, {"table", "t"}})), "[]");
    // A body that is not JSON lists as null.
    EXPECT_EQ(testing::sqlite_exec(paths::config_dir() / "sessions.db",
                                   "UPDATE saved_filters SET body = 'not json' WHERE id = 2"),
              "");
    // The damaged entry keeps its id and name, so it still shows in the list and the other filters
    // are unaffected.
    EXPECT_EQ(shown(run("saved_filters", {{"connection", "lite"}, {"table", "t"}})),
              R"([{"id":1,"name":"recent","body":5},{"id":2,"name":"old","body":null}])");
    EXPECT_EQ(shown(run("delete_saved_filter", {{"id", 1}, {"connection", "lite"}, {"table", "t"}})),
              R"([{"id":2,"name":"old","body":null}])");
    const std::string fraction =
        shown(run("delete_saved_filter", {{"id", 1.5}, {"connection", "lite"}, {"table", "t"}}));
    // A fractional id is refused rather than cut down to 1.
    EXPECT_TRUE(fraction.starts_with("error: invalid args `id`")) << fraction;
}

TEST_F(SqlEditor, WithoutTheHistorySavedItemsAreUnavailable) {
    fs::create_directories(paths::config_dir() / "sessions.db");
    ASSERT_NO_FATAL_FAILURE(start());
    // Listing queries gives an empty list without the storage, while listing filters gives an
    // error. The two commands differ here, and callers see that difference.
    EXPECT_EQ(shown(run("saved_queries", {{"connection", "lite"}})), "[]");
    EXPECT_EQ(shown(run("save_query", {{"connection", "lite"}, {"name", "q"}, {"sql", "s"}})),
              "error: query storage is unavailable");
    EXPECT_EQ(shown(run("delete_saved_query", {{"id", 1}, {"connection", "lite"}})),
              "error: query storage is unavailable");
    EXPECT_EQ(shown(run("saved_filters", {{"connection", "lite"}, {"table", "t"}})),
              "error: filter storage is unavailable");
    EXPECT_EQ(shown(run("save_filter", {{"connection", "lite"}, {"table", "t"}, {"name", "f"}, {"body", 1}})),
              "error: filter storage is unavailable");
    EXPECT_EQ(shown(run("delete_saved_filter", {{"id", 1}, {"connection", "lite"}, {"table", "t"}})),
              "error: filter storage is unavailable");
}

TEST_F(SqlEditor, ExportWritesThePersonsChoiceAndReplacesAFileWhole) {
    auto dialogs = std::make_shared<testing::StandInDialogs>();
    // Registered before start() under the DialogService interface type. The test keeps its own
    // pointer to the same object, so it can set the next answer and inspect the last request.
    app_.state().manage(std::shared_ptr<DialogService>(dialogs));
    ASSERT_NO_FATAL_FAILURE(start());
    const fs::path target = home_.root() / "out.csv";
    // The old content is 28 bytes and the new one 8, so writing over the start of the file without
    // replacing it would leave a visible tail.
    std::ofstream(target) << "an older and longer content\n";
    // A mode that ordinary file creation seldom produces, so finding it again after the export
    // shows that the replaced file's permissions were carried over.
    fs::permissions(target, fs::perms(0640));

    dialogs->next = FileAnswer{target.string()};
    EXPECT_EQ(shown(run("export_text", {{"suggested", "result.csv"}, {"content", "a,b\n1,2\n"}})), "true");
    EXPECT_EQ(testing::slurp(target), "a,b\n1,2\n");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0640));
    EXPECT_EQ(dialogs->last.action, FileDialog::Action::Save);
    // The dialog opens in the person's folder, not the one the app was started in.
    EXPECT_EQ(dialogs->last.default_path, std::optional<std::string>((home_.home() / "result.csv").string()));
    EXPECT_TRUE(dialogs->last.title.empty());
    EXPECT_TRUE(dialogs->last.filters.empty());

    // An answer without a path is a cancel: the command gives false and no error.
    dialogs->next = FileAnswer{};
    // The suggested name climbs out of the folder, but only its last part is used. "../up/x"
    // becomes x in the person's home folder, so the page's text cannot choose where the dialog
    // opens.
    EXPECT_EQ(shown(run("export_text", {{"suggested", "../up/x"}, {"content", "gone"}})), "false");
    EXPECT_EQ(dialogs->last.default_path, std::optional<std::string>((home_.home() / "x").string()));
    // With no answer at all the dialog counts as having failed, which is reported as an error and
    // kept apart from a cancel.
    dialogs->next.reset();
    EXPECT_EQ(shown(run("export_text", {{"suggested", "x"}, {"content", "gone"}})),
              "error: the save dialog closed unexpectedly");
    EXPECT_EQ(testing::slurp(target), "a,b\n1,2\n");

    // Beneath a file: no folder can be made there.
    const fs::path beneath = target / "f.txt";
    dialogs->next = FileAnswer{beneath.string()};
    const std::string refused = shown(run("export_text", {{"suggested", "x"}, {"content", "y"}}));
    EXPECT_TRUE(refused.starts_with("error: " + beneath.string() + ": ")) << refused;
    EXPECT_EQ(testing::slurp(target), "a,b\n1,2\n");
}

// The SQLite file picker answers with the chosen local path, null on a
// cancel, and refuses what is not a path on this machine.
TEST_F(SqlEditor, TheSqliteFilePickerAnswersWithTheChosenPath) {
    auto dialogs = std::make_shared<testing::StandInDialogs>();
    app_.state().manage(std::shared_ptr<DialogService>(dialogs));
    ASSERT_NO_FATAL_FAILURE(start());
    const fs::path db = home_.root() / "shop.db";
    // Two kinds of emptiness are told apart: a FileAnswer without a path is a cancel and gives
    // null, while an empty optional means the dialog went away and gives an error. shop.db is
    // never created here, so the command does not require the chosen file to exist.
    const struct {
        std::optional<FileAnswer> answer;
        std::string want;
    } cases[] = {
        {FileAnswer{db.string()}, ordered_json(db.string()).dump()},
        {FileAnswer{}, "null"},
        {FileAnswer{"https://example.com/a.db"},
         "error: that file cannot be opened: not a local path: https://example.com/a.db"},
        {std::nullopt, "error: the file dialog closed unexpectedly"},
    };
    for (const auto& c : cases) {
        dialogs->next = c.answer;
        EXPECT_EQ(shown(run("pick_sqlite_file", ordered_json::object())), c.want);
    }
    EXPECT_EQ(dialogs->last.action, FileDialog::Action::Open);
    EXPECT_FALSE(dialogs->last.multiple);
    EXPECT_FALSE(dialogs->last.directory);
}

// The grid names its table as one identifier: a table called "sales.orders"
// beside a table orders in the schema sales gives its own key and takes the
// edit; a table that is not there has no key.
TEST_F(SqlEditor, TheGridsTableIsOneNameForItsKeyAndItsEdits) {
    ASSERT_NO_FATAL_FAILURE(start());
    const ordered_json edits = {{{"key", {{"y", "1"}}}, {"set", {{"v", "new"}}}}};
    for (const auto& target : targets_) {
        SCOPED_TRACE(target.name);
        // Quoting the whole name at once gives one identifier that contains a dot. Quoting the
        // parts separately would name the table orders in the schema sales.
        const std::string dotted = sql::quote_identifier("sales.orders", target.driver);
        exec(target.name, "CREATE TABLE " + dotted + " (y INTEGER PRIMARY KEY, v VARCHAR(10))");
        exec(target.name, "INSERT INTO " + dotted + " VALUES (1, 'old')");
        // SQLite has no CREATE SCHEMA, and in MariaDB a schema is another database, so the
        // competing table is created only on the other two.
        const bool schemas = target.driver == sql::Driver::postgres || target.driver == sql::Driver::duckdb;
        if (schemas) {
            exec(target.name, "CREATE SCHEMA sales");
            // The two tables have different keys, y here above and x in the schema, so the key
            // lookup shows which one was read. Both also have columns y and v, and the schema's
            // row has y = 1, so an edit sent to the wrong table would succeed quietly. The check
            // that its value is still 'old' catches that.
            exec(target.name, "CREATE TABLE sales.orders (x INTEGER PRIMARY KEY, y INTEGER, v VARCHAR(10))");
            exec(target.name, "INSERT INTO sales.orders VALUES (5, 1, 'old')");
        }
        EXPECT_EQ(shown(run("table_primary_key", {{"connection", target.name}, {"table", "sales.orders"}})),
                  R"(["y"])");
        EXPECT_EQ(shown(run("apply_edits",
                            {{"connection", target.name}, {"table", "sales.orders"}, {"edits", edits}})),
                  "1");
        EXPECT_EQ(rows(target.name, "SELECT v FROM " + dotted),
                  (std::vector<std::vector<std::string>>{{"new"}}));
        if (schemas)
            EXPECT_EQ(rows(target.name, "SELECT v FROM sales.orders"),
                      (std::vector<std::vector<std::string>>{{"old"}}));
        // A plain name, a dotted name without such a schema and, where the schema exists, a name
        // missing from it: all give an empty key and no error.
        for (std::string missing : {"nothing_here", "no.such", "sales.nothing"})
            EXPECT_EQ(shown(run("table_primary_key", {{"connection", target.name}, {"table", missing}})),
                      "[]")
                << missing;
    }
}

TEST_F(SqlEditor, GridEditsChangeExactlyTheirRowWithValuesStoredAsTyped) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto edit = [](ordered_json key, ordered_json set) { return ordered_json{{"key", key}, {"set", set}}; };
    for (const auto& target : targets_) {
        SCOPED_TRACE(target.name);
        exec(target.name, "CREATE TABLE people (id INTEGER PRIMARY KEY, name VARCHAR(40), note VARCHAR(40))");
        exec(target.name, "INSERT INTO people VALUES (1, 'a', 'x'), (2, 'b', 'y'), (3, 'c', 'z')");
        const ordered_json edits = {edit({{"id", "1"}}, {{"name", "O'Brien"}, {"note", nullptr}}),
                                    edit({{"id", "2"}}, {{"name", "a\\b"}, {"note", "x\\"}}),
                                    // Already holding these values: still its one row.
                                    edit({{"id", "3"}}, {{"name", "c"}})};
        EXPECT_EQ(
            shown(run("apply_edits", {{"connection", target.name}, {"table", "people"}, {"edits", edits}})),
            "3");
        EXPECT_EQ(rows(target.name, "SELECT id, name, coalesce(note, '-') FROM people ORDER BY id"),
                  (std::vector<std::vector<std::string>>{
                      {"1", "O'Brien", "-"}, {"2", "a\\b", "x\\"}, {"3", "c", "z"}}));

        // The error starts with the edit's own key, which tells the person which edit of a longer
        // list failed.
        EXPECT_EQ(shown(run("apply_edits", {{"connection", target.name},
                                            {"table", "people"},
                                            {"edits", {edit({{"id", "99"}}, {{"name", "n"}})}}})),
                  "error: id=99: no row has this key any more");

        // A key that is not unique changes nothing.
        exec(target.name, "CREATE TABLE loose (k INTEGER, v VARCHAR(10))");
        // Nothing in this table makes k unique, so one edit matches both rows. The edit must be
        // refused and both values must still be there afterwards.
        exec(target.name, "INSERT INTO loose VALUES (1, 'p'), (1, 'q')");
        EXPECT_EQ(shown(run("apply_edits", {{"connection", target.name},
                                            {"table", "loose"},
                                            {"edits", {edit({{"k", "1"}}, {{"v", "r"}})}}})),
                  "error: k=1: the key matches 2 rows; nothing was changed");
        EXPECT_EQ(rows(target.name, "SELECT v FROM loose ORDER BY v"),
                  (std::vector<std::vector<std::string>>{{"p"}, {"q"}}));

        // Keys of two columns; a failing edit stops the call, earlier ones stay.
        exec(target.name,
             "CREATE TABLE pair (a INTEGER NOT NULL, b INTEGER NOT NULL, v VARCHAR(10), PRIMARY KEY (b, a))");
        exec(target.name, "INSERT INTO pair VALUES (1, 1, 'o'), (1, 2, 'o'), (2, 1, 'o')");
        // The first edit gives its key columns in the order b, a and is matched by name. The
        // second has nothing to set and stops the call, so the third never runs.
        const ordered_json three = {edit({{"b", "2"}, {"a", "1"}}, {{"v", "n"}}),
                                    edit({{"a", "2"}, {"b", "1"}}, ordered_json::object()),
                                    edit({{"a", "1"}, {"b", "1"}}, {{"v", "n"}})};
        EXPECT_EQ(
            shown(run("apply_edits", {{"connection", target.name}, {"table", "pair"}, {"edits", three}})),
            "error: No changes to apply.");
        // Row (1, 2) holds the first edit's value and row (1, 1) is untouched. Edits are kept one
        // by one, so an error from the call does not mean that nothing was written.
        EXPECT_EQ(rows(target.name, "SELECT a, b, v FROM pair ORDER BY a, b"),
                  (std::vector<std::vector<std::string>>{{"1", "1", "o"}, {"1", "2", "n"}, {"2", "1", "o"}}));
    }
    // A table that cannot roll back: a key of two rows is refused before
    // anything is written, and the answer says so.
    if (my_) {
        // MyISAM has no transactions, so updating first and rolling back on a wrong row count
        // would leave the damage in place. Matching rows must be counted before the write.
        exec("my", "CREATE TABLE heap (k INTEGER, v VARCHAR(10)) ENGINE=MyISAM");
        exec("my", "INSERT INTO heap VALUES (1, 'p'), (1, 'q'), (2, 'a\\\\b')");
        EXPECT_EQ(shown(run("apply_edits", {{"connection", "my"},
                                            {"table", "heap"},
                                            {"edits", {edit({{"k", "1"}}, {{"v", "r"}})}}})),
                  "error: k=1: the key matches 2 rows; nothing was changed");
        EXPECT_EQ(shown(run("apply_edits", {{"connection", "my"},
                                            {"table", "heap"},
                                            {"edits", {edit({{"k", "3"}}, {{"v", "r"}})}}})),
                  "error: k=3: no row has this key any more");
        EXPECT_EQ(
            shown(run("apply_edits", {{"connection", "my"},
                                      {"table", "heap"},
                                      {"edits", {edit({{"k", "2"}, {"v", "a\\b"}}, {{"v", "x'\\"}})}}})),
            "1");
        EXPECT_EQ(rows("my", "SELECT k, v FROM heap ORDER BY k, v"),
                  (std::vector<std::vector<std::string>>{{"1", "p"}, {"1", "q"}, {"2", "x'\\"}}));
    }
    // The DuckDB rule against URLs applies to grid edits too, even where the URL is just a value
    // being stored.
    EXPECT_EQ(shown(run("apply_edits", {{"connection", "duck"},
                                        {"table", "people"},
                                        {"edits", {edit({{"id", "1"}}, {{"name", "http://example.com"}})}}})),
              "error: id=1: sql rejected: DuckDB connections read local files only; URLs are refused");
    EXPECT_EQ(
        shown(run("apply_edits", {{"connection", "nope"}, {"table", "t"}, {"edits", ordered_json::array()}})),
        "error: nope is not a configured connection");
    // No edits means zero rows changed and no error, even though no table t exists on this
    // connection.
    EXPECT_EQ(
        shown(run("apply_edits", {{"connection", "lite"}, {"table", "t"}, {"edits", ordered_json::array()}})),
        "0");
    // Grid edits skip approvals and undo: a page that is not a person's window cannot send them.
    EXPECT_EQ(shown(run("apply_edits",
                        {{"connection", "lite"},
                         {"table", "people"},
                         {"edits", {edit({{"id", "1"}}, {{"name", "pet"}})}}},
                        "pet")),
              "error: Only a person can do that.");
    // Still the value from the first round of edits, so the refused call changed nothing.
    EXPECT_EQ(rows("lite", "SELECT name FROM people WHERE id = 1"),
              (std::vector<std::vector<std::string>>{{"O'Brien"}}));
    // Nothing of it reached the audit log or the approvals.
    EXPECT_TRUE(audit().empty());
    EXPECT_TRUE(events("approval-request").empty());
}

TEST_F(SqlEditor, GridEditsOnAReadOnlyConnectionAreRefused) {
    // The second connection points at the same SQLite file as lite. The test can then create and
    // check the table through lite while sending the edit through the read-only one.
    config_ += fmt::format("[connections.ro]\ndriver = \"sqlite\"\ndatabase = \"{}\"\nread_only = true\n",
                           lite_file_.string());
    ASSERT_NO_FATAL_FAILURE(start());
    exec("lite", "CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT)");
    exec("lite", "INSERT INTO people VALUES (1, 'a')");
    // The refusal carries the edit's key like any other failed edit, because it is raised when
    // that edit is run.
    EXPECT_EQ(shown(run("apply_edits", {{"connection", "ro"},
                                        {"table", "people"},
                                        {"edits", {{{"key", {{"id", "1"}}}, {"set", {{"name", "b"}}}}}}})),
              "error: id=1: connection ro is read-only; refusing to run a write statement");
    EXPECT_EQ(rows("lite", "SELECT name FROM people"), (std::vector<std::vector<std::string>>{{"a"}}));
}

// The real window, its save dialog answered through the control socket.
class RealSaveDialog : public testing::AppSession {
protected:
    RealSaveDialog() : AppSession({.window_manager = true, .start_app = true}) {}
};

TEST_F(RealSaveDialog, ExportWritesWhereThePersonChose) {
    const fs::path chosen = home_.home() / "export.csv";
    // The export does not finish until the dialog is answered, so its promise is parked on the
    // window and the script returns at once. Awaiting it here would block the test before it could
    // answer the dialog.
    eval(
        "window.__pending = call('export_text', {suggested: 'result.csv', content: 'a,b\\n'}); return null;");
    // The dialog appears some time after the call, so the list is polled until it holds exactly
    // one. The assertion that follows guards the indexing into that list.
    const auto dialogs = testing::read_until(
        [&] {
            return ok({{"op", "dialogs"}})["dialogs"];
        },
        [](const nlohmann::json& d) { return d.size() == 1; }, 1500);
    ASSERT_EQ(dialogs.size(), 1u) << dialogs.dump();
    EXPECT_EQ(dialogs[0]["action"], "save");
    EXPECT_EQ(dialogs[0]["title"], "");
    ok({{"op", "dialog_choose"}, {"paths", {chosen.string()}}});
    // Picks up the parked promise once a path has been chosen. The value true is the answer of
    // export_text, so the file is read only after the export has finished.
    EXPECT_EQ(eval("return await window.__pending;"), (nlohmann::json{{"ok", true}, {"value", true}}));
    EXPECT_EQ(testing::slurp(chosen), "a,b\n");
}

}  // namespace
}  // namespace trelvin::desktop
