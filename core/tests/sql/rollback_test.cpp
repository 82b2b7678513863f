#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <variant>
#include <vector>

#include "sql/rollback_sql.hpp"
#include "sql/sql_text.hpp"
#include "sql/statement_kind.hpp"
#include "sql/undo_image.hpp"
#include "sql/write_target.hpp"

namespace trelvin::sql {
namespace {

using Strings = std::vector<std::string>;
using Rows = std::vector<Strings>;

TEST(SqlText, QuotesNamesAndLiteralsPerDriver) {
    EXPECT_EQ(quote_identifier("a\"b", Driver::postgres), "\"a\"\"b\"");
    EXPECT_EQ(quote_identifier("a`b", Driver::mysql), "`a``b`");
    EXPECT_EQ(quote_identifier("a`b", Driver::sqlite), "\"a`b\"");
    EXPECT_EQ(quote_identifier("public.users", Driver::duckdb), "\"public.users\"");
    for (Driver d : {Driver::postgres, Driver::mysql, Driver::sqlite, Driver::duckdb})
        EXPECT_EQ(sql_literal(std::string_view("O'Brien"), d), "'O''Brien'");
    EXPECT_EQ(sql_literal(std::string_view("a\\b"), Driver::mysql), "'a\\\\b'");
    EXPECT_EQ(sql_literal(std::string_view("a\\'b"), Driver::mysql), "'a\\\\''b'");
    EXPECT_EQ(sql_literal(std::string_view("a\\b"), Driver::postgres), "'a\\b'");
    EXPECT_EQ(sql_literal(std::string_view(""), Driver::sqlite), "''");
    EXPECT_EQ(sql_literal(std::optional<std::string>(), Driver::sqlite), "NULL");
}

TEST(SqlText, KeepsThePartsOfTableNames) {
    EXPECT_EQ(quote_table_name(table_name_from_sql("public.users", Driver::postgres), Driver::postgres),
              "\"public\".\"users\"");
    EXPECT_EQ(
        quote_table_name(table_name_from_sql("Public.\"My \"\"T\"\"\"", Driver::postgres), Driver::postgres),
        "\"public\".\"My \"\"T\"\"\"");
    EXPECT_EQ(quote_table_name(table_name_from_sql("`db`.`t``x`", Driver::mysql), Driver::mysql),
              "`db`.`t``x`");
    EXPECT_EQ(quote_table_name(table_name_from_sql("[my t]", Driver::sqlite), Driver::sqlite), "\"my t\"");
    // Not a name as SQL: the whole text names one table.
    EXPECT_EQ(table_name_from_sql("o'clock", Driver::postgres).parts, Strings{"o'clock"});
    EXPECT_EQ(table_name_from_sql("my table", Driver::sqlite).parts, Strings{"my table"});
    EXPECT_EQ(table_name_from_sql("t -- x", Driver::sqlite).parts, Strings{"t -- x"});
}

TEST(RollbackSql, KeyColumnQueriesPerDriver) {
    EXPECT_EQ(key_columns_sql("users", Driver::sqlite),
              "SELECT name FROM pragma_table_info('users') WHERE pk > 0 ORDER BY pk");
    EXPECT_EQ(key_columns_sql("\"aux\".\"it's\"", Driver::sqlite),
              "SELECT name FROM pragma_table_info('it''s', 'aux') WHERE pk > 0 ORDER BY pk");
    EXPECT_EQ(
        key_columns_sql("o'clock", Driver::mysql),
        "SELECT column_name FROM information_schema.key_column_usage WHERE table_schema = DATABASE() AND "
        "table_name = 'o''clock' AND constraint_name = 'PRIMARY' ORDER BY ordinal_position");
    EXPECT_EQ(key_columns_sql("`shop`.`orders`", Driver::mysql),
              "SELECT column_name FROM information_schema.key_column_usage WHERE table_schema = 'shop' AND "
              "table_name = 'orders' AND constraint_name = 'PRIMARY' ORDER BY ordinal_position");
    EXPECT_EQ(
        key_columns_sql("Public.Users", Driver::postgres),
        "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = "
        "ANY(i.indkey) WHERE i.indrelid = to_regclass('\"public\".\"users\"') AND i.indisprimary ORDER BY "
        "array_position(i.indkey, a.attnum)");
    EXPECT_EQ(
        key_columns_sql("o'clock", Driver::duckdb),
        "SELECT unnest(constraint_column_names) FROM duckdb_constraints() WHERE table_name = 'o''clock' AND "
        "constraint_type = 'PRIMARY KEY'");
    EXPECT_EQ(key_columns_sql("s.t", Driver::duckdb),
              "SELECT unnest(constraint_column_names) FROM duckdb_constraints() WHERE table_name = 't' AND "
              "schema_name = 's' AND constraint_type = 'PRIMARY KEY'");
}

TEST(RollbackSql, AfterImageQueryFindsCapturedRowsByKey) {
    const Strings cols = {"id", "name"};
    EXPECT_EQ(
        after_image_sql("users", {"id"}, cols, {{"1", "Ann"}, {"NULL", "Bo"}, {"3"}}, 40, Driver::postgres),
        "SELECT * FROM \"users\" WHERE (\"id\" = '1') OR (\"id\" = 'NULL') OR (\"id\" = '3')");
    // A row too short for the key column's position.
    EXPECT_EQ(after_image_sql("t", {"name"}, cols, {{"1"}}, 40, Driver::mysql),
              "SELECT * FROM `t` WHERE (`name` IS NULL)");
    EXPECT_EQ(after_image_sql("s.t", {"a", "b"}, {"b", "a"}, {{"x", "y"}}, 40, Driver::sqlite),
              "SELECT * FROM \"s\".\"t\" WHERE (\"a\" = 'y' AND \"b\" = 'x')");
    Rows many;
    for (int k = 0; k < 100; ++k) many.push_back({std::to_string(k), "n"});
    auto q = after_image_sql("t", {"id"}, cols, many, 40, Driver::sqlite);
    ASSERT_TRUE(q);
    EXPECT_NE(q->find("(\"id\" = '39')"), std::string::npos);
    EXPECT_EQ(q->find("(\"id\" = '40')"), std::string::npos);
    EXPECT_EQ(after_image_sql("t", {"ID"}, cols, many, 40, Driver::sqlite), std::nullopt);
    EXPECT_EQ(after_image_sql("t", {}, cols, many, 40, Driver::sqlite), std::nullopt);
    EXPECT_EQ(after_image_sql("t", {"id"}, cols, {}, 40, Driver::sqlite), std::nullopt);
}

TEST(UndoImage, CaptureLimits) {
    Image ok{"t", false, {"id"}, {"id", "v"}, {}};
    EXPECT_EQ(capture_viable(ok), std::nullopt);
    EXPECT_EQ(capture_viable(Image{"t", false, {}, {"id"}, {{"1"}}}), "the table has no primary key");
    EXPECT_EQ(capture_viable(Image{"t", false, {"ID"}, {"id"}, {}}), "the pre-image is missing a key column");
    Image big = ok;
    big.rows.assign(5001, {"1", "x"});
    EXPECT_EQ(capture_viable(big), "captured more than 5000 rows");
    big.rows.resize(5000);
    EXPECT_EQ(capture_viable(big), std::nullopt);
    Image heavy = ok;
    heavy.rows = {{"1", std::string(4194303, 'x')}};
    EXPECT_EQ(capture_viable(heavy), std::nullopt);
    heavy.rows[0][0] = "12";
    EXPECT_EQ(capture_viable(heavy), "the captured rows exceed the size cap");
    Image binary = ok;
    binary.rows = {{"1", "\xff\xfe"}};
    EXPECT_EQ(capture_viable(binary), "a captured value is not valid UTF-8 text");
}

TEST(UndoImage, StoredFormRoundTripsAndIsReadStrictly) {
    Image img{"users", false, {"id"}, {"id", "name"}, {{"1", "Ann"}}};
    const std::string json = image_to_json(img);
    EXPECT_EQ(
        json,
        R"({"table":"users","is_delete":false,"pk_cols":["id"],"columns":["id","name"],"rows":[["1","Ann"]]})");
    EXPECT_EQ(image_from_json(json), img);
    auto reordered = image_from_json(
        R"({"rows":[["1","Ann"]],"extra":1,"columns":["id","name"],"pk_cols":["id"],"is_delete":false,"table":"users"})");
    EXPECT_EQ(reordered, img);
    EXPECT_EQ(image_from_json(R"({"table":"t","is_delete":true,"pk_cols":[],"columns":[]})").error(),
              "missing field `rows` at line 1 column 56");
    EXPECT_EQ(
        image_from_json(R"({"table":"t","table":"u","is_delete":true,"pk_cols":[],"columns":[],"rows":[]})")
            .error(),
        "duplicate field `table` at line 1 column 20");
    EXPECT_EQ(
        image_from_json(R"({"table":"t","is_delete":true,"pk_cols":[],"columns":[],"rows":[["a",1]]})")
            .error(),
        R"(invalid type: integer `1`, expected a string, null or {"unrenderable":true} at line 1 column 70)");
    EXPECT_FALSE(image_from_json(R"({"table":"t","is_delete":"no","pk_cols":[],"columns":[],"rows":[]})"));
    EXPECT_FALSE(image_from_json(R"({"table":"t","is_delete":true,"pk_cols":[],"columns":[],"rows":[[1]]})"));
    EXPECT_FALSE(
        image_from_json(R"({"table":"t","is_delete":true,"pk_cols":[],"columns":[],"rows":[null]})"));
    EXPECT_FALSE(image_from_json("[1]"));
    EXPECT_FALSE(image_from_json("{"));
}

TEST(UndoImage, SqlNullIsJsonNullAndStringOnlyImagesStillLoad) {
    Image img{"t", true, {"id"}, {"id", "a", "b"}, {{"1", std::nullopt, "NULL"}}};
    const std::string json = image_to_json(img);
    EXPECT_EQ(
        json,
        R"({"table":"t","is_delete":true,"pk_cols":["id"],"columns":["id","a","b"],"rows":[["1",null,"NULL"]]})");
    auto back = image_from_json(json);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, img);
    EXPECT_EQ(*rollback_sql(*back, Driver::sqlite),
              Strings{R"(INSERT INTO "t" ("id", "a", "b") VALUES ('1', NULL, 'NULL'))"});

