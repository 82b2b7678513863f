/*
 * Runs SQL texts through the checks that decide whether a statement may run, needs approval or can
 * be undone, and compares each outcome with a table; no database is opened. The function-call
 * listers work on the result of parse_sql and a statement's first and last positions, while
 * classification, target finding, policy and undo take the raw text. The policy and undo checks
 * are also handed the statement kind and a row count, so a table row must give a kind that fits
 * its text. The tests share only the kind constants and show(), and can run in any order.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "sql/function_calls.hpp"
#include "sql/policy_check.hpp"
#include "sql/statement_kind.hpp"
#include "sql/write_target.hpp"

namespace trelvin::sql {
namespace {

// Short names keep the tables below to one line per row. They are also passed as the kind argument
// to the policy and undo checks.
constexpr auto R = StatementKind::read;
constexpr auto W = StatementKind::write;
constexpr auto D = StatementKind::ddl;

struct KindCase {
    Driver driver;
    std::string sql;
    StatementKind kind;
};

// Folds success and refusal into one string, so a single comparison covers both and a failed check
// prints the reason for an unexpected refusal.
std::string show(const Result<StatementKind>& r) {
    return r ? std::string(kind_name(*r)) : r.error().message();
}

// A write is tried out before approval only when all it calls is pure.
TEST(FunctionCalls, OnlyKnownPureCallsAllowATrialRun) {
    // A call is trusted only under a plain, known name. That is why public.lower(b) fails although
    // lower(b) passes: a schema may hold its own function of that name. NEXT VALUE FOR has no
    // parentheses at all but advances a sequence, so it counts as impure. The parentheses after
    // IN, VALUES and the column list of INSERT are not calls and must not spoil the result.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"UPDATE t SET a = lower(b) || 'x' WHERE (id IN (1, 2)) AND c > abs(-1)", true},
        {"INSERT INTO t (a, b) VALUES (1, coalesce(NULL, 2))", true},
        {"UPDATE t SET v = nextval('s')", false},
        {"UPDATE t SET a = 1 WHERE dblink_exec('dbname=x', 'DELETE FROM u') = 'OK'", false},
        {"DELETE FROM t WHERE pg_terminate_backend(42)", false},
        {"UPDATE t SET a = g()", false},
        {"UPDATE t SET a = public.lower(b)", false},
        {"UPDATE t SET a = NEXT VALUE FOR s", false},
    };
    for (const auto& [text, pure] : cases) {
        auto sql = parse_sql(text, Driver::postgres);
        // Fatal, because the next line reads the parse result and takes its first statement.
        ASSERT_TRUE(sql) << text;
        const auto& st = sql->statements.front();
        EXPECT_EQ(calls_only_pure_functions(*sql, st.first, st.last), pure) << text;
    }
}

// The calls a catalog is asked about: not the pure list, not the words of
// the grammar that stand before a parenthesis, each name once.
TEST(FunctionCalls, ListsTheCallsNotKnownPure) {
    using Calls = std::vector<CalledFunction>;
    // Names come in the order they first appear, folded to lower case even when quoted, so "G" is
    // listed as g. A schema keeps a call on the list even for a pure name, as pg_catalog.lower
    // shows. Whether a word is grammar depends on where it stands: CUBE(a, b) after GROUP BY is
    // grouping, but cube(1) in the select list or in HAVING is a call. Lengths of types, column
    // lists of aliases and common table expressions also look like calls and must be left out.
    const std::vector<std::tuple<Driver, std::string, Calls>> cases = {
        {Driver::postgres, "SELECT lower(a), count(*), now(), coalesce(a, b) FROM t WHERE id IN (1, 2)", {}},
        {Driver::postgres, "SELECT md5(a), g(1), md5(b) FROM t", {{{}, "md5"}, {{}, "g"}}},
        {Driver::postgres,
         "SELECT public.g(1), pg_catalog.lower(a), \"G\"(2)",
         {{"public", "g"}, {"pg_catalog", "lower"}, {{}, "g"}}},
        {Driver::postgres, "SELECT CAST(a AS numeric(10, 2)), b::varchar(8) FROM t AS r(a, b)", {}},
        {Driver::postgres, "WITH x(a) AS (SELECT 1), y(b) AS MATERIALIZED (SELECT 2) SELECT * FROM x, y", {}},
        // A column definition list is not a common table expression.
        {Driver::postgres, "SELECT * FROM t, f() AS (update int)", {{{}, "f"}}},
        {Driver::postgres, "WITH x AS (SELECT g() AS v) SELECT v FROM x", {{{}, "g"}}},
        {Driver::mysql, "SELECT `Widen`(), db.f(1) FROM t", {{{}, "widen"}, {"db", "f"}}},
        // Grammar that is not a call: options, grouping, sampling, aliases.
        {Driver::postgres, "EXPLAIN (ANALYZE off, COSTS) SELECT g(1)", {{{}, "g"}}},
        {Driver::postgres, "SELECT a, b, count(*) FROM t GROUP BY CUBE(a, b)", {}},
        {Driver::postgres,
         "SELECT 1 FROM t GROUP BY a, GROUPING SETS ((a), CUBE(a, b), ROLLUP(b)) HAVING cube(1) > 0",
         {{{}, "cube"}}},
        {Driver::postgres, "SELECT cube(1, 2) FROM t GROUP BY a", {{{}, "cube"}}},
        {Driver::postgres, "SELECT * FROM t TABLESAMPLE SYSTEM (10) REPEATABLE (1)", {}},
        {Driver::postgres, "SELECT * FROM (SELECT 1) r(a), (VALUES (1)) v(b) JOIN u USING (b)", {}},
        // A quoted name is a name, whatever it spells.
        {Driver::postgres, "SELECT \"select\"(1), \"Explain\"(2)", {{{}, "select"}, {{}, "explain"}}},
    };
    for (const auto& [driver, text, calls] : cases) {
        auto sql = parse_sql(text, driver);
        ASSERT_TRUE(sql) << text;
        const auto& st = sql->statements.front();
        // The cap of 8 is above the longest expected list, which has three names, so it never cuts
        // a row of this table.
        EXPECT_EQ(unlisted_function_calls(*sql, st.first, st.last, 8), calls) << text;
    }
    // The list stops one past its cap, so the caller knows it was cut.
    auto sql = parse_sql("SELECT a(), b(), c(), d()", Driver::postgres);
    ASSERT_TRUE(sql);
    // Of the four calls, a, b and c are kept, one more than the cap of 2. A statement with exactly
    // two calls would give two names, so a size above the cap always means there was more.
    EXPECT_EQ(unlisted_function_calls(*sql, 0, sql->statements[0].last, 2).size(), 3u);
}

// A database may make its own lower() or count(): every call is listed but
// the grammar's own words and forms.
TEST(FunctionCalls, ListsEveryCallButTheGrammars) {
    struct Case {
        const char* text;
        std::vector<CalledFunction> calls;
    };
    // The pure list plays no part here, so lower and count appear. What stays out has a syntax of
    // its own: coalesce, CAST, substring with FROM, trim with BOTH, CUBE in a grouping, EXISTS and
    // IN.
    const std::vector<Case> cases = {
        {"SELECT lower(a), count(*), pg_catalog.length(b) FROM t WHERE id IN (1, 2)",
         {{{}, "lower"}, {{}, "count"}, {"pg_catalog", "length"}}},
        {"SELECT coalesce(a, b), substring(a FROM 2), trim(BOTH ' ' FROM a), CAST(a AS int) FROM t", {}},
        {"SELECT a, count(*) FROM t GROUP BY CUBE(a) HAVING EXISTS (SELECT 1)", {{{}, "count"}}},
    };
    for (const auto& [text, calls] : cases) {
        auto sql = parse_sql(text, Driver::postgres);
        ASSERT_TRUE(sql) << text;
        const auto& st = sql->statements.front();
        EXPECT_EQ(all_function_calls(*sql, st.first, st.last, 8), calls) << text;
    }
}

// x.name may call name(x): every name after a dot that is not itself
// called is a candidate, each once.
TEST(FunctionCalls, ListsNamesThatMayBeCalledAsColumns) {
    // In the first text t.c.d gives both c and d, since each follows a dot, and public.t gives t.
    // (c).Bump folds to bump, which is already there, and s.f is left out because it is called. A
    // quoted "Bump" is folded as well.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"SELECT c.bump, c.a, t.c.d FROM public.t c WHERE (c).Bump = 1 AND s.f(c) > 0",
         {"bump", "a", "c", "d", "t"}},
        {"SELECT a, b FROM t", {}},
        {"SELECT c.\"Bump\" FROM t c", {"bump"}},
    };
    for (const auto& [text, names] : cases) {
        auto sql = parse_sql(text, Driver::postgres);
        ASSERT_TRUE(sql) << text;
        const auto& st = sql->statements.front();
        EXPECT_EQ(column_notation_names(*sql, st.first, st.last), names) << text;
    }
}

// Deep nesting is refused up front, not walked: 200 KB of it would
// otherwise exhaust the stack.
TEST(StatementKind, DeepNestingIsRefused) {
    // 64 is the last depth accepted and 65 the first refused; 50000 shows that the refusal comes
    // before any recursion that grows with the input.
    for (std::size_t depth : {std::size_t{64}, std::size_t{65}, std::size_t{50000}}) {
        std::string sql = "SELECT * FROM ";
        // Each round opens one subquery, and the second loop closes them with an alias. Depth 1
        // gives SELECT * FROM (SELECT * FROM t) x.
        for (std::size_t i = 0; i < depth; ++i) sql += "(SELECT * FROM ";
        sql += "t";
        for (std::size_t i = 0; i < depth; ++i) sql += ") x";
        auto r = classify_statement(sql, Driver::postgres);
        if (depth <= 64) {
            EXPECT_EQ(show(r), "read") << depth;
        } else {
            // Fatal, because the message can be read only from a result that holds an error.
            ASSERT_FALSE(r) << depth;
            EXPECT_EQ(r.error().message(),
                      "sql rejected: the statement is too deeply nested to check (more than 64 levels)");
        }
    }
}

TEST(StatementKind, ClassifiesStatementsPerDialect) {
    const std::vector<KindCase> cases = {
        {Driver::postgres, "SELECT * FROM t", R},
        {Driver::postgres, "select 1;", R},
        {Driver::postgres, "VALUES (1), (2)", R},
        {Driver::postgres, "TABLE t", R},
        {Driver::postgres, "(SELECT 1) UNION ALL (SELECT 2) ORDER BY 1", R},
        {Driver::postgres, "SELECT 1 UNION SELECT 2", R},
        {Driver::postgres, "WITH x AS (SELECT 1) SELECT * FROM x", R},
        {Driver::postgres, "WITH RECURSIVE x(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM x) SELECT * FROM x",
         R},
        {Driver::postgres, "SELECT * FROM t FOR UPDATE", R},
        {Driver::postgres, "SELECT a IS DISTINCT FROM b, (update) FROM t", R},
        {Driver::postgres, "SELECT 1 /* /* */ ; DELETE FROM t; */ ;", R},
        {Driver::postgres, "SELECT $$ ; DELETE FROM t; $$", R},
        // Data-modifying queries.
        {Driver::postgres, "WITH x AS (DELETE FROM t RETURNING *) SELECT * FROM x", W},
        {Driver::postgres, "WITH x AS NOT MATERIALIZED (UPDATE t SET a = 1 RETURNING a) SELECT 1", W},
        {Driver::postgres,
         "WITH a AS (SELECT 1), b AS (INSERT INTO t VALUES (1) RETURNING *) SELECT * FROM b", W},
        {Driver::postgres,
         "WITH a AS (WITH b AS (DELETE FROM t RETURNING 1) SELECT * FROM b) SELECT * FROM a", W},
        {Driver::postgres, "WITH x AS (SELECT 1) DELETE FROM t", W},
        {Driver::postgres, "SELECT * INTO t2 FROM t", W},
        {Driver::postgres, "SELECT 1 UNION (SELECT * INTO t2 FROM t)", W},
        {Driver::postgres, "SELECT * FROM (DELETE FROM t RETURNING *) d", W},
        {Driver::postgres, "INSERT INTO t VALUES (1)", W},
        {Driver::postgres, "UPDATE t SET a = 1", W},
        {Driver::postgres, "DELETE FROM t", W},
        {Driver::postgres, "MERGE INTO t USING s ON t.id = s.id WHEN MATCHED THEN DELETE", W},
        {Driver::postgres, "COPY t TO STDOUT", W},
        {Driver::postgres, "COPY t FROM '/tmp/x.csv'", W},
        // EXPLAIN: a read, unless ANALYZE runs the statement.
        {Driver::postgres, "EXPLAIN DELETE FROM t", R},
        {Driver::postgres, "EXPLAIN ANALYZE DELETE FROM t", W},
        {Driver::postgres, "EXPLAIN ANALYSE VERBOSE UPDATE t SET a = 1", W},
        {Driver::postgres, "EXPLAIN (ANALYZE, BUFFERS) DELETE FROM t", W},
        {Driver::postgres, "EXPLAIN (ANALYZE true) DELETE FROM t", W},
        {Driver::postgres, "EXPLAIN (ANALYZE off, COSTS) DELETE FROM t", R},
        {Driver::postgres, "EXPLAIN ANALYZE SELECT * FROM t", R},
        {Driver::postgres, "EXPLAIN ANALYZE CREATE TABLE t2 AS SELECT 1", D},
        {Driver::postgres, "EXPLAIN ANALYZE WITH x AS (DELETE FROM t RETURNING 1) SELECT * FROM x", W},
        {Driver::postgres, "EXPLAIN ANALYZE EXECUTE p", D},
        {Driver::postgres, "SHOW search_path", R},
        {Driver::postgres, "SHOW ALL", R},
        {Driver::postgres, "SHOW TIME ZONE", R},
        {Driver::mysql, "SELECT price - cost minus FROM t", R},
        {Driver::mysql, "SELECT a AS minus FROM t WHERE b > 0", R},
        {Driver::mysql, "SELECT a FROM t MINUS SELECT a FROM u", R},
        {Driver::duckdb, "SELECT 1 minus", R},
        {Driver::postgres, "SHOW TIME ZONE x", D},
        {Driver::postgres, "SHOW TRANSACTION ISOLATION LEVEL", R},
        {Driver::postgres, "SHOW SESSION AUTHORIZATION", R},
        {Driver::postgres, "SHOW TRANSACTION ISOLATION", D},
        // A recursive query's SEARCH and CYCLE clauses, column lists and all.
        {Driver::postgres,
         "WITH RECURSIVE t(n, p) AS (SELECT 1, 0 UNION ALL SELECT n + 1, n FROM t WHERE n < 5) SEARCH DEPTH "
         "FIRST BY n, p SET ord SELECT * FROM t ORDER BY ord",
         R},
        {Driver::postgres,
         "WITH RECURSIVE t(n, p) AS (SELECT 1, 0 UNION ALL SELECT n + 1, n FROM t) SEARCH BREADTH FIRST BY n "
         "SET o CYCLE n, p SET c TO 'Y' DEFAULT 'N' USING path, u AS (SELECT 1) SELECT * FROM t, u",
         R},
        {Driver::postgres,
         "WITH RECURSIVE t(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM t) CYCLE n SET c USING path SELECT * "
         "FROM t",
         R},
        {Driver::postgres,
         "WITH RECURSIVE t(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM t) CYCLE n SET c USING path DELETE "
         "FROM "
         "x WHERE y IN (SELECT n FROM t)",
         W},
        {Driver::postgres, "WITH RECURSIVE t(n) AS (SELECT 1) SEARCH DEPTH FIRST BY n SET SELECT 1", W},
        {Driver::postgres, "CREATE TABLE t (a int)", D},
        {Driver::postgres, "ALTER TABLE t ADD b int", D},
        {Driver::postgres, "DROP TABLE t", D},
        {Driver::postgres, "TRUNCATE t", D},
        {Driver::postgres, "SET search_path = x", D},
        {Driver::postgres, "BEGIN", D},
        // A MariaDB block is one statement that may write; BEGIN alone is a transaction.
        {Driver::mysql, "BEGIN NOT ATOMIC SELECT 1; UPDATE t SET a = 1; END", W},
        {Driver::mysql, "lbl: BEGIN NOT ATOMIC SELECT 1; END lbl", W},
        {Driver::mysql, "IF 1 THEN SELECT 1; END IF", W},
        {Driver::mysql, "BEGIN", D},
        {Driver::postgres, "COMMIT", D},
        {Driver::postgres, "GRANT SELECT ON t TO u", D},
        {Driver::postgres, "VACUUM t", D},
        {Driver::postgres, "DO $$ BEGIN DELETE FROM t; END $$", D},
        {Driver::postgres, "PREPARE p AS DELETE FROM t", D},
        // Not PostgreSQL, but the generic dialect reads it.
        {Driver::postgres, "SELECT `a` FROM `t`", R},
        {Driver::postgres, "DELETE FROM `t`", W},
        // Read as SQL but not understood: held for approval as a write.
        {Driver::postgres, "FROBNICATE t", W},
        {Driver::postgres, "WITH x AS SELECT 1", W},
        {Driver::postgres, "SELECT 1 UNION DELETE FROM t", W},
        {Driver::postgres, "(SELECT 1", W},
        {Driver::postgres, "'text'", W},
        // MySQL.
        {Driver::mysql, "SHOW TABLES", R},
        {Driver::mysql, "SHOW FULL TABLES FROM db LIKE 'a%'", R},
        {Driver::mysql, "SHOW COLUMNS FROM t", R},
        {Driver::mysql, "SHOW CREATE TABLE t", R},
        {Driver::mysql, "SHOW GLOBAL STATUS", R},
        {Driver::mysql, "SHOW DATABASES", R},
        {Driver::mysql, "SHOW VARIABLES", D},
        {Driver::mysql, "SHOW SESSION VARIABLES LIKE 'x'", D},
        {Driver::mysql, "SHOW PROCESSLIST", D},
        {Driver::mysql, "SHOW FULL PROCESSLIST", D},
        {Driver::mysql, "SHOW COLLATION", D},
        {Driver::mysql, "SHOW INDEX FROM t", D},
        {Driver::mysql, "DESCRIBE t", R},
        {Driver::mysql, "DESC t", R},
        {Driver::mysql, "EXPLAIN t", R},
        {Driver::mysql, "EXPLAIN FORMAT=JSON DELETE FROM t", R},
        {Driver::mysql, "EXPLAIN ANALYZE DELETE FROM t", W},
        {Driver::mysql, "DESCRIBE ANALYZE UPDATE t SET a = 1", W},
        {Driver::mysql, "EXPLAIN (SELECT 1)", R},
        {Driver::mysql, "SELECT a INTO @x FROM t", W},
        {Driver::mysql, "SELECT * FROM t INTO OUTFILE '/tmp/x'", W},
        {Driver::mysql, "REPLACE INTO t VALUES (1)", W},
        {Driver::mysql, "INSERT t VALUES (1)", W},
        {Driver::mysql, "SELECT INSERT('abc', 1, 1, 'x'), (REPLACE('a', 'b', 'c'))", R},
        {Driver::mysql, "USE db", D},
        {Driver::mysql, "LOAD DATA INFILE 'x' INTO TABLE t", D},
        {Driver::mysql, "CALL p()", D},
        {Driver::mysql, "SELECT 1 /*! , (SELECT 1) INTO @x */", W},
        {Driver::mysql, "SELECT 1 -- ; DELETE FROM t", R},
        {Driver::mysql, "SELECT 1 # ; DELETE FROM t", R},
        {Driver::mysql, "SELECT `select` FROM `delete`", R},
        // SQLite.
        {Driver::sqlite, "SELECT * FROM [t]", R},
        {Driver::sqlite, "EXPLAIN QUERY PLAN DELETE FROM t", R},
        {Driver::sqlite, "INSERT OR REPLACE INTO t VALUES (1)", W},
        {Driver::sqlite, "PRAGMA table_info(t)", D},
        {Driver::sqlite, "ATTACH 'x.db' AS x", D},
        {Driver::sqlite, "CREATE TRIGGER tr AFTER INSERT ON t BEGIN DELETE FROM u; END", D},
        // DuckDB.
        {Driver::duckdb, "FROM t", R},
        {Driver::duckdb, "FROM t SELECT a", R},
        {Driver::duckdb, "SELECT * FROM read_csv('data/x.csv')", R},
        {Driver::duckdb, "EXPLAIN ANALYZE DELETE FROM t", W},
        // Calls that act beyond the read-only transaction.
        {Driver::postgres, "SELECT dblink_exec('dbname=x', 'DELETE FROM t')", W},
        {Driver::postgres, "SELECT * FROM dblink('dbname=x', 'UPDATE t SET a = 1') AS d(a int)", W},
        {Driver::postgres, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity", W},
        {Driver::postgres, "SELECT * FROM pg_create_logical_replication_slot('s', 'test_decoding')", W},
        {Driver::postgres, "SELECT pg_stat_reset()", W},
        {Driver::postgres, "SELECT pg_catalog.pg_advisory_lock(1)", W},
        {Driver::postgres, "SELECT lo_unlink(42)", W},
        {Driver::postgres, "SELECT \"NEXTVAL\"('s')", W},
        {Driver::postgres, "SELECT set_config('work_mem', '1MB', false)", W},
        {Driver::postgres, "SELECT set_config('work_mem', '1MB', true)", R},
        {Driver::postgres, "SELECT ts_rewrite('a'::tsquery, 'SELECT dblink_exec(''x'', ''DELETE FROM t'')')",
         W},
        {Driver::postgres, "SELECT pg_file_write('f', 'x', false)", W},
        {Driver::postgres, "SELECT setseed(0.5)", W},
        {Driver::postgres, "SELECT table_to_xml('v', true, true, '')", W},
        {Driver::postgres, "EXPLAIN ANALYZE SELECT nextval('s')", W},
        {Driver::postgres, "EXPLAIN SELECT nextval('s')", R},
        {Driver::postgres, "SELECT nextval_note FROM t", R},
        {Driver::mysql, "SELECT GET_LOCK('x', 10)", W},
        {Driver::mysql, "SELECT NEXT VALUE FOR s", W},
        {Driver::mysql, "SELECT sys_exec('id')", W},
        {Driver::mysql, "SELECT LOWER(name) FROM t", R},
        // Option names are identifiers: quoted and any case still run the write.
        {Driver::duckdb, "EXPLAIN (\"analyze\") DELETE FROM t WHERE a = 1", W},
        {Driver::duckdb, "EXPLAIN (\"analyze\" true) UPDATE t SET a = 0", W},
        {Driver::postgres, "EXPLAIN (\"ANALYZE\" 'on', costs) DELETE FROM t", W},
        {Driver::postgres, "EXPLAIN (costs, \"analyze\") DELETE FROM t", W},
        {Driver::postgres, "EXPLAIN (\"analyze\" false) DELETE FROM t", R},
        {Driver::duckdb, "DESCRIBE t", R},
        {Driver::duckdb, "SHOW t", R},
        {Driver::duckdb, "SELECT 1 UNION ALL BY NAME SELECT 2", R},
        {Driver::duckdb, "COPY t TO 'out.csv'", W},
    };
    for (const auto& c : cases) {
        auto r = classify_statement(c.sql, c.driver);
        // The dialect is printed with the text because the same SQL can have another kind
        // elsewhere: SHOW TIME ZONE x is ddl for PostgreSQL, and SHOW t is a read for DuckDB.
        EXPECT_EQ(show(r), kind_name(c.kind)) << driver_name(c.driver) << ": " << c.sql;
    }
}

