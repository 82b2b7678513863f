// PostgreSQL through the connection layer, on the real server that
// scripts/test starts; each test works in a database of its own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <thread>
#include <vector>

#include "async/runtime.hpp"
#include "async/timeout.hpp"
#include "db/client.hpp"
#include "db/connection.hpp"
#include "db/open_database.hpp"
#include "testing/db_servers.hpp"

namespace trelvin::db {
namespace {

using namespace trelvin::db::testing;
using Rows = std::vector<std::vector<std::string>>;

class DbPostgres : public ScratchServerTest {
protected:
    void SetUp() override {
        auto server = pg_server();
        if (!server)
            GTEST_SKIP() << "PostgreSQL is not running here (scripts/test starts it and sets "
                            "TRELVIN_TEST_PG_HOST/PORT/USER/PASSWORD)";
        use_server(*server);
        scratch_->exec("CREATE TABLE t(id int PRIMARY KEY, name text)");
        scratch_->exec("INSERT INTO t SELECT g, 'n' || g FROM generate_series(1, 7) g");
    }

    static std::size_t pooled(const OpenDatabase& db) {
        return std::get<std::shared_ptr<ClientPool>>(db.kind())->size();
    }
};

TEST_F(DbPostgres, ReadsStopAtTheLimit) {
    auto db = open();
    ASSERT_TRUE(db);
    struct Case {
        const char* sql;
        std::uint64_t limit;
        std::uint64_t rows;
        bool truncated;
    };
    for (auto c :
         {Case{"SELECT id FROM t ORDER BY id", 2, 2, true},
          Case{"SELECT id FROM t WHERE id <= 2", 2, 2, false},
          Case{"SELECT id FROM t WHERE id > 99", 5, 0, false}, Case{"SELECT id FROM t", 0, 0, true}}) {
        auto r = query(*db, c.sql, c.limit);
        ASSERT_TRUE(r) << c.sql << ": " << r.error().message();
        EXPECT_EQ(r->row_count, c.rows) << c.sql;
        EXPECT_EQ(r->truncated, c.truncated) << c.sql;
        EXPECT_EQ(r->columns.empty(), c.rows == 0) << c.sql;
    }
    // The fourth row fails; with a limit of 2 reading stops at the third,
    // so the failure is never seen. With a limit of 3 it is.
    const char* failing = "SELECT 10 / (3 - x) AS v FROM generate_series(0, 5) x";
    auto stopped = query(*db, failing, 2);
    ASSERT_TRUE(stopped) << stopped.error().message();
    EXPECT_EQ(stopped->rows, (Rows{{"3"}, {"5"}}));
    EXPECT_TRUE(stopped->truncated);
    auto read_on = query(*db, failing, 3);
    ASSERT_FALSE(read_on);
    EXPECT_EQ(read_on.error().text(), "division by zero");
    // The connection that was cancelled mid-statement is fine afterwards.
    auto after = query(*db, "SELECT count(*) FROM t");
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_EQ(after->rows, Rows{{"7"}});
}

// Limited queries read through a cursor; statements no cursor can hold
// still read as before, and comments or a closing semicolon change nothing.
TEST_F(DbPostgres, LimitedReadsOfEveryForm) {
    auto db = open();
    ASSERT_TRUE(db);
    struct Case {
        const char* sql;
        Rows rows;
    };
    for (const auto& c : {
             Case{"SELECT id FROM t ORDER BY id;", {{"1"}, {"2"}}},
             Case{"/* lead */ SELECT id FROM t ORDER BY id -- tail", {{"1"}, {"2"}}},
             Case{"(SELECT id FROM t ORDER BY id)", {{"1"}, {"2"}}},
             Case{"WITH x AS (SELECT id FROM t) SELECT id FROM x ORDER BY id", {{"1"}, {"2"}}},
             Case{"VALUES (5), (6), (7)", {{"5"}, {"6"}}},
             Case{"TABLE t", {{"1", "n1"}, {"2", "n2"}}},
             Case{"SHOW standard_conforming_strings", {{"on"}}},
         }) {
        auto r = query(*db, c.sql, 2);
        ASSERT_TRUE(r) << c.sql << ": " << r.error().message();
        EXPECT_EQ(r->rows, c.rows) << c.sql;
    }
    // A query failing as the cursor is declared, or while its rows are
    // fetched, leaves the pooled connection usable: it is kept, out of the
    // failed transaction.
    struct Failing {
        const char* sql;
        const char* error;
    };
    for (const auto& f : {Failing{"SELECT nope FROM t", "column \"nope\" does not exist"},
                          Failing{"SELECT 10 / (3 - id) FROM t", "division by zero"}}) {
        auto bad = query(*db, f.sql, 5);
        ASSERT_FALSE(bad) << f.sql;
        EXPECT_EQ(bad.error().text(), f.error);
        EXPECT_EQ(pooled(*db), 1u) << f.sql;
        auto after = query(*db, "SELECT count(*) FROM t", 2);
        ASSERT_TRUE(after) << after.error().message();
        EXPECT_EQ(after->rows, Rows{{"7"}});
    }
}

TEST_F(DbPostgres, WritesGiveTheirCount) {
    auto db = open();
    ASSERT_TRUE(db);
    auto r = query(*db, "UPDATE t SET name = upper(name)");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, sql::rows_affected_result(7));
    auto ddl = query(*db, "CREATE TABLE u(x int)");
    ASSERT_TRUE(ddl) << ddl.error().message();
    EXPECT_EQ(ddl->rows, Rows{{"0"}});
}

TEST_F(DbPostgres, RendersEachTypeAsTheServerWritesIt) {
    auto db = open();
    ASSERT_TRUE(db);
    struct Case {
        const char* expr;
        const char* text;
    };
    const Case cases[] = {
        {"NULL::int", "NULL"},
        {"''::text", ""},
        {"'héllo'::text", "héllo"},
        {"-5::int2", "-5"},
        {"2147483647::int4", "2147483647"},
        {"'-9223372036854775808'::int8", "-9223372036854775808"},
        {"0.1::float8", "0.1"},
        {"2::float8", "2"},
        {"1e20::float8", "100000000000000000000"},
        {"'NaN'::float8", "NaN"},
        {"'-Infinity'::float8", "-inf"},
        {"true", "true"},
        {"1.5::float4", "1.5"},
        {"12.50::numeric", "12.50"},
        {"'\\x0102'::bytea", "\\x0102"},
        {"'2024-02-29'::date", "2024-02-29"},
        {"'{1,2}'::int[]", "{1,2}"},
        {"'{\"a\": 1}'::jsonb", "{\"a\": 1}"},
        {"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"}};
    std::string all = "SELECT ";
    for (const auto& c : cases) {
        auto r = query(*db, std::string("SELECT ") + c.expr);
        ASSERT_TRUE(r) << c.expr << ": " << r.error().message();
        EXPECT_EQ(r->rows.at(0).at(0), c.text) << c.expr;
        all += std::string(c.expr) + ", ";
    }
    // A pooled read turns the server's texts into the result directly; it
    // must give what the values of a plain read render as, marks included.
    all += "g, CASE WHEN g = 2 THEN NULL ELSE 'NULL' END FROM generate_series(1, 3) g";
    auto conn = scratch_->connect();
    ASSERT_TRUE(conn);
    for (std::uint64_t limit : {1u, 2u, 3u, 5u}) {
        auto direct = query(*db, all, limit);
        ASSERT_TRUE(direct) << direct.error().message();
        auto values = read_statement(*conn, all, limit);
        ASSERT_TRUE(values) << values.error().message();
        EXPECT_EQ(*direct, rows_to_result(std::move(*values), limit)) << "limit " << limit;
        EXPECT_EQ(direct->truncated, limit < 3);
    }
}

TEST_F(DbPostgres, ReadsRunReadOnly) {
    scratch_->exec("CREATE SEQUENCE s");
    // Hidden in a function, the step is not seen by the classifier; the
    // read-only transaction still stops it.
    scratch_->exec("CREATE FUNCTION step() RETURNS bigint LANGUAGE sql AS $$SELECT setval('s', 42)$$");
    auto db = open();
    ASSERT_TRUE(db);
    auto r = query(*db, "SELECT step()");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Database);
    EXPECT_EQ(r.error().text(), "cannot execute setval() in a read-only transaction");
    EXPECT_EQ(scratch_->rows("SELECT last_value FROM s").rows, Rows{{"1"}});
}

