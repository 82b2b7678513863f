#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/connection_url.hpp"
#include "db/database_url.hpp"

namespace trelvin::db {
namespace {

using config::ConnectionConfig;
using config::SslMode;
using sql::Driver;

// A read URL in one line, so that tables of cases stay readable.
std::string describe(const std::optional<DatabaseUrl>& r) {
    if (!r) return "nothing";
    const auto& c = r->config;
    std::string out(sql::driver_name(c.driver));
    if (c.host) out += " host=" + *c.host;
    if (c.port) out += " port=" + std::to_string(*c.port);
    if (c.user) out += " user=" + *c.user;
    if (r->password) out += " password=" + *r->password;
    out += " db=" + c.database;
    if (c.ssl) out += " ssl=" + std::string(config::ssl_mode_name(*c.ssl));
    for (const auto& name : r->ignored_options) out += " ignored=" + name;
    if (c.ssh || c.read_only) out += " (extra fields set)";
    return out;
}

struct UrlCase {
    std::string url;
    std::string expected;
};

TEST(DatabaseUrl, ReadsServerUrls) {
    const std::vector<UrlCase> cases = {
        {"postgres://app@db.example:6543/shop%2Ddev?sslmode=require",
         "postgres host=db.example port=6543 user=app db=shop-dev ssl=require"},
        {"postgresql://app:p%40ss@db.example/shop",
         "postgres host=db.example user=app password=p@ss db=shop"},
        {"mariadb://root@localhost/app", "mysql host=localhost user=root db=app"},
        {"mysql://u:@h:3307/d#frag", "mysql host=h port=3307 user=u db=d"},
        {"POSTGRES://H/D", "postgres host=H db=D"},
        // Brackets of an IPv6 literal go; the address is written compressed.
        {"postgres://[::1]:5432/x", "postgres host=::1 port=5432 db=x"},
        {"postgres://[0:0:0:0:0:0:0:1]/x", "postgres host=::1 db=x"},
        {"postgres://[::ffff:10.0.0.1]/x", "postgres host=::ffff:a00:1 db=x"},
        // Unencoded characters, as people type them into environment files:
        // every "@" but the last belongs to the password.
        {"postgres://u:p@ss:w@rd@h/d", "postgres host=h user=u password=p@ss:w@rd db=d"},
        {"postgres://us er:pa ss@h/my db", "postgres host=h user=us er password=pa ss db=my db"},
        {"  postgres://h/d\t\n ", "postgres host=h db=d"},
        {"postgres://h/d/e%2Ff", "postgres host=h db=d/e/f"},
        {"postgres://h//d", "postgres host=h db=d"},
        {"postgres://h/a/../d", "postgres host=h db=d"},
        {"postgres:///d", "postgres db=d"},
        {"postgres://h:/d", "postgres host=h db=d"},
        {"postgres://h:05432/d", "postgres host=h port=5432 db=d"},
        // A database name that is not UTF-8 once decoded stays as written.
        {"postgres://h/%FF%FE", "postgres host=h db=%FF%FE"},
        {"postgres://h/caf%C3%A9", "postgres host=h db=caf\xC3\xA9"},
        // Nothing: no database, another scheme, broken authority.
        {"mysql://h", "nothing"},
        {"mysql://h/", "nothing"},
        {"postgres://h/?db=x", "nothing"},
        {"redis://h/0", "nothing"},
        {"http://h/db", "nothing"},
        {"postgres://u@/d", "nothing"},
        {"postgres://:5432/d", "nothing"},
        {"postgres://h:65536/d", "nothing"},
        {"postgres://h:54x/d", "nothing"},
        {"postgres://[::1/d", "nothing"},
        {"postgres://[::g]/d", "nothing"},
        {"postgres://h^x/d", "nothing"},
        {"localhost:5432/db", "nothing"},
        {"", "nothing"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(parse_database_url(c.url, "/work/space")), c.expected) << c.url;
}

TEST(DatabaseUrl, ReadsSqliteFilePaths) {
    const std::vector<UrlCase> cases = {
        {"sqlite:./dev.db", "sqlite db=/work/space/./dev.db"},
        {"sqlite:///tmp/a.db", "sqlite db=/tmp/a.db"},
        {"sqlite://data/a.db", "sqlite db=/work/space/data/a.db"},
        {"file:/tmp/a.db?mode=ro", "sqlite db=/tmp/a.db"},
        {"sqlite:/tmp/a%20b.db", "sqlite db=/tmp/a%20b.db"},
        {"sqlite:/tmp/\xFF.db", "sqlite db=/tmp/\xEF\xBF\xBD.db"},
        {"sqlite:", "nothing"},
        {"sqlite::memory:", "nothing"},
        {"sqlite://:memory:", "nothing"},
        {"file:?mode=ro", "nothing"},
        // Exact case and no trimming for the file forms.
        {"SQLITE:a.db", "nothing"},
        {" sqlite:a.db", "nothing"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(parse_database_url(c.url, "/work/space")), c.expected) << c.url;
}

TEST(DatabaseUrl, PercentDecodesOnlyCompleteEscapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"%41%4a", "AJ"},
        {"100%", "100%"},
        {"%zz", "%zz"},
        {"a%4", "a%4"},
        {"%%41", "%A"},
        {"%2f%2F", "//"},
        {"%00x", std::string("\0x", 2)},
        {"%ff", "\xFF"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(DatabaseUrl, KnowsTheVariablesThatHoldDatabaseUrls) {
    for (const char* yes :
         {"DATABASE_URL", "POSTGRES_URL", "POSTGRESQL_URL", "MYSQL_URL", "APP_DATABASE_URL", "_DATABASE_URL"})
        EXPECT_TRUE(is_database_url_key(yes)) << yes;
    for (const char* no :
         {"DATABASE_URL_RO", "MARIADB_URL", "database_url", "App_database_url", "DATABASE", "REDIS_URL", ""})
        EXPECT_FALSE(is_database_url_key(no)) << no;
}

ConnectionConfig server(Driver driver, std::optional<std::string> host, std::optional<std::uint16_t> port,
                        std::string database) {
    ConnectionConfig c;
    c.driver = driver;
    c.host = std::move(host);
    c.port = port;
    c.database = std::move(database);
    return c;
}

TEST(DatabaseUrl, NormalizesHostsForComparison) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, "localhost"}, {"", "localhost"},
        {"127.0.0.1", "localhost"},  {"::1", "localhost"},
        {"[::1]", "localhost"},      {"LocalHost", "localhost"},
        {"0.0.0.0", "0.0.0.0"},      {"DB.Example", "db.example"},
        {"\xC3\x89x", "\xC3\x89x"},
    };
    for (const auto& [host, out] : cases)
        EXPECT_EQ(normalized_host(server(Driver::postgres, host, {}, "d")), out) << host.value_or("(absent)");
}

struct SameCase {
    ConnectionConfig a;
    ConnectionConfig b;
    bool same;
};

TEST(DatabaseUrl, TellsWhetherTwoSettingsReachOneDatabase) {
    auto from_url = [](const char* url) { return parse_database_url(url, "/w")->config; };
    ConnectionConfig with_extras = server(Driver::mysql, "h", {}, "d");
    with_extras.user = "someone";
    with_extras.ssl = SslMode::Require;
    with_extras.read_only = true;
    with_extras.ssh = config::SshConfig{"jump", {}, {}};
    const std::vector<SameCase> cases = {
        {from_url("postgres://[::1]:5432/x"), from_url("postgres://localhost/x"), true},
        {from_url("postgres://localhost:5433/x"), from_url("postgres://localhost/x"), false},
        {server(Driver::mysql, "127.0.0.1", {}, "d"), server(Driver::mysql, "LOCALHOST", 3306, "d"), true},
        {server(Driver::mysql, "h", 5432, "d"), server(Driver::mysql, "h", {}, "d"), false},
        {server(Driver::postgres, "h", {}, "d"), server(Driver::mysql, "h", {}, "d"), false},
        {server(Driver::postgres, "h", {}, "D"), server(Driver::postgres, "h", {}, "d"), false},
        {server(Driver::sqlite, {}, {}, "/a.db"), server(Driver::sqlite, {}, 1, "/a.db"), false},
        {server(Driver::sqlite, {}, 1, "/a.db"), server(Driver::sqlite, {}, 1, "/a.db"), true},
        {server(Driver::sqlite, {}, {}, "a.db"), server(Driver::sqlite, {}, {}, "/w/a.db"), false},
        {server(Driver::duckdb, {}, {}, "/x"), server(Driver::duckdb, "", {}, "/x"), true},
        {server(Driver::mysql, "h", {}, "d"), with_extras, true},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        EXPECT_EQ(same_database(cases[k].a, cases[k].b), cases[k].same) << "case " << k;
        EXPECT_EQ(same_database(cases[k].b, cases[k].a), cases[k].same) << "case " << k << " swapped";
    }
}

// The TLS mode a URL asks for is kept, at least as strict, in either
// server's words; the other options are named, never their values.
TEST(DatabaseUrl, KeepsTheTlsModeAndNamesTheOptionsNotTaken) {
    const std::vector<UrlCase> cases = {
        {"postgres://h/d?sslmode=verify-full", "postgres host=h db=d ssl=verify"},
        {"postgres://h/d?sslmode=verify-ca&sslrootcert=/ca.pem",
         "postgres host=h db=d ssl=verify-ca ignored=sslrootcert"},
        {"postgres://h/d?sslmode=disable", "postgres host=h db=d ssl=disable"},
        {"postgres://h/d?sslmode=allow", "postgres host=h db=d ssl=prefer"},
        {"postgres://h/d?sslmode=Require#x", "postgres host=h db=d ssl=require"},
        {"postgres://h/d?sslmode=paranoid", "postgres host=h db=d ssl=verify"},
        {"mysql://h/d?ssl-mode=VERIFY_IDENTITY", "mysql host=h db=d ssl=verify"},
        {"mysql://h/d?ssl-mode=VERIFY_CA", "mysql host=h db=d ssl=verify-ca"},
        {"mysql://h/d?sslmode=required", "mysql host=h db=d ssl=require"},
        {"mysql://h/d?ssl=true&charset=utf8mb4", "mysql host=h db=d ssl=require ignored=charset"},
        {"postgres://h/d?application_name=x&password=hunter2&connect_timeout=3&password=y",
         "postgres host=h db=d ignored=application_name ignored=password ignored=connect_timeout"},
        {"postgres://h/d?&", "postgres host=h db=d"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(parse_database_url(c.url, "/work/space")), c.expected) << c.url;
}

// What a driver URL encodes, reading it back gives exactly.
TEST(UrlRoundTrip, ReadsBackWhatConnectionUrlWrites) {
    for (Driver driver : {Driver::postgres, Driver::mysql})
        for (SslMode mode : {SslMode::Disable, SslMode::Require, SslMode::Verify, SslMode::VerifyCa}) {
            ConnectionConfig c = server(driver, "db.example", 6543, "shop ü/1?#%");
            c.user = "us@er:x";
            c.ssl = mode;
            const std::string password = "p@ss:w/rd%?#[]é \\";
            auto back = parse_database_url(connection_url(c, password), "/");
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(back->config, c) << config::ssl_mode_name(mode);
            EXPECT_EQ(back->password, password);
            EXPECT_TRUE(back->ignored_options.empty());
        }
}

// A password in a driver URL never survives into the text people see.
TEST(UrlRoundTrip, CleaningHidesEveryPasswordConnectionUrlWrites) {
    for (const char* password : {"plain", "with@at", "a:b@c@d", "%40", "://@"}) {
        ConnectionConfig c = server(Driver::mysql, "h", {}, "d");
        c.user = "me";
        std::string text = "failed: " + connection_url(c, password) + " refused";
        std::string cleaned = clean_db_error(text);
        EXPECT_EQ(cleaned, "failed: mysql://****@h/d?sslmode=required refused") << password;
    }
}

}  // namespace
}  // namespace trelvin::db