// Holds the whole message, since the person who wrote the SQL sees this text and has to learn from
// it what to change.
struct RefusalCase {
    Driver driver;
    std::string sql;
    std::string message;
};

TEST(StatementKind, RefusesWithTheReason) {
    const std::vector<RefusalCase> cases = {
        {Driver::postgres, "SELECT 1; SELECT 2",
         "sql rejected: expected exactly one statement, found 2; run them one at a time"},
        {Driver::postgres, "SELECT 1; DELETE FROM t; ",
         "sql rejected: expected exactly one statement, found 2; run them one at a time"},
        {Driver::mysql, "SELECT 1 /* /* */ ; DELETE FROM t; */",
         "sql rejected: expected exactly one statement, found 3; run them one at a time"},
        {Driver::mysql, "SELECT 1 /*! ; DROP TABLE t */",
         "sql rejected: expected exactly one statement, found 2; run them one at a time"},
        {Driver::postgres, "", "sql rejected: no statement found (empty input or comment only)"},
        {Driver::postgres, "-- just a note",
         "sql rejected: no statement found (empty input or comment only)"},
        {Driver::postgres, " ; ;", "sql rejected: no statement found (empty input or comment only)"},
        {Driver::postgres, "SELECT", "sql rejected: SELECT with no projection is not valid SQL"},
        {Driver::postgres, "SELECT FROM t", "sql rejected: SELECT with no projection is not valid SQL"},
        {Driver::postgres, "WITH x AS (SELECT 1) SELECT WHERE true",
         "sql rejected: SELECT with no projection is not valid SQL"},
        {Driver::postgres, "SELECT 'open",
         "sql rejected: could not parse: unterminated quoted string at line 1 column 8"},
        {Driver::mysql, "SELECT 1 /*!80000 , 2 */",
         "sql rejected: could not parse: executable comments with a version number are refused at line 1 "
         "column 10"},
        {Driver::duckdb, "INSTALL httpfs",
         "sql rejected: DuckDB extensions cannot be installed or loaded here"},
        {Driver::duckdb, "load 'httpfs'",
         "sql rejected: DuckDB extensions cannot be installed or loaded here"},
        {Driver::duckdb, "FORCE INSTALL httpfs",
         "sql rejected: DuckDB extensions cannot be installed or loaded here"},
        {Driver::duckdb, "SELECT * FROM read_csv('https://example.com/x.csv')",
         "sql rejected: DuckDB connections read local files only; URLs are refused"},
        {Driver::duckdb, "SELECT 1 -- s3://bucket",
         "sql rejected: DuckDB connections read local files only; URLs are refused"},
    };
    for (const auto& c : cases) {
        auto r = classify_statement(c.sql, c.driver);
        EXPECT_EQ(show(r), c.message) << c.sql;
        // Guards the access to the error: if a text is accepted by mistake, the comparison above
        // has already failed and there is no error to read.
        if (!r) {
            EXPECT_EQ(r.error().kind(), CoreError::Kind::SqlRejected);
        }
    }
    // The same texts elsewhere are only the statements they are.
    EXPECT_EQ(
        show(classify_statement("SELECT * FROM read_csv('https://example.com/x.csv')", Driver::postgres)),
        "read");
    // The extension rule belongs to DuckDB alone. PostgreSQL's LOAD is an ordinary command of the
    // ddl kind.
    EXPECT_EQ(show(classify_statement("LOAD 'plugin'", Driver::postgres)), "ddl");
}

