// The statement runner end to end on real databases: a scripted gate, a
// real sessions.db for undo images and a recording write log.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "db/function_catalog.hpp"
#include "runner_fixture.hpp"

namespace trelvin::db {
namespace {

using namespace trelvin::db::testing;

// The shared scenario: an UPDATE approved, its image and record, the undo;
// then a denied DELETE that leaves the table alone. A text spelled like the
// placeholder of a value without text is an ordinary value throughout.
void update_undo_and_deny(Fixture& f) {
    f.rows("CREATE TABLE items(id INT PRIMARY KEY, name VARCHAR(20), note VARCHAR(20))");
    // Row 1 holds a real NULL and row 4 the text NULL, the pair that is swapped further down.
    f.rows(
        "INSERT INTO items VALUES (1, 'a', NULL), (2, 'b', '<unrenderable>'), (3, 'c', 'y'), (4, 'd', "
        "'NULL')");
    const std::string all = "SELECT id, name, note FROM items ORDER BY id";
    const sql::QueryResult before = f.rows(all);
    // The mark is kept apart from the text, so row 2 is not taken for a value without text
    // although it is spelled like one.
    EXPECT_TRUE(before.unrenderable.empty());

    ScriptedGate yes(true);
    auto log = std::make_shared<RecordingLog>();
    // The condition matches rows 1 and 2, which accounts for each 2 below: the estimate, the
    // preview's rows before and after, and the recorded count.
    auto r = f.run("UPDATE items SET name = 'z', note = 'z' WHERE id < 3", yes, log);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(yes.asked, 1);
    EXPECT_EQ(yes.last_estimate, std::optional<std::uint64_t>(2));
    // The write can be undone, so the gate is given no reason; GateReasonsAndPreviewLimits has the
    // texts it gets otherwise.
    EXPECT_EQ(yes.last_reason, std::nullopt);
    ASSERT_TRUE(yes.last_preview);
    EXPECT_EQ(yes.last_preview->before.size(), 2u);
    ASSERT_EQ(yes.last_preview->after.size(), 2u);
    ASSERT_EQ(log->records.size(), 1u);
    const AuditRecord& rec = log->records[0];
    EXPECT_EQ(rec.decision, WriteDecision::Approved);
    EXPECT_EQ(rec.kind, "write");
    EXPECT_EQ(rec.origin, "agent");
    EXPECT_EQ(rec.rows, std::optional<std::uint64_t>(2));
    ASSERT_TRUE(rec.undo_id);
    EXPECT_NE(f.rows(all), before);

    // The audit record is the way to the image: its undo id is the row id in undo_images.
    auto image = f.stored_image(*rec.undo_id);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->rows.size(), 2u);
    EXPECT_EQ(image->rows[1][2], std::optional<std::string>("<unrenderable>"));
    EXPECT_TRUE(image->unrenderable.empty());
    auto restore = rollback_sql(*image, f.db->driver());
    ASSERT_TRUE(restore) << restore.error();
    // Run through f.rows and not f.run, so the restore asks no gate and adds no record. The next
    // write is therefore the second entry in the log.
    for (const auto& s : *restore) f.rows(s);
    EXPECT_EQ(f.rows(all), before);

    // SQL NULL and the text NULL trade places; the undo tells them apart.
    auto swap =
        f.run("UPDATE items SET note = CASE WHEN note IS NULL THEN 'NULL' ELSE NULL END WHERE id IN (1, 4)",
              yes, log);
    ASSERT_TRUE(swap) << swap.error().message();
    ASSERT_EQ(log->records.size(), 2u);
    ASSERT_TRUE(log->records[1].undo_id);
    const sql::QueryResult swapped = f.rows(all);
    // Row 1 goes from NULL to the text and row 4 from the text to NULL. Both are shown as NULL, so
    // the rows compare equal and only the null marks make the whole results differ.
    EXPECT_NE(swapped, before);
    EXPECT_EQ(swapped.rows, before.rows);  // the shown texts alone cannot tell
    auto swap_image = f.stored_image(*log->records[1].undo_id);
    ASSERT_TRUE(swap_image);
    ASSERT_EQ(swap_image->rows.size(), 2u);
    // The image's row order is the server's plan's; read it by id.
    std::map<std::string, std::optional<std::string>> note_of;
    for (const auto& row : swap_image->rows) note_of[row[0].value_or("")] = row[2];
    // The image must hold the state before the swap: row 1 without a value, row 4 with the text.
    EXPECT_EQ(note_of["1"], std::nullopt);
    EXPECT_EQ(note_of["4"], std::optional<std::string>("NULL"));
    auto swap_restore = rollback_sql(*swap_image, f.db->driver());
    ASSERT_TRUE(swap_restore) << swap_restore.error();
    for (const auto& s : *swap_restore) f.rows(s);
    EXPECT_EQ(f.rows(all), before);

