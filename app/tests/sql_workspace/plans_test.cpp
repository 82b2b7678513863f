// Index suggestions and the editor's explain on real databases: the plan
// query of each statement group, the findings of each driver's plan, and
// what passes a group over.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "sql_workspace/plans.hpp"
#include "workspace_fixture.hpp"

namespace trelvin::app::sql_workspace {
namespace {

using json::ordered_json;
using testing::Workspace;

// Statements fall into one group when they name the same table, written the same way, and the same
// columns in the same order. The values compared with and the case of keywords do not matter.
TEST(GroupIndexTargets, CountsEachTargetAndPutsTheMostServedFirst) {
    const std::vector<std::string> statements = {
        "select * from orders where customer_id = 7",
        "select * from t where a = 1 and b = 2",
        "select * from t where b = 2 and a = 1",  // the other order: another group
        "select * from orders where customer_id = 7",
        "select * from public.orders where customer_id = 1",
        "SELECT * FROM orders WHERE customer_id = 9",
        "select * from t where b = 2 and a = 1",
        // No target, or no columns: passed over.
        "delete from orders where customer_id = 7",
        "select * from orders o join c on true where customer_id = 7",
        "select * from orders",
        "not sql '",
    };
    // The three orders statements differ in value or keyword case and count as 3, while
    // public.orders stays apart. The two groups served once keep the order in which they first
    // appeared.
    EXPECT_EQ(group_index_targets(statements),
              (std::vector<IndexGroup>{{"orders", {"customer_id"}, 3},
                                       {"t", {"b", "a"}, 2},
                                       {"t", {"a", "b"}, 1},
                                       {"public.orders", {"customer_id"}, 1}}));
    EXPECT_TRUE(group_index_targets({}).empty());
}

// The connection is looked up before the statements are considered. Otherwise an empty list would
// give an unknown name the same "[]" as a configured one.
TEST(SuggestIndexes, AnswersAnUnknownConnectionEvenWithoutStatements) {
    Workspace w;
    w.add_sqlite("lite");
    EXPECT_EQ(w.answer(suggest_indexes(w.state, "nope", {})), "nope is not a configured connection");
    EXPECT_EQ(w.answer(explain_sql(w.state, "nope", "select 1")), "nope is not a configured connection");
    EXPECT_EQ(w.answer(suggest_indexes(w.state, "lite", {})), "[]");
}

TEST(SuggestIndexes, OnSqliteExplainsTheEightMostServedShapes) {
    Workspace w;
    auto lite = w.add_sqlite("lite");
    w.exec(lite, "CREATE TABLE t (c1 int, c2 int, c3 int, c4 int, c5 int, c6 int, c7 int, c8 int, c9 int)");
    std::vector<std::string> statements;
    // Nine shapes, each served once so far, which is one more than will be explained.
    for (int k = 1; k <= 9; ++k) statements.push_back("select * from t where c" + std::to_string(k) + " = 1");
    // Another value for the same column, so c9 now serves two statements and moves from last place
    // to first.
    statements.push_back("select * from t where c9 = 2");
    // Never planned: no target.
    statements.push_back("update t set c1 = 2 where c2 = 1");
    auto r = w.rt.block_on(suggest_indexes(w.state, "lite", statements));
    ASSERT_TRUE(r) << r.error();
    // c9 serves two; of the others, c8 came last and is dropped.
    std::vector<std::string> columns;
    for (const auto& record : *r) {
        EXPECT_EQ(record["table"], "t");
        EXPECT_EQ(record["message"],
                  "t is read in full. SQLite reports no row estimate, so the cost grows with the table.");
        columns.push_back(record["suggestion"]);
    }
    // The order is part of the check: c9 with its two statements, then c1 to c7 in order of
    // appearance, eight in all.
    std::vector<std::string> want = {"CREATE INDEX idx_t_c9 ON t (c9)"};
    for (int k = 1; k <= 7; ++k)
        want.push_back("CREATE INDEX idx_t_c" + std::to_string(k) + " ON t (c" + std::to_string(k) + ")");
    EXPECT_EQ(columns, want);
    // Comparing the dumped text also fixes the order of the keys in a record.
    EXPECT_EQ(
        (*r)[0].dump(),
        R"j({"table":"t","suggestion":"CREATE INDEX idx_t_c9 ON t (c9)","serves":2,"message":"t is read in )j"
        R"j(full. SQLite reports no row estimate, so the cost grows with the table."})j");
    // After the index, the plan of that shape no longer reads t in full.
    w.exec(lite, "CREATE INDEX idx_t_c9 ON t (c9)");
    // SQLite can now search the new index for this shape, so there is nothing to report and the
    // answer is an empty list, not an error.
    auto after = w.rt.block_on(suggest_indexes(w.state, "lite", {"select * from t where c9 = 1"}));
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->dump(), "[]");
}

