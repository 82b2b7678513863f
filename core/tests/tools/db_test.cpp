// The database tools over a real connection table: SQLite files always,
// PostgreSQL when scripts/test runs it; the audit log on a real file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "async/runtime.hpp"
#include "db/audit_log.hpp"
#include "db/connection.hpp"
#include "db/function_catalog.hpp"
#include "db/plan.hpp"
#include "db/tab_turns.hpp"
#include "session/store.hpp"
#include "session/undo_store.hpp"
#include "testing/db_servers.hpp"
#include "testing/test_home.hpp"
#include "tools/db_tools.hpp"

namespace trelvin::tools {
namespace {

using json::ordered_json;

// Gives the same answer to every request and counts the requests. With the answer false it also
// shows that a statement needed no approval, because being asked would turn the call into an
// error.
class ScriptedGate final : public db::ApprovalGate {
public:
    explicit ScriptedGate(bool answer) : answer(answer) {}
    boost::asio::awaitable<bool> request_approval(calls::CallContext, std::string, std::string,
                                                  sql::StatementKind, std::optional<std::uint64_t>,
                                                  std::optional<std::string>,
                                                  std::optional<db::WritePreview>) override {
        ++asked;
        co_return answer;
    }
    bool answer;
    int asked = 0;
};

// Members are destroyed in reverse order: the table lets go of its handles first, then the runtime
// they were made on ends, and the home directory with the database files goes last. Tools and
// futures made in a test are declared after the fixture, so they go before it.
struct Fixture {
    trelvin::testing::TestHome home;
    async::Runtime rt;
    std::shared_ptr<db::ConnectionTable> table = std::make_shared<db::ConnectionTable>();

