// settings_export over a prepared home: config.toml with sections that must
// stay home, agents and MCP servers for the secret cases, caps.json, the
// personal workflows folder, jobs.json, the encrypted connection store and
// keybindings.json; the text compared with the golden file beside this one.
#include "settings_backup/export.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/connection_store.hpp"
#include "paths/paths.hpp"
#include "schedules/store.hpp"
#include "settings_backup/backup_file.hpp"
#include "tabs/spend_caps.hpp"
#include "testing/async_run.hpp"
#include "testing/run_child.hpp"
#include "testing/test_home.hpp"
#include "util/version.hpp"
#include "workflows/parse.hpp"

namespace {

namespace fs = std::filesystem;
namespace backup = trelvin::app::settings_backup;
namespace schedules = trelvin::app::schedules;
namespace config = trelvin::config;
using trelvin::json::ordered_json;
using trelvin::testing::finish;

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Every occurrence of `from` replaced.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

const std::string kConfig = R"(tools = ["read", "kept in HOME_PATH/notes"]
[api]
base_url = "https://api.example.test"
[github]
client_id = "ghp_Ab12Cd34Ef56Gh78Ij90Kl12Mn34Op56Qr78"
[shell]
read_only = true
allow = ["ls", "cat"]
[policy]
max_rows = 100
require_where = true
[budget]
message_tokens = 4000
[agents]
allow = ["claude"]
[style]
terse = true
review_after = 1979-05-27T07:32:00Z
ceiling = inf
[acp.claude]
command = "claude-code-acp"
args = ["--verbose"]
env = { ANTHROPIC_API_KEY = "sk-ant-real-secret" }
[acp.leaky]
command = "agent"
args = ["--api-key=sk1234567890abcdefABCDEF"]
[mcp]
share_tools = true
[mcp.servers.files]
command = "mcp-files"
args = ["--root", "/srv"]
[mcp.servers.remote]
command = ""
url = "https://mcp.example.test/sse?token=abc"
)";

schedules::Job job(std::string id, std::string name, fs::path folder, bool deleted) {
    schedules::Job j;
    j.id = std::move(id);
    j.name = std::move(name);
    j.space = "work";
    j.folder = std::move(folder);
    j.agent = "claude";
    j.prompt = "run the tests";
    j.schedule = {schedules::ScheduleKind::Daily, 0, "09:00"};
    j.on = !deleted;
    j.deleted = deleted;
    return j;
}

class SettingsExport : public trelvin::testing::HomeTest {
protected:
    void TearDown() override { runtime_.stop(); }

    const fs::path& home() const { return home_.home(); }
    fs::path dir() const { return trelvin::paths::config_dir(); }

    void prepare() {
        write_file(dir() / "config.toml", replaced(kConfig, "HOME_PATH", home().string()));
        write_file(
            dir() / "caps.json",
            R"({"tab":{"tokens":0,"usd":0},"scheduled":{"tokens":0,"usd":5},"spaces":{"work":{"tokens":1000,"usd":2.5}}})");
        write_file(dir() / "keybindings.json", R"({"palette":"Ctrl+K","quit":"Ctrl+Q"})");
        write_file(dir() / "workflows" / "ship.toml",
                   "name = \"Ship\"\n\n[[step]]\nid = \"test\"\ntitle = \"Test\"\ninstructions = \"Run the "
                   "tests.\"\n");
        write_file(dir() / "workflows" / "broken.toml", "name = \n");
        ASSERT_TRUE(schedules::write_jobs_file(
            schedules::jobs_file(),
            {job("j1", "Nightly", home(), false), job("j2", "Gone", home() / "old", true),
             job("j3", "Elsewhere", "/srv/app", false)}));
        config::ConnectionMap connections;
        config::ConnectionConfig app;
        app.driver = trelvin::sql::Driver::sqlite;
        app.database = (home() / "db" / "app.sqlite").string();
        config::ConnectionConfig prod;
        prod.host = "db.example.test";
        prod.port = 5432;
        prod.database = "shop";
        prod.user = "ann";
        prod.ssl = config::SslMode::Require;
        config::ConnectionConfig sneaky = prod;
        sneaky.driver = trelvin::sql::Driver::mysql;
        sneaky.user = "ghp_Ab12Cd34Ef56Gh78Ij90Kl12Mn34Op56Qr78";
        connections = {{"app", app}, {"prod", prod}, {"sneaky", sneaky}};
        auto saved = config::write_connections(*secrets_, connections);
        ASSERT_TRUE(saved) << saved.error().message();
    }