    ScriptedGate no(false);
    auto denied = f.run("DELETE FROM items WHERE id = 1", no, log);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().message(), "sql rejected: write statements require confirmation before running");
    EXPECT_EQ(f.rows(all), before);
    // A refusal is recorded as well, with the same message the caller gets, but without an undo id
    // since nothing ran.
    ASSERT_EQ(log->records.size(), 3u);
    EXPECT_EQ(log->records[2].decision, WriteDecision::Denied);
    EXPECT_EQ(log->records[2].error, denied.error().message());
    EXPECT_EQ(log->records[2].undo_id, std::nullopt);
}

// A denied write that steps a sequence is never tried out: the card gets
// the pre-image only, marked skipped, and the sequence has not moved.
void denied_sequence_step_is_not_previewed(Fixture& f, const std::string& step, const std::string& moved) {
    // `step` and `moved` differ by server. `moved` must read the state of the sequence without
    // stepping it, and answer "still" as long as no value has been taken.
    f.rows("CREATE SEQUENCE s");
    f.rows("CREATE TABLE seqd(id INT PRIMARY KEY, v INT)");
    f.rows("INSERT INTO seqd VALUES (1, 0)");
    ScriptedGate no(false);
    auto log = std::make_shared<RecordingLog>();
    // A plain update by key on one table, so nothing but the step in the SET clause stands in the
    // way of a preview.
    auto denied = f.run("UPDATE seqd SET v = " + step + " WHERE id = 1", no, log);
    ASSERT_FALSE(denied);
    EXPECT_EQ(no.asked, 1);
    ASSERT_TRUE(no.last_preview);
    EXPECT_TRUE(no.last_preview->skipped);
    EXPECT_EQ(no.last_preview->before.size(), 1u);
    EXPECT_TRUE(no.last_preview->after.empty());
    // Rolling back does not return a sequence value, so a dry run would show up here even though
    // the write was denied.
    EXPECT_EQ(f.rows(moved).rows, (std::vector<std::vector<std::string>>{{"still"}}));
}

TEST(DbRunner, SqliteUpdateUndoAndDeny) {
    Fixture f;
    config::ConnectionConfig c;
    c.driver = sql::Driver::sqlite;
    c.database = (f.home.root() / "app.sqlite").string();
    // An empty file is a valid, empty SQLite database, so the connection finds a file to open.
    std::fclose(std::fopen(c.database.c_str(), "w"));
    f.open("lite", c);
    update_undo_and_deny(f);
}

TEST(DbRunner, DuckdbUpdateUndoAndDeny) {
    Fixture f;
    ASSERT_NO_FATAL_FAILURE(open_duckdb_file(f));
    update_undo_and_deny(f);
}

TEST(DbRunner, DuckdbDeniedSequenceStepIsNotPreviewed) {
    Fixture f;
    ASSERT_NO_FATAL_FAILURE(open_duckdb_file(f));
    // DuckDB reports last_value as NULL until the first nextval.
    denied_sequence_step_is_not_previewed(f, "nextval('s')",
                                          "SELECT CASE WHEN last_value IS NULL THEN 'still' ELSE 'moved' END "
                                          "FROM duckdb_sequences() WHERE sequence_name = 's'");
}

// A DuckDB value this program has no text for (BIGNUM) is shown as the
// placeholder but marked: the write runs, no image is kept, and an image
// made of such rows is refused with its column named.
TEST(DbRunner, DuckdbValueWithoutTextIsNotCaptured) {
    Fixture f;
    ASSERT_NO_FATAL_FAILURE(open_duckdb_file(f));
    f.rows("CREATE TABLE nums(id INTEGER PRIMARY KEY, big BIGNUM, label VARCHAR)");
    // Three look-alikes: row 1 has a BIGNUM without text and, next to it, a label that really is
    // the placeholder's spelling; row 2 has a BIGNUM that is NULL.
    f.rows(
        "INSERT INTO nums VALUES (1, '123456789012345678901234567890123456789'::BIGNUM, "
        "'<unrenderable>'), (2, NULL, 'b')");
    const sql::QueryResult shown = f.rows("SELECT id, big, label FROM nums ORDER BY id");
    ASSERT_EQ(shown.rows, (std::vector<std::vector<std::string>>{{"1", "<unrenderable>", "<unrenderable>"},
                                                                 {"2", "NULL", "b"}}));
    // The marks are per cell, given as row and column. Only the BIGNUM at (0, 1) is marked: the
    // label at (0, 2) is ordinary text, and the NULL at (1, 1) can be written back as NULL.
    EXPECT_TRUE(shown.is_unrenderable(0, 1));
    EXPECT_FALSE(shown.is_unrenderable(0, 2));
    EXPECT_FALSE(shown.is_unrenderable(1, 1));
    EXPECT_TRUE(shown.is_null(1, 1));

    ScriptedGate yes(true);
    auto log = std::make_shared<RecordingLog>();
    // Only label changes, yet the row's BIGNUM is enough to prevent the image. Undo is lost but
    // the approved write still runs.
    auto r = f.run("UPDATE nums SET label = 'x' WHERE id = 1", yes, log);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(yes.asked, 1);
    ASSERT_EQ(log->records.size(), 1u);
    EXPECT_EQ(log->records[0].decision, WriteDecision::Approved);
    EXPECT_EQ(log->records[0].rows, std::optional<std::uint64_t>(1));
    EXPECT_EQ(log->records[0].undo_id, std::nullopt);
    EXPECT_EQ(f.rows("SELECT label FROM nums WHERE id = 1").rows[0][0], "x");
    // Counts the stored images directly, because a record without an undo id does not by itself
    // show that nothing was stored.
    auto stored = f.sessions.pool->with([](sqlite::Connection& conn) -> Result<std::int64_t> {
        auto st = TRY(conn.prepare("SELECT count(*) FROM undo_images"));
        TRY(st.step());
        return st.column_int64(0);
    });
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, 0);

    // The image the runner would have kept, as it builds it.
    const sql::QueryResult pre = f.rows("SELECT * FROM nums WHERE id = 1");
    // The last field carries the marks over from the result. Without them the placeholder would
    // pass for a text that can be written back.
    sql::Image image{"nums", false, {"id"}, pre.columns, image_rows(pre), pre.unrenderable};
    const std::string reason = "a captured value of column `big` has no text form to write back";
    EXPECT_EQ(sql::capture_viable(image), reason);
    // Generating the statements refuses for the same reason as the capture check, so skipping that
    // check still gives no SQL that would write the placeholder into the table.
    EXPECT_EQ(sql::rollback_sql(image, sql::Driver::duckdb).error(), reason);
    // The marks must survive the JSON form, since that is what the store keeps and what an undo
    // reads later.
    auto back = sql::image_from_json(sql::image_to_json(image));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, image);
    EXPECT_EQ(sql::capture_viable(*back), reason);
}

