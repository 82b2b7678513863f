// MySQL through the connection layer, on the real MariaDB server that
// scripts/test starts; each test works in a database of its own.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <thread>
#include <vector>

#include "async/runtime.hpp"
#include "db/client.hpp"
#include "db/open_database.hpp"
#include "sql/statement_kind.hpp"
#include "testing/db_servers.hpp"

namespace trelvin::db {
namespace {

using namespace trelvin::db::testing;
using Rows = std::vector<std::vector<std::string>>;

class DbMysql : public ScratchServerTest {
protected:
    void SetUp() override {
        auto server = mysql_server();
        if (!server)
            GTEST_SKIP() << "MariaDB is not running here (scripts/test starts it and sets "
                            "TRELVIN_TEST_MYSQL_HOST/PORT/USER/PASSWORD)";
        use_server(*server);
        scratch_->exec("CREATE TABLE t(id INT PRIMARY KEY, name VARCHAR(20)) ENGINE=InnoDB");
        scratch_->exec("INSERT INTO t VALUES (1,'n1'),(2,'n2'),(3,'n3'),(4,'n4'),(5,'n5'),(6,'n6'),(7,'n7')");
    }

    static std::size_t pooled(const OpenDatabase& db) {
        return std::get<std::shared_ptr<ClientPool>>(db.kind())->size();
    }
};

TEST_F(DbMysql, ReadsStopAtTheLimit) {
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
    auto r = query(*db, "SELECT id, name FROM t ORDER BY id", 2);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rows, (Rows{{"1", "n1"}, {"2", "n2"}}));
}

TEST_F(DbMysql, AReadCutShortKeepsItsConnection) {
    auto db = open();
    ASSERT_TRUE(db);
    ASSERT_TRUE(query(*db, "SELECT id FROM t", 100));
    EXPECT_EQ(pooled(*db), 1u);
    // The server stops at the limit, whatever the columns' types: the
    // connection goes back to the pool, and its next reads are not limited.
    for (const char* sql : {"SELECT a.id, repeat(a.name, 200) FROM t a, t b, t c, t d ORDER BY 1 DESC, 2",
                            "SELECT a.id * 0.5e0, now() FROM t a, t b, t c, t d",
                            "(SELECT id FROM t) UNION ALL (SELECT id FROM t)",
                            "WITH w AS (SELECT id FROM t) SELECT * FROM w a, w b"}) {
        auto cut = query(*db, sql, 3);
        ASSERT_TRUE(cut) << sql << ": " << cut.error().message();
        EXPECT_TRUE(cut->truncated) << sql;
        EXPECT_EQ(cut->rows.size(), 3u) << sql;
        EXPECT_EQ(pooled(*db), 1u) << sql;
    }
    auto top = query(*db, "SELECT a.id, repeat(a.name, 200) FROM t a, t b ORDER BY 1 DESC, 2", 2);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->rows.at(0).at(0), "7");
    EXPECT_EQ(top->rows.at(0).at(1).size(), 400u);
    auto all = query(*db, "SELECT count(*) FROM (SELECT a.id FROM t a, t b) x");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->rows, Rows{{"49"}});
    auto every = query(*db, "SELECT a.id FROM t a, t b", 100);
    ASSERT_TRUE(every);
    EXPECT_EQ(every->row_count, 49u);
    EXPECT_FALSE(every->truncated);
    // A LIMIT of the statement's own goes past ours: the rest of an
    // unbuffered result cannot be skipped without reading it, so that
    // connection is closed.
    auto own = query(*db, "SELECT a.id FROM t a, t b, t c, t d LIMIT 2000", 3);
    ASSERT_TRUE(own) << own.error().message();
    EXPECT_TRUE(own->truncated);
    EXPECT_EQ(pooled(*db), 0u);
    auto next = query(*db, "SELECT count(*) FROM t");
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(next->rows, Rows{{"7"}});
}

