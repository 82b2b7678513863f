// BLOB values through the owner of SQLite handles: stored as given (an
// empty one is a BLOB, not NULL) and read back byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "sqlite/sqlite.hpp"

namespace trelvin::sqlite {
namespace {

using namespace std::string_literals;

TEST(SqliteBlob, BytesGoInAsABlobAndComeBackUnchanged) {
    auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(conn) << conn.error().message();
    // The s suffix keeps the full length, so a zero byte does not cut the value short: the third
    // case has five bytes. Its last two are not valid UTF-8.
    const std::string cases[] = {""s, "\0"s, "a\0b\xff\xfe"s, std::string(5000, '\x80')};
    for (const auto& bytes : cases) {
        auto stmt = conn->prepare("SELECT typeof(?1), length(?1), ?1");
        ASSERT_TRUE(stmt);
        ASSERT_TRUE(stmt->bind_blob(1, bytes));
        ASSERT_TRUE(stmt->step().value_or(false));
        // typeof tells a BLOB from text and NULL, which matters most for the empty case. For a
        // BLOB, length counts bytes, zero bytes included.
        EXPECT_EQ(stmt->column_text(0), "blob") << bytes.size();
        EXPECT_EQ(stmt->column_int64(1), static_cast<std::int64_t>(bytes.size()));
        EXPECT_EQ(stmt->column_blob(2), bytes);
        EXPECT_EQ(stmt->column_optional_blob(2), bytes);
    }
}

TEST(SqliteBlob, OtherValuesReadAsTheirBytesAndNullAsNone) {
    auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(conn);
    auto stmt = conn->prepare("SELECT 'Ü', 12, NULL");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->step().value_or(false));
    EXPECT_EQ(stmt->column_blob(0), "\xC3\x9C");
    EXPECT_EQ(stmt->column_blob(1), "12");
    // column_blob gives the same empty string for NULL and for an empty BLOB; only
    // column_optional_blob keeps them apart.
    EXPECT_EQ(stmt->column_blob(2), "");
    EXPECT_EQ(stmt->column_optional_blob(2), std::nullopt);
}

}  // namespace
}  // namespace trelvin::sqlite
