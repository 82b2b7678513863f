// The connection form without a server: its checks in order, its mapping
// onto the stored settings, the endpoint rule and its JSON reader.
#include <gtest/gtest.h>

#include <string>

#include "json/record.hpp"
#include "sql_workspace/connection_form.hpp"
#include "sql_workspace/connections.hpp"

namespace {

using namespace trelvin;
using app::sql_workspace::NewConnection;
using config::SshConfig;

// Fills in just the fields the checks look at first. Host, user, port and the rest keep their
// defaults, and a test that needs them sets them on the result. Without the last argument the
// connection has no SSH hop.
NewConnection form(std::string name, sql::Driver driver, std::string database,
                   std::optional<SshConfig> ssh = std::nullopt) {
    NewConnection f;
    f.name = std::move(name);
    f.driver = driver;
    f.database = std::move(database);
    f.ssh = std::move(ssh);
    return f;
}

// Some rows hold two faults at once, and the expected text shows which check wins. A blank name
// with an empty database is refused for its name, and "my db" with an empty database is refused
// for its characters, so the name is judged before the database.
TEST(CheckNewConnection, RefusesTheFirstFaultInOrder) {
    using sql::Driver;
    struct Case {
        NewConnection form;
        std::string refusal;  // empty: passes
    };
    // Surrounding blanks do not count: "  ok-Name_9  " passes, while a no-break space and a tab
    // make an empty name. The accented letter is refused, so not every Unicode letter is allowed.
    // An SSH host of blanks means no hop, which is why the SQLite row with a user but a blank host
    // passes. A host or user starting with a dash has the shape of a command-line option and is
    // refused.
    const Case cases[] = {
        {form("   ", Driver::postgres, ""), "Give the connection a name."},
        {form("\u00a0\t", Driver::postgres, "d"), "Give the connection a name."},
        {form("my db", Driver::postgres, ""), "Use letters, numbers, dashes, and underscores in the name."},
        {form("caf\u00e9", Driver::postgres, "d"),
         "Use letters, numbers, dashes, and underscores in the name."},
        {form("a.b", Driver::postgres, "d"), "Use letters, numbers, dashes, and underscores in the name."},
        {form("  ok-Name_9  ", Driver::postgres, "d"), ""},
        {form("s", Driver::sqlite, "  "), "Choose a database file."},
        {form("s", Driver::duckdb, ""), "Choose a .duckdb file or a folder of data files."},
        {form("s", Driver::postgres, " "), "Enter a database name."},
        {form("s", Driver::mysql, ""), "Enter a database name."},
        {form("s", Driver::sqlite, "/tmp/a.db", SshConfig{"h", 22, {}}),
         "SQLite and DuckDB read files on this computer; they have no SSH hop."},
        {form("s", Driver::duckdb, "/tmp/a", SshConfig{"h", {}, {}}),
         "SQLite and DuckDB read files on this computer; they have no SSH hop."},
        {form("s", Driver::sqlite, "/tmp/a.db", SshConfig{"   ", 22, {"u"}}), ""},
        {form("s", Driver::postgres, "d", SshConfig{"-oProxyCommand=x", {}, {}}),
         "config error: SSH host \"-oProxyCommand=x\" is not valid"},
        {form("s", Driver::postgres, "d", SshConfig{"bastion", {}, {"-l"}}),
         "config error: SSH user \"-l\" is not valid"},
        {form("s", Driver::postgres, "d", SshConfig{"bastion", {}, {"a b"}}),
         "config error: SSH user \"a b\" is not valid"},
        {form("s", Driver::postgres, "d", SshConfig{" bastion ", 2222, {"  "}}), ""},
    };
    for (const auto& c : cases) {
        // The check returns a refusal or nothing. Turning nothing into "" lets one comparison
        // catch both a wrong refusal and a fault that was let through.
        auto got = app::sql_workspace::check_new_connection(c.form);
        EXPECT_EQ(got.value_or(""), c.refusal) << "name '" << c.form.name << "'";
    }
}

// Blank optional text must become an absent value rather than an empty string, otherwise the
// stored settings would hold a host made of nothing.
TEST(NewConnectionConfig, TrimsAndDropsBlankParts) {
    // The hop survives because its host still has text after trimming; its blank user alone is
    // dropped.
    NewConnection f = form(" n ", sql::Driver::postgres, "  shop ", SshConfig{" jump ", 2200, {" "}});
    f.host = "  ";
    f.user = " app ";
    f.port = 5433;
    f.read_only = true;
    f.ssl = config::SslMode::VerifyCa;
    auto c = app::sql_workspace::new_connection_config(f);
    EXPECT_EQ(c.database, "shop");
    EXPECT_EQ(c.host, std::nullopt);
    EXPECT_EQ(c.user, std::optional<std::string>("app"));
    EXPECT_EQ(c.port, std::optional<std::uint16_t>(5433));
    EXPECT_TRUE(c.read_only);
    EXPECT_EQ(c.ssl, config::SslMode::VerifyCa);
    // Stops here if the hop was lost, since the next line dereferences the optional.
    ASSERT_TRUE(c.ssh);
    EXPECT_EQ(*c.ssh, (SshConfig{"jump", 2200, std::nullopt}));
}

TEST(SameServer, ComparesTheEndpointOnly) {
    config::ConnectionConfig a;
    a.host = "db";
    a.port = 5432;
    a.user = "u";
    a.database = "one";
    a.ssh = SshConfig{"jump", 22, {"me"}};
    using app::sql_workspace::same_server;
    // With no earlier settings to compare, the answer is no.
    EXPECT_FALSE(same_server(std::nullopt, a));
    // Database, SSL mode and read-only flag all differ from the first config here, and the two
    // still count as one server.
    auto b = a;
    b.database = "two";
    b.ssl = config::SslMode::Disable;
    b.read_only = true;
    EXPECT_TRUE(same_server(a, b));
    // The unary plus turns each lambda into a plain function pointer. Every lambda has its own
    // type, and the braced list needs a single one.
    for (auto change : {+[](config::ConnectionConfig& c) { c.ssh->port = 2222; },
                        +[](config::ConnectionConfig& c) { c.host = "other"; },
                        +[](config::ConnectionConfig& c) { c.user.reset(); },
                        +[](config::ConnectionConfig& c) { c.driver = sql::Driver::mysql; },
                        +[](config::ConnectionConfig& c) { c.ssh.reset(); }}) {
        // Each change starts from a fresh copy, so exactly one part of the endpoint differs per
        // round: hop port, host, user, driver, or the hop as a whole.
        auto d = a;
        change(d);
        EXPECT_FALSE(same_server(a, d));
    }
}

// The match is on a prefix. Text after it is allowed, but a text one letter short, or one with a
// leading space, does not match.
TEST(NoTls, OnlyTheOpenersTextAtTheStart) {
    using app::sql_workspace::no_tls;
    EXPECT_TRUE(no_tls("The server does not offer TLS"));
    EXPECT_TRUE(no_tls("The server does not offer TLS, and this connection requires it."));
    EXPECT_FALSE(no_tls("The server does not offer TL"));
    EXPECT_FALSE(no_tls(" The server does not offer TLS"));
    EXPECT_FALSE(no_tls(""));
}

TEST(NewConnectionReader, ObjectOrArrayOfEightToTwelve) {
    auto read = [](std::string_view text) { return json::from_text<NewConnection>(text); };
    // An unknown key is ignored, the nested hop may itself be an array, and the password keeps its
    // blanks: unlike a name or a host, " p " is taken as typed.
    auto full = read(R"({"name":"a","driver":"mysql","database":"d","password":" p ","clear_password":true,)"
                     R"("original_name":"o","ssh":["h",22,null],"ssl":"verify-ca","extra":1})");
    ASSERT_TRUE(full) << full.error().message();
    EXPECT_EQ(full->driver, sql::Driver::mysql);
    EXPECT_EQ(full->password, std::optional<std::string>(" p "));
    EXPECT_TRUE(full->clear_password);
    EXPECT_EQ(full->ssh, (SshConfig{"h", 22, std::nullopt}));
    EXPECT_EQ(full->ssl, config::SslMode::VerifyCa);

    // The short form has eight values, the fourth being the port. What it leaves out at the end
    // takes its default, so clear_password is false.
    auto eight = read(R"(["a","postgres",null,5432,"d","u",false,null])");
    ASSERT_TRUE(eight) << eight.error().message();
    EXPECT_EQ(eight->port, std::optional<std::uint16_t>(5432));
    EXPECT_FALSE(eight->clear_password);
    EXPECT_EQ(eight->ssh, std::nullopt);
    EXPECT_TRUE(read(R"(["a","postgres",null,null,"d",null,false,null,false,null,null,"prefer"])"));

    // In turn: seven values, thirteen values, a repeated key, no database, a driver and an SSL
    // mode in the wrong case, and a port above 65535, the largest a 16-bit port can hold.
    for (std::string_view bad : {
             R"(["a","postgres",null,null,"d",null,false])",
             R"(["a","postgres",null,null,"d",null,false,null,false,null,null,null,1])",
             R"({"name":"a","name":"b","driver":"postgres","database":"d"})",
             R"({"name":"a","driver":"postgres"})",
             R"({"name":"a","driver":"Postgres","database":"d"})",
             R"({"name":"a","driver":"postgres","database":"d","ssl":"REQUIRE"})",
             R"({"name":"a","driver":"postgres","database":"d","port":70000})",
         })
        EXPECT_FALSE(read(bad)) << bad;
}

}  // namespace