TEST(DbRunner, PostgresUpdateUndoAndDeny) {
    TRELVIN_REQUIRE_SERVER(server, pg_server, "PostgreSQL");
    ScratchDatabase scratch(*server);
    Fixture f;
    f.open("pg", scratch.config(),
           std::make_shared<MapSecrets>(std::map<std::string, std::string>{{"pg", server->password}}));
    update_undo_and_deny(f);
    // is_called stays false until the first nextval. Both scenarios share one scratch database,
    // which works because their tables have different names.
    denied_sequence_step_is_not_previewed(f, "nextval('s')",
                                          "SELECT CASE WHEN is_called THEN 'moved' ELSE 'still' END FROM s");
}

TEST(DbRunner, MariaDbUpdateUndoAndDeny) {
    TRELVIN_REQUIRE_SERVER(server, mysql_server, "MariaDB");
    ScratchDatabase scratch(*server);
    Fixture f;
    f.open("my", scratch.config(),
           std::make_shared<MapSecrets>(std::map<std::string, std::string>{{"my", server->password}}));
    update_undo_and_deny(f);
    // next_not_cached_value starts at 1 and moves on with the first value taken.
    denied_sequence_step_is_not_previewed(
        f, "NEXT VALUE FOR s",
        "SELECT CASE WHEN next_not_cached_value = 1 THEN 'still' ELSE 'moved' END FROM s");
}