    // name is the key in the table, and entry_name is the entry the handle is made for. They
    // differ only for a tab's own copy: with "b" and "b_copy" the connection is found as b and
    // listed as a copy named b_copy.
    db::Connection add_sqlite(const std::string& name, bool read_only = false,
                              const std::string& entry_name = "") {
        auto path = home.root() / (name + ".sqlite");
        // Append mode creates the file if it is absent and keeps what is in it otherwise. SQLite
        // takes a file of zero length as an empty database.
        std::fclose(std::fopen(path.c_str(), "a"));
        config::ConnectionConfig c;
        c.driver = sql::Driver::sqlite;
        c.database = path.string();
        c.read_only = read_only;
        auto conn = db::new_connection_handle(rt, entry_name.empty() ? name : entry_name, name, c, {});
        (*table)[name] = conn;
        return conn;
    }
    // A failed ASSERT_TRUE leaves only this helper; the test that called it is marked as failed
    // but goes on.
    void exec(const db::Connection& c, const std::string& sql) {
        auto r = rt.block_on(c.handle->query(sql, 1000));
        ASSERT_TRUE(r) << sql << ": " << r.error().message();
    }
    // Returns the first cell as text, so numbers are compared as strings such as "501". A failed
    // or empty query fails the test and gives an empty string instead of reading a row that is not
    // there.
    std::string scalar(const db::Connection& c, const std::string& sql) {
        auto r = rt.block_on(c.handle->query(sql, 10));
        EXPECT_TRUE(r && !r->rows.empty()) << sql;
        return r && !r->rows.empty() ? r->rows[0][0] : "";
    }
    // Blocks the test's thread until the tool has answered, so whatever the call counted or logged
    // can be read right after it. Without a context the call belongs to no tab.
    ToolOutput call(AgentTool& tool, ordered_json args, calls::CallContext context = {}) {
        return rt.block_on(tool.call(std::move(args), std::move(context)));
    }
};

ordered_json input(const std::string& connection, const std::string& sql) {
    return ordered_json{{"connection", connection}, {"sql", sql}};
}

// The call of `tool` from `tab`, started and not waited for.
std::future<ToolOutput> start_call(Fixture& f, AgentTool& tool, const std::string& tab,
                                   const std::string& connection, const std::string& sql) {
    // Each call gets a strand of its own, so several calls can be under way at once, even from the
    // same tab. An exception in the coroutine comes out of the future's get().
    return boost::asio::co_spawn(f.rt.make_strand(),
                                 tool.call(input(connection, sql), calls::CallContext{tab, tab, "", {}}),
                                 boost::asio::use_future);
}

// A file that cannot be opened gives no lines instead of an error, so the callers' checks on the
// number of lines are what notice a missing log.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// In byte order capitals come before small letters, so B (0x42) is listed before a (0x61),
// although the connections are added as b, a, B and pg.
TEST(DbTools, ListConnectionsSortsByBytesAndConnectsNothing) {
    Fixture f;
    auto list = make_list_connections_tool(f.table);
    EXPECT_EQ(f.call(*list, nullptr).text, "no connections available\n");

    f.add_sqlite("b", false, "b_copy");
    auto a = f.add_sqlite("a", true);
    f.add_sqlite("B");
    config::ConnectionConfig pg;
    pg.driver = sql::Driver::postgres;
    pg.host = "127.0.0.1";
    pg.port = 1;
    pg.read_only = true;
    (*f.table)["pg"] = db::new_connection_handle(f.rt, "pg", "pg", pg, {});
    // One connection is opened beforehand so that both states appear in the list.
    ASSERT_TRUE(f.rt.block_on(db::connect(a.handle)));

    // Any input is accepted: the tool never reads it.
    auto out = f.call(*list, "whatever");
    EXPECT_FALSE(out.is_error);
    EXPECT_EQ(out.text,
              "B: Sqlite \u2014 not connected\n"
              "a: Sqlite (read-only) \u2014 connected\n"
              "b: Sqlite \u2014 this tab's own copy (b_copy) \u2014 not connected\n"
              "pg: Postgres (read-only) \u2014 not connected\n");
    // The entry for pg points at port 1 of this machine. The count of attempts shows that listing
    // it did not even try to connect, which the words "not connected" alone would not prove.
    EXPECT_EQ(f.table->at("pg").handle->attempts(), 0u);
}

// The quote in the table's name comes out bare, and a column declared without a type leaves the
// space before its missing type. Names are matched by case: App is unknown although app is there.
TEST(DbTools, DescribeSchemaReadsTheEntryAndNamesUnknownOnes) {
    Fixture f;
    auto c = f.add_sqlite("app");
    f.exec(c, "CREATE TABLE \"it's\"(id INTEGER NOT NULL, note)");
    auto tool = make_describe_schema_tool(f.table);
    auto out = f.call(*tool, ordered_json{{"connection", "app"}});
    EXPECT_FALSE(out.is_error) << out.text;
    EXPECT_EQ(out.text, "it's (id INTEGER NOT NULL, note )\n");
    auto unknown = f.call(*tool, ordered_json{{"connection", "App"}});
    EXPECT_TRUE(unknown.is_error);
    EXPECT_EQ(unknown.text, "unknown connection App");
}

// Gives each test a fresh database with a table that has a primary key, one that has none, and a
// second connection that is read-only.
class DbToolsRunQuery : public ::testing::Test {
protected:
    void SetUp() override {
        app = f.add_sqlite("app");
        f.add_sqlite("ro", true);
        f.exec(app, "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT)");
        f.exec(app, "CREATE TABLE nokey(a TEXT)");
        // The recursion starts at 1 and adds a row while i is below 501, so the ids run from 1 to
        // 501: one row more than the tool shows.
        f.exec(app,
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 501) "
               "INSERT INTO t(id, a) SELECT i, 'v' FROM n");
    }
    // The log and the undo store are null unless a test passes them, so the tool also has to work
    // without either.
    std::shared_ptr<AgentTool> tool(std::shared_ptr<db::ApprovalGate> gate,
                                    std::shared_ptr<db::WriteLog> log = nullptr,
                                    std::shared_ptr<db::UndoStore> store = nullptr) {
        return make_run_query_tool(sql::Policy{}, f.table, std::move(gate), std::move(log), std::move(store));
    }
    Fixture f;
    db::Connection app;
};

TEST_F(DbToolsRunQuery, RowsCountLineAndTruncation) {
    auto run = tool(std::make_shared<db::DenyAllGate>());
    auto all = f.call(*run, input("app", "SELECT id FROM t ORDER BY id"));
    ASSERT_FALSE(all.is_error) << all.text;
    std::string want = "id\n";
    // Rows 1 to 500 are expected and row 501 is cut off. The closing line gives the number of rows
    // shown and the limit, not the size of the table.
    for (int i = 1; i <= 500; ++i) want += std::to_string(i) + "\n";
    want += "(500 rows, truncated at 500)\n";
    EXPECT_EQ(all.text, want);
    // Only the cut-off result is expected to carry a saving, with the 500 rows in it; the empty
    // result below carries none.
    EXPECT_EQ(all.saving, (Saving{std::nullopt, 500}));

    auto none = f.call(*run, input("app", "SELECT id, a FROM t WHERE id < 0"));
    // A read without rows reports no columns either (the query layer's rule).
    EXPECT_EQ(none.text, "(0 rows)\n");
    EXPECT_EQ(none.saving, std::nullopt);
    auto two = f.call(*run, input("app", "SELECT id, a FROM t WHERE id = 2"));
    EXPECT_EQ(two.text, "id | a\n2 | v\n(1 rows)\n");
}

// The cases fail at different stages: finding the connection, reading the arguments, counting the
// statements, the read-only check and the person's answer.
TEST_F(DbToolsRunQuery, FailuresReadAsTheirMessages) {
    auto gate = std::make_shared<ScriptedGate>(false);
    auto run = tool(gate);
    struct Case {
        ordered_json args;
        std::string text;  // the whole text, or its start when it ends in "…"
    };
    const std::vector<Case> cases = {
        {input("App", "SELECT 1"), "unknown connection App; call list_connections first"},
        {ordered_json{{"connection", "app"}}, "bad input: …"},
        {input("app", "DELETE FROM t; DELETE FROM nokey"),
         "sql rejected: expected exactly one statement, found 2; run them one at a time"},
        {input("ro", "CREATE TABLE x(a)"),
         "connection ro is read-only; refusing to run a write statement (connection is read-only)"},
        {input("app", "DELETE FROM t WHERE id = 1"), "sql rejected: …"},
    };
    for (const auto& c : cases) {
        auto out = f.call(*run, c.args);
        EXPECT_TRUE(out.is_error) << c.args.dump();
        // The character … takes three bytes in UTF-8, so dropping three bytes leaves the start to
        // compare, such as "bad input: ".
        if (c.text.ends_with("…"))
            EXPECT_TRUE(out.text.starts_with(c.text.substr(0, c.text.size() - 3))) << out.text;
        else
            EXPECT_EQ(out.text, c.text);
    }
    // Only the last case gets as far as the gate. A write on the read-only connection is refused
    // before anybody is asked.
    EXPECT_EQ(gate->asked, 1);
    // Neither the rejected pair of statements nor the refused delete removed a row of t.
    EXPECT_EQ(f.scalar(app, "SELECT count(*) FROM t"), "501");
}

// Two tools with opposite answers share one log and one undo store, so approved and denied writes
// land in the same file in the order of the calls.
TEST_F(DbToolsRunQuery, AuditLogRecordsAgentWritesUnderTheirTab) {
    auto store_db = session::open_session_store(f.home.root() / "config");
    ASSERT_TRUE(store_db) << store_db.error().message();
    auto store = std::make_shared<session::SessionUndoStore>(f.rt, store_db->pool);
    // Nothing in the test creates the directory fresh, so the log has to make it before its first
    // line.
    const auto path = f.home.root() / "fresh" / "audit.log";
    auto log = std::make_shared<db::AuditLog>(path);
    std::vector<std::pair<std::string, ordered_json>> events;
    log->set_audit_app(
        [&](const std::string& name, const ordered_json& payload) { events.emplace_back(name, payload); });
    auto yes = tool(std::make_shared<ScriptedGate>(true), log, store);
    auto no = tool(std::make_shared<ScriptedGate>(false), log, store);
    calls::CallContext tab{"tab-7", "Fixer", "", calls::Origin::Agent};

    ASSERT_FALSE(f.call(*yes, input("app", "UPDATE t SET a = 'z' WHERE id <= 3"), tab).is_error);
    ASSERT_FALSE(f.call(*yes, input("app", "INSERT INTO nokey VALUES ('q')"), tab).is_error);
    EXPECT_TRUE(f.call(*no, input("app", "DELETE FROM t WHERE id = 9"), tab).is_error);
    // An empty context has no tab, so the origin of this write is the bare word agent instead of
    // agent:tab-7.
    ASSERT_FALSE(f.call(*yes, input("app", "DELETE FROM nokey"), {}).is_error);
    ASSERT_FALSE(f.call(*yes, input("app", "SELECT 1"), tab).is_error);  // reads are not logged

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The log holds statement texts, so its owner alone may read and write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto lines = lines_of(path);
    // The four lines are the update, the insert, the denied delete and the delete without a tab,
    // in that order.
    ASSERT_EQ(lines.size(), 4u);
    auto first = ordered_json::parse(lines[0]);
    // ordered_json keeps the keys in the order of the text, so this compares the order on the line
    // as well as the set of keys.
    std::vector<std::string> keys;
    for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"at", "origin", "connection", "sql", "kind", "decision", "rows",
                                              "undo_id"}));
    EXPECT_EQ(first["origin"], "agent:tab-7");
    EXPECT_EQ(first["connection"], "app");
    EXPECT_EQ(first["decision"], "approved");
    EXPECT_EQ(first["rows"], 3);
    auto second = ordered_json::parse(lines[1]);
    // A write that kept no image has no undo_id key at all, not a null one.
    EXPECT_FALSE(second.contains("undo_id"));
    EXPECT_EQ(ordered_json::parse(lines[2])["decision"], "denied");
    EXPECT_EQ(ordered_json::parse(lines[3])["origin"], "agent");

    // Only the approved write that kept an image is announced.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "write-landed");
    // Comparing the dumps checks the order of the keys too. The undo_id is the one in the log
    // line, so the announcement and the log point at the same image.
    EXPECT_EQ(events[0].second.dump(), ordered_json({{"undo_id", first["undo_id"]},
                                                     {"connection", "app"},
                                                     {"rows", 3},
                                                     {"sql", "UPDATE t SET a = 'z' WHERE id <= 3"}})
                                           .dump());
}

