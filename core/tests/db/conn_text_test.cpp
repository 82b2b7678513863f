// The pure texts of the connection layer: value rendering, cutting rows
// to a limit, driver URLs, the effective TLS mode and error cleaning.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "db/client.hpp"
#include "db/connection_url.hpp"
#include "db/value.hpp"

namespace trelvin::db {
namespace {

using config::ConnectionConfig;
using config::SslMode;

TEST(DbRenderValue, EachKindHasItsText) {
    const Row row = {Null{},
                     std::string(""),
                     std::string("héllo"),
                     std::int16_t{-5},
                     std::int32_t{2147483647},
                     std::int64_t{-9223372036854775807LL - 1},
                     0.1,
                     2.0,
                     1e20,
                     -0.5,
                     std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(),
                     true,
                     false,
                     1.5f,
                     Bytes{{1, 2}}};
    const std::vector<std::string> want = {"NULL",
                                           "",
                                           "héllo",
                                           "-5",
                                           "2147483647",
                                           "-9223372036854775808",
                                           "0.1",
                                           "2",
                                           "100000000000000000000",
                                           "-0.5",
                                           "NaN",
                                           "inf",
                                           "-inf",
                                           "true",
                                           "false",
                                           "<unrenderable>",
                                           "<unrenderable>"};
    ASSERT_EQ(row.size(), want.size());
    for (std::size_t i = 0; i < row.size(); ++i) EXPECT_EQ(render_value(row, i), want[i]) << "column " << i;
    EXPECT_EQ(render_value(row, row.size()), "<unrenderable>");
}

TEST(DbRenderValue, DoublesReadBackExactly) {
    for (double v : {0.1 + 0.2, 1.0 / 3.0, 123456.789e-12, 5e-324, 1.7976931348623157e308}) {
        std::string text = render_double(v);
        EXPECT_EQ(text.find('e'), std::string::npos) << text;
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    }
}

// A value without text shows the placeholder and is marked; a text of the
// same letters, SQL NULL and present values are not.
TEST(DbRowsToResult, MarksValuesWithoutText) {
    RowSet s{{"a", "b", "c"}, {}};
    s.rows.push_back({Bytes{{1, 2}}, std::string("<unrenderable>"), Null{}});
    s.rows.push_back({std::string("x")});  // shorter than the column list
    s.rows.push_back({std::int64_t{1}, 2.5, true});
    auto r = rows_to_result(std::move(s), 10);
    EXPECT_EQ(r.rows, (std::vector<std::vector<std::string>>{{"<unrenderable>", "<unrenderable>", "NULL"},
                                                             {"x", "<unrenderable>", "<unrenderable>"},
                                                             {"1", "2.5", "true"}}));
    const std::vector<std::vector<bool>> marks = {{true, false, false}, {false, true, true}, {}};
    EXPECT_EQ(r.unrenderable, marks);
    EXPECT_TRUE(r.is_null(0, 2));
    EXPECT_FALSE(r.is_null(1, 2));
}

TEST(DbRowsToResult, CutsAtTheLimit) {
    auto rows = [](int n) {
        RowSet s{{"a", "b"}, {}};
        for (int i = 0; i < n; ++i) s.rows.push_back({std::int64_t{i}, Null{}});
        return s;
    };
    struct Case {
        int arrived;
        std::uint64_t limit;
        std::uint64_t kept;
        bool truncated;
    };
    for (auto c : {Case{3, 2, 2, true}, Case{2, 2, 2, false}, Case{0, 5, 0, false}, Case{1, 0, 0, true}}) {
        auto r = rows_to_result(rows(c.arrived), c.limit);
        EXPECT_EQ(r.row_count, c.kept) << c.arrived << "/" << c.limit;
        EXPECT_EQ(r.rows.size(), c.kept);
        EXPECT_EQ(r.truncated, c.truncated);
        // Columns come with the first kept row.
        EXPECT_EQ(r.columns.empty(), c.kept == 0);
    }
    auto r = rows_to_result(rows(2), 5);
    EXPECT_EQ(r.rows, (std::vector<std::vector<std::string>>{{"0", "NULL"}, {"1", "NULL"}}));
}

ConnectionConfig pg(std::optional<std::string> host, std::string db = "app") {
    ConnectionConfig c;
    c.driver = sql::Driver::postgres;
    c.host = std::move(host);
    c.database = std::move(db);
    return c;
}

TEST(DbConnectionUrl, WritesEachDriversForm) {
    auto c = pg(std::nullopt);
    c.user = "ann";
    EXPECT_EQ(connection_url(c, std::string("p@ss:w/rd")), "postgres://ann:p%40ss%3Aw%2Frd@localhost/app");
    EXPECT_EQ(connection_url(c, std::string("")), "postgres://ann:@localhost/app");
    EXPECT_EQ(connection_url(c, std::nullopt), "postgres://ann@localhost/app");
    c.user = "";
    EXPECT_EQ(connection_url(c, std::string("x")), "postgres://localhost/app");

    ConnectionConfig m;
    m.driver = sql::Driver::mysql;
    m.host = "db.example.com";
    m.port = 3307;
    m.database = "shop floor";
    EXPECT_EQ(connection_url(m, std::nullopt), "mysql://db.example.com:3307/shop%20floor?sslmode=required");

    ConnectionConfig s;
    s.driver = sql::Driver::sqlite;
    s.database = ":memory:";
    EXPECT_EQ(connection_url(s, std::string("x")), "sqlite::memory:");
    s.database = "/tmp/my db.sqlite";
    EXPECT_EQ(connection_url(s, std::nullopt), "sqlite:///tmp/my db.sqlite");
}

TEST(DbConnectionUrl, TlsPartPerMode) {
    struct Case {
        SslMode mode;
        const char* pg;
        const char* my;
    };
    for (auto c :
         {Case{SslMode::Disable, "?sslmode=disable", "?sslmode=disabled"}, Case{SslMode::Prefer, "", ""},
          Case{SslMode::Require, "?sslmode=require", "?sslmode=required"},
          Case{SslMode::Verify, "?sslmode=verify-full", "?sslmode=verify_identity"},
          Case{SslMode::VerifyCa, "?sslmode=verify-ca", "?sslmode=verify_ca"}}) {
        auto p = pg("h");
        p.ssl = c.mode;
        EXPECT_EQ(connection_url(p, std::nullopt), std::string("postgres://h/app") + c.pg);
        p.driver = sql::Driver::mysql;
        EXPECT_EQ(connection_url(p, std::nullopt), std::string("mysql://h/app") + c.my);
    }
}

TEST(DbEffectiveSslMode, LocalHostsPreferOthersRequire) {
    struct Case {
        std::optional<std::string> host;
        SslMode want;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, SslMode::Prefer},
                                           {"  localhost\t", SslMode::Prefer},
                                           {"LOCALHOST", SslMode::Require},
                                           {"127.0.0.1", SslMode::Prefer},
                                           {"::1", SslMode::Prefer},
                                           {"", SslMode::Prefer},
                                           {"/var/run/postgresql", SslMode::Prefer},
                                           {"db.example.com", SslMode::Require}})
        EXPECT_EQ(effective_ssl_mode(pg(c.host)), c.want) << (c.host ? *c.host : "(none)");
    auto set = pg("db.example.com");
    set.ssl = SslMode::Disable;
    EXPECT_EQ(effective_ssl_mode(set), SslMode::Disable);
}

TEST(DbCleanError, HidesUrlPasswordsAndExplainsMissingTls) {
    EXPECT_EQ(clean_db_error("cannot reach postgres://ann:s3cret@db:5432/app now"),
              "cannot reach postgres://****@db:5432/app now");
    EXPECT_EQ(clean_db_error("user ann@host failed"), "user ann@host failed");
    EXPECT_EQ(clean_db_error("a mysql://u:p@h/x and postgres://v:q@i/y"),
              "a mysql://****@h/x and postgres://****@i/y");
    EXPECT_EQ(clean_db_error("no at sign"), "no at sign");
    for (const char* refusal :
         {"error: server does not support TLS (x)",
          "connection to server at \"h\" failed: server does not support SSL, but SSL was "
          "required"})
        EXPECT_EQ(
            clean_db_error(refusal),
            "The server does not offer TLS, and this connection requires it. Ask whoever runs it to enable "
            "TLS, or connect without encryption.")
            << refusal;
}

}  // namespace
}  // namespace trelvin::db