// Calls that act beyond the transaction, on the read path and as denied
// writes with their preview: another server's rows, another session, a
// server setting. None may take effect before the person approves.
TEST(DbRunner, PostgresCallsBeyondTheTransactionNeverRunUnapproved) {
    TRELVIN_REQUIRE_SERVER(server, pg_server, "PostgreSQL");
    ScratchDatabase scratch(*server);
    // dblink works over a connection of its own, whose changes commit apart from the calling
    // transaction. Rolling that transaction back would not return the rows.
    scratch.exec("CREATE EXTENSION IF NOT EXISTS dblink");
    scratch.exec("CREATE TABLE t(id INT PRIMARY KEY, a TEXT)");
    scratch.exec("INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    // A second session that exists to be the target of pg_terminate_backend; the ping in the loop
    // tells whether it is still there.
    auto victim = scratch.connect();
    ASSERT_TRUE(victim);
    auto pid = victim->fetch("SELECT pg_backend_pid()::text", kAllRows);
    ASSERT_TRUE(pid);
    const std::string victim_pid = value_text(pid->rows.at(0), 0).value_or("0");
    // A quoted SQL literal with a connection string that leads back to this scratch database, so a
    // DELETE sent through dblink would empty the very table counted below.
    const std::string other = fmt::format("'host={} port={} dbname={} user={} password={}'", server->host,
                                          server->port, scratch.name(), server->user, server->password);
    Fixture f;
    f.open("pg", scratch.config(),
           std::make_shared<MapSecrets>(std::map<std::string, std::string>{{"pg", server->password}}));
    // The first four look like reads. The last two have the call in their WHERE, which would be
    // evaluated by a count of the rows, a read of the pre-image or a dry run, so each of those has
    // to be left out.
    for (const std::string& sql : {
             "SELECT dblink_exec(" + other + ", 'DELETE FROM t')",
             "SELECT * FROM dblink(" + other + ", 'DELETE FROM t RETURNING 1') AS x(n int)",
             "SELECT pg_terminate_backend(" + victim_pid + ")",
             std::string("SELECT set_config('work_mem', '77MB', false)"),
             "UPDATE t SET a = 'z' WHERE pg_terminate_backend(" + victim_pid + ")",
             "DELETE FROM t WHERE id = 1 AND dblink_exec(" + other + ", 'DELETE FROM t') IS NOT NULL",
         }) {
        SCOPED_TRACE(sql);
        ScriptedGate no(false);
        auto r = f.run(sql, no, std::make_shared<RecordingLog>());
        EXPECT_FALSE(r);
        EXPECT_EQ(no.asked, 1);  // held as a write, never run as a read
        // A preview need not be there, but one that is must be marked as skipped.
        if (no.last_preview) {
            EXPECT_TRUE(no.last_preview->skipped);
        }
        // Gives 3 only if no row was deleted and none was set to 'z', so one query covers every
        // statement in the list.
        EXPECT_EQ(scratch.rows("SELECT count(*) FROM t WHERE a <> 'z'").rows,
                  (std::vector<std::vector<std::string>>{{"3"}}));
        EXPECT_TRUE(victim->ping());
    }
    // The false in set_config would make the change last for the whole session, so it is read on
    // the fixture's own connection. 4MB is the server's default.
    EXPECT_EQ(f.rows("SELECT current_setting('work_mem')").rows.at(0).at(0), "4MB");
}

// The scratch database, with t(id, a) holding a, b and c, opened as the
// connection my.
void open_mariadb_with_rows(Fixture& f, const ScratchDatabase& scratch) {
    // InnoDB is named because its tables take part in transactions.
    scratch.exec("CREATE TABLE t(id INT PRIMARY KEY, a VARCHAR(8)) ENGINE=InnoDB");
    scratch.exec("INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    f.open(
        "my", scratch.config(),
        std::make_shared<MapSecrets>(std::map<std::string, std::string>{{"my", scratch.server().password}}));
}

TEST(DbRunner, MariaDbCallsBeyondTheTransactionNeverRunUnapproved) {
    TRELVIN_REQUIRE_SERVER(server, mysql_server, "MariaDB");
    ScratchDatabase scratch(*server);
    Fixture f;
    open_mariadb_with_rows(f, scratch);
    scratch.exec("CREATE SEQUENCE s");
    // SET GLOBAL acts on the whole server and is not undone by a rollback, so a single evaluation
    // of widen() would show in the check after the loop.
    scratch.exec("CREATE FUNCTION widen() RETURNS INT BEGIN SET GLOBAL max_connections = 777; RETURN 1; END");
    const std::string before = scratch.rows("SELECT @@GLOBAL.max_connections").rows.at(0).at(0);
    // The three statements cover a server setting, a sequence and a named lock. A lock from
    // GET_LOCK belongs to the session and outlasts the transaction.
    for (const std::string& sql : {
             std::string("UPDATE t SET a = 'z' WHERE id = widen()"),
             std::string("UPDATE t SET id = NEXTVAL(s) + 10 WHERE id = 1"),
             std::string("SELECT GET_LOCK('trelvin_lock', 0)"),
         }) {
        SCOPED_TRACE(sql);
        ScriptedGate no(false);
        auto r = f.run(sql, no, std::make_shared<RecordingLog>());
        EXPECT_FALSE(r);
        EXPECT_EQ(no.asked, 1);
        if (no.last_preview) {
            EXPECT_TRUE(no.last_preview->skipped);
        }
        // The id test is there for the second statement, which would move row 1 to an id of 11 or
        // more and leave two rows to count.
        EXPECT_EQ(scratch.rows("SELECT count(*) FROM t WHERE a <> 'z' AND id < 10").rows,
                  (std::vector<std::vector<std::string>>{{"3"}}));
    }
    EXPECT_EQ(scratch.rows("SELECT @@GLOBAL.max_connections").rows.at(0).at(0), before);
    EXPECT_EQ(scratch.rows("SELECT next_not_cached_value FROM s").rows.at(0).at(0), "1");
    // IS_FREE_LOCK gives 1 when nobody holds the lock.
    EXPECT_EQ(scratch.rows("SELECT IS_FREE_LOCK('trelvin_lock')").rows.at(0).at(0), "1");
}

struct HeldRead {
    std::string sql;
    // The reason must contain this text followed by "()". It is in lower case even where the
    // statement shouts, as with BUMP(), and keeps a qualifier the statement wrote, as in
    // public.bump.
    std::string named;  // the function the card names
};

// Reads calling a function of the person's own wait for approval and, refused,
// do nothing (`unchanged` holds); reads of built-ins run at once, those on the
// pure list without asking the catalog; an approved call to a harmless user
// function gives its rows and leaves a record without a row count.
void user_function_reads(Fixture& f, const std::vector<HeldRead>& held,
                         const std::function<void()>& unchanged, const std::string& pure,
                         const std::string& builtin, const std::string& twice) {
    for (const auto& c : held) {
        SCOPED_TRACE(c.sql);
        // A gate and a log of its own for each statement, so the counts of one below are per
        // statement and not running totals.
        ScriptedGate no(false);
        auto log = std::make_shared<RecordingLog>();
        auto r = f.run(c.sql, no, log);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "sql rejected: write statements require confirmation before running");
        EXPECT_EQ(no.asked, 1);
        ASSERT_TRUE(no.last_preview);
        EXPECT_TRUE(no.last_preview->skipped);
        EXPECT_NE(no.last_reason.value_or("").find(c.named + "()"), std::string::npos) << *no.last_reason;
        ASSERT_EQ(log->records.size(), 1u);
        EXPECT_EQ(log->records[0].decision, WriteDecision::Denied);
        // Checked after each refusal, so the trace names the statement that had an effect.
        unchanged();
    }

    // The first read reads the catalog; the reads after it, of built-ins
    // on the pure list or not, run alone.
    auto recording = std::make_shared<RecordingDatabase>(f.db);
    // An hour keeps the catalog from going stale between the reads below, which would add a query
    // and break the exact comparisons.
    recording->function_catalog().set_max_age(std::chrono::hours(1));
    GuardedDatabase g{sql::Policy{}, "main", recording};
    // Refuses whatever is held, so a built-in wrongly taken for a write fails inside queries_of.
    DenyAllGate deny;
    auto queries_of = [&](const std::string& read) {
        // Cleared first, so the list returned belongs to this one read.
        recording->queries.clear();
        auto r = f.rt.block_on(run_statement(g, read, deny, RunOptions{}));
        EXPECT_TRUE(r) << read << ": " << r.error().message();
        return recording->queries;
    };
    const auto first = queries_of(pure);
    // At least one catalog query and then the read itself, which must come last because the
    // decision has to be made before it runs.
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first.back(), pure);
    EXPECT_EQ(queries_of(pure), std::vector<std::string>{pure});
    // Depends on the order: a built-in off the pure list needs the catalog, and it runs alone only
    // because the first read has already loaded it.
    EXPECT_EQ(queries_of(builtin), std::vector<std::string>{builtin});

    ScriptedGate yes(true);
    auto log = std::make_shared<RecordingLog>();
    auto approved = f.run(twice, yes, log);
    ASSERT_TRUE(approved) << approved.error().message();
    EXPECT_EQ(yes.asked, 1);
    // twice(2) is 4, so the approved statement handed back its rows like a read although it is
    // recorded as a write.
    EXPECT_EQ(approved->rows, (std::vector<std::vector<std::string>>{{"4"}}));
    ASSERT_EQ(log->records.size(), 1u);
    EXPECT_EQ(log->records[0].kind, "write");
    EXPECT_EQ(log->records[0].decision, WriteDecision::Approved);
    EXPECT_EQ(log->records[0].rows, std::nullopt);
}