// Logs the same record twice, first as it is created and then approved with an undo id, to see
// which keys and which announcement the change brings.
TEST(DbTools, AuditLogRedactsPasswordsAndWritesOptionalKeysOnlyWhenSet) {
    trelvin::testing::TestHome home;
    db::AuditLog log(home.root() / "audit.log");
    std::vector<ordered_json> payloads;
    log.set_audit_app([&](const std::string&, const ordered_json& p) { payloads.push_back(p); });
    auto record = db::new_write_entry("sql-editor", "shop", "CREATE USER bob IDENTIFIED BY 'hunter2'",
                                      sql::StatementKind::ddl);
    log.append_audit(record);
    record.decision = db::WriteDecision::Approved;
    record.undo_id = 41;
    log.append_audit(record);

    const auto lines = lines_of(home.root() / "audit.log");
    ASSERT_EQ(lines.size(), 2u);
    auto plain = ordered_json::parse(lines[0]);
    // A full line has eight keys; without rows and undo_id six are left.
    EXPECT_EQ(plain.size(), 6u);
    EXPECT_EQ(plain["decision"], "read");
    // The password must be gone from both lines, whatever the decision was.
    for (const auto& line : lines) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    // The first append has no undo id and is not announced. In the payload of the second, rows is
    // there but null, whereas a log line leaves out a value that is not set.
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0]["sql"], "CREATE USER bob IDENTIFIED BY '***'");
    EXPECT_TRUE(payloads[0]["rows"].is_null());
}

TEST(DbTools, AuditLogPastItsSizeStartsAfreshKeepingOneOlderFile) {
    trelvin::testing::TestHome home;
    const auto path = home.root() / "audit.log";
    const auto older = home.root() / "audit.log.1";
    {
        // A file left by earlier runs counts from its present size.
        std::ofstream(path) << std::string(900, 'x') << "\n";
    }
    // The file already holds 901 bytes, 900 letters and a newline, and the limit is 1000, so the
    // next record no longer fits and the file is moved aside before the record is written.
    db::AuditLog log(path, 1000);
    // n keeps two digits, 10 to 39, so the sql texts are equally long and one line can stand for
    // the size of the others.
    auto record = [](int n) {
        auto r = db::new_write_entry("agent", "work", "src/f" + std::to_string(n) + ".rs",
                                     sql::StatementKind::write);
        r.kind = "write_file";
        return r;
    };
    std::size_t line_size = db::audit_line(record(10)).size() + 1;
    log.append_audit(record(10));
    EXPECT_EQ(lines_of(older).size(), 1u);  // the old content, set aside whole
    for (int n = 11; n < 40; ++n) log.append_audit(record(n));

    // The older file is read first so that kept runs from the oldest record to the newest.
    std::vector<std::string> kept = lines_of(older);
    for (const std::string& line : lines_of(path)) kept.push_back(line);
    // A file is set aside only when the next line does not fit, so the older one alone holds as
    // many lines as 1000 bytes take. The last entry has to be f39: with ten records kept, index 0
    // is f30 and index 9 is f39.
    ASSERT_GE(kept.size(), 1000 / line_size);
    // The newest records, in order, with none lost between the two files.
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(ordered_json::parse(kept[i])["sql"],
                  "src/f" + std::to_string(40 - kept.size() + i) + ".rs");
    // Checks both files, since the limit and the permissions have to hold after a file is set
    // aside as well as for the current one.
    for (const auto& p : {path, older}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_LE(static_cast<std::size_t>(st.st_size), 1000u);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
    }
}

// EXPLAIN ANALYZE runs the statement in PostgreSQL, so the caller's own EXPLAIN and its options
// are taken off and a plain one is put in front. A DELETE that comes in with ANALYZE is thus only
// planned.
TEST(DbTools, ExplainStatementSqlCases) {
    struct Case {
        std::string sql;
        sql::Driver driver;
        std::string want;  // the plan statement, or the error message
    };
    // Comments, extra spaces and the closing semicolon disappear on the way. Text with no
    // statement fails with the same message as text with two, and a DROP is refused because it has
    // no plan.
    const std::vector<Case> cases = {
        {"SELECT  1 /* why */ FROM t", sql::Driver::postgres, "EXPLAIN SELECT 1 FROM t"},
        {"EXPLAIN ANALYZE DELETE FROM t;", sql::Driver::postgres, "EXPLAIN DELETE FROM t"},
        {"EXPLAIN (ANALYZE, BUFFERS) UPDATE t SET a = 1", sql::Driver::postgres,
         "EXPLAIN UPDATE t SET a = 1"},
        {"EXPLAIN QUERY PLAN SELECT * FROM t", sql::Driver::sqlite, "EXPLAIN QUERY PLAN SELECT * FROM t"},
        {"EXPLAIN FORMAT=JSON INSERT INTO t VALUES (1)", sql::Driver::mysql,
         "EXPLAIN INSERT INTO t VALUES (1)"},
        {"SELECT 1; SELECT 2", sql::Driver::duckdb, "sql rejected: explain one statement at a time"},
        {"", sql::Driver::duckdb, "sql rejected: explain one statement at a time"},
        {"DROP TABLE t", sql::Driver::postgres,
         "sql rejected: only queries, inserts, updates and deletes have a plan"},
    };
    for (const auto& c : cases) {
        auto r = db::explain_statement_sql(c.sql, c.driver);
        EXPECT_EQ(r ? *r : r.error().message(), c.want) << c.sql;
    }
}