    std::expected<std::string, std::string> run_export(ordered_json ui) {
        return finish(runtime_, backup::settings_export(services_, std::move(ui)));
    }

    trelvin::async::Runtime runtime_{2, 2};
    std::shared_ptr<trelvin::secrets::SecretStore> secrets_ =
        std::make_shared<trelvin::secrets::SecretStore>();
    std::shared_ptr<trelvin::app::tabs::CapsFile> caps_ =
        std::make_shared<trelvin::app::tabs::CapsFile>(trelvin::paths::config_dir() / "caps.json");
    backup::BackupServices services_{
        .runtime = &runtime_,
        .secrets = secrets_,
        .current_caps = [caps = caps_] { return caps->current(); },
        .now = [] { return std::chrono::system_clock::from_time_t(1772625600); }};  // 2026-03-04 12:00 UTC
};

TEST_F(SettingsExport, WritesThePreparedHomeAsTheGoldenText) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    const ordered_json ui = ordered_json::parse(
        R"({"trelvin.settings":{"theme":"dark","camPos":[1,2,3],"font":"mono","last":"/PLACE/proj"},)"
        R"("trelvin.zoom":1.25,"Trelvin.Zoom":3,"private.thing":"x","office.look.v1":"warm"})");
    auto text = run_export(ordered_json::parse(replaced(ui.dump(), "/PLACE", home().string())));
    ASSERT_TRUE(text) << text.error();
    const std::string got = replaced(*text, std::string(trelvin::util::kVersion), "VERSION");
    const fs::path golden = trelvin::testing::source_path("app/tests/settings_backup/export.golden.json");
    if (!fs::exists(golden) && std::getenv("TRELVIN_WRITE_GOLDEN")) write_file(golden, got);
    EXPECT_EQ(got, read_file(golden));

    EXPECT_TRUE(text->starts_with("{\n  \"kind\": \"trelvin-settings\",\n"));
    EXPECT_TRUE(text->ends_with("\n}"));
    for (const char* absent : {"api.example", "ghp_", "sk-ant", "sk1234", "ANTHROPIC", "\"env\"",
                               "token=", "leaky", "remote", "broken", "Gone", "sneaky", home().c_str()})
        EXPECT_EQ(text->find(absent), std::string::npos) << absent;

    auto again = run_export(ordered_json::object());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(ordered_json::parse(*again)["exported"], "2026-03-04");
    EXPECT_EQ(ordered_json::parse(*again)["appearance"], ordered_json::object());
}

TEST_F(SettingsExport, ABrokenConfigFailsWithItsErrorAndAMissingOneExportsEmptySections) {
    auto missing = run_export(ordered_json::object());
    ASSERT_TRUE(missing) << missing.error();
    const ordered_json doc = ordered_json::parse(*missing);
    EXPECT_EQ(doc["agents"], ordered_json::object());
    EXPECT_EQ(doc["mcp"], ordered_json::object());
    EXPECT_EQ(doc["rules"]["config"], ordered_json::object());
    EXPECT_EQ(doc["skills"].dump(), R"({"off":[],"repos":[]})");
    EXPECT_EQ(doc["connections"], ordered_json::object());

    write_file(dir() / "config.toml", "[shell\n");
    auto broken = run_export(ordered_json::object());
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("config error: ")) << broken.error();
}

TEST_F(SettingsExport, OnlyPersonalWorkflowsWithoutAnIssueGo) {
    auto personal = trelvin::app::workflows::parse_workflow(
        "ship",
        "name = \"Ship\"\n\n[[step]]\nid = \"test\"\ntitle = \"Test\"\ninstructions = \"Run the tests.\"\n");
    ASSERT_TRUE(personal) << personal.error();
    auto repo = *personal;
    repo.id = "repo-ship";
    repo.scope = trelvin::app::workflows::WorkflowScope::Repo;
    auto broken = *personal;
    broken.id = "broken";
    broken.issue = "name: missing";
    backup::BackupSources sources;
    sources.workflows = {repo, *personal, broken};
    const ordered_json doc = backup::build_settings_backup(std::move(sources), "2026-03-04");
    ASSERT_EQ(doc["workflows"].size(), 1u);
    EXPECT_EQ(doc["workflows"][0]["id"], "ship");
}

}  // namespace