TEST_F(DbMysql, WritesGiveTheirCount) {
    auto db = open();
    ASSERT_TRUE(db);
    auto r = query(*db, "UPDATE t SET name = upper(name)");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, sql::rows_affected_result(7));
    auto ddl = query(*db, "CREATE TABLE u(x INT)");
    ASSERT_TRUE(ddl) << ddl.error().message();
    EXPECT_EQ(ddl->rows, Rows{{"0"}});
}

TEST_F(DbMysql, RendersEachTypeAsTheServerWritesIt) {
    auto db = open();
    ASSERT_TRUE(db);
    struct Case {
        const char* expr;
        std::string text;
    };
    const Case cases[] = {{"NULL", "NULL"},
                          {"''", ""},
                          {"'héllo'", "héllo"},
                          {"CAST(-5 AS SIGNED)", "-5"},
                          {"CAST(18446744073709551615 AS UNSIGNED)", "18446744073709551615"},
                          {"0.1e0", "0.1"},
                          {"1e20", "100000000000000000000"},
                          {"CAST(1.5 AS FLOAT)", "1.5"},
                          {"CAST(12.50 AS DECIMAL(6,2))", "12.50"},
                          {"DATE '2024-02-29'", "2024-02-29"},
                          {"x'41FF'", std::string("A\xff")},
                          {"JSON_OBJECT('a', 1)", "{\"a\": 1}"},
                          {"TRUE", "1"},
                          {"CAST(-0.001 AS DECIMAL(10,4))", "-0.0010"},
                          {"b'101'", "\x05"},
                          {"REPEAT('é', 300)",
                           [] {
                               std::string s;
                               for (int i = 0; i < 300; ++i) s += "é";
                               return s;
                           }()},
                          {"TIMESTAMP '2024-02-29 13:04:05.25'", "2024-02-29 13:04:05.25"},
                          {"TIME '-838:59:59'", "-838:59:59"}};
    for (const auto& c : cases) {
        auto r = query(*db, std::string("SELECT ") + c.expr);
        ASSERT_TRUE(r) << c.expr << ": " << r.error().message();
        EXPECT_EQ(r->rows.at(0).at(0), c.text) << c.expr;
    }
    scratch_->exec(
        "CREATE TABLE n(a TINYINT, b SMALLINT UNSIGNED, c MEDIUMINT, d INT UNSIGNED, e BIGINT, f YEAR, "
        "g INT(5) ZEROFILL, h ENUM('x','y'), i SET('p','q'), j TEXT, k BIT(3))");
    scratch_->exec(
        "INSERT INTO n VALUES (-128, 65535, -8388608, 4294967295, -9223372036854775808, 2024, 42, 'y', "
        "'p,q', "
        "'t', b'110')");
    const Rows expected{{"-128", "65535", "-8388608", "4294967295", "-9223372036854775808", "2024", "42", "y",
                         "p,q", "t", "\x06"}};
    // Limited reads and reads of every row render alike.
    for (std::uint64_t limit : {std::uint64_t{100}, kAllRows}) {
        auto r = query(*db, "SELECT * FROM n", limit);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->rows, expected) << limit;
    }
}

TEST_F(DbMysql, ReadsRunReadOnly) {
    scratch_->exec("CREATE TABLE log(x INT)");
    scratch_->exec(
        "CREATE FUNCTION note() RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO log VALUES (1); "
        "RETURN 1; END");
    auto db = open();
    ASSERT_TRUE(db);
    auto r = query(*db, "SELECT note()");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Cannot execute statement in a READ ONLY transaction");
    EXPECT_EQ(scratch_->rows("SELECT count(*) FROM log").rows, Rows{{"0"}});
}

