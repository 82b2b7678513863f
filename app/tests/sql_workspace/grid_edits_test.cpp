// Grid edits without a database: the UPDATE text of an edited row on each
// driver, the label that names a row in messages, and the reader of the
// edits the grid sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/record.hpp"
#include "sql_workspace/grid_edits.hpp"

namespace {

using namespace trelvin;
using app::sql_workspace::RowEdit;
using app::sql_workspace::RowKey;
using sql::Driver;

// Every value is written as quoted text, even the numeric looking id, and leaves the conversion to
// the database. Only the quoting of names and the treatment of backslashes vary by driver.
TEST(UpdateSqlForEdit, WritesOneQuotedStatementPerDriver) {
    // The note is listed last but comes first in each statement, because columns are kept sorted
    // by name. Its missing value is written as NULL without quotes.
    const RowEdit order{{{"id", "7"}}, {{"status", "paid"}, {"note", std::nullopt}}};
    struct Case {
        std::string table;
        RowEdit edit;
        Driver driver;
        std::string sql;  // or the refusal
    };
    // A null is assigned with = NULL but matched with IS NULL, because in SQL a comparison with =
    // NULL is never true and the row would not be found. Backslashes show the difference between
    // drivers: a\b stays as it is on PostgreSQL and becomes a\\b on MySQL. The last two rows are
    // refusals: with neither key nor changes, the missing key is reported first. An UPDATE without
    // a key would have no WHERE and reach every row.
    const Case cases[] = {
        {"orders", order, Driver::postgres,
         R"(UPDATE "orders" SET "note" = NULL, "status" = 'paid' WHERE "id" = '7')"},
        {"orders", order, Driver::mysql,
         "UPDATE `orders` SET `note` = NULL, `status` = 'paid' WHERE `id` = '7'"},
        {"orders", order, Driver::sqlite,
         R"(UPDATE "orders" SET "note" = NULL, "status" = 'paid' WHERE "id" = '7')"},
        {"orders", order, Driver::duckdb,
         R"(UPDATE "orders" SET "note" = NULL, "status" = 'paid' WHERE "id" = '7')"},
        // Quotes doubled; on MySQL backslashes doubled first, so a trailing one
        // cannot escape the closing quote.
        {"people",
         {{{"id", "1"}}, {{"name", "O'Brien"}}},
         Driver::postgres,
         R"(UPDATE "people" SET "name" = 'O''Brien' WHERE "id" = '1')"},
        {"people",
         {{{"id", "1"}}, {{"name", "a\\b"}, {"tail", "x\\"}}},
         Driver::mysql,
         R"(UPDATE `people` SET `name` = 'a\\b', `tail` = 'x\\' WHERE `id` = '1')"},
        {"people",
         {{{"id", "1"}}, {{"name", "a\\b"}}},
         Driver::postgres,
         R"(UPDATE "people" SET "name" = 'a\b' WHERE "id" = '1')"},
        {"t",
         {{{"id", "1"}}, {{"we\"ird", "v"}}},
         Driver::postgres,
         R"(UPDATE "t" SET "we""ird" = 'v' WHERE "id" = '1')"},
        {"t",
         {{{"id", "1"}}, {{"we`ird", "v"}}},
         Driver::mysql,
         "UPDATE `t` SET `we``ird` = 'v' WHERE `id` = '1'"},
        // A dotted name stays one identifier.
        {"public.t",
         {{{"id", "1"}}, {{"v", "2"}}},
         Driver::postgres,
         R"(UPDATE "public.t" SET "v" = '2' WHERE "id" = '1')"},
        // Keys in byte order (upper case first), a null key compared with IS NULL.
        {"t",
         {{{"b", "2"}, {"a", "1"}, {"Z", std::nullopt}}, {{"v", "x"}, {"V", "y"}}},
         Driver::sqlite,
         R"(UPDATE "t" SET "V" = 'y', "v" = 'x' WHERE "Z" IS NULL AND "a" = '1' AND "b" = '2')"},
        {"t", {{}, {}}, Driver::postgres, std::string(app::sql_workspace::kNoPrimaryKey)},
        {"t", {{{"id", "1"}}, {}}, Driver::postgres, std::string(app::sql_workspace::kNoChanges)},
    };
    for (const auto& c : cases) {
        auto got = app::sql_workspace::update_sql_for_edit(c.table, c.edit, c.driver);
        // The result holds either the statement or the refusal, so one expected text serves both
        // outcomes.
        EXPECT_EQ(got ? *got : got.error(), c.sql);
    }
}

// The label is for people, not for SQL: values are neither quoted nor escaped, and O'Brien keeps
// its single apostrophe. Columns come sorted, so id precedes region however the key was listed.
TEST(RowKeyLabel, NamesEachKeyColumnInOrder) {
    EXPECT_EQ(app::sql_workspace::row_key_label(RowKey{{"id", "7"}}), "id=7");
    EXPECT_EQ(app::sql_workspace::row_key_label(RowKey{{"region", std::nullopt}, {"id", "7"}}),
              "id=7, region=NULL");
    EXPECT_EQ(app::sql_workspace::row_key_label(RowKey{{"name", "O'Brien"}}), "name=O'Brien");
}

TEST(RowEditReader, TakesObjectsAndPairsAndRefusesOtherValues) {
    auto read = [](std::string_view text) { return json::from_text<std::vector<RowEdit>>(text); };
    // The two forms may be mixed in one list. The first edit is an object with an unknown key,
    // which is ignored; the second is a pair of key and changes.
    auto both = read(R"([{"key":{"id":"1"},"set":{"v":null,"a":"x"},"other":1},[{"id":"2"},{"v":"y"}]])");
    ASSERT_TRUE(both) << both.error().message();
    EXPECT_EQ(*both, (std::vector<RowEdit>{{{{"id", "1"}}, {{"a", "x"}, {"v", std::nullopt}}},
                                           {{{"id", "2"}}, {{"v", "y"}}}}));
    // Values must be strings or null, so the number 1 and true are refused rather than converted.
    // An edit without its changes, or with them given twice, is refused too.
    for (std::string_view bad :
         {R"([{"key":{"id":1},"set":{"v":"x"}}])", R"([{"key":{"id":"1"}}])",
          R"([{"key":{"id":"1"},"set":{"v":true}}])", R"([{"key":{"id":"1"},"set":{},"set":{}}])"})
        EXPECT_FALSE(read(bad)) << bad;
}

}  // namespace