// What single_write_target must find. When no table is given the other two answers are not
// compared, so those rows leave is_delete at its default.
struct TargetCase {
    Driver driver;
    std::string sql;
    std::optional<std::string> table;  // none: no single target
    // None here means the statement has no WHERE clause, which differs from having no target: the
    // table is still found and every row is in scope.
    std::optional<std::string> where;
    bool is_delete = false;
};

TEST(WriteTarget, FindsTheOneTableOfUpdateAndDelete) {
    // The table and condition come back as text that fits into a new SELECT. An alias gains its
    // AS, comments are dropped and INDEXED BY is left out, while ONLY stays because it changes
    // which rows are meant. The condition stops before RETURNING, ORDER BY or LIMIT. Anything that
    // joins, lists or uses a second table has no single target, and neither has a leading WITH, a
    // cursor position or more than one statement. The FROM in IS DISTINCT FROM must not be taken
    // for a second table.
    const std::vector<TargetCase> cases = {
        {Driver::postgres, "UPDATE t SET a = 1 WHERE id = 2", "t", "id = 2", false},
        {Driver::postgres, "UPDATE t AS x SET a = 1", "t AS x", std::nullopt, false},
        {Driver::postgres, "update public.\"Users\" u set a = 1 where u.id in (select id from v where b = 2)",
         "public.\"Users\" AS u", "u.id in (select id from v where b = 2)", false},
        {Driver::postgres, "DELETE FROM t", "t", std::nullopt, true},
        {Driver::postgres, "DELETE FROM ONLY t WHERE a /* note */ = 1 RETURNING *", "ONLY t", "a = 1", true},
        {Driver::postgres, "UPDATE t SET a = b IS DISTINCT FROM c WHERE d", "t", "d", false},
        {Driver::postgres, "UPDATE t SET a = 1 FROM u WHERE t.id = u.id", std::nullopt, std::nullopt},
        {Driver::postgres, "DELETE FROM t USING u WHERE t.id = u.id", std::nullopt, std::nullopt},
        {Driver::postgres, "DELETE FROM t WHERE CURRENT OF c", std::nullopt, std::nullopt},
        {Driver::postgres, "WITH x AS (SELECT 1) DELETE FROM t", std::nullopt, std::nullopt},
        {Driver::postgres, "INSERT INTO t VALUES (1)", std::nullopt, std::nullopt},
        {Driver::postgres, "DELETE FROM t; DELETE FROM u", std::nullopt, std::nullopt},
        {Driver::postgres, "DELETE FROM 'broken", std::nullopt, std::nullopt},
        {Driver::mysql, "UPDATE LOW_PRIORITY `db`.`t` SET a = 1 WHERE b = 'x' ORDER BY c LIMIT 5", "`db`.`t`",
         "b = 'x'", false},
        {Driver::mysql, "UPDATE t1, t2 SET t1.a = t2.a", std::nullopt, std::nullopt},
        {Driver::mysql, "UPDATE t1 JOIN t2 ON t1.id = t2.id SET t1.a = 1", std::nullopt, std::nullopt},
        {Driver::mysql, "DELETE t FROM t WHERE a = 1", "t", "a = 1", true},
        {Driver::mysql, "DELETE t1, t2 FROM t1 JOIN t2 ON t1.id = t2.id", std::nullopt, std::nullopt},
        {Driver::mysql, "DELETE FROM t1, t2 USING t1 JOIN t2", std::nullopt, std::nullopt},
        {Driver::mysql, "DELETE QUICK IGNORE FROM t x WHERE x.a = 1", "t AS x", "x.a = 1", true},
        {Driver::sqlite, "UPDATE OR IGNORE [my t] SET a = 1 WHERE b", "[my t]", "b", false},
        {Driver::sqlite, "DELETE FROM main.t INDEXED BY i WHERE a = 1", "main.t", "a = 1", true},
        {Driver::duckdb, "DELETE FROM t WHERE a = 1", "t", "a = 1", true},
    };
    for (const auto& c : cases) {
        auto t = single_write_target(c.sql, c.driver);
        // Fatal, so a row whose target is wrongly found or missed ends the test before either side
        // is read without a value.
        ASSERT_EQ(t.has_value(), c.table.has_value()) << c.sql;
        if (!t) continue;
        EXPECT_EQ(t->table, *c.table) << c.sql;
        EXPECT_EQ(t->where, c.where) << c.sql;
        EXPECT_EQ(t->is_delete, c.is_delete) << c.sql;
    }
}