// MariaDB refuses to plan a write in a read-only transaction: a plain EXPLAIN
// of one that calls nothing but known pure functions is planned in a
// transaction that is rolled back; anything else stays read-only.
TEST_F(DbMysql, PlainExplainOfAWritePlansItAndChangesNothing) {
    scratch_->exec("CREATE TABLE log(x INT)");
    scratch_->exec(
        "CREATE FUNCTION note() RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO log VALUES (1); "
        "RETURN 1; END");
    auto db = open();
    ASSERT_TRUE(db);
    for (const char* plan :
         {"EXPLAIN UPDATE t SET name = upper(name) WHERE id = 1", "EXPLAIN DELETE FROM t WHERE id > 2",
          "EXPLAIN INSERT INTO t VALUES (9, 'n9')", "EXPLAIN FORMAT=JSON DELETE FROM t"}) {
        EXPECT_EQ(sql::classify_statement(plan, sql::Driver::mysql), sql::StatementKind::read) << plan;
        auto r = query(*db, plan);
        ASSERT_TRUE(r) << plan << ": " << r.error().message();
        EXPECT_FALSE(r->rows.empty()) << plan;
    }
    auto called = query(*db, "EXPLAIN UPDATE t SET id = note() WHERE id = 1");
    ASSERT_FALSE(called);
    EXPECT_EQ(called.error().text(), "Cannot execute statement in a READ ONLY transaction");
    EXPECT_EQ(scratch_->rows("SELECT count(*), min(name) FROM t").rows, (Rows{{"7", "n1"}}));
    EXPECT_EQ(scratch_->rows("SELECT count(*) FROM log").rows, Rows{{"0"}});
}

// What a read leaves in its session (a named lock taken through a
// function, a user variable) goes with the connection's return to the
// pool, whether the read succeeded or failed after taking it; the
// connection itself is kept.
TEST_F(DbMysql, PooledConnectionsKeepNoSessionLocks) {
    const std::string lock = "trelvin_" + scratch_->name();
    scratch_->exec("CREATE FUNCTION hold() RETURNS INT RETURN GET_LOCK('" + lock + "', 0)");
    scratch_->exec(
        "CREATE FUNCTION hold_and_fail() RETURNS INT BEGIN DO GET_LOCK('" + lock +
        "', 0); SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused after the lock'; RETURN 1; END");
    auto db = open();
    ASSERT_TRUE(db);
    auto held = query(*db, "SELECT hold(), @left := 5");
    ASSERT_TRUE(held) << held.error().message();
    EXPECT_EQ(held->rows, (Rows{{"1", "5"}}));
    EXPECT_EQ(scratch_->rows("SELECT IS_FREE_LOCK('" + lock + "')").rows, Rows{{"1"}});
    auto failed = query(*db, "SELECT hold_and_fail()");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "refused after the lock");
    EXPECT_EQ(scratch_->rows("SELECT IS_FREE_LOCK('" + lock + "')").rows, Rows{{"1"}});
    auto left = query(*db, "SELECT @left IS NULL");
    ASSERT_TRUE(left) << left.error().message();
    EXPECT_EQ(left->rows, Rows{{"1"}});
    EXPECT_EQ(pooled(*db), 1u);
}

// A connection whose session the server ended is found dead before it is
// lent, by the test's round trip (every hand-out tested) or, when it was
// back from use a moment ago, by its socket; a new one takes its place.
TEST_F(DbMysql, ABrokenPooledConnectionIsReplaced) {
    for (bool trusted : {false, true}) {
        SCOPED_TRACE(trusted);
        OpenSettings settings;
        if (!trusted) settings.pool.trust_recent_use = {};
        auto opened = rt_.block_on(open_connection(rt_, "app", scratch_->config(), secrets_, settings));
        ASSERT_TRUE(opened) << opened.error().message();
        auto& db = **opened;
        auto id = query(db, "SELECT CONNECTION_ID()");
        ASSERT_TRUE(id) << id.error().message();
        const std::string session = id->rows.at(0).at(0);
        scratch_->exec("KILL CONNECTION " + session);
        if (trusted)
            EXPECT_EQ(scratch_->admin_rows_settling_at(
                          "SELECT count(*) FROM information_schema.PROCESSLIST WHERE ID = " + session, "0"),
                      "0");
        auto r = query(db, "SELECT CONNECTION_ID()");
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_NE(r->rows, id->rows);
    }
}