// A session lock taken by a read through a function goes with the
// connection's return to the pool: another session can take it at once.
TEST_F(DbPostgres, PooledConnectionsKeepNoSessionLocks) {
    scratch_->exec("CREATE FUNCTION hold() RETURNS void LANGUAGE sql AS $$SELECT pg_advisory_lock(7)$$");
    auto db = open();
    ASSERT_TRUE(db);
    auto held = query(*db, "SELECT hold()");
    ASSERT_TRUE(held) << held.error().message();
    EXPECT_EQ(scratch_
                  ->admin_rows("SELECT count(*) FROM pg_locks l JOIN pg_database d ON d.oid = l.database "
                               "WHERE l.locktype = 'advisory' AND d.datname = '" +
                               scratch_->name() + "'")
                  .rows,
              Rows{{"0"}});
}

// A read waiting on a lock ends at the read time-out, and its connection
// serves the next read.
TEST_F(DbPostgres, AReadWaitingOnALockTimesOut) {
    OpenSettings settings;
    settings.read_timeout = std::chrono::milliseconds(300);
    auto opened = rt_.block_on(open_connection(rt_, "app", scratch_->config(), secrets_, settings));
    ASSERT_TRUE(opened) << opened.error().message();
    auto holder = scratch_->connect();
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->command("BEGIN"));
    ASSERT_TRUE(holder->command("LOCK TABLE t IN ACCESS EXCLUSIVE MODE"));
    auto r = query(**opened, "SELECT count(*) FROM t");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "canceling statement due to statement timeout");
    ASSERT_TRUE(holder->command("ROLLBACK"));
    auto again = query(**opened, "SELECT count(*) FROM t");
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->rows, Rows{{"7"}});
}