// Feeds hand-written plans to the reader, so the findings do not depend on a server or on the
// estimates of its planner.
TEST(DbTools, DescribePlanReadsEachDriversPlan) {
    sql::QueryResult pg{{"QUERY PLAN"},
                        {{"Seq Scan on users u  (cost=0.00..1693.00 rows=5000 width=4)"},
                         {"  Filter: (email = 'x'::text)"},
                         {"Seq Scan on tiny  (cost=0.00..1.10 rows=10 width=4)"}},
                        3,
                        false,
                        {},
                        {}};
    auto found = db::describe_plan(pg, "SELECT * FROM users u JOIN tiny ON true WHERE u.email = 'x'",
                                   sql::Driver::postgres);
    // Both tables are scanned in full, but only users with its 5000 rows is worth a finding; tiny
    // with 10 is left out.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].message, "users is read in full \u2014 about 5000 rows, every time this runs.");
    // A join has no index target: the full read is reported without a suggestion.
    EXPECT_EQ(found[0].suggestion, std::nullopt);
    // The plan is the same and only the statement differs: with a single table the filter can be
    // tied to it, and the alias u is resolved, so the index is suggested on users.
    found = db::describe_plan(pg, "SELECT * FROM users u WHERE u.email = 'x'", sql::Driver::postgres);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].suggestion, "CREATE INDEX idx_users_email ON users (email)");

    sql::QueryResult my{{"id", "select_type", "table", "type", "rows"},
                        {{"1", "SIMPLE", "orders", "all", "2000"}, {"1", "SIMPLE", "small", "ALL", "999"}},
                        2,
                        false,
                        {},
                        {}};
    // The scan type is matched in either case, as the row written "all" shows. small is left out
    // for its 999 rows, and orders gets no suggestion because the statement has no WHERE to take
    // columns from.
    found = db::describe_plan(my, "SELECT * FROM orders", sql::Driver::mysql);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].table, "orders");
    EXPECT_EQ(found[0].suggestion, std::nullopt);

    sql::QueryResult lite{{"id", "parent", "notused", "detail"},
                          {{"2", "0", "0", "SCAN t"}, {"3", "0", "0", "SCAN u USING INDEX iu"}},
                          2,
                          false,
                          {},
                          {}};
    // SCAN u USING INDEX goes through an index and is not reported. For t, the bare column a and
    // the qualified t.b both go into the index, in the order of the WHERE clause.
    found = db::describe_plan(lite, "SELECT * FROM t WHERE a = 1 AND t.b > 2", sql::Driver::sqlite);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].message,
              "t is read in full. SQLite reports no row estimate, so the cost grows with the table.");
    EXPECT_EQ(found[0].suggestion, "CREATE INDEX idx_t_a_b ON t (a, b)");
    // The same rows give no finding when they are said to come from DuckDB.
    EXPECT_TRUE(db::describe_plan(lite, "SELECT * FROM t", sql::Driver::duckdb).empty());
}

// Asks for the plans of an update and a delete and then counts the rows, which would differ if
// either had run.
TEST(DbTools, ExplainQueryPlansWithoutRunning) {
    Fixture f;
    auto app = f.add_sqlite("app");
    f.exec(app, "CREATE TABLE t(id INTEGER PRIMARY KEY, a TEXT)");
    f.exec(app, "INSERT INTO t VALUES (1, 'v'), (2, 'v')");
    auto tool = make_explain_query_tool(f.table);

    auto scan = f.call(*tool, input("app", "UPDATE t SET a = 'q' WHERE a = 'v'"));
    ASSERT_FALSE(scan.is_error) << scan.text;
    // The text has to end with the finding, so the update gets no index suggestion, while the
    // SELECT with the same filter below does.
    EXPECT_TRUE(
        scan.text.ends_with("\nFindings:\n"
                            "- t is read in full. SQLite reports no row estimate, so the cost grows "
                            "with the table.\n"))
        << scan.text;
    auto read = f.call(*tool, input("app", "SELECT * FROM t WHERE a = 'v'"));
    EXPECT_TRUE(read.text.ends_with("  consider: CREATE INDEX idx_t_a ON t (a)\n")) << read.text;
    // Had the update run, both rows would hold q and the count would be 0.
    EXPECT_EQ(f.scalar(app, "SELECT count(*) FROM t WHERE a = 'v'"), "2");

    // The filter is on the primary key, so SQLite searches for the row instead of scanning the
    // table.
    auto by_key = f.call(*tool, input("app", "DELETE FROM t WHERE id = 1"));
    ASSERT_FALSE(by_key.is_error) << by_key.text;
    EXPECT_TRUE(by_key.text.ends_with("\n\nNothing stands out: no full-table scan in this plan.\n"))
        << by_key.text;
    EXPECT_EQ(f.scalar(app, "SELECT count(*) FROM t"), "2");

    EXPECT_EQ(f.call(*tool, input("nope", "SELECT 1")).text,
              "unknown connection nope; call list_connections first");
    EXPECT_EQ(f.call(*tool, input("app", "CREATE TABLE x(a)")).text,
              "sql rejected: only queries, inserts, updates and deletes have a plan");
}

