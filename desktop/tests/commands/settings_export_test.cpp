// settings_export through the command table, on the state the running
// application assembles: the text it answers, and the dispatcher refusing a
// `ui` that is not an object before anything is read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "paths/paths.hpp"
#include "support/app_commands.hpp"
#include "testing/slurp.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::shown;

class SettingsExportRow : public trelvin::testing::AppCommandsTest {
protected:
    // The base fixture is set up first, then the state. A fatal failure inside put_state would
    // return from that function alone, so the wrapper is what stops SetUp here.
    void SetUp() override {
        AppCommandsTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(put_state());
    }
    void write_config(const std::string& text) {
        fs::create_directories(paths::config_dir());
        trelvin::testing::spit(paths::config_dir() / "config.toml", text);
    }
};

TEST_F(SettingsExportRow, AnswersTheBackupTextWithTheAssembledCaps) {
    write_config("[shell]\nread_only = true\n[api]\nbase_url = \"https://api.example.test\"\n");
    auto text = run("settings_export", {{"ui", {{"trelvin.zoom", 1.5}, {"elsewhere", 1}}}});
    ASSERT_TRUE(text) << text.error();
    // The answer is a JSON string that itself holds a JSON document, hence the second parse below.
    ASSERT_TRUE(text->is_string()) << text->dump();
    const std::string& body = text->get_ref<const std::string&>();
    // Pins the two-space indent and `kind` as the first key, which a comparison of parsed values
    // would not show as plainly.
    EXPECT_TRUE(body.starts_with("{\n  \"kind\": \"trelvin-settings\",\n")) << body;
    EXPECT_TRUE(body.ends_with("\n}"));
    const ordered_json doc = ordered_json::parse(body);
    // Of the two keys sent, `trelvin.zoom` is kept and `elsewhere` is left out.
    EXPECT_EQ(doc["appearance"].dump(), R"({"trelvin.zoom":1.5})");
    // The api section written above does not reach the export; the shell rule does.
    EXPECT_EQ(doc["rules"]["config"].dump(), R"({"shell":{"read_only":true}})");
    // The file sets no caps, so these come from the assembled state. Comparing dumped text also
    // tells 5.0 from 5.
    EXPECT_EQ(doc["rules"]["spend_caps"]["scheduled"].dump(), R"({"tokens":0,"usd":5.0})");
}

TEST_F(SettingsExportRow, AUiThatIsNotAnObjectIsRefusedBeforeTheBodyRuns) {
    // The body would answer with this file's configuration error.
    write_config("[shell\n");
    for (const ordered_json& ui : {ordered_json::array({1}), ordered_json("text")}) {
        auto refused = run("settings_export", {{"ui", ui}});
        ASSERT_FALSE(refused) << ui.dump();
        EXPECT_TRUE(refused.error().starts_with("invalid args `ui` for command `settings_export`: "))
            << refused.error();
    }
    auto missing = run("settings_export", ordered_json::object());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("invalid args `ui` for command `settings_export`: "));
    // An empty object passes the check and the body meets the broken file. This proves that the
    // refusals above came first, since the same file was in place for them.
    auto broken = run("settings_export", {{"ui", ordered_json::object()}});
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("config error: ")) << broken.error();
}

}  // namespace
}  // namespace trelvin::desktop