// Reads wait on their sockets from the calling task: however many wait on
// the server at once, none holds a statement thread.
TEST_F(DbMysql, ReadsWaitingOnTheServerHoldNoStatementThread) {
    constexpr int kReads = async::Runtime::kStatementThreads + 4;
    OpenSettings settings;
    settings.pool.max_connections = kReads;
    auto opened = rt_.block_on(open_connection(rt_, "app", scratch_->config(), secrets_, settings));
    ASSERT_TRUE(opened) << opened.error().message();
    std::vector<std::future<Result<sql::QueryResult>>> sleeps;
    for (int i = 0; i < kReads; ++i)
        // Long enough to outlast the others' starts and the job below on a busy machine.
        sleeps.push_back(boost::asio::co_spawn(rt_.make_strand(), (*opened)->query("SELECT SLEEP(8)", 1),
                                               boost::asio::use_future));
    auto sleeping = [&] {
        return scratch_
            ->admin_rows("SELECT count(*) FROM information_schema.PROCESSLIST WHERE DB = '" +
                         scratch_->name() + "' AND INFO LIKE '%FOR SELECT SLEEP(8)'")
            .rows.at(0)
            .at(0);
    };
    const auto all = std::to_string(kReads);
    for (int i = 0; i < 1000 && sleeping() != all; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(sleeping(), all);
    auto job = boost::asio::co_spawn(rt_.make_strand(), rt_.run_statement([] { return 5; }),
                                     boost::asio::use_future);
    ASSERT_EQ(job.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(job.get(), 5);
    // It ran while every read still waited.
    EXPECT_EQ(sleeping(), all);
    for (auto& sleep : sleeps) {
        auto r = sleep.get();
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->rows, Rows{{"0"}});
    }
}

// A read waiting on a lock ends at the read time-out; the bound is lifted
// for what the connection runs next.
TEST_F(DbMysql, AReadWaitingOnALockTimesOut) {
    scratch_->exec("CREATE TABLE locked(x INT PRIMARY KEY) ENGINE=InnoDB");
    scratch_->exec("INSERT INTO locked VALUES (1)");
    OpenSettings settings;
    settings.read_timeout = std::chrono::milliseconds(300);
    auto opened = rt_.block_on(open_connection(rt_, "app", scratch_->config(), secrets_, settings));
    ASSERT_TRUE(opened) << opened.error().message();
    auto holder = scratch_->connect();
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->command("LOCK TABLES locked WRITE"));
    auto r = query(**opened, "SELECT count(*) FROM locked");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("max_statement_time"), std::string::npos) << r.error().text();
    ASSERT_TRUE(holder->command("UNLOCK TABLES"));
    // Taken by a statement that is not a read, so that no read bound is on.
    auto kept = query(**opened, "CREATE TABLE seen AS SELECT @@session.max_statement_time AS v");
    ASSERT_TRUE(kept) << kept.error().message();
    auto limit = query(**opened, "SELECT v = @@global.max_statement_time FROM seen");
    ASSERT_TRUE(limit) << limit.error().message();
    EXPECT_EQ(limit->rows, Rows{{"1"}});
}

// A read's bounds on its time and its rows are lifted on its own
// connection as it ends, whether it stopped at its limit or not.
TEST_F(DbMysql, AReadLiftsItsSessionBounds) {
    auto conn = scratch_->connect();
    ASSERT_TRUE(conn);
    for (std::uint64_t limit : {2u, 100u}) {
        SCOPED_TRACE(limit);
        auto rows = read_statement(*conn, "SELECT id FROM t ORDER BY id", limit);
        ASSERT_TRUE(rows) << rows.error().message();
        EXPECT_EQ(rows->rows.size(), std::min<std::size_t>(limit + 1, 7));
        // Seen by a statement that is not a read, so that no read bound is on.
        ASSERT_TRUE(conn->execute(
            "CREATE OR REPLACE TABLE seen AS SELECT @@session.sql_select_limit = @@global.sql_select_limit "
            "AND "
            "@@session.max_statement_time = @@global.max_statement_time AND @@in_transaction = 0 AS lifted"));
        EXPECT_EQ(scratch_->rows("SELECT lifted FROM seen").rows, Rows{{"1"}});
    }
}