TEST_F(DbPostgres, OneStatementPerCall) {
    auto conn = scratch_->connect();
    ASSERT_TRUE(conn);
    auto r = conn->execute("DELETE FROM t WHERE id = 1; DELETE FROM t");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "cannot insert multiple commands into a prepared statement");
    EXPECT_EQ(scratch_->rows("SELECT count(*) FROM t").rows, Rows{{"7"}});
}

TEST_F(DbPostgres, PreviewLeavesTheTableAsItWas) {
    auto db = open();
    ASSERT_TRUE(db);
    auto after = rt_.block_on(db->preview_write("UPDATE t SET name = 'z' WHERE id <= 2",
                                                "SELECT id, name FROM t WHERE id <= 2 ORDER BY id", 41));
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_EQ(after->rows, (Rows{{"1", "z"}, {"2", "z"}}));
    auto deleted = rt_.block_on(db->preview_write("DELETE FROM t", "SELECT * FROM t", 41));
    ASSERT_TRUE(deleted) << deleted.error().message();
    EXPECT_EQ(deleted->row_count, 0u);
    auto failed = rt_.block_on(db->preview_write("UPDATE t SET id = 1", "SELECT 1", 41));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "duplicate key value violates unique constraint \"t_pkey\"");
    EXPECT_EQ(scratch_->rows("SELECT count(*), min(name) FROM t").rows, (Rows{{"7", "n1"}}));
}

