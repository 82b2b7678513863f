/*
 * Pins the JSON form of the connection map: the exact text written, the equality of what reads
 * back, and the message for text that is refused. Two helpers supply the records, one with nearly
 * everything left out and one nearly full, and the tests vary them. Writing and reading are not
 * mirror images, since the reader accepts unknown keys, nulls and repeated names that the writer
 * does not produce.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/connection_json.hpp"

namespace trelvin::config {
namespace {

// Leaves the rest at its defaults, which are written as null host, port and user and a false
// read_only; ssh and ssl are then left out of the text.
ConnectionConfig sqlite(std::string file) {
    ConnectionConfig c;
    c.driver = sql::Driver::sqlite;
    c.database = std::move(file);
    return c;
}

// The ssh port alone stays empty, so the written text shows null for a nested optional as well.
ConnectionConfig full() {
    return ConnectionConfig{
        sql::Driver::postgres, "db.test", 5432, "app", "ada", true, SshConfig{"hop.test", {}, "jump"},
        SslMode::VerifyCa};
}

TEST(ConnectionJson, RecordWithNothingOptionalIsWrittenWithNulls) {
    auto text = connections_to_json({{"notes", sqlite("/home/ada/notes.db")}});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"notes":{"driver":"sqlite","host":null,"port":null,"database":"/home/ada/notes.db",)"
                     R"("user":null,"read_only":false}})");
}

// Byte order puts "B" (0x42) before "a" (0x61), though the map is given the other way round and an
// alphabet would disagree.
TEST(ConnectionJson, FullRecordKeepsFieldOrderAndNamesGoInByteOrder) {
    auto text = connections_to_json({{"a", sqlite("x")}, {"B", full()}});
    ASSERT_TRUE(text);
    EXPECT_EQ(
        *text,
        R"({"B":{"driver":"postgres","host":"db.test","port":5432,"database":"app","user":"ada",)"
        R"("read_only":true,"ssh":{"host":"hop.test","port":null,"user":"jump"},"ssl":"verify-ca"},)"
        R"("a":{"driver":"sqlite","host":null,"port":null,"database":"x","user":null,"read_only":false}})");
}

TEST(ConnectionJson, WrittenMapsReadBackEqual) {
    // The empty name, the empty database and two names that differ only in case must all survive
    // as separate entries.
    ConnectionMap map{{"", sqlite("")}, {"Prod", full()}, {"prod", sqlite("p")}};
    for (std::size_t d = 0; d < sql::kDriverNames.size(); ++d) {
        ConnectionConfig c = full();
        c.driver = static_cast<sql::Driver>(d);
        // Moves in step with the driver, so each driver is paired with a different ssl mode.
        c.ssl = static_cast<SslMode>(d + 1);
        // 0 and 65535 are the two ends of the u16 range, and 0 must not be confused with an absent
        // port.
        c.ssh->port = 0;
        c.port = 65535;
        map.emplace(std::string(sql::kDriverNames[d]), c);
    }
    auto text = connections_to_json(map);
    ASSERT_TRUE(text);
    auto back = connections_from_json(*text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, map);
}

TEST(ConnectionJson, TextThatIsNotUtf8CannotBeWritten) {
    // The fault sits in a value deep in the record, yet the whole map fails to be written.
    EXPECT_FALSE(connections_to_json({{"bad", sqlite("/tmp/\xFF.db")}}));
}

TEST(ConnectionJson, ReadingAcceptsMoreThanIsWritten) {
    auto map = connections_from_json(
        "{ \"a\" : {\"database\": \"d\", \"user\": null, \"password\": \"pw\", \"driver\": \"duckdb\",\n"
        "          \"ssh\": null, \"ssl\": null, \"port\": null},\n"
        "  \"b\": {\"driver\": \"mysql\", \"database\": \"m\", \"ssh\": {\"host\": \"h\", \"key\": 1}},\n"
        "  \"a\": {\"driver\": \"sqlite\", \"database\": \"later\"} }\n");
    ASSERT_TRUE(map) << map.error().message();
    ConnectionConfig b;
    b.driver = sql::Driver::mysql;
    b.database = "m";
    b.ssh = SshConfig{"h", {}, {}};
    // A repeated name replaces the whole earlier record: "a" ends up as the sqlite one with
    // nothing left of duckdb. Within one record a repeated field is an error instead, as the
    // refusals below show.
    EXPECT_EQ(*map, (ConnectionMap{{"a", sqlite("later")}, {"b", b}}));
}

struct Refusal {
    const char* text;
    const char* message;
};

// Each row of the table runs as a test of its own, so one wrong message does not hide the others.
class ConnectionJsonRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(ConnectionJsonRefusals, NameTheFaultAndWhereReadingStopped) {
    auto map = connections_from_json(GetParam().text);
    ASSERT_FALSE(map) << GetParam().text;
    EXPECT_EQ(map.error().message(), GetParam().message);
}

// Columns count from 1 and mark the last character read. In the first row the inner closing brace
// is the 21st, and the 70000 ends at column 50; column 0 for the bare array means that nothing had
// been consumed. Null is refused for driver, database and read_only, though it is accepted for
// port, user, ssh and ssl.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectionJsonRefusals,
    ::testing::Values(
        Refusal{R"({"a":{"database":"x"}})", "missing field `driver` at line 1 column 21"},
        Refusal{R"({"a":{"driver":"sqlite"}})", "missing field `database` at line 1 column 24"},
        Refusal{R"({"a":{"driver":"sqlite","database":"x","ssh":{"user":"u"}}})",
                "missing field `host` at line 1 column 57"},
        Refusal{R"({"a":{"driver":"sqlite","database":"x","driver":"mysql"}})",
                "duplicate field `driver` at line 1 column 47"},
        Refusal{R"({"a":{"driver":"sqlite","database":"x","ssh":{"host":"h","host":"i"}}})",
                "duplicate field `host` at line 1 column 63"},
        Refusal{
            R"({"a":{"driver":"postgresql","database":"x"}})",
            "unknown variant `postgresql`, expected one of `postgres`, `mysql`, `sqlite`, `duckdb` at line 1 "
            "column 27"},
        Refusal{R"({"a":{"driver":"mysql","database":"x","ssl":"verify_ca"}})",
                "unknown variant `verify_ca`, expected one of `disable`, `prefer`, `require`, `verify`, "
                "`verify-ca` at line 1 column 55"},
        Refusal{R"({"a":{"driver":"mysql","database":5}})",
                "invalid type: integer `5`, expected a string at line 1 column 35"},
        Refusal{R"({"a":{"driver":null,"database":"x"}})",
                "invalid type: null, expected string or map at line 1 column 19"},
        Refusal{R"({"a":{"driver":"mysql","database":null}})",
                "invalid type: null, expected a string at line 1 column 38"},
        Refusal{R"({"a":{"driver":"mysql","database":"x","read_only":null}})",
                "invalid type: null, expected a boolean at line 1 column 54"},
        Refusal{R"({"a":{"driver":"mysql","database":"x","port":70000}})",
                "invalid value: integer `70000`, expected u16 at line 1 column 50"},
        Refusal{R"({"a":{"driver":"mysql","database":"x","port":-1}})",
                "invalid value: integer `-1`, expected u16 at line 1 column 47"},
        Refusal{R"({"a":{"driver":"mysql","database":"x","port":5.5}})",
                "invalid type: floating point `5.5`, expected u16 at line 1 column 48"},
        Refusal{R"({"a":{"driver":"sqlite","database":"x"}} x)", "trailing characters at line 1 column 42"},
        Refusal{R"([])", "invalid type: sequence, expected a map at line 1 column 0"}));

}  // namespace
}  // namespace trelvin::config
