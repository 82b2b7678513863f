// Plans read without a database: the plan query built from a statement,
// the full reads each driver's plan shows, the index target of a statement
// and the CREATE INDEX text written from it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/plan.hpp"

namespace trelvin::db {
namespace {

using sql::Driver;

// nested(2) gives SELECT ((1)), which lets the cases sit exactly on the nesting limit and one past
// it.
std::string nested(int depth) { return "SELECT " + std::string(depth, '(') + "1" + std::string(depth, ')'); }

TEST(ExplainStatementSql, BuildsThePlanQueryOrRefuses) {
    const std::string only = "sql rejected: only queries, inserts, updates and deletes have a plan";
    const std::string one = "sql rejected: explain one statement at a time";
    struct Case {
        // A want that starts with EXPLAIN is a success; the others are refusals, told by their
        // full message.
        std::string sql;
        Driver driver;
        std::string want;  // the plan query, or the error's message
    };
    // Empty text, a lone comment and a lone semicolon hold no statement and get the same refusal
    // as two statements. After one EXPLAIN is taken off, a second is left as the statement and has
    // no plan of its own. SQLite gets EXPLAIN QUERY PLAN, since its plain EXPLAIN lists bytecode.
    // Nesting of 64 passes and 65 is refused.
    const Case cases[] = {
        // The printed form: reserved words upper case, one blank per gap,
        // comments gone, operators left whole.
        {"select  a,b /* why */ from t where x<=1 and y <> 2 -- end", Driver::postgres,
         "EXPLAIN SELECT a, b FROM t WHERE x<=1 AND y <> 2"},
        {"select * from orders where ( id in ( 1 , 2 ) )", Driver::mysql,
         "EXPLAIN SELECT * FROM orders WHERE (id IN (1, 2))"},
        // An EXPLAIN is unwrapped once and its options dropped: never run.
        {"EXPLAIN ANALYZE DELETE FROM t WHERE a = 1;", Driver::postgres, "EXPLAIN DELETE FROM t WHERE a = 1"},
        {"explain (analyze, buffers) update t set a = 1", Driver::postgres, "EXPLAIN UPDATE t SET a = 1"},
        {"EXPLAIN FORMAT=JSON insert into t values (1)", Driver::mysql, "EXPLAIN INSERT INTO t VALUES (1)"},
        {"EXPLAIN QUERY PLAN select * from t", Driver::sqlite, "EXPLAIN QUERY PLAN SELECT * FROM t"},
        {"EXPLAIN EXPLAIN SELECT 1", Driver::postgres, only},
        {"select 1", Driver::duckdb, "EXPLAIN SELECT 1"},
        {"with x as (select 1) select * from x", Driver::duckdb,
         "EXPLAIN WITH x AS (SELECT 1) SELECT * FROM x"},
        {"select * from `Orders` o where o.`Id` = 1", Driver::mysql,
         "EXPLAIN SELECT * FROM `Orders` o WHERE o.`Id` = 1"},
        // Each driver's own quoting reaches the server as written.
        {"select * from t where a = $$it's$$", Driver::postgres,
         "EXPLAIN SELECT * FROM t WHERE a = $$it's$$"},
        {"select * from t where a = $q$x$q$ and b = E'it\\'s'", Driver::postgres,
         "EXPLAIN SELECT * FROM t WHERE a = $q$x$q$ AND b = E'it\\'s'"},
        {"select * from t where a = 'it\\'s'", Driver::mysql, "EXPLAIN SELECT * FROM t WHERE a = 'it\\'s'"},
        {"SELECT 1; SELECT 2", Driver::postgres, one},
        {"", Driver::postgres, one},
        {"-- only a comment", Driver::sqlite, one},
        {"/* c */ ;", Driver::mysql, one},
        {"CREATE TABLE t (a int)", Driver::postgres, only},
        {"DROP TABLE t", Driver::sqlite, only},
        {nested(64), Driver::postgres, "EXPLAIN " + nested(64).substr(0)},
        {nested(65), Driver::postgres,
         "sql rejected: could not parse: the statement is too deeply nested to check (more than 64 levels)"},
    };
    for (const auto& c : cases) {
        auto r = explain_statement_sql(c.sql, c.driver);
        EXPECT_EQ(r ? *r : r.error().message(), c.want) << c.sql;
    }
    // The string is never closed. Only the start of the message is checked, so the parser's own
    // wording may change.
    auto broken = explain_statement_sql("select 'open", Driver::postgres);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().message().starts_with("sql rejected: could not parse: "))
        << broken.error().message();
}

sql::QueryResult plan(std::vector<std::string> columns, std::vector<std::vector<std::string>> rows) {
    sql::QueryResult r;
    r.columns = std::move(columns);
    // The count is taken before the rows are moved away, because afterwards the parameter no
    // longer holds them.
    r.row_count = rows.size();
    r.rows = std::move(rows);
    return r;
}

TEST(FullScans, ReadEachDriversPlan) {
    using Scans = std::vector<FullScan>;
    // PostgreSQL returns a text plan as one row per line with a single cell, and this builds the
    // same shape.
    auto pg = [](std::vector<std::string> lines) {
        std::vector<std::vector<std::string>> rows;
        for (auto& l : lines) rows.push_back({l});
        return postgres_full_scans(plan({"QUERY PLAN"}, rows));
    };
    // Small estimates are judged later, with the table's size.
    EXPECT_EQ(pg({"Seq Scan on big  (cost=0.00..10.00 rows=999 width=4)"}), (Scans{{"big", 999}}));
    EXPECT_EQ(pg({"Seq Scan on big  (cost=0.00..10.00 rows=1000 width=4)"}), (Scans{{"big", 1000}}));
    // The arrow and the word Parallel before the mark do not hide the read, the alias o is not
    // taken as part of the name, and a plus sign before the digits is accepted.
    EXPECT_EQ(pg({"  ->  Parallel Seq Scan on orders o  (cost=0.00..1.00 rows=+52000 width=4)"}),
              (Scans{{"orders", 52000}}));
    // No estimate, or one that is not a plain number: reported without.
    EXPECT_EQ(
        pg({"Seq Scan on t", "Seq Scan on u (rows=-5 width=1)", "Seq Scan on v rows=99999999999999999999"}),
        (Scans{{"t", std::nullopt}, {"u", std::nullopt}, {"v", std::nullopt}}));
    // Only the first cell, only up to a second mark; no word, no scan.
    EXPECT_EQ(postgres_full_scans(plan({"a", "b"}, {{"x", "Seq Scan on hidden"}, {}, {"Seq Scan on  "}})),
              Scans{});
    EXPECT_EQ(pg({"Seq Scan on a rows=5000 Seq Scan on b rows=7"}), (Scans{{"a", 5000}}));
    // Only the first rows= is tried. As x is no number, the estimate stays empty and the later
    // 5000 is not used in its place.
    EXPECT_EQ(pg({"Seq Scan on a rows=x rows=5000"}), (Scans{{"a", std::nullopt}}));
    // Quoted names whole; a Filter line of the node itself marks the read
    // filtered, one of a sub-plan or of a later node does not.
    EXPECT_EQ(
        pg({"Hash Join  (cost=1404.14..1802.44 rows=8941 width=44)", "  Hash Cond: (w.id = i.id)",
            "  ->  Seq Scan on \"We ird\" w  (cost=0.00..74.98 rows=5198 width=8)",
            "  ->  Hash  (cost=1399.84..1399.84 rows=344 width=36)",
            "        ->  Seq Scan on items i  (cost=0.00..1399.84 rows=344 width=36)",
            "              Filter: (name = 'item 5'::text)",
            "Seq Scan on public.\"a \"\"b\"\".c\"  (cost=0.00..1.00 rows=5 width=4)", "  SubPlan 1",
            "    Filter: (x = 1)"}),
        (Scans{{"\"We ird\"", 5198, false}, {"items", 344, true}, {"public.\"a \"\"b\"\".c\"", 5, false}}));
    // A quoted name that never closes gives no table, so the line is not reported at all.
    EXPECT_EQ(pg({"Seq Scan on \"open rows=5000"}), Scans{});

    // Column names and the value ALL match in any case. Here the reader itself drops small tables:
    // 999 rows are left out and 2000 kept, while an empty estimate is reported without a number. A
    // row read through an index is no full read, and a row too short to hold a type is passed
    // over.
    EXPECT_EQ(mysql_full_scans(plan({"id", "TABLE", "Type", "rows"}, {{"1", "orders", "all", "2000"},
                                                                      {"1", "small", "ALL", "999"},
                                                                      {"1", "o", "ALL", ""},
                                                                      {"1", "idx", "ref", "9000"},
                                                                      {"1", "short"}})),
              (Scans{{"orders", 2000}, {"o", std::nullopt}}));
    // Without the type or the table column nothing can be told, so the result is empty rather than
    // an error. The rows column may be missing and costs only the estimate.
    EXPECT_EQ(mysql_full_scans(plan({"id", "table", "rows"}, {{"1", "t", "5000"}})), Scans{});
    EXPECT_EQ(mysql_full_scans(plan({"type", "rows"}, {{"ALL", "5000"}})), Scans{});
    EXPECT_EQ(mysql_full_scans(plan({"table", "type"}, {{"t", "ALL"}})), (Scans{{"t", std::nullopt}}));

    // Of these rows only the plain SCAN t is a full read of a table. Scans through an index,
    // covering or not, are left out, as are SEARCH, subqueries in both spellings, the constant row
    // and a row that has no detail cell.
    EXPECT_EQ(sqlite_full_scans(plan({"id", "parent", "notused", "detail"},
                                     {{"2", "0", "0", "SCAN t"},
                                      {"3", "0", "0", "SCAN u USING INDEX iu"},
                                      {"4", "0", "0", "SCAN v USING COVERING INDEX cv"},
                                      {"5", "0", "0", "SCAN SUBQUERY 1"},
                                      {"6", "0", "0", "SCAN (subquery-2)"},
                                      {"7", "0", "0", "SEARCH w USING INTEGER PRIMARY KEY (rowid=?)"},
                                      {"8", "0", "0", "SCAN CONSTANT ROW"},
                                      {"9", "0"}})),
              (Scans{{"t", std::nullopt}}));
    // SQLite prints a name as it is, blanks included.
    EXPECT_EQ(sqlite_full_scans(plan({"detail"}, {{"SCAN We ird"}, {"SCAN vt VIRTUAL TABLE INDEX 0:"}})),
              (Scans{{"We ird", std::nullopt}, {"vt", std::nullopt}}));
    // DuckDB's plan as JSON: every table scan, with its filters noted.
    const std::string duck = R"j([{"name": "HASH_JOIN", "children": [
        {"name": "SEQ_SCAN ", "children": [], "extra_info": {"Table": "We ird", "Estimated Cardinality": "5000"}},
        {"name": "FILTER", "children": [{"name": "SEQ_SCAN ", "children": [],
          "extra_info": {"Table": "items", "Filters": "name='item 5'", "Estimated Cardinality": "1"}}],
         "extra_info": {"Expression": "(id <= 4999)"}}], "extra_info": {}}])j";
    // The scans are found at different depths of the tree, and the blank after SEQ_SCAN does not
    // matter. Estimates arrive as strings and become numbers. The estimate of 1 is kept, so small
    // tables are not dropped at this step.
    EXPECT_EQ(duckdb_full_scans(plan({"explain_key", "explain_value"}, {{"physical_plan", duck}})),
              (Scans{{"We ird", 5000, false}, {"items", 1, true}}));
    // A plan drawn as text cannot be parsed as JSON, and that counts as no scans, not as a
    // failure.
    EXPECT_EQ(duckdb_full_scans(plan({"explain_key", "explain_value"}, {{"physical_plan", "┌──┐ not json"}})),
              Scans{});
    // Without a "detail" column the last column is read.
    EXPECT_EQ(sqlite_full_scans(plan({"a", "b"}, {{"x", "SCAN z"}})), (Scans{{"z", std::nullopt}}));
}

