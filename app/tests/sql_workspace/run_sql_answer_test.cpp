// The editor's answer written as text without a tree reads as the tree does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/writer.hpp"
#include "json/written.hpp"
#include "sql_workspace/run_sql.hpp"

namespace trelvin::app::sql_workspace {
namespace {

struct Case {
    const char* name;
    sql::QueryResult result;
};

// Cell text is the same for each caller: the word NULL sits at row 0 column a and row 1 column b.
// What varies is `nulls`, which may hold empty rows or fewer rows than the result.
sql::QueryResult with_nulls(std::vector<std::vector<bool>> nulls) {
    sql::QueryResult r;
    r.columns = {"a", "b"};
    r.rows = {{"NULL", "x"}, {"1", "NULL"}, {"2", "3"}};
    r.row_count = 3;
    r.nulls = std::move(nulls);
    return r;
}

TEST(RunSqlAnswer, TextIsTheTreeWritten) {
    sql::QueryResult plain;
    plain.columns = {"id", "name"};
    plain.rows = {{"1", "one"}, {"2", "two"}};
    plain.row_count = 2;
    plain.truncated = true;
    sql::QueryResult escapes;
    escapes.columns = {"q\"uote", "b\\s"};
    // The first cell mixes control characters with UTF-8 sequences of two, three and four bytes;
    // the last is a quote followed by a backslash, so both need escaping side by side.
    escapes.rows = {{"line\nfeed\ttab\x01", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"}, {"", "\"\\"}};
    escapes.row_count = 2;
    sql::QueryResult empty;
    empty.columns = {"n"};
    sql::QueryResult nothing;
    const std::vector<Case> cases = {
        {"plain, cut", plain},
        {"escapes and multi-byte text", escapes},
        {"no rows", empty},
        {"no columns", nothing},
        {"NULL cells, rows with and without marks", with_nulls({{true, false}, {}, {false, false}})},
        {"marks with no NULL", with_nulls({{false, false}, {false, false}, {false, false}})},
        {"marks for fewer rows than there are", with_nulls({{false, false}, {false, true}})},
        {"large row count",
         [] {
             sql::QueryResult r;
             r.columns = {"c"};
             // This is 2^64 - 1, the largest unsigned 64-bit value. A writer that went through a
             // signed integer or a double would print other digits.
             r.row_count = 18446744073709551615ull;
             return r;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tree = json::write_compact(query_result_json(c.result));
        ASSERT_TRUE(tree);
        const auto text = query_result_text(c.result);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, *tree);
        // A copy is passed because c.result is read again below.
        const auto answer = query_result_answer(sql::QueryResult(c.result));
        EXPECT_TRUE(json::is_written_json(answer));
        EXPECT_EQ(json::write_compact(answer), tree);
        EXPECT_EQ(json::expand_written(answer), query_result_json(c.result));
    }
}

TEST(RunSqlAnswer, TextThatIsNotUtf8IsAnsweredAsTheTree) {
    // The bad byte is tried in a column name and then in a cell. 0xff occurs nowhere in UTF-8,
    // while 0xc3 opens a two-byte sequence that the string ends before completing.
    for (bool in_column : {false, true}) {
        sql::QueryResult r;
        r.columns = {in_column ? "bad\xff" : "ok"};
        r.rows = {{in_column ? "fine" : "bad\xc3"}};
        r.row_count = 1;
        EXPECT_FALSE(query_result_text(r));
        const auto answer = query_result_answer(sql::QueryResult(r));
        EXPECT_FALSE(json::is_written_json(answer));
        EXPECT_EQ(answer, query_result_json(r));
    }
}

}  // namespace
}  // namespace trelvin::app::sql_workspace