// Fills a table that is large enough for its full scan to be reported and has no index on v, then
// checks the plan text and the suggestion against a live planner.
TEST(DbTools, ExplainQueryOnPostgresFindsTheBigScan) {
    using namespace trelvin::db::testing;
    TRELVIN_REQUIRE_SERVER(server, pg_server, "PostgreSQL");
    ScratchDatabase scratch(*server);
    scratch.exec("CREATE TABLE big(id integer PRIMARY KEY, v integer)");
    scratch.exec("INSERT INTO big SELECT i, i % 2 FROM generate_series(1, 5000) i");
    // Gathers the planner's statistics at once, so the row estimate does not depend on when the
    // server would do so by itself.
    scratch.exec("ANALYZE big");
    Fixture f;
    db::ConnectionEnv env;
    // The password is filed under pg, the same name the handle is made with.
    env.secrets = std::make_shared<MapSecrets>(std::map<std::string, std::string>{{"pg", server->password}});
    (*f.table)["pg"] = db::new_connection_handle(f.rt, "pg", "pg", scratch.config(), env);
    auto tool = make_explain_query_tool(f.table);
    auto out = f.call(*tool, input("pg", "DELETE FROM big WHERE v = 1"));
    ASSERT_FALSE(out.is_error) << out.text;
    EXPECT_NE(out.text.find("Seq Scan on big"), std::string::npos) << out.text;
    auto read = f.call(*tool, input("pg", "SELECT * FROM big WHERE v = 1"));
    EXPECT_NE(read.text.find("\n  consider: CREATE INDEX idx_big_v ON big (v)\n"), std::string::npos)
        << read.text;
    // Half of the rows have v = 1, so the count would be 2500 if the delete had been run and not
    // only planned.
    EXPECT_EQ(scratch.rows("SELECT count(*) FROM big").rows,
              (std::vector<std::vector<std::string>>{{"5000"}}));
}

// An agent's statement goes through wrappers made for its call; they
// share the connection's kept catalog answer, so a call does not read the
// catalog afresh, and a view an agent makes is known at the editor's next
// read however fresh the kept answer is.
TEST(DbTools, AgentStatementsShareTheConnectionsCatalog) {
    using namespace trelvin::db::testing;
    TRELVIN_REQUIRE_SERVER(server, pg_server, "PostgreSQL");
    ScratchDatabase scratch(*server);
    scratch.exec("CREATE TABLE t(id integer PRIMARY KEY)");
    // A SELECT that calls this function deletes rows, so a view built on it looks like a plain
    // read by its own text.
    scratch.exec("CREATE FUNCTION wipe() RETURNS int LANGUAGE sql AS 'DELETE FROM t RETURNING 1'");
    Fixture f;
    db::ConnectionEnv env;
    env.secrets = std::make_shared<MapSecrets>(std::map<std::string, std::string>{{"pg", server->password}});
    auto conn = db::new_connection_handle(f.rt, "pg", "pg", scratch.config(), env);
    (*f.table)["pg"] = conn;
    auto& kept = conn.handle->function_catalog();
    // With an hour's allowance the kept answer cannot expire during the test. If the view is known
    // later, it is because the agent's statement made the catalog be read again.
    kept.set_max_age(std::chrono::hours(1));
    auto cancel = std::make_shared<CancelToken>();
    // Wraps the handle in the tab's turns and then the stop, and compares addresses: both layers
    // have to hand out the connection's own catalog, not one of their own.
    auto wrapped = db::stopped_by(db::with_tab_turns(conn.handle, "tab"), cancel);
    EXPECT_EQ(&wrapped->function_catalog(), &kept);

    db::GuardedDatabase editor{sql::Policy{}, "pg", conn.handle};
    ScriptedGate deny(false);
    // Fills the kept catalog while the view does not exist yet. Without this read there would be
    // no outdated answer for the last step to get past.
    ASSERT_TRUE(f.rt.block_on(db::run_statement(editor, "SELECT id FROM t", deny, db::RunOptions{})));
    auto run =
        make_run_query_tool(sql::Policy{}, f.table, std::make_shared<ScriptedGate>(true), nullptr, nullptr);
    // Creating the view only stores its query; wipe() does not run here.
    auto made = f.call(*run, input("pg", "CREATE VIEW v AS SELECT wipe() AS w"),
                       calls::CallContext{"tab", "tab", "", calls::Origin::Agent, cancel});
    ASSERT_FALSE(made.is_error) << made.text;
    // The editor goes by the kept catalog. If it were still the one from before the view, this
    // would pass as a plain read and the gate would not be asked.
    auto read = f.rt.block_on(db::run_statement(editor, "SELECT w FROM v", deny, db::RunOptions{}));
    EXPECT_FALSE(read);
    EXPECT_EQ(deny.asked, 1);  // held for approval as a read that may act
}

// An agent's read held because its function writes lands once the
// person approves it, through the wrappers a call makes (the tab's turns,
// its stop), on each server; refused, it changes nothing.
TEST(DbTools, AnApprovedReadThatWritesLandsThroughTheAgentsTool) {
    using namespace trelvin::db::testing;
    // Pairs a server, empty if it is not running, with the statements that prepare it. The name
    // hides the Server of the testing namespace, so that one is spelled out in full.
    struct Server {
        std::optional<trelvin::db::testing::Server> server;
        std::vector<std::string> setup;
    };
    // On both servers copy_all() copies the two rows of src into dst and returns the number of
    // rows in dst, so the test itself can be the same for both.
    const std::vector<Server> servers = {
        {pg_server(),
         {"CREATE EXTENSION dblink", "CREATE TABLE src(id INT PRIMARY KEY)",
          "INSERT INTO src VALUES (1), (2)", "CREATE TABLE dst(id INT PRIMARY KEY)",
          "CREATE FUNCTION copy_all() RETURNS bigint LANGUAGE plpgsql AS $$ BEGIN INSERT INTO dst SELECT id "
          "FROM src; RETURN (SELECT count(*) FROM dst); END $$"}},
        {mysql_server(),
         {"CREATE TABLE src(id INT PRIMARY KEY) ENGINE=InnoDB", "INSERT INTO src VALUES (1), (2)",
          "CREATE TABLE dst(id INT PRIMARY KEY) ENGINE=InnoDB",
          "CREATE FUNCTION copy_all() RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO dst SELECT id FROM "
          "src; "
          "RETURN (SELECT COUNT(*) FROM dst); END"}},
    };
    // Counts the servers that took part, so the test is skipped only if neither was there.
    int ran = 0;
    for (const auto& [server, setup] : servers) {
        if (!server) continue;
        ++ran;
        // Names the driver in each failure message, since the same checks run for both servers.
        SCOPED_TRACE(std::string(sql::driver_name(server->driver)));
        ScratchDatabase scratch(*server);
        for (const auto& sql : setup) scratch.exec(sql);
        Fixture f;
        db::ConnectionEnv env;
        env.secrets =
            std::make_shared<MapSecrets>(std::map<std::string, std::string>{{"db", server->password}});
        (*f.table)["db"] = db::new_connection_handle(f.rt, "db", "db", scratch.config(), env);
        calls::CallContext tab{"tab", "tab", "", calls::Origin::Agent, std::make_shared<CancelToken>()};
        // The refused call comes first, while dst is empty. Had it written anything, the approved
        // call would copy the same ids again and fail on the primary key.
        auto no = std::make_shared<ScriptedGate>(false);
        auto refused = f.call(*make_run_query_tool(sql::Policy{}, f.table, no, nullptr, nullptr),
                              input("db", "SELECT copy_all()"), tab);
        EXPECT_TRUE(refused.is_error);
        EXPECT_EQ(no->asked, 1);
        // Counts through the scratch database and not through the tool, so the number does not
        // come from the connection that ran the statement.
        EXPECT_EQ(scratch.rows("SELECT COUNT(*) FROM dst").rows.at(0).at(0), "0");
        auto yes = std::make_shared<ScriptedGate>(true);
        auto landed = f.call(*make_run_query_tool(sql::Policy{}, f.table, yes, nullptr, nullptr),
                             input("db", "SELECT copy_all()"), tab);
        EXPECT_FALSE(landed.is_error) << landed.text;
        EXPECT_EQ(yes->asked, 1);
        // Only the end is compared because the two servers name the column of a function call
        // differently.
        EXPECT_TRUE(landed.text.ends_with("\n2\n(1 rows)\n")) << landed.text;
        // The two rows are visible from outside the tool's connection, so the approved statement
        // was committed and not rolled back after its result was read.
        EXPECT_EQ(scratch.rows("SELECT COUNT(*) FROM dst").rows.at(0).at(0), "2");
    }
    if (ran == 0) GTEST_SKIP() << "neither PostgreSQL nor MariaDB is running here (scripts/test starts them)";
}