// A read's own steps are prepared once per session; a session that lost
// them (a DEALLOCATE, a pooler between) or holds others of their names
// reads on with their text, on the same connection, whether the read
// blocks or waits on the socket.
TEST_F(DbPostgres, ReadsGoOnWhereTheSessionLostItsPreparedSteps) {
    struct Case {
        const char* before_first;  // on the session before its first read
        const char* after_first;
    };
    for (auto c :
         {Case{nullptr, "DEALLOCATE ALL"}, Case{"PREPARE trelvin_read_begin AS SELECT 1", nullptr}}) {
        SCOPED_TRACE(c.before_first ? c.before_first : c.after_first);
        auto conn = scratch_->connect();
        ASSERT_TRUE(conn);
        if (c.before_first) ASSERT_TRUE(conn->command(c.before_first));
        for (int i = 0; i < 3; ++i) {
            auto r = read_result(*conn, "SELECT id FROM t ORDER BY id", 2);
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(r->rows, (Rows{{"1"}, {"2"}}));
            if (i == 0 && c.after_first) ASSERT_TRUE(conn->command(c.after_first));
        }
    }
    OpenSettings settings;
    settings.pool.max_connections = 1;
    auto opened = rt_.block_on(open_connection(rt_, "app", scratch_->config(), secrets_, settings));
    ASSERT_TRUE(opened) << opened.error().message();
    auto& db = **opened;
    auto pid = query(db, "SELECT pg_backend_pid()");
    ASSERT_TRUE(pid) << pid.error().message();
    auto dropped = query(db, "DEALLOCATE ALL");
    ASSERT_TRUE(dropped) << dropped.error().message();
    for (int i = 0; i < 2; ++i) {
        auto r = query(db, "SELECT pg_backend_pid()");
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->rows, pid->rows);
    }
}

// A connection whose session the server ended is found dead before it is
// lent, by the test's round trip (every hand-out tested) or, when it was
// back from use a moment ago, by its socket; a new one takes its place.
TEST_F(DbPostgres, ABrokenPooledConnectionIsReplaced) {
    for (bool trusted : {false, true}) {
        SCOPED_TRACE(trusted);
        OpenSettings settings;
        if (!trusted) settings.pool.trust_recent_use = {};
        auto opened = rt_.block_on(open_connection(rt_, "app", scratch_->config(), secrets_, settings));
        ASSERT_TRUE(opened) << opened.error().message();
        auto& db = **opened;
        auto pid = query(db, "SELECT pg_backend_pid()");
        ASSERT_TRUE(pid);
        const std::string backend = pid->rows[0][0];
        auto killed = scratch_->admin_rows("SELECT pg_terminate_backend(" + backend + ")");
        EXPECT_EQ(killed.rows, Rows{{"true"}});
        // The session has ended once the server no longer lists it.
        if (trusted)
            EXPECT_EQ(scratch_->admin_rows_settling_at(
                          "SELECT count(*) FROM pg_stat_activity WHERE pid = " + backend, "0"),
                      "0");
        auto r = query(db, "SELECT pg_backend_pid()");
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_NE(r->rows, pid->rows);
    }
}

// The test before use runs in the statement's own job; a server that
// does not answer it still ends the wait at the pool's limit, and the
// connection it held is given up.
TEST_F(DbPostgres, AServerNotAnsweringTheTestEndsTheWaitAtTheLimit) {
    OpenSettings settings;
    settings.pool.acquire_timeout = std::chrono::seconds(1);
    // Its socket would show nothing: every hand-out is tested.
    settings.pool.trust_recent_use = {};
    auto opened = rt_.block_on(open_connection(rt_, "app", scratch_->config(), secrets_, settings));
    ASSERT_TRUE(opened) << opened.error().message();
    auto& db = **opened;
    auto pid = query(db, "SELECT pg_backend_pid()");
    ASSERT_TRUE(pid) << pid.error().message();
    const pid_t backend = std::stoi(pid->rows[0][0]);
    if (::kill(backend, SIGSTOP) != 0) GTEST_SKIP() << "the server's processes cannot be stopped from here";
    const auto start = std::chrono::steady_clock::now();
    auto r = query(db, "SELECT 1");
    const auto waited = std::chrono::steady_clock::now() - start;
    ::kill(backend, SIGCONT);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kPoolTimedOut);
    EXPECT_LT(waited, std::chrono::seconds(10));
    auto again = query(db, "SELECT pg_backend_pid()");
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_NE(again->rows, pid->rows);
}