    // An image written before SQL NULL had its own mark holds strings only.
    auto old = image_from_json(
        R"({"table":"users","is_delete":false,"pk_cols":["id"],"columns":["id","name"],"rows":[["1","Ann"],["2",""]]})");
    ASSERT_TRUE(old) << old.error();
    EXPECT_EQ(*old, (Image{"users", false, {"id"}, {"id", "name"}, {{"1", "Ann"}, {"2", ""}}}));
    EXPECT_EQ(*rollback_sql(*old, Driver::postgres),
              (Strings{R"(UPDATE "users" SET "name" = 'Ann' WHERE "id" = '1')",
                       R"(UPDATE "users" SET "name" = '' WHERE "id" = '2')"}));
}

// A value marked as having no text is refused wherever it sits, keeps its
// mark through the stored form, and is never mistaken for the same text.
TEST(UndoImage, ValuesWithoutTextAreRefusedAndKeepTheirMark) {
    Image marked{"t", true, {"id"}, {"id", "a", "b"}, {{"1", "x", "y"}, {"2", "<unrenderable>", "z"}}};
    marked.unrenderable = {{}, {false, true, false}};
    EXPECT_EQ(capture_viable(marked), "a captured value of column `a` has no text form to write back");
    EXPECT_EQ(rollback_sql(marked, Driver::postgres).error(),
              "a captured value of column `a` has no text form to write back");
    const std::string json = image_to_json(marked);
    EXPECT_NE(json.find(R"(["2",{"unrenderable":true},"z"])"), std::string::npos) << json;
    auto back = image_from_json(json);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, marked);

