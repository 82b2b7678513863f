// The backup document's pure parts: the appearance allow-list and camPos,
// the config sections from TOML, home paths as "~", which connections go
// and how an entry reads back.
#include "settings_backup/backup_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/writer.hpp"

namespace {

namespace backup = trelvin::app::settings_backup;
namespace config = trelvin::config;
using trelvin::json::ordered_json;

std::string compact(const ordered_json& value) { return trelvin::json::write_compact(value).value(); }

config::ConnectionConfig connection(trelvin::sql::Driver driver, std::string database) {
    config::ConnectionConfig c;
    c.driver = driver;
    c.database = std::move(database);
    return c;
}

ordered_json backup_of(backup::BackupSources sources) {
    return backup::build_settings_backup(std::move(sources), "2026-03-04");
}

TEST(SettingsBackup, HasTheFourteenMembersInOrderEvenFromNothing) {
    const ordered_json doc = backup_of({});
    std::vector<std::string> keys;
    for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "format", "app_version", "exported", "about",
                                              "appearance", "keybindings", "agents", "mcp", "skills", "rules",
                                              "workflows", "schedules", "connections"}));
    EXPECT_EQ(doc["about"].get<std::string>().size(), 135u + 2 * 2 + 2);  // bytes: two 3-byte › and one …
    EXPECT_EQ(
        compact(doc["rules"]),
        R"({"config":{},"spend_caps":{"tab":{"tokens":0,"usd":0.0},"scheduled":{"tokens":0,"usd":5.0},"spaces":{}}})");
    EXPECT_EQ(compact(doc["keybindings"]), "{}");
}

TEST(SettingsBackup, AppearanceKeepsOnlyAllowedKeysAndMovesTheLastMemberIntoCamPos) {
    struct Case {
        const char* ui;
        const char* appearance;
    };
    const std::vector<Case> cases = {
        {R"({"other":1,"Trelvin.Zoom":2})", "{}"},
        {R"({"trelvin.settings":{"a":1,"camPos":[1,2],"b":2,"c":3}})",
         R"({"trelvin.settings":{"a":1,"c":3,"b":2}})"},
        {R"({"trelvin.settings":{"a":1,"camPos":0}})", R"({"trelvin.settings":{"a":1}})"},
        {R"({"trelvin.settings":{"a":1,"b":2}})", R"({"trelvin.settings":{"a":1,"b":2}})"},
        {R"({"trelvin.settings":"camPos","office.zoom.v1":1.5,"trelvin.ribbon":true})",
         R"({"trelvin.settings":"camPos","office.zoom.v1":1.5,"trelvin.ribbon":true})"},
        {R"({"trelvin.layout":{"dir":"/home/ann/work/app"},"x":"/home/ann"})",
         R"({"trelvin.layout":{"dir":"~/work/app"}})"},
    };
    for (const Case& c : cases) {
        backup::BackupSources sources;
        sources.ui = ordered_json::parse(c.ui);
        sources.home = "/home/ann";
        EXPECT_EQ(compact(backup_of(std::move(sources))["appearance"]), c.appearance) << c.ui;
    }
}