// The three columns need quoting for different reasons: a reserved word, mixed case and a space.
// In the name of the index the space becomes an underscore.
TEST(SuggestIndexes, SuggestionsWithAwkwardNamesRun) {
    Workspace w;
    auto lite = w.add_sqlite("lite");
    w.exec(lite, "CREATE TABLE \"Orders\" (\"order\" int, \"CustomerId\" int, \"Made At\" int)");
    auto r = w.rt.block_on(suggest_indexes(
        w.state, "lite",
        {"select * from \"Orders\" where \"order\" = 1 and \"CustomerId\" = 2 and \"Made At\" > 0"}));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u) << r->dump();
    const std::string suggestion = (*r)[0]["suggestion"];
    EXPECT_EQ(suggestion,
              "CREATE INDEX \"idx_Orders_order_CustomerId_Made_At\" ON \"Orders\" "
              "(\"order\", \"CustomerId\", \"Made At\")");
    // Running the suggestion is the real test of its quoting: with order left bare, SQLite would
    // refuse it as a syntax error.
    w.exec(lite, suggestion);
}

TEST(ExplainSql, FindsTheIndexASelectiveFilterMissesOnEveryDatabase) {
    // 100,000 rows, never analysed: the filter returns about one row, so
    // only the table's size shows the cost.
    struct Case {
        // Also the name under which the connection is added, so the loop can pass it on to
        // explain_sql.
        std::string name;
        std::string fill;
        // Compared as the start of the finding's message. For the two servers it ends before the
        // number, as their row counts are estimates.
        std::string message;
    };
    const std::string many = "is read in full \u2014 about ";
    Workspace w;
    std::optional<db::testing::Server> pg = db::testing::pg_server();
    std::optional<db::testing::Server> my = db::testing::mysql_server();
    // Declared before the cases, so the connections held there are destroyed before the scratch
    // databases they point to.
    std::optional<db::testing::ScratchDatabase> pg_scratch, my_scratch;
    std::vector<std::pair<Case, db::Connection>> cases;
    cases.push_back(
        {{"lite",
          "INSERT INTO items WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
          "100000) SELECT i, 'item ' || i FROM n",
          "items is read in full. SQLite reports no row estimate, so the cost grows with the table."},
         w.add_sqlite("lite")});
    // DuckDB's figure is expected exactly, so here the number is part of the text.
    cases.push_back({{"duck", "INSERT INTO items SELECT range, 'item ' || range FROM range(100000)",
                      "items " + many + "100000 rows, every time this runs."},
                     w.add_duckdb("duck")});
    if (pg) {
        pg_scratch.emplace(*pg);
        cases.push_back({{"pg", "INSERT INTO items SELECT g, 'item ' || g FROM generate_series(1, 100000) g",
                          "items " + many},
                         w.add_server("pg", *pg_scratch)});
    }
    if (my) {
        my_scratch.emplace(*my);
        // The seq_1_to_100000 table comes from MariaDB's sequence engine, which makes up the rows
        // by name.
        cases.push_back({{"maria", "INSERT INTO items SELECT seq, CONCAT('item ', seq) FROM seq_1_to_100000",
                          "items " + many},
                         w.add_server("maria", *my_scratch)});
    }
    // The order of steps matters. The table is filled before anything is explained, and the index
    // is created only after both calls, since with the index in place the full read they should
    // report could be gone.
    for (auto& [c, connection] : cases) {
        SCOPED_TRACE(c.name);
        w.exec(connection, "CREATE TABLE items (id integer, name varchar(64))");
        w.exec(connection, c.fill);
        const std::string statement = "select * from items where name = 'item 5'";
        auto r = w.rt.block_on(explain_sql(w.state, c.name, statement));
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ((*r)["findings"].size(), 1u) << r->dump();
        const auto& finding = (*r)["findings"][0];
        EXPECT_EQ(finding["table"], "items");
        EXPECT_TRUE(finding["message"].get<std::string>().starts_with(c.message)) << finding.dump();
        EXPECT_EQ(finding["suggestion"], "CREATE INDEX idx_items_name ON items (name)");
        // Both entry points must arrive at the same index for the same statement.
        auto suggested = w.rt.block_on(suggest_indexes(w.state, c.name, {statement}));
        ASSERT_TRUE(suggested) << suggested.error();
        ASSERT_EQ(suggested->size(), 1u) << suggested->dump();
        EXPECT_EQ((*suggested)[0]["suggestion"], finding["suggestion"]);
        // The suggestion is a statement the database takes.
        w.exec(connection, finding["suggestion"]);
    }
    // Placed last so that SQLite and DuckDB, and whichever server is running, are still tested
    // before the result is marked as skipped.
    if (!pg || !my) GTEST_SKIP() << "PostgreSQL or MariaDB is not running here (scripts/test starts them)";
}