TEST(DbRunner, PostgresReadsCallingUserFunctionsWaitForApproval) {
    TRELVIN_REQUIRE_SERVER(server, pg_server, "PostgreSQL");
    ScratchDatabase scratch(*server);
    scratch.exec("CREATE EXTENSION IF NOT EXISTS dblink");
    scratch.exec("CREATE TABLE t(id INT PRIMARY KEY, a TEXT)");
    scratch.exec("INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    const std::string other = fmt::format("'host={} port={} dbname={} user={} password={}'", server->host,
                                          server->port, scratch.name(), server->user, server->password);
    // Through another connection, so the read-only transaction cannot stop it.
    scratch.exec("CREATE FUNCTION bump() RETURNS int LANGUAGE plpgsql AS $$ BEGIN PERFORM dblink_exec(" +
                 other + ", 'DELETE FROM t'); RETURN 1; END $$");
    // Harmless, but still a function of the person's own, so it waits for approval like bump().
    scratch.exec("CREATE FUNCTION twice(x int) RETURNS int LANGUAGE sql AS 'SELECT x * 2'");
    Fixture f;
    f.open("pg", scratch.config(),
           std::make_shared<MapSecrets>(std::map<std::string, std::string>{{"pg", server->password}}));
    // The call is placed in the select list, in WHERE, behind a schema name, in FROM, and in a CTE
    // whose column b the outer query does not use. Each place has to be searched.
    user_function_reads(
        f,
        {{"SELECT bump()", "bump"},
         {"SELECT a FROM t WHERE id = bump()", "bump"},
         {"SELECT public.bump()", "public.bump"},
         {"SELECT n FROM bump() AS b(n)", "bump"},
         {"WITH x AS (SELECT upper(a) AS u, BUMP() AS b FROM t) SELECT u FROM x", "bump"}},
        [&] { EXPECT_EQ(scratch.rows("SELECT count(*) FROM t").rows.at(0).at(0), "3"); },
        "SELECT lower(a), count(*), now(), coalesce(a, 'x') FROM t GROUP BY a", "SELECT md5(a) FROM t",
        "SELECT twice(2)");
    // A built-in that runs a query given as text is held by its own name.
    ScriptedGate no(false);
    // Here bump() stands inside a string, where no search for calls would find it, so the outer
    // function has to be what holds the statement.
    EXPECT_FALSE(f.run("SELECT query_to_xml('SELECT bump()', true, true, '')", no, nullptr));
    EXPECT_EQ(no.asked, 1);
    EXPECT_EQ(scratch.rows("SELECT count(*) FROM t").rows.at(0).at(0), "3");
}