TEST(SettingsBackup, ConfigTakesTheSixSectionsAndShareToolsOnly) {
    struct Case {
        const char* toml;
        const char* config;
    };
    const std::vector<Case> cases = {
        {"[api]\nbase_url = \"https://x.test\"\n[shell]\nread_only = true\n[mcp]\nshare_tools = true\n"
         "[mcp.servers.a]\ncommand = \"a\"\n",
         R"({"shell":{"read_only":true},"mcp_share_tools":true})"},
        {"[mcp]\nshare_tools = \"yes\"\n", "{}"},
        {"[shell\n", "{}"},
        {"", "{}"},
        {"[tools]\nz = 1\na = inf\nm = nan\n[policy]\nwhen = 1979-05-27T07:32:00Z\nday = 1979-05-27\n"
         "[budget]\nlist = [1, \"two\", 3.5]\n[github]\ntoken = \"t\"\n[acp.x]\ncommand = \"x\"\n",
         R"({"policy":{"day":{"$__toml_private_datetime":"1979-05-27"},"when":{"$__toml_private_datetime":"1979-05-27T07:32:00Z"}},"budget":{"list":[1,"two",3.5]},"tools":{"a":null,"m":null,"z":1}})"},
        {"[style]\nnote = \"see /home/ann/notes\"\n", R"({"style":{"note":"see ~/notes"}})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compact(backup::config_rules(c.toml, "/home/ann")), c.config) << c.toml;
}

TEST(SettingsBackup, PathWithTildeShortensOnlyTheWholeHomeFolder) {
    struct Case {
        const char* path;
        const char* home;
        const char* out;
    };
    const std::vector<Case> cases = {
        {"/home/ann/db/app.sqlite", "/home/ann", "~/db/app.sqlite"},
        {"/home/ann", "/home/ann", "~"},
        {"/home/ann/", "/home/ann", "~/"},
        {"/home/anna/x", "/home/ann", "/home/anna/x"},
        {"/x", "/", "/x"},
        {"/home/ann/x", "", "/home/ann/x"},
        {"relative/x", "/home/ann", "relative/x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(backup::path_with_tilde(c.path, c.home), c.out) << c.path << " " << c.home;
    EXPECT_EQ(backup::path_with_tilde(std::string("/home/ann/\xff"), "/home/ann"), "~/\xEF\xBF\xBD");
}

TEST(SettingsBackup, ConnectionsLeaveSecretOnesOutAndShowFilesUnderHomeWithTilde) {
    backup::BackupSources sources;
    sources.home = "/home/ann";
    config::ConnectionConfig lite = connection(trelvin::sql::Driver::sqlite, "/home/ann/db/app.sqlite");
    config::ConnectionConfig pg = connection(trelvin::sql::Driver::postgres, "/home/ann/x");
    pg.host = "db.test";
    pg.port = 5432;
    pg.user = "ann";
    pg.read_only = true;
    pg.ssh = config::SshConfig{};
    pg.ssh->host = "hop.test";
    pg.ssl = config::SslMode::VerifyCa;
    config::ConnectionConfig secret = pg;
    secret.user = "ghp_Ab12Cd34Ef56Gh78Ij90Kl12Mn34Op56Qr78";
    secret.ssh.reset();
    sources.connections = {{"b-lite", lite}, {"a-pg", pg}, {"c-secret", secret}};
    EXPECT_FALSE(backup::connection_is_shareable(secret));
    EXPECT_EQ(
        compact(backup_of(std::move(sources))["connections"]),
        R"({"a-pg":{"driver":"postgres","host":"db.test","port":5432,"database":"/home/ann/x","user":"ann",)"
        R"("read_only":true,"ssh":{"host":"hop.test","port":null,"user":null},"ssl":"verify-ca"},)"
        R"("b-lite":{"driver":"sqlite","host":null,"port":null,"database":"~/db/app.sqlite","user":null,)"
        R"("read_only":false}})");
}

TEST(SettingsBackup, ConnectionShareableTestsEachNamedField) {
    const std::string secret = "ghp_Ab12Cd34Ef56Gh78Ij90Kl12Mn34Op56Qr78";
    config::ConnectionConfig base = connection(trelvin::sql::Driver::postgres, "app");
    base.host = "db.test";
    base.user = "ann";
    base.ssh = config::SshConfig{};
    base.ssh->host = "hop.test";
    base.ssh->user = "ann";
    EXPECT_TRUE(backup::connection_is_shareable(base));
    std::vector<config::ConnectionConfig> bad(5, base);
    bad[0].database = secret;
    bad[1].host = secret;
    bad[2].user = secret;
    bad[3].ssh->host = secret;
    bad[4].ssh->user = secret;
    for (std::size_t i = 0; i < bad.size(); ++i) EXPECT_FALSE(backup::connection_is_shareable(bad[i])) << i;
}

TEST(SettingsBackup, ConnectionFromJsonReadsBothFormsAndRefusesInTheReadersWords) {
    struct Case {
        const char* json;
        const char* error;  // nullptr: reads
    };
    const std::vector<Case> cases = {
        {R"({"driver":"sqlite"})", "missing field `database`"},
        {R"({"database":"x"})", "missing field `driver`"},
        {R"({"driver":"postgres","database":"app","extra":1})", nullptr},
        {R"({"driver":{"duckdb":null},"database":"a.duckdb"})", nullptr},
        {R"({"driver":"oracle","database":"a"})",
         "unknown variant `oracle`, expected one of `postgres`, `mysql`, `sqlite`, `duckdb`"},
        {R"({"driver":"postgres","database":"a","ssl":"verify-full"})",
         "unknown variant `verify-full`, expected one of `disable`, `prefer`, `require`, `verify`, "
         "`verify-ca`"},
        {R"({"driver":"postgres","database":"a","port":70000})",
         "invalid value: integer `70000`, expected u16"},
        {R"({"driver":"postgres","database":"a","ssh":{"port":22}})", "missing field `host`"},
        {R"(["postgres","h",5432])", "invalid length 3, expected struct ConnectionConfig with 8 elements"},
        {R"(["postgres","h",5432,"app"])", nullptr},
        {R"(["postgres",null,null,"app","u",true,["hop"],"require"])", nullptr},
        {R"(["postgres",null,null,"app","u",true,null,null,9])",
         "invalid length 9, expected struct ConnectionConfig with 8 elements"},
        {R"("postgres")", "invalid type: string \"postgres\", expected struct ConnectionConfig"},
    };
    for (const Case& c : cases) {
        auto read = backup::connection_from_json(ordered_json::parse(c.json));
        if (c.error) {
            ASSERT_FALSE(read) << c.json;
            EXPECT_EQ(read.error(), c.error) << c.json;
        } else {
            EXPECT_TRUE(read) << c.json << ": " << read.error();
        }
    }
    auto full = backup::connection_from_json(
        ordered_json::parse(R"(["postgres",null,null,"app","u",true,["hop"],"require"])"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->ssh->host, "hop");
    EXPECT_EQ(full->ssl, config::SslMode::Require);
    EXPECT_TRUE(full->read_only);
}

}  // namespace