// Gives each test a fresh database whose orders table has 52000 rows, all with customer_id 7 and
// no index besides the primary key. A filter on 7 therefore keeps every row and a filter on 9
// keeps none.
class OnPostgres : public ::testing::Test {
protected:
    // Skipping here also keeps the test body from running, so the bodies can use the scratch
    // database and the connection without checking them. The statistics targets are raised before
    // ANALYZE because it samples 300 rows per unit of the target: 1000 allows 300000, well above
    // the 52000 present.
    void SetUp() override {
        server_ = db::testing::pg_server();
        if (!server_) GTEST_SKIP() << "PostgreSQL is not running here (scripts/test starts it)";
        scratch_.emplace(*server_);
        // Every row sampled, so that the estimate is the table's count.
        for (const char* sql :
             {"CREATE TABLE orders (id serial PRIMARY KEY, customer_id integer, created_at timestamp, note "
              "text)",
              "ALTER TABLE orders ALTER customer_id SET STATISTICS 1000",
              "ALTER TABLE orders ALTER created_at SET STATISTICS 1000",
              "INSERT INTO orders (customer_id, created_at) SELECT 7, now() FROM generate_series(1, 52000)",
              "ANALYZE orders"})
            scratch_->exec(sql);
        pg_ = w_.add_server("pg", *scratch_);
    }
    std::optional<db::testing::Server> server_;
    // Declared before the workspace and the connection. Members are destroyed in reverse order, so
    // both of those go before the database does.
    std::optional<db::testing::ScratchDatabase> scratch_;
    Workspace w_;
    db::Connection pg_;
};

// Two equal statements and one with another value make a single suggestion that serves 3.
TEST_F(OnPostgres, SuggestsTheIndexTheExampleNeedsOnce) {
    const std::vector<std::string> statements = {"select * from orders where customer_id = 7",
                                                 "select * from orders where customer_id = 7",
                                                 "select * from orders where customer_id = 9"};
    const std::string record =
        R"j([{"table":"orders","suggestion":"CREATE INDEX idx_orders_customer_id ON orders (customer_id)",)j"
        R"j("serves":3,"message":"orders is read in full — about 52000 rows, every time this runs."}])j";
    // The expected text is parsed and dumped again, so its layout does not matter but the order of
    // its keys does.
    EXPECT_EQ(w_.answer(suggest_indexes(w_.state, "pg", statements)), ordered_json::parse(record).dump());

    // The plan of a selective statement reads the table in full, though the
    // estimate is too small to report; with the suggested index it does not.
    auto before = w_.rt.block_on(explain_sql(w_.state, "pg", "select * from orders where customer_id = 9"));
    ASSERT_TRUE(before) << before.error();
    // Establishes the full read before the index exists; without it, the last check of this test
    // would prove nothing.
    EXPECT_NE((*before)["plan"].dump().find("Seq Scan on orders"), std::string::npos) << before->dump();
    w_.exec(pg_, "CREATE INDEX idx_orders_customer_id ON orders (customer_id)");
    // Uses 9 on purpose. No row has it, so the index is the cheap way in, whereas for 7, which
    // every row has, PostgreSQL would go on reading the whole table.
    auto after = w_.rt.block_on(explain_sql(w_.state, "pg", "select * from orders where customer_id = 9"));
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ((*after)["plan"].dump().find("Seq Scan"), std::string::npos) << after->dump();
}