// Reads wait on their sockets from the calling task: however many wait on
// the server at once, none holds a statement thread.
TEST_F(DbPostgres, ReadsWaitingOnTheServerHoldNoStatementThread) {
    constexpr int kReads = async::Runtime::kStatementThreads + 4;
    OpenSettings settings;
    settings.pool.max_connections = kReads;
    auto opened = rt_.block_on(open_connection(rt_, "app", scratch_->config(), secrets_, settings));
    ASSERT_TRUE(opened) << opened.error().message();
    std::vector<std::future<Result<sql::QueryResult>>> sleeps;
    for (int i = 0; i < kReads; ++i)
        // Long enough to outlast the others' starts and the job below on a busy machine.
        sleeps.push_back(boost::asio::co_spawn(rt_.make_strand(), (*opened)->query("SELECT pg_sleep(8)", 1),
                                               boost::asio::use_future));
    auto sleeping = [&] {
        return scratch_
            ->admin_rows(
                "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep' AND datname = '" +
                scratch_->name() + "'")
            .rows.at(0)
            .at(0);
    };
    const auto all = std::to_string(kReads);
    for (int i = 0; i < 1000 && sleeping() != all; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(sleeping(), all);
    auto job = boost::asio::co_spawn(rt_.make_strand(), rt_.run_statement([] { return 5; }),
                                     boost::asio::use_future);
    ASSERT_EQ(job.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(job.get(), 5);
    // It ran while every read still waited.
    EXPECT_EQ(sleeping(), all);
    for (auto& sleep : sleeps) {
        auto r = sleep.get();
        EXPECT_TRUE(r) << r.error().message();
    }
}

// A caller that gives up while its read waits on the server leaves the
// read to end apart: the connection comes back to the pool, is not given
// up, and serves the next read. Rows too big to copy on an I/O thread
// arrive whole all the same.
TEST_F(DbPostgres, AReadGivenUpByItsCallerEndsApartAndKeepsItsConnection) {
    auto db = open();
    ASSERT_TRUE(db);
    auto pid = query(*db, "SELECT pg_backend_pid()");
    ASSERT_TRUE(pid) << pid.error().message();
    auto given_up = rt_.block_on(
        async::with_timeout(db->query("SELECT pg_sleep(0.5)", 1), std::chrono::milliseconds(50)));
    EXPECT_FALSE(given_up);
    auto& pool = *std::get<std::shared_ptr<ClientPool>>(db->kind());
    for (int i = 0; i < 2000 && pool.idle_count() != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(pool.idle_count(), 1u);
    EXPECT_EQ(pool.size(), 1u);
    auto again = query(*db, "SELECT pg_backend_pid()");
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->rows, pid->rows);

    auto big = query(*db, "SELECT g, repeat('x', 8000) AS pad FROM generate_series(1, 300) g", 200);
    ASSERT_TRUE(big) << big.error().message();
    EXPECT_EQ(big->row_count, 200u);
    EXPECT_TRUE(big->truncated);
    EXPECT_EQ(big->rows.back().at(0), "200");
    EXPECT_EQ(big->rows.back().at(1), std::string(8000, 'x'));
    auto after = query(*db, "SELECT pg_backend_pid()");
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_EQ(after->rows, pid->rows);
}

TEST_F(DbPostgres, PasswordComesFromTheSecretStore) {
    auto without = rt_.block_on(open_connection(rt_, "other", scratch_->config(), secrets_));
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error().kind(), CoreError::Kind::Database);
    EXPECT_NE(without.error().text().find("no password supplied"), std::string::npos)
        << without.error().text();
    auto wrong = std::make_shared<MapSecrets>(std::map<std::string, std::string>{{"app", "wrong"}});
    auto refused = rt_.block_on(open_connection(rt_, "app", scratch_->config(), wrong));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("password authentication failed"), std::string::npos)
        << refused.error().text();
    EXPECT_TRUE(open());
}