    Image genuine = marked;
    genuine.unrenderable.clear();
    EXPECT_EQ(capture_viable(genuine), std::nullopt);
    auto genuine_back = image_from_json(image_to_json(genuine));
    ASSERT_TRUE(genuine_back);
    EXPECT_EQ(*genuine_back, genuine);
    EXPECT_EQ((*rollback_sql(genuine, Driver::sqlite))[1],
              R"(INSERT INTO "t" ("id", "a", "b") VALUES ('2', '<unrenderable>', 'z'))");

    // Only the exact mark is a value; any other object is refused.
    EXPECT_FALSE(image_from_json(
        R"({"table":"t","is_delete":true,"pk_cols":["id"],"columns":["id"],"rows":[[{"unrenderable":false}]]})"));
}

TEST(UndoImage, NullValuesCountNoBytes) {
    Image img{"t", false, {"id"}, {"id", "v", "w"}, {{"1", std::string(4194303, 'x'), std::nullopt}}};
    EXPECT_EQ(capture_viable(img), std::nullopt);
}

struct RollbackCase {
    Image image;
    Driver driver;
    std::variant<Strings, std::string> expected;
};

TEST(RollbackSql, StatementsForCapturedRows) {
    const std::vector<RollbackCase> cases = {
        {{"users", true, {"id"}, {"id", "name"}, {{"7", std::nullopt}, {"8", "O'Brien"}, {"9", "NULL"}}},
         Driver::postgres,
         Strings{"INSERT INTO \"users\" (\"id\", \"name\") VALUES ('7', NULL)",
                 "INSERT INTO \"users\" (\"id\", \"name\") VALUES ('8', 'O''Brien')",
                 "INSERT INTO \"users\" (\"id\", \"name\") VALUES ('9', 'NULL')"}},
        {{"\"public\".\"users\"", false, {"id"}, {"id", "name", "note"}, {{"1", "null", "a\\b"}}},
         Driver::postgres,
         Strings{"UPDATE \"public\".\"users\" SET \"name\" = 'null', \"note\" = 'a\\b' WHERE \"id\" = '1'"}},
        {{"`shop`.`t`",
          false,
          {"a", "b"},
          {"v", "b", "a"},
          {{"x\\y", std::nullopt, "2"}, {std::nullopt, "NULL", "3"}}},
         Driver::mysql,
         Strings{"UPDATE `shop`.`t` SET `v` = 'x\\\\y' WHERE `a` = '2' AND `b` IS NULL",
                 "UPDATE `shop`.`t` SET `v` = NULL WHERE `a` = '3' AND `b` = 'NULL'"}},
        {{"t", false, {"id"}, {"id"}, {}}, Driver::sqlite, Strings{}},
        {{"t", false, {"id"}, {"id"}, {{"1"}}},
         Driver::sqlite,
         std::string("every column is part of the key; nothing to restore")},
        {{"t", true, {"id"}, {"id", "v"}, {{"1", "a"}, {"2"}}},
         Driver::sqlite,
         std::string("a captured row does not match the column list")},
        {{"t", true, {}, {"id"}, {{"1", "2", "3"}}},
         Driver::sqlite,
         std::string("the table has no primary key")},
    };
    for (const auto& c : cases) {
        auto r = rollback_sql(c.image, c.driver);
        if (std::holds_alternative<Strings>(c.expected)) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, std::get<Strings>(c.expected));
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), std::get<std::string>(c.expected));
        }
    }
}

