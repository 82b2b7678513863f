/*
 * Checks how SQL text is cut into tokens and statements under each server's own quoting, comment
 * and block rules, and how tokens are decoded back into names and values. Most tests are tables of
 * input and expected output run through one loop, so a new rule usually means a new row. The
 * statement tables go through the split helper to split_statements. Broken text and string values
 * go straight to lex_sql, while refusals, fallback, names and rendering go through parse_sql,
 * which can return a different dialect from the driver's. The tests share helper types but no
 * state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/lexer.hpp"
#include "sql/parser.hpp"

namespace trelvin::sql {
namespace {

using Strings = std::vector<std::string>;

// Turns success and failure into the same list type, so a table row needs one comparison. The view
// is read during the call only, and the returned strings own their text.
Strings split(std::string_view text, Driver driver) {
    auto r = split_statements(text, driver);
    // An error becomes a one-element list, so it shows up in the failed comparison with its
    // message. It also keeps an error distinct from the empty list that a comment-only text must
    // give.
    if (!r) return {"error: " + r.error()};
    return Strings(r->begin(), r->end());
}

// One text, the driver whose rules apply, and the exact statements expected in order. The
// statements come without their closing semicolon and without the blanks and comments around them,
// while spacing and quoting inside stay as written.
struct SplitCase {
    Driver driver;
    std::string text;
    Strings statements;
};

// Where each server ends a string, a quoted name or a comment decides how
// many statements a text holds.
TEST(SqlLexer, SplitsStatementsAsTheServerReadsThem) {
    // Pieces with nothing but blanks or comments vanish, so ";; SELECT 1 ;;" gives one statement.
    // In the SQLite trigger with CASE, the first END closes CASE and the second closes BEGIN, so
    // the cut falls at the third semicolon; taking the first END for the body's end would split
    // off the DELETE. In "$a$ $b$ ; $b$ $a$" only the tag that opened the string closes it, so the
    // inner $b$ pair is plain text.
    const std::vector<SplitCase> cases = {
        {Driver::postgres, "SELECT 1; SELECT 2;", {"SELECT 1", "SELECT 2"}},
        {Driver::postgres, ";; SELECT 1 ;;", {"SELECT 1"}},
        {Driver::postgres, "-- only a comment\n/* and another */", {}},
        // Dollar-quoted bodies hold semicolons.
        {Driver::postgres,
         "CREATE FUNCTION f() RETURNS int AS $$ SELECT 1; SELECT 2; $$ LANGUAGE sql; SELECT 3",
         {"CREATE FUNCTION f() RETURNS int AS $$ SELECT 1; SELECT 2; $$ LANGUAGE sql", "SELECT 3"}},
        {Driver::postgres,
         "DO $body$ BEGIN PERFORM 1; END $body$",
         {"DO $body$ BEGIN PERFORM 1; END $body$"}},
        {Driver::postgres, "SELECT $a$ $b$ ; $b$ $a$", {"SELECT $a$ $b$ ; $b$ $a$"}},
        {Driver::duckdb, "SELECT $$;$$; SELECT 2", {"SELECT $$;$$", "SELECT 2"}},
        // Identifiers may hold $; $1 is a parameter.
        {Driver::postgres, "SELECT a$b$ FROM t; SELECT $1", {"SELECT a$b$ FROM t", "SELECT $1"}},
        // PostgreSQL comments nest.
        {Driver::postgres, "SELECT 1 /* a /* b; */ c; */ ; SELECT 2", {"SELECT 1", "SELECT 2"}},
        // E'' strings take backslash escapes, plain strings do not.
        {Driver::postgres,
         "SELECT E'a\\'; b'; SELECT 'c\\'; SELECT 3",
         {"SELECT E'a\\'; b'", "SELECT 'c\\'", "SELECT 3"}},
        {Driver::postgres,
         "SELECT U&'d\\0061t\\+000061' UESCAPE '\\'; SELECT 2",
         {"SELECT U&'d\\0061t\\+000061' UESCAPE '\\'", "SELECT 2"}},
        // MySQL: backslash escapes, # and "-- " comments, but "--x" is not one.
        {Driver::mysql, "SELECT 'a\\'; b'; SELECT 2", {"SELECT 'a\\'; b'", "SELECT 2"}},
        {Driver::mysql, "SELECT \"x\\\"; y\"; SELECT 2", {"SELECT \"x\\\"; y\"", "SELECT 2"}},
        {Driver::mysql, "SELECT 1 # note; DROP\n; SELECT 2", {"SELECT 1", "SELECT 2"}},
        {Driver::mysql, "SELECT 1 -- note; DROP\n; SELECT 2", {"SELECT 1", "SELECT 2"}},
        {Driver::mysql, "SELECT 1 --1; SELECT 2", {"SELECT 1 --1", "SELECT 2"}},
        {Driver::mysql, "SELECT `a;b` FROM t", {"SELECT `a;b` FROM t"}},
        // MySQL comments do not nest; /*! … */ is code.
        {Driver::mysql, "SELECT 1 /* a /* b */ ; SELECT 2", {"SELECT 1", "SELECT 2"}},
        {Driver::mysql, "SELECT 1 /*! ; DROP TABLE users */", {"SELECT 1", "DROP TABLE users"}},
        {Driver::mysql, "SELECT 1 /*+ hint; */", {"SELECT 1"}},
        // SQLite: [names], backticks, blobs; a comment may run to the end.
        {Driver::sqlite,
         "SELECT [a;b], `c;d`, X'3B' FROM t; SELECT 2",
         {"SELECT [a;b], `c;d`, X'3B' FROM t", "SELECT 2"}},
        {Driver::sqlite, "SELECT 1; /* unterminated ; SELECT 2", {"SELECT 1"}},
        // Routine bodies: semicolons inside BEGIN … END stay in the statement.
        {Driver::sqlite,
         "CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE u SET n = CASE WHEN 1 THEN 2 END; DELETE FROM v; "
         "END; "
         "SELECT 1",
         {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE u SET n = CASE WHEN 1 THEN 2 END; DELETE FROM v; "
          "END",
          "SELECT 1"}},
        {Driver::mysql,
         "CREATE PROCEDURE p() BEGIN IF (1 > 0) THEN SELECT 1; END IF; l: LOOP LEAVE l; END LOOP; SET @x = "
         "IF(1, 2, 3); END; SELECT 2",
         {"CREATE PROCEDURE p() BEGIN IF (1 > 0) THEN SELECT 1; END IF; l: LOOP LEAVE l; END LOOP; SET @x = "
          "IF(1, 2, 3); END",
          "SELECT 2"}},
        {Driver::postgres,
         "CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT 2; END; SELECT 3",
         {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT 2; END", "SELECT 3"}},
        {Driver::mysql,
         "CREATE DEFINER='admin'@'localhost' TRIGGER t BEFORE INSERT ON x FOR EACH ROW IF NEW.a > 1 THEN SET "
         "NEW.a "
         "= 1; END IF; SELECT 1",
         {"CREATE DEFINER='admin'@'localhost' TRIGGER t BEFORE INSERT ON x FOR EACH ROW IF NEW.a > 1 THEN "
          "SET NEW.a "
          "= 1; END IF",
          "SELECT 1"}},
        // Only the object type after CREATE makes a routine.
        {Driver::postgres,
         "CREATE VIEW v AS SELECT event, begin FROM x; DELETE FROM t",
         {"CREATE VIEW v AS SELECT event, begin FROM x", "DELETE FROM t"}},
        {Driver::sqlite,
         "CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE u SET begin = 1; END; DELETE FROM x",
         {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE u SET begin = 1; END", "DELETE FROM x"}},
        // PostgreSQL: only BEGIN ATOMIC opens a body; begin is a name elsewhere.
        {Driver::postgres,
         "CREATE FUNCTION g(begin int) RETURNS int LANGUAGE sql AS 'SELECT 1'; DROP TABLE t",
         {"CREATE FUNCTION g(begin int) RETURNS int LANGUAGE sql AS 'SELECT 1'", "DROP TABLE t"}},
        // A rule's actions between parentheses are one statement.
        {Driver::postgres,
         "CREATE OR REPLACE RULE r AS ON INSERT TO t DO ALSO (INSERT INTO a VALUES (1); NOTIFY n); SELECT 2",
         {"CREATE OR REPLACE RULE r AS ON INSERT TO t DO ALSO (INSERT INTO a VALUES (1); NOTIFY n)",
          "SELECT 2"}},
        // Outside routines BEGIN is a statement of its own.
        {Driver::postgres, "BEGIN; DELETE FROM t; END;", {"BEGIN", "DELETE FROM t", "END"}},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // text tells which row failed.
    for (const auto& c : cases) EXPECT_EQ(split(c.text, c.driver), c.statements) << c.text;
}

// MariaDB runs a block outside any routine as one statement; the other
// dialects have no such blocks, and a bare BEGIN starts a transaction.
TEST(SqlLexer, KeepsMariaDbBlocksWhole) {
    // The same word may open a block or not, and the rows come in such pairs. "IF (SELECT 1) THEN"
    // needs an END IF, but IF(1, 2, 3) is a function call and needs none; REPEAT('a', 2) and
    // REPEAT SET differ the same way, and FOR UPDATE is no loop. Counting a call as a block would
    // leave it unclosed and swallow the statements that follow. In the package body two ENDs close
    // the routines and the final "END pk" closes the package, which has no BEGIN of its own.
    const std::vector<SplitCase> cases = {
        {Driver::mysql,
         "BEGIN NOT ATOMIC UPDATE t SET a = 1; CASE WHEN 1 THEN SET @x = 1; ELSE SET @x = 2; END CASE; END; "
         "SELECT 2",
         {"BEGIN NOT ATOMIC UPDATE t SET a = 1; CASE WHEN 1 THEN SET @x = 1; ELSE SET @x = 2; END CASE; END",
          "SELECT 2"}},
        {Driver::mysql,
         "FOR i IN 1..3 DO INSERT INTO t VALUES (i); END FOR; SELECT 2",
         {"FOR i IN 1..3 DO INSERT INTO t VALUES (i); END FOR", "SELECT 2"}},
        {Driver::mysql,
         "IF (SELECT 1) THEN DELETE FROM t; ELSE SET @y = IF(1, 2, 3); END IF",
         {"IF (SELECT 1) THEN DELETE FROM t; ELSE SET @y = IF(1, 2, 3); END IF"}},
        {Driver::mysql,
         "l: LOOP SET @n = @n + 1; IF @n > 3 THEN LEAVE l; END IF; END LOOP l; SELECT 2",
         {"l: LOOP SET @n = @n + 1; IF @n > 3 THEN LEAVE l; END IF; END LOOP l", "SELECT 2"}},
        {Driver::mysql,
         "WHILE @n < 3 DO SET @n = REPEAT('a', 2); END WHILE; REPEAT SET @n = @n + 1; UNTIL @n > 5 END "
         "REPEAT",
         {"WHILE @n < 3 DO SET @n = REPEAT('a', 2); END WHILE",
          "REPEAT SET @n = @n + 1; UNTIL @n > 5 END REPEAT"}},
        {Driver::mysql, "BEGIN; UPDATE t SET a = 1; COMMIT", {"BEGIN", "UPDATE t SET a = 1", "COMMIT"}},
        // Routine bodies without BEGIN, after the parameters, a
        // characteristic or the returned type.
        {Driver::mysql,
         "CREATE PROCEDURE p() IF @a THEN SELECT 1; ELSE SELECT 2; END IF; SELECT 3",
         {"CREATE PROCEDURE p() IF @a THEN SELECT 1; ELSE SELECT 2; END IF", "SELECT 3"}},
        {Driver::mysql,
         "CREATE PROCEDURE p(n INT) MODIFIES SQL DATA WHILE n > 0 DO UPDATE t SET a = 1; SET n = n - 1; END "
         "WHILE",
         {"CREATE PROCEDURE p(n INT) MODIFIES SQL DATA WHILE n > 0 DO UPDATE t SET a = 1; SET n = n - 1; END "
          "WHILE"}},
        {Driver::mysql,
         "CREATE PROCEDURE p() COMMENT 'c' LOOP SELECT 1; END LOOP",
         {"CREATE PROCEDURE p() COMMENT 'c' LOOP SELECT 1; END LOOP"}},
        {Driver::mysql,
         "CREATE FUNCTION f() RETURNS INT IF @a THEN RETURN 1; ELSE RETURN 2; END IF",
         {"CREATE FUNCTION f() RETURNS INT IF @a THEN RETURN 1; ELSE RETURN 2; END IF"}},
        {Driver::mysql,
         "CREATE PROCEDURE p() SELECT * FROM t WHERE (a = 1) FOR UPDATE; SELECT 2",
         {"CREATE PROCEDURE p() SELECT * FROM t WHERE (a = 1) FOR UPDATE", "SELECT 2"}},
        // SET STATEMENT … FOR a routine, ALTER EVENT … DO BEGIN, packages.
        {Driver::mysql,
         "SET STATEMENT max_statement_time = 10 FOR CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END; "
         "SELECT 3",
         {"SET STATEMENT max_statement_time = 10 FOR CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END",
          "SELECT 3"}},
        {Driver::mysql,
         "SET STATEMENT a = 1 FOR SELECT 1; SELECT 2",
         {"SET STATEMENT a = 1 FOR SELECT 1", "SELECT 2"}},
        {Driver::mysql,
         "ALTER DEFINER = CURRENT_USER EVENT e DO BEGIN DELETE FROM t; DELETE FROM u; END; SELECT 3",
         {"ALTER DEFINER = CURRENT_USER EVENT e DO BEGIN DELETE FROM t; DELETE FROM u; END", "SELECT 3"}},
        {Driver::mysql, "ALTER TABLE t ADD begin INT; SELECT 1", {"ALTER TABLE t ADD begin INT", "SELECT 1"}},
        {Driver::mysql,
         "CREATE PACKAGE pk AS FUNCTION f RETURN INT; PROCEDURE p; END; SELECT 2",
         {"CREATE PACKAGE pk AS FUNCTION f RETURN INT; PROCEDURE p; END", "SELECT 2"}},
        {Driver::mysql,
         "CREATE OR REPLACE PACKAGE BODY pk AS FUNCTION f RETURN INT AS BEGIN RETURN 1; END; PROCEDURE p AS "
         "BEGIN IF 1 THEN NULL; END IF; END; END pk",
         {"CREATE OR REPLACE PACKAGE BODY pk AS FUNCTION f RETURN INT AS BEGIN RETURN 1; END; PROCEDURE p AS "
          "BEGIN IF 1 THEN NULL; END IF; END; END pk"}},
        {Driver::mysql, "BEGIN WORK; SELECT 1", {"BEGIN WORK", "SELECT 1"}},
        {Driver::sqlite, "BEGIN NOT ATOMIC SELECT 1; END", {"BEGIN NOT ATOMIC SELECT 1", "END"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.text, c.driver), c.statements) << c.text;
}

// Holds a Dialect where the split table holds a Driver, because lex_sql takes the dialect
// directly. The error is the whole message with its position, so a changed wording or column fails
// the row.
struct ErrorCase {
    Dialect dialect;
    std::string text;
    std::string error;
};

TEST(SqlLexer, ReportsBrokenTextWithItsPlace) {
    const std::vector<ErrorCase> cases = {
        {Dialect::postgres, "SELECT 'abc", "unterminated quoted string at line 1 column 8"},
        {Dialect::postgres, "SELECT 1;\n  /* open /* nested */", "unterminated comment at line 2 column 3"},
        {Dialect::postgres, "SELECT $x$ body", "unterminated dollar-quoted string at line 1 column 8"},
        {Dialect::postgres, "SELECT `a`", "unexpected character ` at line 1 column 8"},
        {Dialect::postgres, "SELECT \"\" FROM t", "zero-length quoted identifier at line 1 column 8"},
        {Dialect::postgres, "SELECT U&'\\00zz'", "invalid Unicode escape at line 1 column 8"},
        {Dialect::postgres, "SELECT U&\"\\D83D\"", "invalid Unicode escape at line 1 column 8"},
        {Dialect::postgres, "SELECT U&'x' UESCAPE 'a'",
         "invalid Unicode escape character at line 1 column 14"},
        {Dialect::sqlite, "SELECT [abc", "unterminated quoted identifier at line 1 column 8"},
        {Dialect::mysql, "SELECT 1 /* open", "unterminated comment at line 1 column 10"},
        {Dialect::mysql, "SELECT 1 /*! , 2", "unterminated comment at line 1 column 10"},
        {Dialect::mysql, "SELECT 'a\\'", "unterminated quoted string at line 1 column 8"},
    };
    for (const auto& c : cases) {
        auto r = lex_sql(c.text, c.dialect);
        // Stops here when a text lexes after all, since the result then holds no error for the
        // next two checks to read.
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().text, c.error) << c.text;
        // Broken text must not be flagged as refused: the flag separates text that is invalid in
        // this dialect from text that is turned down because servers could read it in more than
        // one way.
        EXPECT_FALSE(r.error().refused) << c.text;
    }
}

TEST(SqlLexer, RefusesTextsWithoutOneReading) {
    const std::vector<ErrorCase> cases = {
        // With a version number whether the inside runs depends on the server.
        {Dialect::mysql, "SELECT 1 /*!50000 , 2 */",
         "executable comments with a version number are refused at line 1 column 10"},
        {Dialect::mysql, "SELECT 1 /*M! , 2 */",
         "executable comments with a version number are refused at line 1 column 10"},
        // Client libraries stop at a NUL; the server would read less.
        {Dialect::postgres, std::string("SELECT 1\0; DROP TABLE t", 23),
         "the text holds a NUL character at line 1 column 9"},
        // One string with backslash escapes; without them the rest is code.
        {Dialect::mysql, "SELECT 'a\\' OR 1=1 -- '",
         "a backslash in a quoted text reads differently when the server's sql_mode has NO_BACKSLASH_ESCAPES "
         "or "
         "ANSI_QUOTES; write a quote inside quotes doubled instead (at line 1 column 8)"},
        {Dialect::mysql, "SELECT \"a\\\" -- \"",
         "a backslash in a quoted text reads differently when the server's sql_mode has NO_BACKSLASH_ESCAPES "
         "or "
         "ANSI_QUOTES; write a quote inside quotes doubled instead (at line 1 column 8)"},
        {Dialect::postgres, "SELECT 'a\\' OR 1=1 -- '",
         "a backslash in a quoted text reads differently when the server has standard_conforming_strings "
         "off; write "
         "a quote inside quotes doubled instead (at line 1 column 8)"},
    };
    for (const auto& c : cases) {
        // parse_sql takes a driver, so the dialect is mapped back. Anything but MySQL runs as
        // PostgreSQL, so a row for another dialect would need this line extended.
        Driver driver = c.dialect == Dialect::mysql ? Driver::mysql : Driver::postgres;
        auto r = parse_sql(c.text, driver);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

TEST(SqlLexer, BackslashesThatReadTheSameEverywhereAreAccepted) {
    // Only one reading is valid SQL, or every reading cuts the text alike.
    for (const char* text :
         {"SELECT 'it\\'s'", "SELECT 'C:\\\\dir\\\\'", "SELECT 'a\\nb' FROM t", "SELECT \"x\\\\\" FROM t"}) {
        // In 'it\'s' reading without escapes ends the string after the backslash and leaves a last
        // quote that never closes, so one valid reading remains. In 'C:\\dir\\' the backslashes
        // are paired, and in 'a\nb' none stands before a quote, so the string ends at the same
        // quote either way.
        EXPECT_TRUE(parse_sql(text, Driver::mysql).has_value()) << text;
    }
    // The E prefix settles that \' is an escape whatever the server setting. In 'C:\dir' the
    // backslash is not next to a quote, so the setting may change the value but not where the
    // string ends.
    EXPECT_TRUE(parse_sql("SELECT E'it\\'s', 'C:\\dir'", Driver::postgres).has_value());
}

TEST(SqlLexer, FallsBackToTheGenericDialectOnlyForBrokenText) {
    // Backticks are not PostgreSQL: the generic dialect reads them as names.
    auto r = parse_sql("SELECT `a` FROM `t`", Driver::postgres);
    ASSERT_TRUE(r.has_value());
    // The result carries the dialect that read the text, not the driver's, so callers that decode
    // tokens have to use this field.
    EXPECT_EQ(r->dialect, Dialect::generic);
    EXPECT_EQ(r->statements.size(), 1u);
    // Both failing keeps the generic dialect's error.
    auto both = parse_sql("SELECT `a", Driver::postgres);
    ASSERT_FALSE(both.has_value());
    // PostgreSQL's own complaint would be an unexpected backtick at the same column, so the
    // wording shows which of the two errors was kept.
    EXPECT_EQ(both.error(), "unterminated quoted identifier at line 1 column 8");
    // A refusal is never read again by the generic dialect.
    auto refused = parse_sql("SELECT 1 /*!50000 , 2 */", Driver::mysql);
    EXPECT_FALSE(refused.has_value());
}

// The expected names include unquoted keywords such as SELECT, because those count as name tokens
// too.
struct NameCase {
    Driver driver;
    std::string text;
    Strings names;
};

// Quotes and escapes resolved, as the server would name the object.
TEST(SqlLexer, DecodesIdentifiers) {
    // PostgreSQL folds unquoted words to lower case and keeps quoted ones, so Users and "Users"
    // give two different names, while the DuckDB, MySQL and SQLite rows keep the case as written.
    // A UESCAPE clause is absorbed into the name before it and adds no name. \D83D\DE00 joins into
    // one code point: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, four bytes in UTF-8.
    const std::vector<NameCase> cases = {
        {Driver::postgres, "SELECT Users, \"Users\", \"a\"\"b\"", {"select", "users", "Users", "a\"b"}},
        {Driver::postgres, "SELECT U&\"d\\0061t\\+000061\"", {"select", "data"}},
        {Driver::postgres, "SELECT U&\"us!0065rs\" UESCAPE '!'", {"select", "users"}},
        {Driver::postgres, "SELECT U&\"\\D83D\\DE00\"", {"select", "\xF0\x9F\x98\x80"}},
        {Driver::duckdb, "SELECT Users, U&\"\\0075sers\"", {"SELECT", "Users", "users"}},
        {Driver::mysql, "SELECT `us``ers`, \"a\"\"b\", Users", {"SELECT", "us`ers", "a\"b", "Users"}},
        {Driver::sqlite, "SELECT [a\"b], `c``d`, \"e\"\"f\"", {"SELECT", "a\"b", "c`d", "e\"f"}},
    };
    for (const auto& c : cases) {
        auto r = parse_sql(c.text, c.driver);
        ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
        Strings names;
        // Decoding needs the original text beside each token, and the dialect comes from the
        // result so that it matches the one that made the tokens.
        for (const auto& t : r->tokens())
            if (is_name_token(t)) names.push_back(identifier_value(t, c.text, r->dialect));
        EXPECT_EQ(names, c.names) << c.text;
    }
}

TEST(SqlLexer, ReadsStringValues) {
    // Covers four kinds of literal: a doubled quote, an E string where \t becomes a tab, a dollar
    // string whose backslash and outer blanks stay, and a Unicode escape where \0041 becomes A.
    std::string text = "SELECT 'it''s', E'a\\tb', $q$ raw \\ $q$, U&'\\0041'";
    auto r = lex_sql(text, Dialect::postgres);
    ASSERT_TRUE(r.has_value());
    Strings values;
    for (const auto& t : r->tokens)
        if (t.kind == TokenKind::string || t.kind == TokenKind::dollar_string)
            values.push_back(string_value(t, text));
    EXPECT_EQ(values, (Strings{"it's", "a\tb", " raw \\ ", "A"}));

    std::string my = "SELECT 'a\\'b', \"c\\\\d\"";
    auto m = lex_sql(my, Dialect::mysql);
    ASSERT_TRUE(m.has_value());
    // Blanks make no tokens but the comma does: SELECT is 0, the first string 1, the comma 2 and
    // the second string 3.
    EXPECT_EQ(string_value(m->tokens[1], my), "a'b");
    EXPECT_EQ(string_value(m->tokens[3], my), "c\\d");
}

TEST(SqlLexer, RendersTokenRangesWithoutComments) {
    std::string text = "DELETE FROM t WHERE a = 1 /* x */ AND b::int = -- y\n 2";
    auto r = parse_sql(text, Driver::postgres);
    ASSERT_TRUE(r.has_value());
    // The range starts at token 4, the a after DELETE, FROM, t and WHERE, and its end is
    // exclusive, so the token count reaches the last one. Rendering leaves one blank where a
    // comment or line break stood, and none around the :: cast.
    EXPECT_EQ(render_tokens(*r, 4, static_cast<std::uint32_t>(r->tokens().size())), "a = 1 AND b::int = 2");
}

}  // namespace
}  // namespace trelvin::sql