TEST_F(DbMysql, OneStatementPerCallAndNoLocalFiles) {
    auto conn = scratch_->connect();
    ASSERT_TRUE(conn);
    auto two = conn->execute("DELETE FROM t WHERE id = 1; DELETE FROM t");
    ASSERT_FALSE(two);
    EXPECT_NE(two.error().text().find("SQL syntax"), std::string::npos) << two.error().text();
    scratch_->exec("CREATE TABLE f(line TEXT)");
    auto local = conn->execute("LOAD DATA LOCAL INFILE '/etc/hostname' INTO TABLE f");
    EXPECT_FALSE(local);
    EXPECT_EQ(scratch_->rows("SELECT (SELECT count(*) FROM t), (SELECT count(*) FROM f)").rows,
              (Rows{{"7", "0"}}));
}

TEST_F(DbMysql, PreviewOnlyWhereARollBackUndoesIt) {
    scratch_->exec("CREATE TABLE m(id INT PRIMARY KEY, name VARCHAR(20)) ENGINE=MyISAM");
    scratch_->exec("INSERT INTO m VALUES (1,'a'),(2,'b')");
    scratch_->exec("CREATE TABLE audit(x INT) ENGINE=MyISAM");
    scratch_->exec("CREATE TABLE g(id INT PRIMARY KEY) ENGINE=InnoDB");
    scratch_->exec("INSERT INTO g VALUES (1)");
    scratch_->exec("CREATE TRIGGER g_del AFTER DELETE ON g FOR EACH ROW INSERT INTO audit VALUES (OLD.id)");
    auto db = open();
    ASSERT_TRUE(db);

    auto after = rt_.block_on(db->preview_write("UPDATE t SET name = 'z' WHERE id <= 2",
                                                "SELECT id, name FROM t WHERE id <= 2 ORDER BY id", 41));
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_EQ(after->rows, (Rows{{"1", "z"}, {"2", "z"}}));
    EXPECT_EQ(scratch_->rows("SELECT count(*) FROM t WHERE name = 'z'").rows, Rows{{"0"}});

    auto myisam = rt_.block_on(db->preview_write("DELETE FROM m", "SELECT * FROM m", 41));
    ASSERT_FALSE(myisam);
    EXPECT_EQ(myisam.error().text(),
              "no preview: `m` uses the MyISAM engine, which cannot roll a write back");
    EXPECT_EQ(scratch_->rows("SELECT count(*) FROM m").rows, Rows{{"2"}});

    auto triggered = rt_.block_on(db->preview_write("DELETE FROM g", "SELECT * FROM g", 41));
    ASSERT_FALSE(triggered);
    EXPECT_EQ(triggered.error().text(),
              "no preview: `g` has triggers, which may write where a roll-back cannot reach");
    EXPECT_EQ(scratch_->rows("SELECT (SELECT count(*) FROM g), (SELECT count(*) FROM audit)").rows,
              (Rows{{"1", "0"}}));

    auto failed = rt_.block_on(db->preview_write("UPDATE t SET id = 1", "SELECT 1", 41));
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().text().find("Duplicate entry"), std::string::npos) << failed.error().text();
}

TEST_F(DbMysql, ProbeLeavesNothingOpen) {
    auto ok = rt_.block_on(probe_connection(rt_, scratch_->config(), server_->password));
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(scratch_->sessions_settling_at("0"), "0");
    auto refused = rt_.block_on(probe_connection(rt_, scratch_->config(), std::string("wrong")));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("Access denied"), std::string::npos) << refused.error().text();
}

}  // namespace
}  // namespace trelvin::db