TEST(DescribePlan, TurnsFullReadsIntoFindings) {
    const auto pg = plan({"QUERY PLAN"}, {{"Seq Scan on orders o  (cost=0.00..1.00 rows=52000 width=4)"},
                                          {"  Filter: (customer_id = 7)"}});
    // The plan says orders and the statement public.orders; the two match on the last part of the
    // name. The equality on customer_id comes first in the index. The column created_at is both a
    // range and the sort key but is listed once.
    const std::string example =
        "select * from public.orders o where o.customer_id = 7 and created_at > '2024-01-01' order by "
        "created_at";
    EXPECT_EQ(describe_plan(pg, example, Driver::postgres),
              (std::vector<PlanFinding>{
                  {"orders is read in full \u2014 about 52000 rows, every time this runs.", "orders",
                   "CREATE INDEX idx_orders_customer_id_created_at ON public.orders "
                   "(customer_id, created_at)",
                   FindingSeverity::warn}}));
    // No target, or the target of another table: the read without suggestion.
    for (std::string sql :
         {"select * from orders o join c on true where a = 1", "select * from other where a = 1",
          "select * from orders where a = 1 or b = 2", "delete from orders where a = 1"}) {
        // The four statements are a join, a query of another table, an OR that leaves no usable
        // column, and a DELETE. Each still reports the read that the plan shows.
        auto found = describe_plan(pg, sql, Driver::postgres);
        ASSERT_EQ(found.size(), 1u) << sql;
        EXPECT_EQ(found[0].suggestion, std::nullopt) << sql;
    }
    // Two full reads of the statement's table: two findings, one suggestion each.
    const auto twice =
        plan({"QUERY PLAN"}, {{"Seq Scan on orders  (cost=0.00..1.00 rows=52000 width=4)"},
                              {"  SubPlan 1"},
                              {"    ->  Seq Scan on orders orders_1  (cost=0.00..1.00 rows=52000 width=4)"}});
    // The target comes from the outer query alone: id IN (...) counts as an equality and a = 1
    // follows it, which gives the columns id and a. The alias orders_1 in the plan is dropped, so
    // both findings are equal.
    auto both = describe_plan(twice, "select * from orders where id in (select id from orders) and a = 1",
                              Driver::postgres);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0], both[1]);
    EXPECT_EQ(both[0].suggestion, "CREATE INDEX idx_orders_id_a ON orders (id, a)");
    // SQLite's plan holds no row count, so the message says so instead of giving a number, and the
    // read is still a warning.
    auto lite = describe_plan(plan({"detail"}, {{"SCAN t"}}), "SELECT * FROM t WHERE a = 1", Driver::sqlite);
    EXPECT_EQ(lite,
              (std::vector<PlanFinding>{
                  {"t is read in full. SQLite reports no row estimate, so the cost grows with the table.",
                   "t", "CREATE INDEX idx_t_a ON t (a)", FindingSeverity::warn}}));
    // MySQL shows the alias: o and orders differ, so no suggestion.
    auto my = describe_plan(plan({"table", "type", "rows"}, {{"o", "ALL", "5000"}}),
                            "SELECT * FROM orders o WHERE o.a = 1", Driver::mysql);
    ASSERT_EQ(my.size(), 1u);
    EXPECT_EQ(my[0].suggestion, std::nullopt);
    // The driver chooses how the plan is read. A SQLite line is not DuckDB's JSON, so nothing is
    // found in it.
    EXPECT_TRUE(describe_plan(plan({"detail"}, {{"SCAN t"}}), "SELECT * FROM t", Driver::duckdb).empty());
    // The JSON is compared as text, so the order of its keys is part of what is checked.
    EXPECT_EQ(
        plan_finding_json(lite[0]).dump(),
        R"j({"severity":"warn","table":"t","message":"t is read in full. SQLite reports no row estimate, )j"
        R"j(so the cost grows with the table.","suggestion":"CREATE INDEX idx_t_a ON t (a)"})j");
}