TEST(DbRunner, MariaDbReadsCallingUserFunctionsWaitForApproval) {
    TRELVIN_REQUIRE_SERVER(server, mysql_server, "MariaDB");
    ScratchDatabase scratch(*server);
    Fixture f;
    open_mariadb_with_rows(f, scratch);
    scratch.exec("CREATE FUNCTION widen() RETURNS INT BEGIN SET GLOBAL max_connections = 777; RETURN 1; END");
    scratch.exec("CREATE FUNCTION twice(x INT) RETURNS INT DETERMINISTIC RETURN x * 2");
    const std::string before = scratch.rows("SELECT @@GLOBAL.max_connections").rows.at(0).at(0);
    // Covers the plain call, another letter case, and a call qualified with the database name,
    // which the card must repeat in full.
    user_function_reads(
        f,
        {{"SELECT widen()", "widen"},
         {"SELECT a FROM t WHERE id = WIDEN()", "widen"},
         {"SELECT " + scratch.name() + ".widen()", scratch.name() + ".widen"}},
        [&] { EXPECT_EQ(scratch.rows("SELECT @@GLOBAL.max_connections").rows.at(0).at(0), before); },
        "SELECT LOWER(a), COUNT(*), NOW(), COALESCE(a, 'x') FROM t GROUP BY a", "SELECT MD5(a) FROM t",
        "SELECT twice(2)");

    // On a read-only connection such a read is refused like any write, even approved.
    config::ConnectionConfig c = scratch.config();
    // Set on a copy of the scratch configuration, so the fixture's own connection stays writable.
    c.read_only = true;
    auto ro = f.rt.block_on(open_connection(
        f.rt, "ro", c,
        std::make_shared<MapSecrets>(std::map<std::string, std::string>{{"ro", server->password}})));
    ASSERT_TRUE(ro) << ro.error().message();
    GuardedDatabase g{sql::Policy{}, "ro", *ro};
    ScriptedGate yes(true);
    // The gate would say yes, but `asked` stays at zero: the read-only check comes before
    // approval, and no answer can lift it.
    auto refused = f.rt.block_on(run_statement(g, "SELECT widen()", yes, RunOptions{}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "connection ro is read-only; refusing to run a write statement");
    EXPECT_EQ(yes.asked, 0);
    EXPECT_EQ(scratch.rows("SELECT @@GLOBAL.max_connections").rows.at(0).at(0), before);
}

// A block runs as one write: held, and whole when approved.
TEST(DbRunner, MariaDbBlockIsOneHeldWrite) {
    TRELVIN_REQUIRE_SERVER(server, mysql_server, "MariaDB");
    ScratchDatabase scratch(*server);
    Fixture f;
    open_mariadb_with_rows(f, scratch);
    const std::string all = "SELECT a FROM t ORDER BY id";
    // The first update sets row 1 to x and the loop sets rows 2 and 3 to y, giving x, y, y. A
    // block cut at its inner semicolons would fail or leave only part of that.
    const std::string block =
        "BEGIN NOT ATOMIC UPDATE t SET a = 'x' WHERE id = 1; FOR i IN 2..3 DO UPDATE t SET a = 'y' WHERE id "
        "= "
        "i; END FOR; END";
    ScriptedGate no(false);
    EXPECT_FALSE(f.run(block, no, nullptr));
    EXPECT_EQ(no.asked, 1);
    // Read through the scratch database and not the fixture's connection, so the approved run
    // further down must have committed to be seen.
    EXPECT_EQ(scratch.rows(all).rows, (std::vector<std::vector<std::string>>{{"a"}, {"b"}, {"c"}}));
    ScriptedGate yes(true);
    auto r = f.run(block, yes, nullptr);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(scratch.rows(all).rows, (std::vector<std::vector<std::string>>{{"x"}, {"y"}, {"y"}}));
}

// A DuckDB macro is SQL over built-ins: one that steps a sequence runs as a
// read and is refused by the read-only transaction, leaving the sequence.
TEST(DbRunner, DuckdbMacroCannotActBeyondTheRead) {
    Fixture f;
    ASSERT_NO_FATAL_FAILURE(open_duckdb_file(f));
    f.rows("CREATE SEQUENCE s");
    // The macro hides nextval from anyone who looks only at the statement, which reads as a plain
    // SELECT step().
    f.rows("CREATE MACRO step() AS nextval('s')");
    ScriptedGate no(false);
    auto r = f.run("SELECT step()", no, nullptr);
    ASSERT_FALSE(r);
    // Zero shows that the statement was run as a read and not held. The refusal comes from the
    // transaction, which is why the error speaks of read-only.
    EXPECT_EQ(no.asked, 0);
    EXPECT_NE(r.error().message().find("read-only"), std::string::npos) << r.error().message();
    EXPECT_EQ(f.rows("SELECT last_value IS NULL FROM duckdb_sequences() WHERE sequence_name = 's'").rows,
              (std::vector<std::vector<std::string>>{{"true"}}));
}

// Gives each test a new SQLite file with a keyed table `t` of 45 rows and a table `nokey` without
// a primary key.
class DbRunnerSqlite : public ::testing::Test {
protected:
    void SetUp() override {
        config::ConnectionConfig c;
        c.driver = sql::Driver::sqlite;
        c.database = (f.home.root() / "app.sqlite").string();
        std::fclose(std::fopen(c.database.c_str(), "w"));
        f.open("lite", c);
        f.rows("CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT)");
        f.rows("CREATE TABLE nokey(a TEXT)");
        // Counts i from 1 to 45, which is more than the 40 rows a preview shows, so that
        // truncation can be tested.
        f.rows(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 45) "
            "INSERT INTO t(id, a) SELECT i, 'v' FROM n");
    }
    Fixture f;
};