// The two columns differ only in case. PostgreSQL folds unquoted names to lower case, so a
// suggestion with a bare CustomerId would index customerid, the wrong column, without an error.
TEST_F(OnPostgres, AQuotedMixedCaseColumnGetsItsOwnIndex) {
    for (const char* sql :
         {"CREATE TABLE \"Orders\" (\"CustomerId\" integer, customerid integer)",
          "INSERT INTO \"Orders\" SELECT 1, i FROM generate_series(1, 5000) i", "ANALYZE \"Orders\""})
        scratch_->exec(sql);
    auto r = w_.rt.block_on(
        suggest_indexes(w_.state, "pg", {"select * from \"Orders\" where \"CustomerId\" = 1"}));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u) << r->dump();
    w_.exec(pg_, (*r)[0]["suggestion"]);
    // Reads the definition back from the catalog, which shows the column that was really indexed
    // rather than the text of the suggestion.
    EXPECT_EQ(
        scratch_->rows("SELECT indexdef FROM pg_indexes WHERE tablename = 'Orders'").rows,
        (std::vector<std::vector<std::string>>{
            {"CREATE INDEX \"idx_Orders_CustomerId\" ON public.\"Orders\" USING btree (\"CustomerId\")"}}));
}

// The first two statements form the most served group, so the one that cannot be planned is tried
// first. Its failure must neither end the call nor appear in the answer.
TEST_F(OnPostgres, PassesOverAStatementCallingAFunctionTheServerLacks) {
    const std::vector<std::string> statements = {
        "select * from orders where created_at = no_such_function(1)",
        "select * from orders where created_at = no_such_function(2)",
        "select * from orders where customer_id >= 0",
        "insert into orders (customer_id) values (1)",
    };
    auto r = w_.rt.block_on(suggest_indexes(w_.state, "pg", statements));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u) << r->dump();
    EXPECT_EQ((*r)[0]["suggestion"], "CREATE INDEX idx_orders_customer_id ON orders (customer_id)");
    // Only the filter on customer_id counts here. The insert has no target and adds nothing to the
    // group, even though it names the same column.
    EXPECT_EQ((*r)[0]["serves"], 1);
    // Still the 52000 rows from the setup, so the insert given as a statement was not run.
    EXPECT_EQ(w_.rt.block_on(pg_.handle->query("SELECT count(*) FROM orders", 1))->rows[0][0], "52000");
}

TEST_F(OnPostgres, ExplainSqlGivesThePlanAndTheSameFindings) {
    auto r = w_.rt.block_on(explain_sql(
        w_.state, "pg", "select * from public.orders o where o.customer_id = 7 order by created_at"));
    ASSERT_TRUE(r) << r.error();
    // The statement is written anew from its parsed form, which is why the keywords come back in
    // upper case while names and alias stay as they were.
    EXPECT_EQ((*r)["explain"],
              "EXPLAIN SELECT * FROM public.orders o WHERE o.customer_id = 7 ORDER BY created_at");
    EXPECT_EQ((*r)["plan"]["columns"], ordered_json::array({"QUERY PLAN"}));
    // The finding names the table as the plan does, but the suggestion uses public.orders as the
    // statement wrote it, with the alias resolved. The filtered column comes first in the index
    // and the sorted one second, so rows of one customer can be read already in order.
    EXPECT_EQ(
        (*r)["findings"].dump(),
        ordered_json::parse(
            R"j([{"severity":"warn","table":"orders","message":"orders is read in full — about 52000 )j"
            R"j(rows, every time this runs.","suggestion":"CREATE INDEX idx_orders_customer_id_created_at )j"
            R"j(ON public.orders (customer_id, created_at)"}])j")
            .dump());
    EXPECT_EQ(w_.answer(explain_sql(w_.state, "pg", "select 1; select 2")),
              "sql rejected: explain one statement at a time");
    // An EXPLAIN ANALYZE of a DELETE is planned, never run.
    auto deleting = w_.rt.block_on(explain_sql(w_.state, "pg", "explain analyze delete from orders"));
    ASSERT_TRUE(deleting) << deleting.error();
    // ANALYZE has to be dropped from the text, because PostgreSQL executes a statement under
    // EXPLAIN ANALYZE.
    EXPECT_EQ((*deleting)["explain"], "EXPLAIN DELETE FROM orders");
    // The count proves that the DELETE above removed nothing.
    EXPECT_EQ(w_.rt.block_on(pg_.handle->query("SELECT count(*) FROM orders", 1))->rows[0][0], "52000");
}