TEST(IndexTarget, FindsTheTableAndColumnsOfAPlainQuery) {
    struct Case {
        std::string sql;
        // No value means that the statement is not a plain query of one table. A value with an
        // empty column list means that the table is known but no column is of use to an index.
        std::optional<IndexTarget> want;
    };
    using T = IndexTarget;
    // Equality columns come first, then ranges, then the sort columns, each once: b > 5 and a = 1
    // order by a, c gives a, b, c. A column may stand on either side of the comparison. Columns
    // lose their quotes and any alias in front, while the table keeps its quotes and schema. A
    // repeat is found by exact spelling, so A and a both stay. Select list, GROUP BY and HAVING
    // add nothing, nor do sort positions and function calls.
    const Case cases[] = {
        {"select * from t where a = 1 or b = 2", T{"t", {}}},
        {"select * from t where b > 5 and a = 1 order by a, c", T{"t", {"a", "b", "c"}}},
        {"select * from public.orders o where o.customer_id = 7 and created_at > '2024-01-01' order by "
         "created_at",
         T{"public.orders", {"customer_id", "created_at"}}},
        // Equality: =, IS [NOT] NULL, [NOT] IN; range: <, >, <=, >=, BETWEEN.
        {"select * from t where 7 = a and b is not null and c not in (1, 2) and d in (select x from y) "
         "and e <= 3 and f not between 1 and 2 and (g >= 1) and ((h)) < 2",
         T{"t", {"a", "b", "c", "d", "e", "f", "g", "h"}}},
        // Nothing walked under OR, NOT, <>, LIKE or a function call.
        {"select * from t where not a = 1 and b <> 2 and c like 'x' and lower(d) = 'y' and (e = 1 or f = 2)",
         T{"t", {}}},
        {"select * from t where a=1 and b<-1 and c>=-2", T{"t", {"a", "b", "c"}}},
        {"SELECT * FROM \"Orders\" WHERE \"CustomerId\" = 1 ORDER BY \"Made At\" DESC NULLS LAST",
         T{"\"Orders\"", {"CustomerId", "Made At"}}},
        {"select a from `db`.`t` where `x` = 1 order by (y) asc, length(z), 2", T{"`db`.`t`", {"x", "y"}}},
        {"select * from t where a = 1 and a = 2 order by a", T{"t", {"a"}}},
        {"select * from t where A = 1 and a = 2", T{"t", {"A", "a"}}},
        {"select * from t order by all", T{"t", {}}},
        {"select * from t as x where x.a is null group by b having count(*) > 1 order by c limit 5",
         T{"t", {"a", "c"}}},
        {"select case when a = 1 then 2 end from t where b = 1", T{"t", {"b"}}},
        {"select * from t where a is distinct from b and c is true", T{"t", {}}},
        // Not a plain single-table SELECT.
        {"select * from t join u on t.id = u.id where t.a = 1", std::nullopt},
        {"select * from t, u where a = 1", std::nullopt},
        {"with x as (select 1) select * from t where a = 1", std::nullopt},
        {"select * from t where a = 1 union select * from t where b = 2", std::nullopt},
        {"select * from (select * from t) s where a = 1", std::nullopt},
        {"select * from generate_series(1, 3) g where g = 1", std::nullopt},
        {"values (1)", std::nullopt},
        {"select 1 where 1 = 1", std::nullopt},
        {"delete from t where a = 1", std::nullopt},
        {"update t set a = 1 where b = 2", std::nullopt},
        {"select * from t where a = 1; select 2", std::nullopt},
        {"select * from t where a = ", std::nullopt},
        {nested(65) + " from t where a = 1", std::nullopt},
        {"select * from t where " + std::string(200, '(') + "a = 1" + std::string(200, ')'), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(index_target(c.sql), c.want) << c.sql;
    // A long chain of NOT stays bounded.
    std::string nots = "select * from t where ";
    // Each NOT nests one level deeper, so a parser that recursed without a limit would run out of
    // stack here. The statement has to be refused instead.
    for (int i = 0; i < 100000; ++i) nots += "not ";
    EXPECT_EQ(index_target(nots + "a = 1"), std::nullopt);
    std::string ands = "select * from t where a = 1";
    // A chain of AND is just as long but does not count as nesting. It is accepted, and the
    // repeated column is listed once.
    for (int i = 0; i < 100000; ++i) ands += " and a = 1";
    EXPECT_EQ(index_target(ands), (IndexTarget{"t", {"a"}}));
}

// The part after the last dot is taken, its quotes are removed and it is put in lower case:
// public."Orders" becomes Orders and then orders.
TEST(TableKey, ComparesTheLastPartWithoutQuotesOrCase) {
    for (std::string name : {"orders", "`orders`", "public.\"Orders\"", "ORDERS", "db.`Orders`"})
        EXPECT_EQ(table_key(name), "orders") << name;
    // Blanks inside the quotes belong to the name and stay.
    EXPECT_EQ(table_key("\"My Table\""), "my table");
    // An alias is compared like any other name and does not match its table, which is why a MySQL
    // plan that shows one gets no suggestion.
    EXPECT_NE(table_key("o"), table_key("orders"));
}

TEST(CreateIndexSql, QuotesWhatIsNotAPlainLowerCaseName) {
    struct Case {
        std::string table;
        std::vector<std::string> columns;
        Driver driver;
        std::optional<std::string> want;
    };
    // A name is quoted when it has upper case, unusual characters or is a reserved word, with
    // backticks for MySQL and double quotes otherwise. The index name joins idx, the table without
    // its schema, and the columns. In it a blank becomes an underscore and a quote disappears, so
    // made at and x"y give idx_t_made_at_xy. The letter é takes two bytes in UTF-8 but leaves one
    // underscore. The index name is judged by itself: idx_t_order needs no quotes although the
    // column order does.
    const Case cases[] = {
        {"orders",
         {"customer_id"},
         Driver::postgres,
         "CREATE INDEX idx_orders_customer_id ON orders (customer_id)"},
        {"public.orders",
         {"customer_id", "created_at"},
         Driver::postgres,
         "CREATE INDEX idx_orders_customer_id_created_at ON public.orders (customer_id, created_at)"},
        {"orders", {}, Driver::postgres, std::nullopt},
        // Quotes leave the index name; the table keeps them.
        {"\"orders\"", {"a"}, Driver::postgres, "CREATE INDEX idx_orders_a ON \"orders\" (a)"},
        {"\"Orders\"",
         {"CustomerId"},
         Driver::postgres,
         "CREATE INDEX \"idx_Orders_CustomerId\" ON \"Orders\" (\"CustomerId\")"},
        {"`Orders`",
         {"CustomerId"},
         Driver::mysql,
         "CREATE INDEX `idx_Orders_CustomerId` ON `Orders` (`CustomerId`)"},
        {"t",
         {"made at", "x\"y"},
         Driver::sqlite,
         "CREATE INDEX idx_t_made_at_xy ON t (\"made at\", \"x\"\"y\")"},
        {"t", {"order"}, Driver::duckdb, "CREATE INDEX idx_t_order ON t (\"order\")"},
        {"t", {"user", "key"}, Driver::mysql, "CREATE INDEX idx_t_user_key ON t (`user`, `key`)"},
        {"t", {"caf\u00e9"}, Driver::postgres, "CREATE INDEX idx_t_caf_ ON t (\"caf\u00e9\")"},
    };
    // With no columns there is no index to create, so the result is empty rather than a statement
    // with an empty list.
    for (const auto& c : cases) EXPECT_EQ(create_index_sql(c.table, c.columns, c.driver), c.want) << c.table;
}

}  // namespace
}  // namespace trelvin::db