TEST_F(DbRunnerSqlite, GateReasonsAndPreviewLimits) {
    struct Case {
        std::string sql;
        std::optional<std::string> reason;
        bool preview;
    };
    // A write that cannot be undone comes to the gate with a reason and no preview; the delete on
    // `t` has a key to work with and gets the opposite. All four are denied, so the table keeps
    // its 45 rows for the checks that follow.
    const std::vector<Case> cases = {
        {"INSERT INTO t(id, a) VALUES (100, 'x')", "only single-table UPDATE and DELETE can be undone",
         false},
        {"CREATE TABLE other(x INT)", "structure changes (DDL) cannot be undone", false},
        {"UPDATE nokey SET a = 'x'", "the table has no primary key", false},
        {"DELETE FROM t WHERE id <= 41", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        ScriptedGate no(false);
        ASSERT_FALSE(f.run(c.sql, no, nullptr));
        EXPECT_EQ(no.last_reason, c.reason);
        EXPECT_EQ(no.last_preview.has_value(), c.preview);
    }
    ScriptedGate no(false);
    (void)f.run("DELETE FROM t WHERE id <= 41", no, nullptr);
    // The condition matches ids 1 to 41, one more than the preview's limit, so 40 rows are kept
    // and `truncated` is set.
    EXPECT_EQ(no.last_preview->before.size(), 40u);
    EXPECT_TRUE(no.last_preview->truncated);
    EXPECT_TRUE(no.last_preview->after.empty());  // the dry run deleted them
    EXPECT_EQ(f.rows("SELECT count(*) FROM t").rows[0][0], "45");

    ScriptedGate again(false);
    (void)f.run("UPDATE t SET a = 'q' WHERE id = 1", again, nullptr, /*with_store=*/false);
    // A missing store takes away the undo but not the preview, so here a reason and a preview
    // appear together.
    EXPECT_EQ(again.last_reason, std::optional<std::string>("undo is not available here"));
    EXPECT_TRUE(again.last_preview);
}

TEST_F(DbRunnerSqlite, PolicyReadOnlyAndDenyAll) {
    auto log = std::make_shared<RecordingLog>();
    ScriptedGate yes(true);
    sql::Policy strict;
    // Makes a DELETE without WHERE a breach of policy. The gate is not asked, although it would
    // agree.
    strict.require_where = true;
    auto refused = f.run("DELETE FROM t", yes, log, true, strict);
    ASSERT_FALSE(refused);
    EXPECT_EQ(yes.asked, 0);
    ASSERT_EQ(log->records.size(), 1u);
    EXPECT_EQ(log->records[0].decision, WriteDecision::Policy);
    // The log keeps the policy's sentence alone; the caller sees it as a rejection.
    EXPECT_EQ(refused.error().message(), "sql rejected: " + log->records[0].error.value_or(""));
    EXPECT_TRUE(log->records[0].error.value_or("").starts_with("policy: ")) << *log->records[0].error;

    // A read runs through DenyAllGate and is not logged; a write is refused.
    DenyAllGate deny;
    GuardedDatabase g{sql::Policy{}, "main", f.db};
    RunOptions o;
    o.log = log;
    // The options are passed as a copy, so `o` with its log can be used again for the write below.
    auto read = f.rt.block_on(run_statement(g, "SELECT count(*) FROM t", deny, o));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->rows[0][0], "45");
    // Still the one record from the policy refusal; the read added none.
    EXPECT_EQ(log->records.size(), 1u);
    EXPECT_FALSE(f.rt.block_on(run_statement(g, "UPDATE t SET a = 'x' WHERE id = 2", deny, o)));

    // fetch_rows: a write needs the flag.
    auto unconfirmed = f.rt.block_on(fetch_rows(g, "UPDATE t SET a = 'x' WHERE id = 2", 10, false));
    ASSERT_FALSE(unconfirmed);
    EXPECT_EQ(unconfirmed.error().message(),
              "sql rejected: write statements require confirmation before running");
    // The same statement with the flag set does run and changes row 2, so it comes last.
    EXPECT_TRUE(f.rt.block_on(fetch_rows(g, "UPDATE t SET a = 'x' WHERE id = 2", 10, true)));
}