// Tab a fills its turns on one database and tab c on another, and statements of other tabs then
// have to finish while those still hang.
TEST(DbTools, OneTabsLongStatementsNeverHoldUpAnotherTabsStatements) {
    using namespace trelvin::db::testing;
    using namespace std::chrono_literals;
    TRELVIN_REQUIRE_SERVER(server, pg_server, "PostgreSQL");
    ScratchDatabase scratch(*server), scratch2(*server);
    Fixture f;
    db::ConnectionEnv env;
    env.secrets = std::make_shared<MapSecrets>(
        std::map<std::string, std::string>{{"pg", server->password}, {"pg2", server->password}});
    (*f.table)["pg"] = db::new_connection_handle(f.rt, "pg", "pg", scratch.config(), env);
    (*f.table)["pg2"] = db::new_connection_handle(f.rt, "pg2", "pg2", scratch2.config(), env);
    f.add_sqlite("notes");
    auto tool =
        make_run_query_tool(sql::Policy{}, f.table, std::make_shared<ScriptedGate>(false), nullptr, nullptr);
    auto start = [&](const std::string& tab, const std::string& connection, const std::string& sql) {
        return start_call(f, *tool, tab, connection, sql);
    };

    // Long statements without a clock: plain reads of a table the test holds locked in each
    // database (a read calling a function that takes locks would wait for approval instead).
    auto holder = scratch.connect(), holder2 = scratch2.connect();
    // The table is created before BEGIN, so it is committed and visible to the readers. ACCESS
    // EXCLUSIVE conflicts even with a plain SELECT, and the lock lasts until the COMMIT near the
    // end.
    for (auto* h : {&holder, &holder2}) {
        ASSERT_TRUE((*h)->command("CREATE TABLE held (a integer)"));
        ASSERT_TRUE((*h)->command("BEGIN"));
        ASSERT_TRUE((*h)->command("LOCK TABLE held IN ACCESS EXCLUSIVE MODE"));
    }
    const std::string waits = "SELECT count(*) FROM held";
    std::vector<std::future<ToolOutput>> long_ones;
    // Tab a starts four reads and tab c two. With two turns for a tab, two of a's run into the
    // lock and the other two do not reach the server yet.
    for (int i = 0; i < 4; ++i) long_ones.push_back(start("a", "pg", waits));
    for (int i = 0; i < 2; ++i) long_ones.push_back(start("c", "pg2", waits));
    // Statements waiting for the lock in a database.
    auto waiting = [&](const ScratchDatabase& db) {
        // pg_stat_activity covers the whole server, so one connection can count for both databases
        // as long as the name is in the filter. The count comes back as text and is compared with
        // "2".
        return scratch
            .admin_rows(
                "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = '" +
                db.config().database + "'")
            .rows.at(0)
            .at(0);
    };
    auto both_busy = [&] { return waiting(scratch) == "2" && waiting(scratch2) == "2"; };
    // Polls for up to 1000 rounds of 10 ms, about ten seconds and the time of the queries, and
    // goes on as soon as both counts are right.
    for (int i = 0; i < 1000 && !both_busy(); ++i) std::this_thread::sleep_for(10ms);
    // Two turns each for tabs a and c: a's third statement waits for one of its own turns, even on
    // another database.
    ASSERT_TRUE(both_busy());
    // SQLite is idle and has nothing to do with the locks, so only the turns of tab a can keep
    // this statement waiting.
    auto a_third = start("a", "notes", "SELECT 3");

    struct Case {
        std::string tab, connection, sql, text;
    };
    // The cases are another tab on an idle database, another tab on the busy one, and a call that
    // belongs to no tab.
    for (const Case& c : {Case{"b", "notes", "SELECT 1 AS one", "one\n1\n(1 rows)\n"},
                          Case{"b", "pg", "SELECT 2 AS two", "two\n2\n(1 rows)\n"},
                          Case{"", "pg", "SELECT 4 AS four", "four\n4\n(1 rows)\n"}}) {
        auto done = start(c.tab, c.connection, c.sql);
        // The locks are released only further down, so a statement queued behind the long ones
        // could not be ready and would run into this limit.
        ASSERT_EQ(done.wait_for(20s), std::future_status::ready) << c.tab << " " << c.sql;
        EXPECT_EQ(done.get().text, c.text);
    }
    // What waits on the blocking pool (file reads, settings views) is not held up either.
    auto read = boost::asio::co_spawn(f.rt.make_strand(), f.rt.run_blocking([] { return 5; }),
                                      boost::asio::use_future);
    ASSERT_EQ(read.wait_for(20s), std::future_status::ready);
    // Asked after the other statements have come back, so this one is not merely slow to start.
    // The next line confirms that the locks still held the four reads meanwhile.
    EXPECT_EQ(a_third.wait_for(0s), std::future_status::timeout);
    EXPECT_TRUE(both_busy());

    // Ending the two transactions releases the locks. The reads then finish without an error, and
    // their turns pass to the waiting statements of tab a.
    for (auto* h : {&holder, &holder2}) ASSERT_TRUE((*h)->command("COMMIT"));
    for (auto& one : long_ones) EXPECT_FALSE(one.get().is_error);
    EXPECT_EQ(a_third.get().text, "3\n3\n(1 rows)\n");
    // The turns are kept outside the fixture, so one that was not given back would outlast this
    // test.
    EXPECT_EQ(db::statement_turns().busy_tabs(), 0u);
}