// The parts are the names the database would look up, not the text as typed. They serve comparison
// and fresh quoting, while the table text keeps the original spelling.
TEST(WriteTarget, ResolvesTheTableNameByParts) {
    auto t = single_write_target("UPDATE Public.\"Users\" AS u SET a = 1", Driver::postgres);
    ASSERT_TRUE(t);
    // Unquoted Public is folded to lower case, as PostgreSQL does, and the quoted "Users" keeps
    // its capital.
    EXPECT_EQ(t->name.parts, (std::vector<std::string>{"public", "Users"}));
    auto m = single_write_target("DELETE FROM `my db`.`t``x` WHERE 1", Driver::mysql);
    ASSERT_TRUE(m);
    // A doubled backtick inside a quoted MySQL name stands for one, and the space in the database
    // name survives.
    EXPECT_EQ(m->name.parts, (std::vector<std::string>{"my db", "t`x"}));
    auto u = single_write_target("DELETE FROM U&\"\\0075sers\" WHERE id = 1", Driver::postgres);
    ASSERT_TRUE(u);
    // In a U& name the backslash and four hex digits are one character: 0075 is "u", so the name
    // reads users.
    EXPECT_EQ(u->name.parts, (std::vector<std::string>{"users"}));
}

// The count query reuses the table and condition found by single_write_target, so it exists only
// where there is one target; INSERT gives none.
TEST(WriteTarget, CountsTheRowsAWriteWouldTouch) {
    EXPECT_EQ(count_rows_sql("DELETE FROM t WHERE a = 1", Driver::postgres),
              "SELECT COUNT(*) FROM t WHERE a = 1");
    EXPECT_EQ(count_rows_sql("UPDATE t AS x SET a = 1", Driver::postgres), "SELECT COUNT(*) FROM t AS x");
    // ORDER BY and LIMIT are dropped, so the count covers every matching row. It can be higher
    // than the 3 rows the statement would change, but never lower.
    EXPECT_EQ(count_rows_sql("UPDATE t SET a = 1 WHERE b = 2 ORDER BY c LIMIT 3", Driver::mysql),
              "SELECT COUNT(*) FROM t WHERE b = 2");
    EXPECT_EQ(count_rows_sql("INSERT INTO t VALUES (1)", Driver::postgres), std::nullopt);
}