TEST_F(DbRunnerSqlite, ReadOnlyConnectionRefusesAndLogs) {
    config::ConnectionConfig c;
    c.driver = sql::Driver::sqlite;
    c.database = (f.home.root() / "app.sqlite").string();
    // A second connection to the file the fixture has already filled, this time opened read-only.
    c.read_only = true;
    auto ro = f.rt.block_on(open_connection(f.rt, "ro", c, nullptr));
    ASSERT_TRUE(ro) << ro.error().message();
    GuardedDatabase g{sql::Policy{}, "ro", *ro};
    auto log = std::make_shared<RecordingLog>();
    ScriptedGate yes(true);
    RunOptions o;
    o.log = log;
    auto r = f.rt.block_on(run_statement(g, "UPDATE t SET a = 'x' WHERE id = 1", yes, o));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "connection ro is read-only; refusing to run a write statement");
    // Refused before the gate is asked, yet still recorded, with a decision of its own.
    EXPECT_EQ(yes.asked, 0);
    ASSERT_EQ(log->records.size(), 1u);
    EXPECT_EQ(log->records[0].decision, WriteDecision::ReadOnly);
    // Reads go on working on this connection and leave the log as it was.
    EXPECT_TRUE(f.rt.block_on(run_statement(g, "SELECT 1", yes, o)));
    EXPECT_EQ(log->records.size(), 1u);
}

TEST(DbRunnerUndoStore, FiftyFirstImagePrunesOldestAndAgeIsStrict) {
    trelvin::testing::TestHome home;
    auto store = session::open_session_store(home.root() / "config");
    ASSERT_TRUE(store);
    sql::Image image{"t", false, {"id"}, {"id", "a"}, {{"1", "x"}}};
    const std::int64_t t0 = 1'700'000'000'000;
    // Stored under another connection name, before the others, to show that the limit on the
    // number of images is counted per connection.
    auto other = session::store_undo_image(*store->pool, "other", "UPDATE t SET a = 1", image, t0);
    ASSERT_TRUE(other);
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 51; ++i) {
        // Each of the 51 is stored exactly kUndoMaxAgeMs after the image of "other". That image
        // would go if the age test also took in the limit itself.
        auto id = session::store_undo_image(*store->pool, "main", "UPDATE t SET a = 1", image,
                                            t0 + session::kUndoMaxAgeMs);
        ASSERT_TRUE(id) << id.error().message();
        ids.push_back(*id);
    }
    auto ids_of = [&](const char* conn) {
        std::vector<std::int64_t> out;
        (void)store->pool->with([&](sqlite::Connection& c) -> Result<void> {
            auto st = TRY(c.prepare("SELECT id FROM undo_images WHERE connection = ? ORDER BY id"));
            TRY_VOID(st.bind(1, std::string_view(conn)));
            while (TRY(st.step())) out.push_back(st.column_int64(0));
            return {};
        });
        return out;
    };
    // Of 51 ids the first is missing and the other 50 remain. Ids grow with insertion, so sorting
    // by id gives the order of storing.
    EXPECT_EQ(ids_of("main"), std::vector<std::int64_t>(ids.begin() + 1, ids.end()));
    // Exactly seven days older than the newest survives.
    EXPECT_EQ(ids_of("other"), std::vector<std::int64_t>{*other});
}

TEST(DbRunnerUndoStore, PasswordsAreRedactedInStoredText) {
    trelvin::testing::TestHome home;
    auto store = session::open_session_store(home.root() / "config");
    ASSERT_TRUE(store);
    // An image without rows is enough here, because only the statement text stored beside it is of
    // interest.
    sql::Image image{"t", false, {"id"}, {"id"}, {}};
    auto id = session::store_undo_image(*store->pool, "main", "ALTER USER bob PASSWORD 'hunter2'", image, 1);
    ASSERT_TRUE(id);
    auto text = store->pool->with([&](sqlite::Connection& c) -> Result<std::string> {
        // The store is new and holds this one row, so the query needs no WHERE.
        auto st = TRY(c.prepare("SELECT sql_text FROM undo_images"));
        TRY(st.step());
        return std::string(st.column_text(0));
    });
    ASSERT_TRUE(text);
    // Only the content of the password literal is replaced. The quotes and the rest of the
    // statement stay readable.
    EXPECT_EQ(*text, "ALTER USER bob PASSWORD '***'");
}

}  // namespace
}  // namespace trelvin::db
