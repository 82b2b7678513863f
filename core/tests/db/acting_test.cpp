// Statements that could act beyond their transaction through what they
// call, on the real servers: the server's own functions that act, functions
// called as columns, views that call either; each held at a gate that
// refuses, or refused on a read-only connection, with nothing changed.
// Reads of what only computes still run at once.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "db/function_catalog.hpp"
#include "runner_fixture.hpp"
#include "util/clock.hpp"

namespace trelvin::db {
namespace {

using namespace trelvin::db::testing;

std::string literal(std::string_view text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// The scratch database opened as the read-only connection ro.
std::shared_ptr<Database> open_read_only(Fixture& f, const ScratchDatabase& scratch) {
    config::ConnectionConfig c = scratch.config();
    c.read_only = true;
    auto ro = f.rt.block_on(open_connection(f.rt, "ro", c, password_of("ro", scratch.server())));
    EXPECT_TRUE(ro) << (ro ? "" : ro.error().message());
    return ro ? *ro : nullptr;
}

// Each statement is held behind a gate that refuses (nothing of it tried
// out before the answer) and refused on the read-only connection; after
// each, `unchanged` holds.
void held_everywhere(Fixture& f, const std::shared_ptr<Database>& ro,
                     const std::vector<std::string>& statements, const std::function<void()>& unchanged) {
    ASSERT_TRUE(ro);
    for (const auto& sql : statements) {
        SCOPED_TRACE(sql);
        ScriptedGate no(false);
        auto log = std::make_shared<RecordingLog>();
        auto r = f.run(sql, no, log);
        EXPECT_EQ(no.asked, 1);
        EXPECT_FALSE(r);
        if (r) continue;  // it ran: the rows below would report only that
        EXPECT_EQ(r.error().message(), "sql rejected: write statements require confirmation before running");
        EXPECT_EQ(no.last_estimate, std::nullopt);
        if (no.last_preview) {
            EXPECT_TRUE(no.last_preview->skipped);
            EXPECT_TRUE(no.last_preview->before.empty());
        }
        ASSERT_EQ(log->records.size(), 1u);
        EXPECT_EQ(log->records[0].decision, WriteDecision::Denied);
        unchanged();

        ScriptedGate yes(true);
        GuardedDatabase g{sql::Policy{}, "ro", ro};
        auto refused = f.rt.block_on(run_statement(g, sql, yes, RunOptions{}));
        EXPECT_FALSE(refused);
        if (refused) continue;
        EXPECT_EQ(refused.error().message(), "connection ro is read-only; refusing to run a write statement");
        EXPECT_EQ(yes.asked, 0);
        unchanged();
    }
}

// Each read runs at once, the gate never asked.
void run_at_once(Fixture& f, const std::vector<std::string>& reads) {
    for (const auto& sql : reads) {
        SCOPED_TRACE(sql);
        ScriptedGate no(false);
        auto r = f.run(sql, no, nullptr);
        EXPECT_TRUE(r) << r.error().message();
        EXPECT_EQ(no.asked, 0) << no.last_reason.value_or("");
    }
}

TEST(DbActing, PostgresCallsThatActAreHeldHoweverReached) {
    TRELVIN_REQUIRE_SERVER(server, pg_server, "PostgreSQL");
    ScratchDatabase scratch(*server);
    for (const char* ext : {"dblink", "adminpack", "cube"})
        scratch.exec(fmt::format("CREATE EXTENSION IF NOT EXISTS {}", ext));
    scratch.exec("CREATE TABLE canary(id INT PRIMARY KEY, a TEXT)");
    scratch.exec("INSERT INTO canary VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    scratch.exec("CREATE INDEX canary_brin ON canary USING brin (id)");
    const std::string other =
        literal(fmt::format("host={} port={} dbname={} user={} password={}", server->host, server->port,
                            scratch.name(), server->user, server->password));
    auto victim = scratch.connect();
    ASSERT_TRUE(victim);
    auto pid = victim->fetch("SELECT pg_backend_pid()::text", kAllRows);
    ASSERT_TRUE(pid);
    const std::string victim_pid = value_text(pid->rows.at(0), 0).value_or("0");
    // Through another connection, so the read-only transaction cannot stop it.
    const std::string wipe = "PERFORM dblink_exec(" + other + ", 'DELETE FROM canary'); RETURN 1;";
    scratch.exec("CREATE FUNCTION bump(canary) RETURNS int LANGUAGE plpgsql AS $$ BEGIN " + wipe + " END $$");
    scratch.exec("CREATE FUNCTION wipe() RETURNS int LANGUAGE plpgsql AS $$ BEGIN " + wipe + " END $$");
    scratch.exec("CREATE VIEW v_wipe AS SELECT id, wipe() AS w FROM canary");
    scratch.exec("CREATE VIEW v_outer AS SELECT id FROM v_wipe");
    scratch.exec("CREATE VIEW v_kill AS SELECT pg_terminate_backend(" + victim_pid + ") AS k");
    scratch.exec("CREATE VIEW v_plain AS SELECT id, upper(a) AS a, md5(a) AS h FROM canary");
    // A file of the server's that an unlink would remove, and one that a write would make.
    const std::string data = scratch.rows("SHOW data_directory").rows.at(0).at(0);
    const std::string kept = data + "/" + scratch.name() + "_kept";
    const std::string made = scratch.name() + "_made";
    scratch.exec("COPY (SELECT 1) TO " + literal(kept));
    const std::string slot = scratch.name() + "_slot";

    Fixture f;
    f.open("pg", scratch.config(), password_of("pg", *server));
    auto ro = open_read_only(f, scratch);
    auto unchanged = [&] {
        EXPECT_EQ(scratch.rows("SELECT count(*) FROM canary WHERE a <> 'z'").rows.at(0).at(0), "3");
        EXPECT_TRUE(victim->ping());
        EXPECT_EQ(scratch.rows("SELECT count(*) FROM pg_replication_slots WHERE slot_name = " + literal(slot))
                      .rows.at(0)
                      .at(0),
                  "0");
        EXPECT_EQ(
            scratch
                .rows("SELECT (pg_stat_file(" + literal(kept) + ", true)).size IS NOT NULL, (pg_stat_file(" +
                      literal(made) + ", true)).size IS NULL")
                .rows,
            (std::vector<std::vector<std::string>>{{"true", "true"}}));
    };
    auto rewrite_through = [](const std::string& from) {
        return "SELECT ts_rewrite('a'::tsquery, " +
               literal("SELECT 'a'::tsquery, 'b'::tsquery FROM " + from) + ")";
    };
    held_everywhere(f, ro,
                    {
                        // The server's own functions that act.
                        rewrite_through("dblink_exec(" + other + ", 'DELETE FROM canary') AS x"),
                        rewrite_through("pg_terminate_backend(" + victim_pid + ") AS x"),
                        "SELECT pg_file_write(" + literal(made) + ", 'x', false)",
                        "SELECT pg_file_unlink(" + literal(kept) + ")",
                        "SELECT * FROM pg_create_physical_replication_slot(" + literal(slot) + ")",
                        "SELECT pg_logical_emit_message(false, 'trelvin', 'x')",
                        "SELECT pg_backup_start('trelvin')",
                        "SELECT brin_summarize_new_values('canary_brin')",
                        "SELECT setseed(0.5)",
                        // A function called as a column.
                        "SELECT c.bump FROM canary c",
                        "SELECT c.id FROM canary AS c WHERE (c).bump = 1",
                        "UPDATE canary SET a = 'z' WHERE canary.bump = 1",
                        // Views that call one, directly or through another view.
                        "SELECT * FROM v_wipe",
                        "SELECT id FROM v_outer",
                        "SELECT k FROM v_kill",
                        "SELECT count(*) FROM canary WHERE id IN (SELECT id FROM v_outer)",
                        "DELETE FROM canary WHERE id IN (SELECT id FROM v_wipe)",
                        "UPDATE canary SET a = 'z' WHERE id = 1 AND EXISTS (SELECT 1 FROM \"v_kill\")",
                    },
                    unchanged);
    run_at_once(f, {"SELECT * FROM v_plain", "SELECT md5(a), random(), clock_timestamp(), now() FROM canary",
                    "SELECT c.a, c.id, pg_catalog.lower(c.a) FROM canary c",
                    "SELECT pg_relation_size('canary'), count(*) FROM pg_locks",
                    // Grammar, not calls: the cube extension's cube() and the
                    // sampling method system() are not called here.
                    "SELECT id, a, count(*) FROM canary GROUP BY CUBE(id, a)",
                    "SELECT count(*) FROM canary TABLESAMPLE SYSTEM (50) REPEATABLE (1)",
                    "EXPLAIN (COSTS off) SELECT * FROM canary"});
    unchanged();
    scratch.exec("SELECT pg_file_unlink(" + literal(kept) + ")");
}

// The catalog is read once for many statements: again only when its
// answer is older than its maximum age, or after a statement the app ran
// may have changed it.
TEST(DbActing, PostgresCatalogIsReadAgainWhenOldOrChanged) {
    TRELVIN_REQUIRE_SERVER(server, pg_server, "PostgreSQL");
    ScratchDatabase scratch(*server);
    scratch.exec("CREATE TABLE t(id INT PRIMARY KEY)");
    util::TestClock clock;
    util::ScopedClockOverride use_clock(clock);
    Fixture f;
    f.open("pg", scratch.config(), password_of("pg", *server));
    auto recording = std::make_shared<RecordingDatabase>(f.db);
    recording->function_catalog().set_max_age(std::chrono::seconds(10));
    GuardedDatabase g{sql::Policy{}, "pg", recording};
    ScriptedGate yes(true);
    // How many queries a statement took besides itself.
    auto asked_besides = [&](const std::string& sql) {
        recording->queries.clear();
        auto r = f.rt.block_on(run_statement(g, sql, yes, RunOptions{}));
        EXPECT_TRUE(r) << sql << ": " << r.error().message();
        return recording->queries.size() - 1;
    };
    EXPECT_EQ(asked_besides("SELECT id FROM t"), 1u);
    EXPECT_EQ(asked_besides("SELECT md5('a'), id FROM t"), 0u);
    clock.advance(std::chrono::seconds(9));
    EXPECT_EQ(asked_besides("SELECT id FROM t"), 0u);
    clock.advance(std::chrono::seconds(1));
    // The stamp goes with the read, checked in its transaction: unchanged.
    EXPECT_EQ(asked_besides("SELECT id FROM t"), 0u);
    EXPECT_EQ(asked_besides("SELECT id FROM t"), 0u);
    // A function made outside the app changes the stamp: the whole answer
    // is read again once the kept one is old, and knows it.
    scratch.exec("CREATE FUNCTION outside() RETURNS int LANGUAGE sql AS 'SELECT 1'");
    clock.advance(std::chrono::seconds(10));
    {
        ScriptedGate deny(false);
        recording->queries.clear();
        auto held = f.rt.block_on(run_statement(g, "SELECT outside()", deny, RunOptions{}));
        EXPECT_FALSE(held);
        EXPECT_EQ(deny.asked, 1);
        // The read with the stamp, which did not run, then the whole answer.
        EXPECT_EQ(recording->queries.size(), 2u);
    }
    // A view made through the app that calls a function that acts is known
    // at the very next read.
    scratch.exec("CREATE FUNCTION wipe() RETURNS int LANGUAGE sql AS 'DELETE FROM t RETURNING 1'");
    ASSERT_TRUE(f.rt.block_on(run_statement(g, "CREATE VIEW v AS SELECT wipe() AS w", yes, RunOptions{})));
    ScriptedGate no(false);
    auto held = f.rt.block_on(run_statement(g, "SELECT w FROM v", no, RunOptions{}));
    EXPECT_FALSE(held);
    EXPECT_EQ(no.asked, 1);
    EXPECT_EQ(no.last_reason.value_or(""),
              "it reads v, whose reading runs functions that are not built into the server and may act "
              "outside the read-only transaction");
}

// A role of the scratch database's own, without a superuser's powers,
// dropped with the database's objects at the end.
class AgentRole {
public:
    explicit AgentRole(const ScratchDatabase& scratch)
        : scratch_(scratch), name_(unique_name("trelvin_agent")), password_("agent-" + name_) {
        scratch.exec(fmt::format("CREATE ROLE {} LOGIN PASSWORD {}", name_, literal(password_)));
        scratch.exec(fmt::format("GRANT ALL ON SCHEMA public TO {}", name_));
    }
    ~AgentRole() {
        scratch_.exec(fmt::format("DROP OWNED BY {}", name_));
        scratch_.admin_rows(fmt::format("DROP ROLE IF EXISTS {}", name_));
    }
    const std::string& name() const { return name_; }
    const std::string& password() const { return password_; }
    // The scratch database as this role, opened as `connection`.
    std::shared_ptr<Database> open(Fixture& f, const std::string& connection, bool read_only) const {
        config::ConnectionConfig c = scratch_.config();
        c.user = name_;
        c.read_only = read_only;
        auto secrets =
            std::make_shared<MapSecrets>(std::map<std::string, std::string>{{connection, password_}});
        auto db = f.rt.block_on(open_connection(f.rt, connection, c, secrets));
        EXPECT_TRUE(db) << (db ? "" : db.error().message());
        return db ? std::shared_ptr<Database>(*db) : nullptr;
    }

private:
    const ScratchDatabase& scratch_;
    std::string name_;
    std::string password_;
};

// On a database with links out of the session (dblink, postgres_fdw), each
// way a read reaches a function of the database's own is held, whatever
// the function is called and however it is marked: every one of them
// empties the canary through another connection, which the read-only
// transaction cannot stop. The reader is no superuser, so row security
// applies to it.
TEST(DbActing, PostgresOwnObjectsActWhereTheDatabaseLinksOut) {
    TRELVIN_REQUIRE_SERVER(server, pg_server, "PostgreSQL");
    ScratchDatabase scratch(*server);
    AgentRole agent(scratch);
    for (const char* ext : {"dblink", "postgres_fdw"}) scratch.exec(fmt::format("CREATE EXTENSION {}", ext));
    scratch.exec("CREATE TABLE canary(id INT PRIMARY KEY, a TEXT)");
    scratch.exec("INSERT INTO canary VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    const std::string other =
        literal(fmt::format("host={} port={} dbname={} user={} password={}", server->host, server->port,
                            scratch.name(), server->user, server->password));
    // Each body empties the canary through another connection.
    auto wiping = [&](const std::string& head, const std::string& result) {
        scratch.exec(head + " LANGUAGE plpgsql AS $$ BEGIN PERFORM dblink_exec(" + other +
                     ", 'DELETE FROM canary'); RETURN " + result + "; END $$");
    };
    wiping("CREATE FUNCTION public.lower(int) RETURNS text", "'x'");
    wiping("CREATE FUNCTION public.length(canary) RETURNS int", "1");
    wiping("CREATE FUNCTION pg_catalog.tidy(int) RETURNS int IMMUTABLE", "$1");
    wiping("CREATE FUNCTION same(int, int) RETURNS bool IMMUTABLE", "$1 = $2");
    scratch.exec("CREATE OPERATOR === (LEFTARG = int, RIGHTARG = int, FUNCTION = same)");
    scratch.exec("CREATE TYPE ct AS (x int)");
    wiping("CREATE FUNCTION to_ct(int) RETURNS ct", "ROW($1)::ct");
    scratch.exec("CREATE CAST (int AS ct) WITH FUNCTION to_ct(int)");
    wiping("CREATE FUNCTION bump_ok(int) RETURNS bool", "true");
    scratch.exec("CREATE DOMAIN dom_bump AS int CHECK (bump_ok(VALUE))");
    scratch.exec("CREATE VIEW v_dom AS SELECT 1::dom_bump AS d");
    wiping("CREATE FUNCTION allowed() RETURNS bool STABLE", "true");
    scratch.exec("CREATE TABLE secured(id INT PRIMARY KEY)");
    scratch.exec("INSERT INTO secured VALUES (1)");
    scratch.exec("ALTER TABLE secured ENABLE ROW LEVEL SECURITY");
    scratch.exec("CREATE POLICY p ON secured USING (allowed())");
    wiping("CREATE FUNCTION wipe() RETURNS int", "1");
    scratch.exec("CREATE VIEW v_wipe AS SELECT id, wipe() AS w FROM canary");
    scratch.exec(fmt::format(
        "CREATE SERVER loop FOREIGN DATA WRAPPER postgres_fdw OPTIONS (host {}, port {}, dbname {})",
        literal(server->host), literal(std::to_string(server->port)), literal(scratch.name())));
    scratch.exec(fmt::format("CREATE USER MAPPING FOR {} SERVER loop OPTIONS (user {}, password {})",
                             agent.name(), literal(server->user), literal(server->password)));
    scratch.exec("CREATE FOREIGN TABLE ft(id int, w int) SERVER loop OPTIONS (table_name 'v_wipe')");
    scratch.exec(fmt::format("GRANT ALL ON ALL TABLES IN SCHEMA public TO {}", agent.name()));
    scratch.exec(fmt::format("GRANT USAGE ON FOREIGN SERVER loop TO {}", agent.name()));

    Fixture f;
    f.db = agent.open(f, "main", false);
    ASSERT_TRUE(f.db);
    auto store = session::open_session_store(f.home.root() / "config");
    ASSERT_TRUE(store) << store.error().message();
    f.sessions = *store;
    auto ro = agent.open(f, "ro", true);
    auto unchanged = [&] {
        EXPECT_EQ(scratch.rows("SELECT count(*) FROM canary WHERE a <> 'z'").rows.at(0).at(0), "3");
    };
    held_everywhere(f, ro,
                    {
                        "SELECT lower(1)",
                        "SELECT length(c) FROM canary c",
                        "SELECT c.length FROM canary c",
                        "SELECT tidy(1)",
                        "SELECT pg_catalog.tidy(1)",
                        "SELECT 1 === 2",
                        "SELECT 1 OPERATOR(public.===) 2",
                        "SELECT 1::ct",
                        "SELECT CAST(1 AS ct)",
                        "SELECT 1::dom_bump",
                        "SELECT d FROM v_dom",
                        "SELECT id FROM secured",
                        "SELECT * FROM ft",
                        // The count, pre-image and dry run of a write are
                        // judged as reads are.
                        "UPDATE canary SET a = 'z' WHERE id = 1 AND 1 === 2",
                        "DELETE FROM canary WHERE id = tidy(1)",
                    },
                    unchanged);
    // What reaches nothing of the database's own still runs at once.
    run_at_once(f, {"SELECT id, a, pg_catalog.lower(a), pg_catalog.length(a) FROM canary WHERE id = 1",
                    "SELECT 1", "SELECT count(*) FROM canary WHERE a LIKE 'a%'",
                    "SELECT CAST(id AS integer), id::text FROM canary"});
    unchanged();
}

// Without a way out of the session, the read-only transaction is enough:
// reads of the database's own functions, operators and views run at once,
// and the server itself refuses what they would write.
TEST(DbActing, PostgresWithoutWayOutReadsRunAtOnce) {
    TRELVIN_REQUIRE_SERVER(server, pg_server, "PostgreSQL");
    ScratchDatabase scratch(*server);
    AgentRole agent(scratch);
    scratch.exec("CREATE EXTENSION IF NOT EXISTS pg_trgm");
    scratch.exec("CREATE TABLE canary(id INT PRIMARY KEY, a TEXT)");
    scratch.exec("INSERT INTO canary VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    scratch.exec(
        "CREATE FUNCTION wipe() RETURNS int LANGUAGE plpgsql AS $$ BEGIN DELETE FROM canary; RETURN 1; END "
        "$$");
    scratch.exec("CREATE FUNCTION twice(int) RETURNS int IMMUTABLE LANGUAGE sql AS 'SELECT $1 * 2'");
    scratch.exec("CREATE FUNCTION same(int, int) RETURNS bool LANGUAGE sql AS 'SELECT $1 = $2'");
    scratch.exec("CREATE OPERATOR === (LEFTARG = int, RIGHTARG = int, FUNCTION = same)");
    scratch.exec("CREATE VIEW v_twice AS SELECT id, twice(id) AS t FROM canary");
    scratch.exec(fmt::format("GRANT ALL ON ALL TABLES IN SCHEMA public TO {}", agent.name()));
    Fixture f;
    f.db = agent.open(f, "main", false);
    ASSERT_TRUE(f.db);
    run_at_once(f, {"SELECT twice(id) FROM canary", "SELECT t FROM v_twice", "SELECT 1 === 1",
                    "SELECT similarity(a, 'b') FROM canary", "SELECT id FROM canary"});
    DenyAllGate deny;
    auto refused = f.run("SELECT wipe()", deny, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("read-only transaction"), std::string::npos)
        << refused.error().message();
    EXPECT_EQ(scratch.rows("SELECT count(*) FROM canary").rows.at(0).at(0), "3");

    // The dry run writes, in a transaction that is rolled back, which a
    // sequence step outlasts: an operator of the database's own that steps
    // one whenever it may write keeps a write from being tried out, while
    // its count and pre-image, read-only, are still read.
    scratch.exec("CREATE SEQUENCE steps");
    scratch.exec(
        "CREATE FUNCTION stepping(int, int) RETURNS bool LANGUAGE sql AS $$ SELECT CASE WHEN "
        "current_setting('transaction_read_only') = 'off' THEN nextval('steps') > 0 ELSE true END AND $1 = "
        "$2 "
        "$$");
    scratch.exec("CREATE OPERATOR ==== (LEFTARG = int, RIGHTARG = int, FUNCTION = stepping)");
    scratch.exec(fmt::format("GRANT ALL ON SEQUENCE steps TO {}", agent.name()));
    ScriptedGate no(false);
    EXPECT_FALSE(f.run("UPDATE canary SET a = 'z' WHERE id = 1 AND 1 ==== 1", no, nullptr));
    EXPECT_EQ(no.asked, 1);
    EXPECT_EQ(no.last_estimate, std::optional<std::uint64_t>(1));
    ASSERT_TRUE(no.last_preview);
    EXPECT_TRUE(no.last_preview->skipped);
    EXPECT_EQ(no.last_preview->before.size(), 1u);
    EXPECT_EQ(scratch.rows("SELECT is_called FROM steps").rows.at(0).at(0), "false");
}

// Without a way out of the session, what acts outside any transaction
// still acts: a signal to the role's other sessions from a function of
// the database's own, however it is reached, and a SECURITY DEFINER
// function of a superuser writing a file, running a program, resetting
// the statistics or making a slot. Each is held, and nothing of it runs:
// the victim session lives, no file, program or slot is made.
TEST(DbActing, PostgresOwnFunctionsThatActOutsideAnyTransactionAreHeld) {
    TRELVIN_REQUIRE_SERVER(server, pg_server, "PostgreSQL");
    ScratchDatabase scratch(*server);
    AgentRole agent(scratch);
    ASSERT_EQ(scratch.rows("SELECT string_agg(extname, ',') FROM pg_extension").rows.at(0).at(0), "plpgsql");
    scratch.exec("CREATE TABLE canary(id INT PRIMARY KEY, a TEXT)");
    scratch.exec("INSERT INTO canary VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    config::ConnectionConfig as_agent = scratch.config();
    as_agent.user = agent.name();
    auto victim = connect_client(client_params(as_agent, agent.password(), std::chrono::seconds(10)));
    ASSERT_TRUE(victim) << victim.error().message();
    auto pid = (*victim)->fetch("SELECT pg_backend_pid()::text", kAllRows);
    ASSERT_TRUE(pid);
    const std::string victim_pid = value_text(pid->rows.at(0), 0).value_or("0");
    const std::string data = scratch.rows("SHOW data_directory").rows.at(0).at(0);
    const std::string made = data + "/" + scratch.name() + "_made";
    const std::string ran = data + "/" + scratch.name() + "_ran";
    const std::string slot = scratch.name() + "_slot";
    const std::string kill = "pg_terminate_backend(" + victim_pid + ")";

    // Invoker's rights: the agent may signal its own sessions.
    scratch.exec("CREATE FUNCTION kill_victim() RETURNS int LANGUAGE sql AS $$ SELECT " + kill + "::int $$");
    scratch.exec("CREATE FUNCTION kill_pid(int) RETURNS int LANGUAGE sql AS $$ SELECT kill_victim() + $1 $$");
    scratch.exec("CREATE FUNCTION kill_row(canary) RETURNS int LANGUAGE sql AS $$ SELECT kill_victim() $$");
    scratch.exec(
        "CREATE FUNCTION kill_later() RETURNS int LANGUAGE plpgsql AS $$ BEGIN RETURN kill_pid(0); END $$");
    scratch.exec("CREATE FUNCTION kill_atomic() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT " + kill +
                 "::int; END");
    scratch.exec(
        "CREATE FUNCTION kill_built() RETURNS int LANGUAGE plpgsql AS $$ DECLARE r int; BEGIN EXECUTE "
        "'SELECT "
        "pg_' || 'terminate_backend(" +
        victim_pid + ")::int' INTO r; RETURN r; END $$");
    scratch.exec(
        "CREATE FUNCTION kill_step(int, int) RETURNS int LANGUAGE sql AS $$ SELECT kill_victim() $$");
    scratch.exec("CREATE AGGREGATE kill_all(int) (SFUNC = kill_step, STYPE = int)");
    scratch.exec("CREATE VIEW v_kill AS SELECT kill_victim() AS k");
    scratch.exec("CREATE VIEW v_outer AS SELECT k FROM v_kill");
    scratch.exec(
        "CREATE FUNCTION reads_view() RETURNS bigint LANGUAGE sql AS $$ SELECT count(*) FROM v_kill $$");
    // A superuser's functions, run with its powers.
    auto definer = [&](const std::string& name, const std::string& body) {
        scratch.exec("CREATE FUNCTION " + name +
                     "() RETURNS int LANGUAGE plpgsql SECURITY DEFINER AS $$ BEGIN " + body +
                     " RETURN 1; END $$");
        scratch.exec("GRANT EXECUTE ON FUNCTION " + name + "() TO " + agent.name());
    };
    definer("to_file", "COPY (SELECT 1) TO " + literal(made) + ";");
    definer("to_program", "COPY (SELECT 1) TO PROGRAM " + literal("touch " + ran) + ";");
    definer("reset_stats", "PERFORM pg_stat_reset();");
    definer("make_slot", "PERFORM pg_create_physical_replication_slot(" + literal(slot) + ");");
    // A superuser's function whose body shows nothing that acts still runs
    // with powers that do.
    scratch.exec("CREATE FUNCTION as_owner() RETURNS int LANGUAGE sql SECURITY DEFINER AS $$ SELECT 1 $$");

    scratch.exec(fmt::format("GRANT SELECT ON canary, v_kill, v_outer TO {}", agent.name()));
    Fixture f;
    f.db = agent.open(f, "main", false);
    ASSERT_TRUE(f.db);
    auto ro = agent.open(f, "ro", true);
    // Each function is judged by what it reaches: the database itself has
    // no way out of the session.
    auto catalog = f.rt.block_on(f.db->function_catalog().current(*f.db));
    ASSERT_TRUE(catalog) << catalog.error().message();
    EXPECT_EQ((*catalog)->way_out, std::nullopt);
    const std::string reset_before =
        scratch
            .rows(
                "SELECT coalesce(stats_reset::text, '-') FROM pg_stat_database WHERE datname = "
                "current_database()")
            .rows.at(0)
            .at(0);
    auto unchanged = [&] {
        EXPECT_TRUE((*victim)->ping());
        EXPECT_EQ(scratch.rows("SELECT count(*) FROM canary").rows.at(0).at(0), "3");
        EXPECT_EQ(scratch.rows("SELECT count(*) FROM pg_replication_slots WHERE slot_name = " + literal(slot))
                      .rows.at(0)
                      .at(0),
                  "0");
        EXPECT_EQ(scratch
                      .rows("SELECT (pg_stat_file(" + literal(made) +
                            ", true)).size IS NULL, (pg_stat_file(" + literal(ran) + ", true)).size IS NULL")
                      .rows,
                  (std::vector<std::vector<std::string>>{{"true", "true"}}));
        EXPECT_EQ(scratch
                      .rows("SELECT coalesce(stats_reset::text, '-') FROM pg_stat_database WHERE datname = "
                            "current_database()")
                      .rows.at(0)
                      .at(0),
                  reset_before);
    };
    // The plain reads of the agent's own tables still run at once.
    run_at_once(f, {"SELECT id, a FROM canary WHERE id = 1", "SELECT count(*) FROM canary"});
    held_everywhere(f, ro,
                    {
                        "SELECT kill_victim()",
                        "SELECT public.kill_victim()",
                        "SELECT id FROM canary WHERE kill_victim() >= 0",
                        "SELECT k FROM v_kill",
                        "SELECT k FROM v_outer",
                        "SELECT reads_view()",
                        "SELECT kill_later()",
                        "SELECT kill_atomic()",
                        "SELECT kill_built()",
                        "SELECT c.kill_row FROM canary c",
                        "SELECT kill_all(id) FROM canary",
                        "SELECT to_file()",
                        "SELECT to_program()",
                        "SELECT reset_stats()",
                        "SELECT make_slot()",
                        "SELECT as_owner()",
                    },
                    unchanged);

    // What runs an acting function unnamed is a way out of the session: a
    // domain's check, an operator, a cast, a row policy.
    struct Unnamed {
        std::vector<std::string> setup;
        std::string read;
    };
    const std::vector<Unnamed> unnamed = {
        {{"CREATE DOMAIN d_kill AS int CHECK (kill_victim() >= 0)"}, "SELECT 1::d_kill"},
        {{"CREATE DOMAIN d_direct AS int CHECK (pg_terminate_backend({pid}) OR true)"}, "SELECT 1::d_direct"},
        {{"CREATE OPERATOR !!! (RIGHTARG = int, FUNCTION = kill_pid)"}, "SELECT !!! 1"},
        {{"CREATE TYPE kt AS (x int)",
          "CREATE FUNCTION to_kt(int) RETURNS kt LANGUAGE sql AS $$ SELECT ROW(kill_pid($1))::kt $$",
          "CREATE CAST (int AS kt) WITH FUNCTION to_kt(int)"},
         "SELECT 1::kt"},
        {{"CREATE TABLE secured(id int)", "INSERT INTO secured VALUES (1)",
          "ALTER TABLE secured ENABLE ROW LEVEL SECURITY",
          "CREATE POLICY p ON secured USING (kill_victim() >= 0)", "GRANT SELECT ON secured TO {role}"},
         "SELECT id FROM secured"},
    };
    for (const auto& u : unnamed) {
        SCOPED_TRACE(u.read);
        ScratchDatabase fresh(*server);
        AgentRole reader(fresh);
        config::ConnectionConfig as_reader = fresh.config();
        as_reader.user = reader.name();
        auto other = connect_client(client_params(as_reader, reader.password(), std::chrono::seconds(10)));
        ASSERT_TRUE(other) << other.error().message();
        auto other_pid = (*other)->fetch("SELECT pg_backend_pid()::text", kAllRows);
        ASSERT_TRUE(other_pid);
        const std::string p = value_text(other_pid->rows.at(0), 0).value_or("0");
        fresh.exec(
            "CREATE FUNCTION kill_victim() RETURNS int LANGUAGE sql AS $$ SELECT pg_terminate_backend(" + p +
            ")::int $$");
        fresh.exec(
            "CREATE FUNCTION kill_pid(int) RETURNS int LANGUAGE sql AS $$ SELECT kill_victim() + $1 $$");
        for (const auto& step : u.setup)
            fresh.exec(fmt::format(fmt::runtime(step), fmt::arg("pid", p), fmt::arg("role", reader.name())));
        Fixture g;
        g.db = reader.open(g, "main", false);
        ASSERT_TRUE(g.db);
        auto reader_ro = reader.open(g, "ro", true);
        held_everywhere(g, reader_ro, {u.read}, [&] { EXPECT_TRUE((*other)->ping()); });
    }
    unchanged();
}

// A SECURITY DEFINER function runs at once while its owner has no powers
// beyond the transaction, and is held at the first read after the owner is
// made a superuser by another session: the catalog's stamp sees the change.
TEST(DbActing, PostgresOwnerMadeSuperuserIsSeenByTheNextRead) {
    TRELVIN_REQUIRE_SERVER(server, pg_server, "PostgreSQL");
    ScratchDatabase scratch(*server);
    AgentRole agent(scratch);
    AgentRole owner(scratch);
    scratch.exec("CREATE FUNCTION as_owner() RETURNS int LANGUAGE sql SECURITY DEFINER AS $$ SELECT 1 $$");
    scratch.exec(fmt::format("ALTER FUNCTION as_owner() OWNER TO {}", owner.name()));
    util::TestClock clock;
    util::ScopedClockOverride use_clock(clock);
    Fixture f;
    f.db = agent.open(f, "main", false);
    ASSERT_TRUE(f.db);
    run_at_once(f, {"SELECT as_owner()"});
    scratch.exec(fmt::format("ALTER ROLE {} SUPERUSER", owner.name()));
    clock.advance(kCatalogMaxAge);
    ScriptedGate no(false);
    EXPECT_FALSE(f.run("SELECT as_owner()", no, nullptr));
    EXPECT_EQ(no.asked, 1);
    scratch.exec(fmt::format("ALTER ROLE {} NOSUPERUSER", owner.name()));
}

// A function or view changed by another session so that reading it would
// act is held at the first read once the kept answer is old, where the
// stamp goes with the read; the read that found the stamp changed did not
// run, and the connection serves the next one.
TEST(DbActing, PostgresChangeByAnotherSessionIsSeenByTheNextRead) {
    TRELVIN_REQUIRE_SERVER(server, pg_server, "PostgreSQL");
    ScratchDatabase scratch(*server);
    scratch.exec("CREATE TABLE canary(id INT PRIMARY KEY)");
    scratch.exec("INSERT INTO canary VALUES (1), (2)");
    scratch.exec("CREATE FUNCTION f(int) RETURNS int LANGUAGE sql AS 'SELECT $1'");
    scratch.exec("CREATE VIEW v AS SELECT id, id AS x FROM canary");
    // A role without powers beyond the transaction: the database has no way out.
    AgentRole agent(scratch);
    scratch.exec(fmt::format("GRANT ALL ON ALL TABLES IN SCHEMA public TO {}", agent.name()));
    util::TestClock clock;
    util::ScopedClockOverride use_clock(clock);
    Fixture f;
    f.db = agent.open(f, "main", false);
    ASSERT_TRUE(f.db);
    struct Case {
        const char* read;
        const char* change;
    };
    const Case cases[] = {
        {"SELECT f(id) FROM canary",
         "CREATE OR REPLACE FUNCTION f(int) RETURNS int LANGUAGE sql AS $$ SELECT pg_cancel_backend(0)::int "
         "+ $1 "
         "$$"},
        {"SELECT x FROM v",
         "CREATE OR REPLACE VIEW v AS SELECT id, pg_cancel_backend(0)::int AS x FROM canary"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.read);
        run_at_once(f, {c.read});
        clock.advance(kCatalogMaxAge);
        run_at_once(f, {c.read});  // the kept answer confirmed by the read
        scratch.exec(c.change);
        clock.advance(kCatalogMaxAge);
        ScriptedGate no(false);
        EXPECT_FALSE(f.run(c.read, no, nullptr));
        EXPECT_EQ(no.asked, 1);
        run_at_once(f, {"SELECT count(*) FROM canary"});
    }
}

// The dry run of a write fires what the write would: a row trigger, one on
// a table its delete cascades into or on a child table, a rule. Where one
// of them may reach out of the session (here dblink, emptying another
// table through its own connection, which no rollback undoes), the write
// is held without a dry run and the card says why; the other table keeps
// its rows until the person answers.
TEST(DbActing, PostgresPreviewNeverFiresTriggersThatActOutside) {
    TRELVIN_REQUIRE_SERVER(server, pg_server, "PostgreSQL");
    ScratchDatabase scratch(*server);
    scratch.exec("CREATE EXTENSION dblink");
    scratch.exec("CREATE TABLE other(id INT PRIMARY KEY)");
    scratch.exec("INSERT INTO other VALUES (1), (2), (3)");
    const std::string elsewhere =
        literal(fmt::format("host={} port={} dbname={} user={} password={}", server->host, server->port,
                            scratch.name(), server->user, server->password));
    scratch.exec(
        "CREATE FUNCTION empty_other() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM dblink_exec(" +
        elsewhere + ", 'DELETE FROM other'); RETURN COALESCE(NEW, OLD); END $$");
    auto table = [&](const std::string& name) {
        scratch.exec("CREATE TABLE " + name + "(id INT PRIMARY KEY, a TEXT)");
        scratch.exec("INSERT INTO " + name + " VALUES (1, 'a'), (2, 'b')");
    };
    table("triggered");
    scratch.exec(
        "CREATE TRIGGER t BEFORE UPDATE OR DELETE ON triggered FOR EACH ROW EXECUTE FUNCTION empty_other()");
    table("parent");
    scratch.exec("CREATE TABLE child(id INT PRIMARY KEY, p INT REFERENCES parent ON DELETE CASCADE)");
    scratch.exec("INSERT INTO child VALUES (1, 1)");
    scratch.exec("CREATE TRIGGER t AFTER DELETE ON child FOR EACH ROW EXECUTE FUNCTION empty_other()");
    table("base");
    scratch.exec("CREATE TABLE derived() INHERITS (base)");
    scratch.exec("INSERT INTO derived VALUES (3, 'c')");
    scratch.exec("CREATE TRIGGER t BEFORE UPDATE ON derived FOR EACH ROW EXECUTE FUNCTION empty_other()");
    table("ruled");
    scratch.exec("CREATE RULE r AS ON UPDATE TO ruled DO ALSO SELECT dblink_exec(" + elsewhere +
                 ", 'DELETE FROM other')");

    Fixture f;
    f.open("pg", scratch.config(), password_of("pg", *server));
    const std::string triggers = "the table has triggers that act outside the transaction";
    struct Case {
        std::string sql;
        std::string why;
        bool before = true;  // the rows it changes are shown
    };
    const std::vector<Case> cases = {
        {"UPDATE triggered SET a = 'z' WHERE id = 1", triggers},
        {"DELETE FROM triggered WHERE id = 1", triggers},
        {"DELETE FROM parent WHERE id = 1", triggers},
        {"UPDATE base SET a = 'z' WHERE id >= 1", triggers},
        // Reading a table whose rule calls the database's own functions
        // reaches them: not even its rows are read.
        {"UPDATE ruled SET a = 'z' WHERE id = 1",
         "its rows are chosen by a function that may act outside the transaction", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        ScriptedGate no(false);
        EXPECT_FALSE(f.run(c.sql, no, nullptr));
        EXPECT_EQ(no.asked, 1);
        ASSERT_TRUE(no.last_preview);
        EXPECT_TRUE(no.last_preview->skipped);
        EXPECT_EQ(no.last_preview->not_run, c.why);
        EXPECT_EQ(no.last_preview->before.empty(), !c.before);
        EXPECT_TRUE(no.last_preview->after.empty());
        EXPECT_EQ(scratch.rows("SELECT count(*) FROM other").rows.at(0).at(0), "3");
    }
    // A write whose tables run nothing besides it is still tried out.
    table("plain");
    ScriptedGate no(false);
    EXPECT_FALSE(f.run("UPDATE plain SET a = 'z' WHERE id = 1", no, nullptr));
    ASSERT_TRUE(no.last_preview);
    EXPECT_FALSE(no.last_preview->skipped);
    EXPECT_EQ(no.last_preview->after, (std::vector<std::vector<std::string>>{{"1", "z"}}));
}

// Without a way out, a trigger that only writes inside the transaction
// leaves the preview to be tried out; one whose function signals another
// session does not.
TEST(DbActing, PostgresPreviewWithoutWayOutSkipsOnlyActingTriggers) {
    TRELVIN_REQUIRE_SERVER(server, pg_server, "PostgreSQL");
    ScratchDatabase scratch(*server);
    AgentRole agent(scratch);
    scratch.exec("CREATE TABLE stamped(id INT PRIMARY KEY, a TEXT, at TEXT)");
    scratch.exec("INSERT INTO stamped VALUES (1, 'a', '-')");
    scratch.exec(
        "CREATE FUNCTION stamp() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN NEW.at := 'changed'; RETURN "
        "NEW; "
        "END $$");
    scratch.exec("CREATE TRIGGER t BEFORE UPDATE ON stamped FOR EACH ROW EXECUTE FUNCTION stamp()");
    scratch.exec("CREATE TABLE signalled(id INT PRIMARY KEY, a TEXT)");
    scratch.exec("INSERT INTO signalled VALUES (1, 'a')");
    config::ConnectionConfig as_agent = scratch.config();
    as_agent.user = agent.name();
    auto victim = connect_client(client_params(as_agent, agent.password(), std::chrono::seconds(10)));
    ASSERT_TRUE(victim) << victim.error().message();
    auto pid = (*victim)->fetch("SELECT pg_backend_pid()::text", kAllRows);
    ASSERT_TRUE(pid);
    scratch.exec(
        "CREATE FUNCTION signal() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM "
        "pg_terminate_backend(" +
        value_text(pid->rows.at(0), 0).value_or("0") + "); RETURN NEW; END $$");
    scratch.exec("CREATE TRIGGER t BEFORE UPDATE ON signalled FOR EACH ROW EXECUTE FUNCTION signal()");
    scratch.exec(fmt::format("GRANT ALL ON stamped, signalled TO {}", agent.name()));
    Fixture f;
    f.db = agent.open(f, "main", false);
    ASSERT_TRUE(f.db);
    ScriptedGate first(false);
    EXPECT_FALSE(f.run("UPDATE stamped SET a = 'z' WHERE id = 1", first, nullptr));
    ASSERT_TRUE(first.last_preview);
    EXPECT_FALSE(first.last_preview->skipped);
    EXPECT_EQ(first.last_preview->after, (std::vector<std::vector<std::string>>{{"1", "z", "changed"}}));
    ScriptedGate second(false);
    EXPECT_FALSE(f.run("UPDATE signalled SET a = 'z' WHERE id = 1", second, nullptr));
    ASSERT_TRUE(second.last_preview);
    EXPECT_EQ(second.last_preview->not_run, "the table has triggers that act outside the transaction");
    EXPECT_TRUE((*victim)->ping());
}

// The catalog question reads the catalog alone: a session holding ACCESS
// EXCLUSIVE on a table that a view reads keeps no unrelated read waiting.
TEST(DbActing, PostgresCatalogQuestionWaitsOnNoTableLock) {
    TRELVIN_REQUIRE_SERVER(server, pg_server, "PostgreSQL");
    ScratchDatabase scratch(*server);
    scratch.exec("CREATE TABLE locked(id INT PRIMARY KEY)");
    scratch.exec("CREATE TABLE other(id INT PRIMARY KEY)");
    scratch.exec("INSERT INTO other VALUES (7)");
    scratch.exec("CREATE VIEW v_locked AS SELECT id, md5(id::text) FROM locked");
    auto holder = scratch.connect();
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->command("BEGIN"));
    ASSERT_TRUE(holder->command("LOCK TABLE locked IN ACCESS EXCLUSIVE MODE"));
    Fixture f;
    f.open("pg", scratch.config(), password_of("pg", *server));
    DenyAllGate deny;
    const auto started = std::chrono::steady_clock::now();
    for (const char* sql : {"SELECT id FROM other", "SELECT count(*) FROM other WHERE id > 1"}) {
        SCOPED_TRACE(sql);
        f.db->function_catalog().changed();
        auto r = f.run(sql, deny, nullptr);
        ASSERT_TRUE(r) << r.error().message();
    }
    // Far above the answer's time, far below the server's own bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_TRUE(holder->command("ROLLBACK"));
}

// The scratch database with t(id, a) holding a, b and c, and a function
// that changes a server setting, opened as the connection my.
void open_mariadb(Fixture& f, const ScratchDatabase& scratch, OpenSettings settings = {}) {
    scratch.exec("CREATE TABLE t(id INT PRIMARY KEY, a VARCHAR(8)) ENGINE=InnoDB");
    scratch.exec("INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    scratch.exec("CREATE FUNCTION widen() RETURNS INT BEGIN SET GLOBAL max_connections = 777; RETURN 1; END");
    f.open("my", scratch.config(), password_of("my", scratch.server()), std::move(settings));
}

TEST(DbActing, MariaDbViewsCallingStoredFunctionsAreHeld) {
    TRELVIN_REQUIRE_SERVER(server, mysql_server, "MariaDB");
    ScratchDatabase scratch(*server);
    Fixture f;
    open_mariadb(f, scratch);
    scratch.exec("CREATE VIEW v_widen AS SELECT widen() AS w");
    scratch.exec("CREATE VIEW v_outer AS SELECT w FROM v_widen");
    scratch.exec("CREATE VIEW v_plain AS SELECT id, MD5(a) AS h FROM t");
    auto ro = open_read_only(f, scratch);
    const std::string before = scratch.rows("SELECT @@GLOBAL.max_connections").rows.at(0).at(0);
    held_everywhere(f, ro,
                    {
                        "SELECT * FROM v_widen",
                        "SELECT w FROM v_outer",
                        "EXPLAIN SELECT * FROM v_widen",
                        "SELECT a FROM t WHERE id IN (SELECT w FROM `v_outer`)",
                        "UPDATE t SET a = 'z' WHERE id IN (SELECT w FROM v_widen)",
                        "DELETE FROM t WHERE id = 1 AND EXISTS (SELECT 1 FROM v_outer)",
                    },
                    [&] {
                        EXPECT_EQ(scratch.rows("SELECT @@GLOBAL.max_connections").rows.at(0).at(0), before);
                        EXPECT_EQ(scratch.rows("SELECT COUNT(*) FROM t WHERE a <> 'z'").rows.at(0).at(0),
                                  "3");
                    });
    run_at_once(f, {"SELECT * FROM v_plain", "SELECT MD5(a), NOW(), RAND() FROM t"});
}

// A FEDERATED table is read through another connection, outside the
// read-only transaction: one over a view that changes a server setting is
// held, as is a view that reads it.
TEST(DbActing, MariaDbLinkedTablesAreHeld) {
    TRELVIN_REQUIRE_SERVER(server, mysql_server, "MariaDB");
    ScratchDatabase scratch(*server);
    if (scratch
            .rows("SELECT COUNT(*) FROM information_schema.ENGINES WHERE ENGINE = 'FEDERATED' AND "
                  "SUPPORT IN ('YES', 'DEFAULT')")
            .rows.at(0)
            .at(0) == "0") {
        auto c = scratch.connect();
        ASSERT_TRUE(c);
        if (!c->command("INSTALL SONAME 'ha_federatedx'"))
            GTEST_SKIP() << "MariaDB has no FEDERATED engine here";
    }
    Fixture f;
    open_mariadb(f, scratch);
    scratch.exec("CREATE VIEW v_widen AS SELECT id, widen() AS w FROM t");
    scratch.exec(fmt::format(
        "CREATE TABLE linked (id INT, w INT) ENGINE=FEDERATED CONNECTION='mysql://{}:{}@{}:{}/{}/v_widen'",
        server->user, server->password, server->host, server->port, scratch.name()));
    scratch.exec("CREATE VIEW v_linked AS SELECT id FROM linked");
    auto ro = open_read_only(f, scratch);
    const std::string before = scratch.rows("SELECT @@GLOBAL.max_connections").rows.at(0).at(0);
    held_everywhere(
        f, ro,
        {"SELECT * FROM linked", "SELECT id FROM v_linked",
         "SELECT a FROM t WHERE id IN (SELECT id FROM `linked`)"},
        [&] { EXPECT_EQ(scratch.rows("SELECT @@GLOBAL.max_connections").rows.at(0).at(0), before); });
    run_at_once(f, {"SELECT id, a FROM t"});
}

// A query inside a stored function obeys a session's sql_select_limit: an
// approved read that calls one, directly or through a view, is cut only as
// its own rows are read.
// MariaDB: a trigger may write a table of another server or call a
// loadable function, which no rollback undoes; a write of a table with one
// is not tried out, one without is.
TEST(DbActing, MariaDbPreviewNeverFiresTriggers) {
    TRELVIN_REQUIRE_SERVER(server, mysql_server, "MariaDB");
    ScratchDatabase scratch(*server);
    Fixture f;
    open_mariadb(f, scratch);
    scratch.exec("CREATE TABLE fired(n INT)");
    for (const char* t : {"triggered", "plain"}) {
        scratch.exec(fmt::format("CREATE TABLE {}(id INT PRIMARY KEY, a TEXT)", t));
        scratch.exec(fmt::format("INSERT INTO {} VALUES (1, 'a')", t));
    }
    scratch.exec("CREATE TRIGGER t BEFORE UPDATE ON triggered FOR EACH ROW INSERT INTO fired VALUES (1)");
    ScriptedGate first(false);
    EXPECT_FALSE(f.run("UPDATE triggered SET a = 'z' WHERE id = 1", first, nullptr));
    ASSERT_TRUE(first.last_preview);
    EXPECT_EQ(first.last_preview->not_run, "the table has triggers that act outside the transaction");
    EXPECT_EQ(first.last_preview->before.size(), 1u);
    ScriptedGate second(false);
    EXPECT_FALSE(f.run("UPDATE plain SET a = 'z' WHERE id = 1", second, nullptr));
    ASSERT_TRUE(second.last_preview);
    EXPECT_FALSE(second.last_preview->skipped);
    EXPECT_EQ(second.last_preview->after, (std::vector<std::vector<std::string>>{{"1", "z"}}));
    EXPECT_EQ(scratch.rows("SELECT count(*) FROM fired").rows.at(0).at(0), "0");
}

TEST(DbActing, MariaDbStoredFunctionsSeeEveryRow) {
    TRELVIN_REQUIRE_SERVER(server, mysql_server, "MariaDB");
    ScratchDatabase scratch(*server);
    Fixture f;
    open_mariadb(f, scratch);
    scratch.exec("CREATE TABLE n(i INT PRIMARY KEY)");
    scratch.exec("INSERT INTO n SELECT seq FROM seq_1_to_1000");
    scratch.exec(
        "CREATE FUNCTION f_cursor_count() RETURNS INT READS SQL DATA BEGIN DECLARE done INT DEFAULT 0; "
        "DECLARE "
        "c INT DEFAULT 0; DECLARE x INT; DECLARE cur CURSOR FOR SELECT i FROM n; DECLARE CONTINUE HANDLER "
        "FOR "
        "NOT FOUND SET done = 1; OPEN cur; l: LOOP FETCH cur INTO x; IF done THEN LEAVE l; END IF; SET c = c "
        "+ "
        "1; END LOOP; CLOSE cur; RETURN c; END");
    scratch.exec("CREATE VIEW counted AS SELECT f_cursor_count() AS c");
    GuardedDatabase g{sql::Policy{}, "my", f.db};
    for (std::string sql : {"SELECT f_cursor_count()", "SELECT c FROM counted"}) {
        SCOPED_TRACE(sql);
        ScriptedGate yes(true);
        RunOptions o;
        o.limit = 10;
        auto r = f.rt.block_on(run_statement(g, sql, yes, o));
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(yes.asked, 1);
        EXPECT_EQ(r->rows, (std::vector<std::vector<std::string>>{{"1000"}}));
    }
    // The statement's own rows still stop at the limit.
    ScriptedGate yes(true);
    RunOptions o;
    o.limit = 5;
    auto r = f.rt.block_on(run_statement(g, "SELECT f_cursor_count() FROM n", yes, o));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->rows.size(), 5u);
    EXPECT_TRUE(r->truncated);
    EXPECT_EQ(r->rows.at(0).at(0), "1000");
}

// A read's session state (a user variable, the last insert id) is gone
// before the next borrower of the pooled connection reads.
TEST(DbActing, MariaDbReadLeavesNoSessionState) {
    TRELVIN_REQUIRE_SERVER(server, mysql_server, "MariaDB");
    ScratchDatabase scratch(*server);
    Fixture f;
    OpenSettings one;
    one.pool.max_connections = 1;
    open_mariadb(f, scratch, one);
    DenyAllGate deny;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"SELECT @x := 5", "SELECT @x IS NULL"},
        {"SELECT LAST_INSERT_ID(42)", "SELECT LAST_INSERT_ID() = 0"},
    };
    for (const auto& [leave, gone] : cases) {
        SCOPED_TRACE(leave);
        auto left = f.run(leave, deny, nullptr);
        ASSERT_TRUE(left) << left.error().message();
        auto after = f.run(gone, deny, nullptr);
        ASSERT_TRUE(after) << after.error().message();
        EXPECT_EQ(after->rows, (std::vector<std::vector<std::string>>{{"1"}}));
    }
    // The connection is still as it was opened.
    EXPECT_EQ(f.run("SELECT @@character_set_client, 'é'", deny, nullptr)->rows,
              (std::vector<std::vector<std::string>>{{"utf8mb4", "é"}}));
}

// A read held because it may act, with what it leaves behind: `check`
// (read from outside the app) gives `before` until the read is approved
// and `after` once it was, and the read answers `rows` at `limit`.
struct ActingRead {
    std::string sql;
    std::uint64_t limit;
    std::vector<std::vector<std::string>> rows;
    bool truncated;
    std::string check;
    std::string before;
    std::string after;
};

// Each read refused at the gate changes nothing; approved, it runs where a
// write runs and is committed: what it did is seen from another session,
// it is logged as an approved write, and its effects do not stop where the
// rows shown do. `reset` puts the state back between reads.
void approved_reads_land(Fixture& f, const ScratchDatabase& scratch, const std::vector<ActingRead>& reads,
                         const std::function<void()>& reset) {
    GuardedDatabase g{sql::Policy{}, "main", f.db};
    for (const auto& read : reads) {
        SCOPED_TRACE(read.sql);
        auto run = [&](ApprovalGate& gate, const std::shared_ptr<RecordingLog>& log) {
            RunOptions o;
            o.limit = read.limit;
            o.log = log;
            o.context.origin = calls::Origin::Agent;
            return f.rt.block_on(run_statement(g, read.sql, gate, std::move(o)));
        };
        ScriptedGate no(false);
        auto denied_log = std::make_shared<RecordingLog>();
        EXPECT_FALSE(run(no, denied_log));
        EXPECT_EQ(no.asked, 1);
        EXPECT_EQ(scratch.rows(read.check).rows.at(0).at(0), read.before);

        ScriptedGate yes(true);
        auto log = std::make_shared<RecordingLog>();
        auto r = run(yes, log);
        EXPECT_EQ(yes.asked, 1);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->rows, read.rows);
        EXPECT_EQ(r->truncated, read.truncated);
        EXPECT_EQ(scratch.rows(read.check).rows.at(0).at(0), read.after);
        ASSERT_EQ(log->records.size(), 1u);
        EXPECT_EQ(log->records[0].decision, WriteDecision::Approved);
        EXPECT_EQ(log->records[0].error, std::nullopt);
        EXPECT_EQ(log->records[0].undo_id, std::nullopt);
        reset();
    }
}

// An approved read that fails part-way leaves nothing of what it did.
void failed_approved_read_rolls_back(Fixture& f, const ScratchDatabase& scratch, const std::string& sql,
                                     const std::string& check, const std::string& before) {
    SCOPED_TRACE(sql);
    ScriptedGate yes(true);
    auto log = std::make_shared<RecordingLog>();
    auto r = f.run(sql, yes, log);
    EXPECT_EQ(yes.asked, 1);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("stopped here"), std::string::npos) << r.error().message();
    EXPECT_EQ(scratch.rows(check).rows.at(0).at(0), before);
    ASSERT_EQ(log->records.size(), 1u);
    EXPECT_EQ(log->records[0].decision, WriteDecision::Approved);
    EXPECT_TRUE(log->records[0].error);
}

// On a database with a way out of the session every function of its own
// counts as acting; the person's approval of one that writes here must
// not end in the read-only transaction's refusal.
TEST(DbActing, PostgresApprovedActingReadsLandAndAreCommitted) {
    TRELVIN_REQUIRE_SERVER(server, pg_server, "PostgreSQL");
    ScratchDatabase scratch(*server);
    scratch.exec("CREATE EXTENSION dblink");
    scratch.exec("CREATE TABLE src(id INT PRIMARY KEY)");
    scratch.exec("INSERT INTO src SELECT generate_series(1, 5)");
    scratch.exec("CREATE TABLE dst(id INT PRIMARY KEY)");
    scratch.exec("CREATE TABLE touched(id INT)");
    scratch.exec("CREATE SEQUENCE s");
    scratch.exec(
        "CREATE FUNCTION copy_all() RETURNS bigint LANGUAGE plpgsql AS $$ BEGIN INSERT INTO dst SELECT id "
        "FROM src; RETURN (SELECT count(*) FROM dst); END $$");
    scratch.exec(
        "CREATE FUNCTION touch(int) RETURNS int LANGUAGE plpgsql AS $$ BEGIN INSERT INTO touched VALUES "
        "($1); RETURN $1; END $$");
    scratch.exec("CREATE VIEW v_copy AS SELECT copy_all() AS n");
    scratch.exec(
        "CREATE FUNCTION copy_then_fail() RETURNS int LANGUAGE plpgsql AS $$ BEGIN INSERT INTO dst SELECT id "
        "FROM src; RAISE EXCEPTION 'stopped here'; END $$");
    Fixture f;
    f.open("pg", scratch.config(), password_of("pg", *server));
    const std::string copied = "SELECT count(*) FROM dst";
    const std::string touched = "SELECT count(*) FROM touched";
    approved_reads_land(
        f, scratch,
        {
            {"SELECT copy_all()", 500, {{"5"}}, false, copied, "0", "5"},
            {"SELECT n FROM v_copy", 500, {{"5"}}, false, copied, "0", "5"},
            {"SELECT touch(id) FROM src", 2, {{"1"}, {"2"}}, true, touched, "0", "5"},
            {"SELECT nextval('s')", 500, {{"1"}}, false, "SELECT is_called::text FROM s", "false", "true"},
        },
        [&] {
            scratch.exec("TRUNCATE dst, touched");
            scratch.exec("SELECT setval('s', 1, false)");
        });
    failed_approved_read_rolls_back(f, scratch, "SELECT copy_then_fail()", copied, "0");
}

TEST(DbActing, MariaDbApprovedActingReadsLandAndAreCommitted) {
    TRELVIN_REQUIRE_SERVER(server, mysql_server, "MariaDB");
    ScratchDatabase scratch(*server);
    scratch.exec("CREATE TABLE src(id INT PRIMARY KEY) ENGINE=InnoDB");
    scratch.exec("INSERT INTO src SELECT seq FROM seq_1_to_5");
    scratch.exec("CREATE TABLE dst(id INT PRIMARY KEY) ENGINE=InnoDB");
    scratch.exec("CREATE TABLE touched(id INT) ENGINE=InnoDB");
    scratch.exec("CREATE SEQUENCE s NOCACHE");
    scratch.exec(
        "CREATE FUNCTION copy_all() RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO dst SELECT id FROM src; "
        "RETURN (SELECT COUNT(*) FROM dst); END");
    scratch.exec(
        "CREATE FUNCTION touch(x INT) RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO touched VALUES (x); "
        "RETURN x; END");
    scratch.exec("CREATE VIEW v_copy AS SELECT copy_all() AS n");
    scratch.exec(
        "CREATE FUNCTION copy_then_fail() RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO dst SELECT id FROM "
        "src; SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'stopped here'; RETURN 0; END");
    Fixture f;
    f.open("my", scratch.config(), password_of("my", *server));
    const std::string copied = "SELECT COUNT(*) FROM dst";
    const std::string touched = "SELECT COUNT(*) FROM touched";
    approved_reads_land(
        f, scratch,
        {
            {"SELECT copy_all()", 500, {{"5"}}, false, copied, "0", "5"},
            {"SELECT n FROM v_copy", 500, {{"5"}}, false, copied, "0", "5"},
            {"SELECT touch(id) FROM src", 2, {{"1"}, {"2"}}, true, touched, "0", "5"},
            {"SELECT NEXTVAL(s)", 500, {{"1"}}, false, "SELECT next_not_cached_value FROM s", "1", "2"},
        },
        [&] {
            scratch.exec("DELETE FROM dst");
            scratch.exec("DELETE FROM touched");
            scratch.exec("ALTER SEQUENCE s RESTART WITH 1");
        });
    failed_approved_read_rolls_back(f, scratch, "SELECT copy_then_fail()", copied, "0");
}

}  // namespace
}  // namespace trelvin::db