// A real SQLite database: take the pre-image the way the statement runner
// does, apply the write, run the rollback, and find the rows as they were.
class SqliteDb {
public:
    SqliteDb() { EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK); }
    ~SqliteDb() { sqlite3_close(db_); }

    void exec(const std::string& sql) {
        char* err = nullptr;
        int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
        EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (err ? err : "");
        sqlite3_free(err);
    }

    struct Result {
        Strings columns;
        Rows rows;                     // SQL NULL as the text NULL
        std::vector<ImageRow> values;  // SQL NULL as none
    };

    Result query(const std::string& sql) {
        Result out;
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
        EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << sqlite3_errmsg(db_);
        if (rc != SQLITE_OK) return out;
        for (int c = 0; c < sqlite3_column_count(st); ++c) out.columns.push_back(sqlite3_column_name(st, c));
        while (sqlite3_step(st) == SQLITE_ROW) {
            Strings row;
            ImageRow values;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                auto* v = sqlite3_column_text(st, c);
                row.push_back(v ? reinterpret_cast<const char*>(v) : "NULL");
                values.push_back(v ? ImageValue(reinterpret_cast<const char*>(v)) : std::nullopt);
            }
            out.rows.push_back(std::move(row));
            out.values.push_back(std::move(values));
        }
        sqlite3_finalize(st);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

struct RoundTrip {
    std::string write;
    std::string snapshot;  // reads every table the write could touch, ordered
};