// The same question with statements that are busy on the server instead of blocked by a lock: they
// hold their connections for a fixed time and then end by themselves.
TEST(DbTools, SleepsOfOneTabOrOfSeveralLeaveOtherStatementsAndFileReadsTheirTurn) {
    using namespace trelvin::db::testing;
    using namespace std::chrono_literals;
    TRELVIN_REQUIRE_SERVER(server, pg_server, "PostgreSQL");
    ScratchDatabase scratch(*server);
    Fixture f;
    db::ConnectionEnv env;
    env.secrets = std::make_shared<MapSecrets>(std::map<std::string, std::string>{{"pg", server->password}});
    (*f.table)["pg"] = db::new_connection_handle(f.rt, "pg", "pg", scratch.config(), env);
    f.add_sqlite("notes");
    // No approval is asked: pg_sleep only waits.
    auto tool =
        make_run_query_tool(sql::Policy{}, f.table, std::make_shared<ScriptedGate>(false), nullptr, nullptr);
    auto start = [&](const std::string& tab, const std::string& connection, const std::string& sql) {
        return start_call(f, *tool, tab, connection, sql);
    };
    // Counts the sessions of this database that are inside pg_sleep, so a sleep still waiting for
    // a turn or a connection is not included.
    auto sleeping = [&] {
        return scratch
            .admin_rows("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep' AND datname = '" +
                        scratch.config().database + "'")
            .rows.at(0)
            .at(0);
    };

    struct Read {
        std::string tab, connection, sql, text;
    };
    // One scenario: who sleeps, how many of the sleeps reach the server together, and what has to
    // get through or wait meanwhile.
    struct Case {
        std::string name;
        std::vector<std::string> sleepers;  // the tab of each sleep
        std::string at_once;                // sleeps the server runs at once
        std::vector<Read> others;           // run while the sleeps do
        std::optional<Read> waiting;        // a sleeper's own read, which waits for its turn
        bool person = false;                // the person's own statement runs meanwhile
    };
    const Read notes{"b", "notes", "SELECT 1 AS one", "one\n1\n(1 rows)\n"};
    // In the first case one tab has two turns, so two of its four sleeps run and its read of notes
    // waits although that database is idle. In the second, four tabs with one sleep each all run.
    const Case cases[] = {
        {"one tab, four sleeps",
         {"a", "a", "a", "a"},
         "2",
         {notes,
          {"b", "pg", "SELECT 2 AS two", "two\n2\n(1 rows)\n"},
          {"", "pg", "SELECT 4 AS four", "four\n4\n(1 rows)\n"}},
         Read{"a", "notes", "SELECT 3 AS three", "three\n3\n(1 rows)\n"}},
        // As many sleeps as the blocking pool has threads: they take none of them. The agents
        // take three of the pool's four connections, the fourth is the person's, and the pool
        // grows by one for the fourth tab.
        {"four tabs, one sleep each", {"c", "d", "e", "g"}, "4", {notes}, std::nullopt, true},
    };
    for (const Case& c : cases) {
        std::vector<std::future<ToolOutput>> sleeps;
        // Long enough that everything below ends inside the first sleeps, also
        // under the sanitizers on a busy machine.
        for (const std::string& tab : c.sleepers) sleeps.push_back(start(tab, "pg", "SELECT pg_sleep(8)"));
        // The checks mean something only once the sleeps hold their turns, so the test waits until
        // the server shows the expected number.
        for (int i = 0; i < 1000 && sleeping() != c.at_once; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(sleeping(), c.at_once) << c.name;
        // Started after the sleeps have taken their turns, so it has to queue behind them.
        std::optional<std::future<ToolOutput>> waiting;
        if (c.waiting) waiting = start(c.waiting->tab, c.waiting->connection, c.waiting->sql);

        // query() is called on the handle itself, without a tab, so it takes no agent's turn and
        // has to find the connection kept for the person.
        if (c.person) {
            // Straight on the connection, as the SQL editor runs it.
            auto handle = (*f.table)["pg"].handle;
            auto own = boost::asio::co_spawn(f.rt.make_strand(), handle->query("SELECT 5 AS five", 10),
                                             boost::asio::use_future);
            ASSERT_EQ(own.wait_for(20s), std::future_status::ready) << c.name;
            auto five = own.get();
            ASSERT_TRUE(five) << five.error().message();
            EXPECT_EQ(five->rows, (std::vector<std::vector<std::string>>{{"5"}})) << c.name;
        }
        for (const Read& r : c.others) {
            auto done = start(r.tab, r.connection, r.sql);
            ASSERT_EQ(done.wait_for(20s), std::future_status::ready) << c.name << ": " << r.sql;
            EXPECT_EQ(done.get().text, r.text) << c.name;
        }
        // What waits on the blocking pool (file reads, the settings views) is not held up either.
        auto read = boost::asio::co_spawn(f.rt.make_strand(), f.rt.run_blocking([] { return 5; }),
                                          boost::asio::use_future);
        ASSERT_EQ(read.wait_for(20s), std::future_status::ready) << c.name;
        // All of that came while the first sleeps still ran, and never more of them than the tab's turns.
        for (auto& sleep : sleeps) EXPECT_EQ(sleep.wait_for(0s), std::future_status::timeout) << c.name;
        EXPECT_EQ(sleeping(), c.at_once) << c.name;
        if (waiting) {
            EXPECT_EQ(waiting->wait_for(0s), std::future_status::timeout) << c.name;
        }

        // In the first case the four sleeps of 8 seconds go through two turns, so collecting them
        // takes at least 16 seconds from the start.
        for (auto& sleep : sleeps) {
            ToolOutput out = sleep.get();
            EXPECT_FALSE(out.is_error) << c.name << ": " << out.text;
        }
        if (waiting) {
            EXPECT_EQ(waiting->get().text, c.waiting->text) << c.name;
        }
    }
    EXPECT_EQ(db::statement_turns().busy_tabs(), 0u);
}

// Follows the number of sleeps the server runs as tabs join one by one, for several pool sizes.
// One connection stays out of the agents' reach, and a tab that finds none free can make the pool
// grow.
TEST(DbTools, AgentsShareThePoolButOneConnectionWhateverItsSize) {
    using namespace trelvin::db::testing;
    using namespace std::chrono_literals;
    TRELVIN_REQUIRE_SERVER(server, pg_server, "PostgreSQL");
    struct Sleep {
        std::string tab;
        int sleeping;  // the sleeps the server runs once this one is in
    };
    struct Case {
        std::size_t pool;
        std::vector<Sleep> sleeps;  // started in this order
    };
    // In the last case a pool of 2 leaves one connection to the agents. Tab a takes it, b, c, d
    // and e each add one, which makes 5, and f and g have to wait, so the count stays at 5.
    const Case cases[] = {
        // Nothing to spare beside the person's connection: one agent statement, and the pool
        // grows by one for the other tab.
        {2, {{"c", 1}, {"c", 1}, {"d", 2}}},
        // Two tabs with two turns each run both of them in a pool with room for four.
        {6, {{"a", 1}, {"a", 2}, {"b", 3}, {"b", 4}}},
        // Two tabs hold the four agents' connections: the pool grows for the third.
        {5, {{"a", 1}, {"a", 2}, {"b", 3}, {"b", 4}, {"c", 5}}},
        // The five slots taken by three tabs: the pool grows for d and e.
        {6, {{"a", 1}, {"a", 2}, {"b", 3}, {"b", 4}, {"c", 5}, {"d", 6}, {"e", 7}}},
        // Up to a bound: past it a tab waits for a connection like the others.
        {2, {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {"f", 5}, {"g", 5}}},
    };
    for (const Case& c : cases) {
        const std::string name =
            "pool of " + std::to_string(c.pool) + ", " + std::to_string(c.sleeps.size()) + " sleeps";
        // Each case has its own database, runtime and pool, so connections left from one case are
        // not counted in the next.
        ScratchDatabase scratch(*server);
        Fixture f;
        db::ConnectionEnv env;
        env.secrets =
            std::make_shared<MapSecrets>(std::map<std::string, std::string>{{"pg", server->password}});
        env.open.pool.max_connections = c.pool;
        // The handle is kept besides its place in the table because the test asks it for its size,
        // queries it directly and closes it.
        auto handle = db::new_connection_handle(f.rt, "pg", "pg", scratch.config(), env).handle;
        (*f.table)["pg"] = db::Connection{"pg", handle};
        // Before any agent has come, the pool has exactly the size that was asked for.
        EXPECT_EQ(handle->connections(), c.pool) << name;
        auto tool = make_run_query_tool(sql::Policy{}, f.table, std::make_shared<ScriptedGate>(false),
                                        nullptr, nullptr);
        // Counts the sessions of this database; the text passed in is appended to the filter, and
        // an empty one counts every session, idle ones included.
        auto in_database = [&](const std::string& where) {
            return scratch
                .admin_rows("SELECT count(*) FROM pg_stat_activity WHERE datname = '" +
                            scratch.config().database + "'" + where)
                .rows.at(0)
                .at(0);
        };
        auto sleeping = [&] { return in_database(" AND wait_event = 'PgSleep'"); };

        std::vector<std::future<ToolOutput>> sleeps;
        // Each sleep is in before the next starts, so which tab holds what does not hang on
        // the order a busy machine runs the calls in. Long enough to outlast the checks below.
        const std::string at_once = std::to_string(c.sleeps.back().sleeping);
        for (const Sleep& s : c.sleeps) {
            sleeps.push_back(start_call(f, *tool, s.tab, "pg", "SELECT pg_sleep(10)"));
            const std::string want = std::to_string(s.sleeping);
            // For a sleep that is expected to wait, the count is right from the beginning and the
            // loop ends at once. That it really stays out is seen by the later check against
            // at_once.
            for (int i = 0; i < 1000 && sleeping() != want; ++i) std::this_thread::sleep_for(10ms);
            ASSERT_EQ(sleeping(), want) << name << ", tab " << s.tab;
        }
        // The person's statement, straight on the connection as the SQL editor runs it, takes the
        // slot kept for it while every agent statement sleeps or waits.
        auto own = boost::asio::co_spawn(f.rt.make_strand(), handle->query("SELECT 5 AS five", 10),
                                         boost::asio::use_future);
        // The limit is longer than a sleep, so being ready in time is not enough; the check below
        // that the first sleep still runs shows that the query did not wait for one to end.
        ASSERT_EQ(own.wait_for(20s), std::future_status::ready) << name;
        auto five = own.get();
        ASSERT_TRUE(five) << five.error().message();
        EXPECT_EQ(five->rows, (std::vector<std::vector<std::string>>{{"5"}})) << name;
        EXPECT_EQ(sleeps.front().wait_for(0s), std::future_status::timeout) << name;
        EXPECT_EQ(sleeping(), at_once) << name;
        // Growth is bounded: idle connections and the person's count too, and together they must
        // not pass the pool's size plus kPoolGrowth.
        EXPECT_LE(std::stoul(in_database("")), c.pool + db::kPoolGrowth) << name;
        // Also waits for the sleeps that had no connection at first, so they are shown to be
        // delayed and not refused.
        for (auto& sleep : sleeps) {
            ToolOutput out = sleep.get();
            EXPECT_FALSE(out.is_error) << name << ": " << out.text;
        }
        // Waits for the connections to close while the runtime is still there. At the end of the
        // round the fixture goes first and the scratch database after it.
        f.rt.block_on(handle->close());
    }
    EXPECT_EQ(db::statement_turns().busy_tabs(), 0u);

    // One in-memory SQLite connection is the whole database: its pool is one, all the agents'.
    config::ConnectionConfig memory;
    // Every further connection to :memory: would open a separate empty database, so this pool
    // cannot have a second one.
    memory.driver = sql::Driver::sqlite;
    memory.database = ":memory:";
    async::Runtime rt;
    EXPECT_EQ(db::new_connection_handle(rt, "m", "m", memory, {}).handle->connections(), 1u);
    // A pool of one gives its only connection to the agents, since holding it back would leave
    // them none; from a pool of 6 one is held back and 5 remain.
    EXPECT_EQ(db::PoolShares(1).slots(), 1u);
    EXPECT_EQ(db::PoolShares(6).slots(), 5u);
}

}  // namespace
}  // namespace trelvin::tools