// Rows is the count known before the write; when it is empty the row ceiling cannot be applied and
// is passed over. No violation means the policy lets the statement through.
struct PolicyCase {
    Driver driver;
    std::string sql;
    StatementKind kind;
    std::optional<std::uint64_t> rows;
    std::optional<std::string> violation;
};

TEST(PolicyCheck, RefusesProtectedTablesHoweverTheyAreWritten) {
    Policy p;
    // The bare entry matches the last part of a name in any schema, so it already covers
    // public.users. Both are listed to show that the message then names the bare one.
    p.protected_tables = {"users", "public.users"};
    const std::string hit = "policy: users is protected \u2014 no write or DDL may name it";
    // The search errs towards refusing. A protected word counts anywhere in a write outside a
    // string literal: as a column, in a comment, in a DO body or as one word of a quoted name.
    // Digits continue a word, so users2 is another name, but "$" ends one, so users$x is a hit.
    // Where a literal ends matters: in MySQL 'x\' users' is one string and passes, while 'x\\'
    // closes before the WHERE, which leaves users in the open. Reads may name the table freely.
    const std::vector<PolicyCase> cases = {
        {Driver::postgres, "SELECT * FROM users", R, {}, std::nullopt},
        {Driver::postgres, "UPDATE accounts SET users = 1", W, {}, hit},
        {Driver::postgres, "DELETE FROM public.users", W, {}, hit},
        {Driver::postgres, "DELETE FROM \"USERS\"", W, {}, hit},
        {Driver::postgres, "DELETE FROM U&\"\\0075sers\"", W, {}, hit},
        {Driver::postgres, "DELETE FROM U&\"!0075sers\" UESCAPE '!'", W, {}, hit},
        {Driver::postgres, "DROP TABLE \"my users\"", D, {}, hit},
        {Driver::postgres, "UPDATE t SET note = 'users'", W, {}, std::nullopt},
        {Driver::postgres, "UPDATE t SET note = E'it\\'s users'", W, {}, std::nullopt},
        {Driver::postgres, "UPDATE t SET note = 'x' -- users", W, {}, hit},
        {Driver::postgres, "DO $$ BEGIN DELETE FROM users; END $$", D, {}, hit},
        {Driver::postgres, "DELETE FROM users2", W, {}, std::nullopt},
        {Driver::postgres, "DELETE FROM users$x", W, {}, hit},
        {Driver::postgres, "DELETE FROM `users`", W, {}, hit},
        {Driver::mysql, "DELETE FROM `users`", W, {}, hit},
        {Driver::mysql, "DELETE FROM \"users\"", W, {}, hit},
        {Driver::mysql, "UPDATE t SET a = 'x\\' users'", W, {}, std::nullopt},
        {Driver::mysql, "UPDATE t SET a = 'x\\\\' WHERE id IN (SELECT id FROM users)", W, {}, hit},
        {Driver::mysql, "UPDATE t SET a = 1 /*! , b = (SELECT 1 FROM users) */", W, {}, hit},
        {Driver::sqlite, "DELETE FROM [users]", W, {}, hit},
        {Driver::sqlite, "DELETE FROM main.`Users`", W, {}, hit},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_policy(p, c.sql, c.driver, c.kind, c.rows), c.violation) << c.sql;

    // A qualified entry matches the qualified name, part by part.
    Policy q;
    q.protected_tables = {"public.users"};
    EXPECT_EQ(check_policy(q, "DELETE FROM \"public\".\"users\"", Driver::postgres, W, {}),
              "policy: public.users is protected \u2014 no write or DDL may name it");
    // The reverse does not hold: a bare name in the statement could mean a table of another
    // schema, so an entry with a schema does not match it.
    EXPECT_EQ(check_policy(q, "DELETE FROM users", Driver::postgres, W, {}), std::nullopt);
}