TEST_F(OnPostgres, AJoinReportsBothSidesAndQuotedNamesWhole) {
    for (const char* sql : {"CREATE TABLE \"We ird\" (id integer, k integer)",
                            "INSERT INTO \"We ird\" SELECT g, g FROM generate_series(1, 5000) g"})
        scratch_->exec(sql);
    auto r = w_.rt.block_on(explain_sql(
        w_.state, "pg", "select * from orders o join \"We ird\" w on w.id = o.id where o.customer_id = 9"));
    ASSERT_TRUE(r) << r.error();
    std::vector<std::string> tables;
    for (const auto& f : (*r)["findings"]) tables.push_back(f["table"]);
    // Which side of the join the plan lists first is the planner's choice, so the names are sorted
    // before they are compared.
    std::sort(tables.begin(), tables.end());
    // A name that needs quotes is reported with them, and its space does not cut it short.
    EXPECT_EQ(tables, (std::vector<std::string>{"\"We ird\"", "orders"})) << r->dump();
    // The filtered side is judged by its table: about 52000 rows, not the
    // one row the filter keeps.
    for (const auto& f : (*r)["findings"])
        if (f["table"] == "orders")
            EXPECT_EQ(f["message"], "orders is read in full \u2014 about 52000 rows, every time this runs.");
    // Statements with dollar quotes and E'' strings are planned.
    for (const char* sql :
         {"select * from orders where note = $$it's$$", "select * from orders where note = E'it\\'s'"}) {
        // Both strings contain an apostrophe that must not end them: one stands between dollar
        // quotes, the other is escaped by a backslash. Read wrongly, the rest of the text would no
        // longer be a statement.
        auto quoted = w_.rt.block_on(explain_sql(w_.state, "pg", sql));
        ASSERT_TRUE(quoted) << sql << ": " << quoted.error();
        // There is no index on note, so each plan reads orders in full and gives one finding.
        EXPECT_EQ((*quoted)["findings"].size(), 1u) << quoted->dump();
    }
}

// In MariaDB a backslash escapes a quote even in a plain string. Read by the standard rules, the
// string would end after the backslash and leave a stray s and an open quote.
TEST(ExplainSql, ReadsEachDatabasesOwnQuoting) {
    TRELVIN_REQUIRE_SERVER(server, db::testing::mysql_server, "MariaDB");
    db::testing::ScratchDatabase scratch(*server);
    scratch.exec("CREATE TABLE notes (id int PRIMARY KEY, body varchar(40))");
    Workspace w;
    w.add_server("maria", scratch);
    auto r = w.rt.block_on(explain_sql(w.state, "maria", "select * from notes where body = 'it\\'s'"));
    ASSERT_TRUE(r) << r.error();
    // The escape must come back as it was written, since this text is what the server gets to
    // plan.
    EXPECT_EQ((*r)["explain"], "EXPLAIN SELECT * FROM notes WHERE body = 'it\\'s'");
}

TEST(SuggestIndexes, OnMariadbReportsTheFullRead) {
    TRELVIN_REQUIRE_SERVER(server, db::testing::mysql_server, "MariaDB");
    db::testing::ScratchDatabase scratch(*server);
    scratch.exec("CREATE TABLE orders (id int PRIMARY KEY AUTO_INCREMENT, customer_id int)");
    // Spreads 5000 rows evenly over 50 customers, so the filter on 7 matches 100 of them and a
    // full read is mostly wasted.
    scratch.exec("INSERT INTO orders (customer_id) SELECT seq % 50 FROM seq_1_to_5000");
    scratch.exec("ANALYZE TABLE orders");
    Workspace w;
    w.add_server("maria", scratch);
    auto r = w.rt.block_on(suggest_indexes(w.state, "maria", {"select * from orders where customer_id = 7"}));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 1u) << r->dump();
    EXPECT_EQ((*r)[0]["suggestion"], "CREATE INDEX idx_orders_customer_id ON orders (customer_id)");
    // Stops before the number, because the row count of a MariaDB plan is an estimate and can vary
    // from run to run.
    EXPECT_TRUE((*r)[0]["message"].get<std::string>().starts_with("orders is read in full — about "))
        << r->dump();
    // The same filter through an alias. The PostgreSQL tests get a suggestion for such a statement
    // because that plan names the table itself.
    auto explained =
        w.rt.block_on(explain_sql(w.state, "maria", "select * from orders o where o.customer_id = 7"));
    ASSERT_TRUE(explained) << explained.error();
    // MariaDB names the alias: a finding, but no suggestion.
    ASSERT_EQ((*explained)["findings"].size(), 1u) << explained->dump();
    EXPECT_EQ((*explained)["findings"][0]["table"], "o");
    // The key is present with a null value, so a reader of the findings can tell that there is no
    // index to offer.
    EXPECT_EQ((*explained)["findings"][0]["suggestion"], nullptr);
}

}  // namespace
}  // namespace trelvin::app::sql_workspace