TEST_F(DbPostgres, ConcurrentAcquiresMakeOneAttempt) {
    ConnectionEnv env{secrets_, {}, {}};
    auto table = build_connection_table(rt_, {{"app", scratch_->config()}}, env);
    auto handle = table.at("app").handle;
    EXPECT_EQ(connection_state(*handle).kind, ConnectionState::Kind::NotConnected);
    auto both = [&]() -> boost::asio::awaitable<std::pair<Result<Lease>, Result<Lease>>> {
        using namespace boost::asio::experimental::awaitable_operators;
        auto [a, b] = co_await (acquire(handle) && acquire(handle));
        co_return std::pair{std::move(a), std::move(b)};
    };
    auto [a, b] = rt_.block_on(both());
    ASSERT_TRUE(a) << a.error().message();
    ASSERT_TRUE(b) << b.error().message();
    EXPECT_EQ(&a->database(), &b->database());
    EXPECT_EQ(handle->attempts(), 1u);
    EXPECT_EQ(handle->in_use(), 2u);
    EXPECT_EQ(connection_state(*handle).kind, ConnectionState::Kind::Connected);
    release_connection(std::move(*a));
    release_connection(std::move(*b));
    EXPECT_EQ(handle->in_use(), 0u);
    auto r = rt_.block_on(handle->query("SELECT count(*) FROM t", 10));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rows, Rows{{"7"}});
    EXPECT_EQ(handle->attempts(), 1u);
}

TEST_F(DbPostgres, DisconnectWithALeaseOutThenReopen) {
    ConnectionEnv env{secrets_, {}, {}};
    auto entry = new_connection_handle(rt_, "app", "app", scratch_->config(), env);
    auto lease = rt_.block_on(acquire(entry.handle));
    ASSERT_TRUE(lease);
    rt_.block_on(disconnect(entry));
    EXPECT_EQ(connection_state(*entry.handle).kind, ConnectionState::Kind::NotConnected);
    EXPECT_EQ(scratch_->sessions_settling_at("0"), "0");
    // The old lease still holds the closed database: its statements fail.
    auto stale = rt_.block_on(lease->database().query("SELECT 1", 1));
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().text(), "attempted to acquire a connection on a closed pool");
    release_connection(std::move(*lease));
    auto fresh = rt_.block_on(entry.handle->query("SELECT 1", 1));
    ASSERT_TRUE(fresh) << fresh.error().message();
    EXPECT_EQ(entry.handle->attempts(), 2u);
}

TEST_F(DbPostgres, IdleConnectionCloses) {
    ConnectionEnv env{secrets_, {}, {}};
    env.handle.idle_close = std::chrono::milliseconds(200);
    auto entry = new_connection_handle(rt_, "app", "app", scratch_->config(), env);
    auto& signal = connection_state_signal();
    auto seen = signal.value();
    ASSERT_TRUE(rt_.block_on(connect(entry.handle)));
    EXPECT_EQ(scratch_->sessions_settling_at("1"), "1");
    // Wait for the state changes that follow (the watcher's close).
    auto closed = [&]() -> boost::asio::awaitable<bool> {
        for (;;) {
            seen = co_await signal.changed(seen);
            if (connection_state(*entry.handle).kind == ConnectionState::Kind::NotConnected) co_return true;
        }
    };
    auto waited = rt_.block_on(async::with_timeout(closed(), std::chrono::seconds(20)));
    ASSERT_TRUE(waited) << "the idle connection was not closed";
    EXPECT_EQ(scratch_->sessions_settling_at("0"), "0");
    auto again = rt_.block_on(entry.handle->query("SELECT 1", 1));
    ASSERT_TRUE(again);
    EXPECT_EQ(entry.handle->attempts(), 2u);
}

TEST_F(DbPostgres, ProbeLeavesNothingOpen) {
    auto ok = rt_.block_on(probe_connection(rt_, scratch_->config(), server_->password));
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(scratch_->sessions_settling_at("0"), "0");
    auto refused = rt_.block_on(probe_connection(rt_, scratch_->config(), std::string("wrong")));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("password authentication failed"), std::string::npos);
    EXPECT_EQ(scratch_->sessions_settling_at("0"), "0");
}

}  // namespace
}  // namespace trelvin::db