TEST(RollbackSql, RestoresRowsInARealSqliteDatabase) {
    const std::string setup =
        "ATTACH ':memory:' AS aux;"
        "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, note TEXT);"
        "INSERT INTO items VALUES (1, 'O''Brien', 1, NULL), (2, 'b', 2, ''), (3, 'c', 3, 'x\\y'), (4, 'd', "
        "0, 'q'), (5, 'NULL', 5, 'NULL'), (6, NULL, 6, NULL);"
        "CREATE TABLE \"odd \"\"name\"\" t\" (a INTEGER, b TEXT, v TEXT, PRIMARY KEY (a, b));"
        "INSERT INTO \"odd \"\"name\"\" t\" VALUES (1, 'x', 'one'), (1, 'y', 'two'), (2, 'x', 'three');"
        "CREATE TABLE [bracket table] (k TEXT PRIMARY KEY, v TEXT);"
        "INSERT INTO [bracket table] VALUES ('a', '1'), ('b', '2');"
        // The same table name in two schemas, with different keys.
        "CREATE TABLE main.stock (code TEXT PRIMARY KEY, id INTEGER, n INTEGER);"
        "INSERT INTO main.stock VALUES ('m1', 1, 10), ('m2', 2, 20);"
        "CREATE TABLE aux.stock (id INTEGER PRIMARY KEY, code TEXT, n INTEGER);"
        "INSERT INTO aux.stock VALUES (1, 'a1', 5), (2, 'a2', 6), (3, 'a3', 7);";
    const std::string everything =
        "SELECT 'items', id, name, qty, note, NULL FROM items "
        "UNION ALL SELECT 'odd', a, b, v, NULL, NULL FROM \"odd \"\"name\"\" t\" "
        "UNION ALL SELECT 'bracket', k, v, NULL, NULL, NULL FROM [bracket table] "
        "UNION ALL SELECT 'main.stock', code, id, n, NULL, NULL FROM main.stock "
        "UNION ALL SELECT 'aux.stock', id, code, n, NULL, NULL FROM aux.stock ORDER BY 1, 2, 3";
    const std::vector<std::string> writes = {
        "DELETE FROM items WHERE qty > 1",
        "UPDATE items SET name = 'changed', note = NULL WHERE id IN (1, 3)",
        // SQL NULL and the text NULL trade places; both must come back exactly.
        "UPDATE items SET name = CASE WHEN name IS NULL THEN 'NULL' ELSE NULL END, "
        "note = CASE WHEN note IS NULL THEN 'NULL' ELSE NULL END WHERE id >= 5 OR id = 1",
        "DELETE FROM main.items AS i WHERE i.qty = 0",
        "update ITEMS set qty = qty + 10",
        "UPDATE \"odd \"\"name\"\" t\" SET v = v || '!' WHERE a = 1",
        "DELETE FROM \"odd \"\"name\"\" t\"",
        "DELETE FROM [bracket table] WHERE k = 'a'",
        "UPDATE `bracket table` SET v = 'z'",
        "DELETE FROM aux.stock WHERE n > 5",
        "UPDATE aux.\"stock\" AS s SET n = s.n * 2, code = 'moved' WHERE s.id <> 2",
    };
    for (const auto& write : writes) {
        SCOPED_TRACE(write);
        SqliteDb db;
        db.exec(setup);
        const auto before = db.query(everything).values;

        auto kind = classify_statement(write, Driver::sqlite);
        ASSERT_TRUE(kind);
        ASSERT_EQ(*kind, StatementKind::write);
        auto plan = undo_plan(write, Driver::sqlite, *kind, std::nullopt);
        ASSERT_TRUE(plan) << plan.error();
        Strings pk;
        for (const auto& row : db.query(key_columns_sql(plan->image_table, Driver::sqlite)).rows)
            pk.push_back(row[0]);
        ASSERT_FALSE(pk.empty());
        ASSERT_EQ(undo_key_conflict(*plan, pk), std::nullopt);
        auto pre = db.query(plan->select);
        ASSERT_FALSE(pre.rows.empty());
        Image image{plan->image_table, plan->is_delete, pk, pre.columns, pre.values};
        ASSERT_EQ(capture_viable(image), std::nullopt);
        auto stored = image_from_json(image_to_json(image));
        ASSERT_TRUE(stored) << stored.error();

        db.exec(write);
        ASSERT_NE(db.query(everything).values, before);

        auto restore = rollback_sql(*stored, Driver::sqlite);
        ASSERT_TRUE(restore) << restore.error();
        ASSERT_EQ(restore->size(), pre.rows.size());
        for (const auto& st : *restore) db.exec(st);
        EXPECT_EQ(db.query(everything).values, before);
    }
}

TEST(RollbackSql, ARealKeyAssignmentIsCaught) {
    SqliteDb db;
    db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'a');");
    auto plan = undo_plan("UPDATE t SET ID = 5 WHERE id = 1", Driver::sqlite, StatementKind::write, 1);
    ASSERT_TRUE(plan);
    Strings pk;
    for (const auto& row : db.query(key_columns_sql(plan->image_table, Driver::sqlite)).rows)
        pk.push_back(row[0]);
    EXPECT_EQ(undo_key_conflict(*plan, pk),
              "the write assigns the key column id; undo finds rows by their old key");
}

}  // namespace
}  // namespace trelvin::sql