TEST(PolicyCheck, ReportsTheFirstNameInTextOrderWithThePolicySpelling) {
    Policy p;
    // The policy lists Orders first but the statement names users first, which tells text order
    // from list order. The capitals show that the message repeats the policy's spelling and not
    // the statement's.
    p.protected_tables = {"Orders", "USERS"};
    EXPECT_EQ(
        check_policy(p, "DELETE FROM users WHERE id IN (SELECT id FROM orders)", Driver::postgres, W, {}),
        "policy: USERS is protected \u2014 no write or DDL may name it");
}

TEST(PolicyCheck, CatchesNamesPostgresCutsTo63Bytes) {
    Policy p;
    // PostgreSQL keeps only the first 63 bytes of a name. The entry of 70 letters and the 66 bytes
    // in the DROP both shrink to the same 63, so they mean one table. For MySQL nothing is cut,
    // the two differ and the drop passes.
    p.protected_tables = {std::string(70, 'a')};
    const std::string drop = fmt::format("DROP TABLE {}zzz", std::string(63, 'a'));
    EXPECT_TRUE(check_policy(p, drop, Driver::postgres, D, {}));
    EXPECT_FALSE(check_policy(p, drop, Driver::mysql, D, {}));
}

// The WHERE rule speaks only of UPDATE and DELETE with a single target, so INSERT and TRUNCATE
// pass it. The ceiling is inclusive: 100 rows pass, 101 do not. A read of any size is let through.
TEST(PolicyCheck, RequiresWhereAndKeepsTheRowCeiling) {
    Policy p;
    p.require_where = true;
    p.max_rows = 100;
    const std::vector<PolicyCase> cases = {
        {Driver::postgres,
         "DELETE FROM t",
         W,
         {},
         "policy: DELETE on t has no WHERE clause \u2014 every row would change"},
        {Driver::postgres,
         "UPDATE t AS x SET a = 1",
         W,
         {},
         "policy: UPDATE on t AS x has no WHERE clause \u2014 every row would change"},
        {Driver::postgres, "UPDATE t SET a = 1 WHERE b", W, {}, std::nullopt},
        {Driver::postgres, "INSERT INTO t VALUES (1)", W, {}, std::nullopt},
        {Driver::postgres, "TRUNCATE t", D, {}, std::nullopt},
        {Driver::postgres, "DELETE FROM t WHERE a = 1", W, 100, std::nullopt},
        {Driver::postgres, "DELETE FROM t WHERE a = 1", W, 101,
         "policy: this would touch 101 rows; the ceiling is 100"},
        {Driver::postgres, "SELECT * FROM t", R, 100000, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_policy(p, c.sql, c.driver, c.kind, c.rows), c.violation) << c.sql;

    Policy zero;
    // Zero is a real ceiling and does not mean "no limit": one row is refused, while a write that
    // touches none still passes.
    zero.max_rows = 0;
    EXPECT_EQ(check_policy(zero, "DELETE FROM t WHERE a = 1", Driver::sqlite, W, 1),
              "policy: this would touch 1 rows; the ceiling is 0");
    EXPECT_EQ(check_policy(zero, "DELETE FROM t WHERE a = 1", Driver::sqlite, W, 0), std::nullopt);
}

// One text column holds both outcomes; the test compares it with the plan's select or with the
// reason for having no plan.
struct UndoCase {
    Driver driver;
    std::string sql;
    StatementKind kind;
    std::optional<std::uint64_t> rows;
    std::string expected;  // the select, or the reason
};

TEST(UndoPlan, PlansThePreImageOrSaysWhyNot) {
    // The select must return exactly the rows the write will change, as they were before it. With
    // ORDER BY or LIMIT the table and condition alone no longer tell which rows those are, so such
    // writes are refused, even when the clauses come after RETURNING. The limit of 5000 rows is
    // inclusive, and an unknown count does not prevent a plan.
    const std::vector<UndoCase> cases = {
        {Driver::postgres, "UPDATE t SET a = 1 WHERE id = 2", W, {}, "SELECT * FROM t WHERE id = 2"},
        {Driver::postgres, "DELETE FROM t AS x", W, 5000, "SELECT * FROM t AS x"},
        {Driver::postgres, "DELETE FROM t", W, 5001, "touches 5001 rows; undo is kept for 5000 or fewer"},
        {Driver::postgres,
         "INSERT INTO t VALUES (1)",
         W,
         {},
         "only single-table UPDATE and DELETE can be undone"},
        {Driver::postgres, "CREATE TABLE t (a int)", D, {}, "structure changes (DDL) cannot be undone"},
        {Driver::mysql,
         "DELETE FROM t WHERE a = 1 LIMIT 10",
         W,
         {},
         "writes with ORDER BY or LIMIT cannot be undone"},
        {Driver::mysql,
         "UPDATE t SET a = 1 ORDER BY b",
         W,
         {},
         "writes with ORDER BY or LIMIT cannot be undone"},
        {Driver::sqlite,
         "DELETE FROM t WHERE a = 1 RETURNING * ORDER BY a LIMIT 1",
         W,
         {},
         "writes with ORDER BY or LIMIT cannot be undone"},
    };
    for (const auto& c : cases) {
        auto plan = undo_plan(c.sql, c.driver, c.kind, c.rows);
        // The error of a failed plan is the reason itself as a string, so both branches have one
        // type.
        EXPECT_EQ(plan ? plan->select : plan.error(), c.expected) << c.sql;
    }
}

TEST(UndoPlan, NamesTheImageTableByPartsAndRefusesKeyAssignments) {
    // One statement covers folding, an alias, a qualified assignment and an assignment to a column
    // list.
    auto plan = undo_plan("UPDATE Public.\"Users\" u SET u.Id = 5, (name, mail) = ('a', 'b') WHERE u.id = 1",
                          Driver::postgres, W, 1);
    ASSERT_TRUE(plan) << plan.error();
    // The image table is rebuilt from the decoded parts with every part quoted and no alias,
    // because rows are put back into the table itself. The table text below keeps the alias that
    // the condition u.id = 1 needs.
    EXPECT_EQ(plan->image_table, "\"public\".\"Users\"");
    EXPECT_EQ(plan->table, "Public.\"Users\" AS u");
    // Both parts of u.Id are listed, since PostgreSQL can read it as field Id of a column u. The
    // column list contributes each of its names, and the condition contributes nothing.
    EXPECT_EQ(plan->assigned, (std::vector<std::string>{"u", "id", "name", "mail"}));
    // A changed key would leave undo looking for rows under a value they no longer have. The
    // comparison ignores case, so ID meets id, and the message uses the key's own spelling.
    EXPECT_EQ(undo_key_conflict(*plan, {"ID"}),
              "the write assigns the key column ID; undo finds rows by their old key");
    // Whole names are compared, so uid does not clash with id or u.
    EXPECT_EQ(undo_key_conflict(*plan, {"uid"}), std::nullopt);

    auto mysql = undo_plan("DELETE FROM `db`.`t` WHERE 1", Driver::mysql, W, {});
    ASSERT_TRUE(mysql);
    // Quoting follows the dialect, here with backticks. A DELETE assigns nothing, so its list is
    // empty and no key column can conflict with it.
    EXPECT_EQ(mysql->image_table, "`db`.`t`");
    EXPECT_TRUE(mysql->assigned.empty());
}

}  // namespace
}  // namespace trelvin::sql
