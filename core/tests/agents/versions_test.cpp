// Version texts and their order, the version a launch command runs, the npm
// install line, and the pin file with pinning, pruning and rolling back.
#include "agents/versions.hpp"
#include "agents/pins.hpp"
#include "testing/scoped_env.hpp"
#include "testing/test_home.hpp"
#include "util/fs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace trelvin::agents {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, so a test can write pins.json before the agent's folder
// exists. The stream is a temporary that closes at the end of its statement, so the text is on
// disk before the code under test reads it, and a second call replaces the earlier content.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(AgentsVersions, IsVersion) {
    struct Case {
        std::string text;
        bool ok;
    };
    // 64 and 65 bytes of valid parts.
    std::string longest(64, 'a'), too_long(65, 'a');
    // Swapping six bytes for the six of "1.2.3-" leaves the lengths at 64 and 65, with 58 and 59
    // letters after the dash, so only the length sets the two texts apart.
    longest.replace(0, 6, "1.2.3-");
    too_long.replace(0, 6, "1.2.3-");
    // Exactly three numeric parts are needed, leading zeros pass, and a "-" or "+" must be
    // followed by something. Slashes are refused, which matters because a version also serves as a
    // folder name under the agent's install folder.
    const Case cases[] = {
        {"1.2.3", true},      {"0.10.0-beta.1", true}, {"1.2.3+build.7", true},
        {"01.002.3", true},   {"1.2.3-rc-1+b", true},  {"v1.2.3", false},
        {"1.2", false},       {"1.2.3-", false},       {"1.2.3+", false},
        {"1.2.3.4", false},   {"1.2.x", false},        {"1..3", false},
        {"1.2.3-a/b", false}, {"../1.2.3", false},     {"", false},
        {"1.2.3-ä", false},   {longest, true},         {too_long, false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_version(c.text), c.ok) << c.text;
}

TEST(AgentsVersions, VersionIsNewer) {
    struct Case {
        std::string a, b;
        bool newer;
    };
    // The order is strict, so equal versions are not newer, and text after "+" does not count.
    // Texts that is_version refuses, such as "1.2", can still be compared. A number too large to
    // hold counts as 0 among the leading parts, yet after the dash it still ranks above 1.
    const Case cases[] = {
        {"10.0.0", "2.0.0", true},  // numbers, not text
        {"2.0.0", "10.0.0", false},
        {"1.2.3", "1.2.3-rc.1", true},
        {"1.2.3-rc.1", "1.2.3", false},
        {"1.2.3", "1.2.3", false},
        {"1.2.3+build.9", "1.2.3", false},
        {"1.2.0", "1.2", true},  // the longer list wins
        {"1.x.0", "1.0.0", false},
        {"1.0.0-beta.10", "1.0.0-beta.9", true},  // numeric identifiers by value
        {"1.0.0-beta.9", "1.0.0-beta.10", false},
        {"1.0.0-beta", "1.0.0-alpha.5", true},
        {"1.0.0-alpha.1", "1.0.0-alpha", true},       // more identifiers rank higher
        {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},  // text above numbers
        {"1.0.0-rc.99999999999999999999999", "1.0.0-rc.1", true},
        {"99999999999999999999999.0.0", "1.0.0", false},  // too large counts as 0
    };
    for (const Case& c : cases) EXPECT_EQ(version_is_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(AgentsVersions, ReadVersionFieldAndPackageJson) {
    EXPECT_EQ(read_version_field(json::ordered_json::parse(R"({"version":"1.2.3"})")), "1.2.3");
    // A string is not enough: it must also pass as a version, so a tag such as "latest" gives
    // nothing.
    EXPECT_EQ(read_version_field(json::ordered_json::parse(R"({"version":"latest"})")), std::nullopt);
    EXPECT_EQ(read_version_field(json::ordered_json::parse(R"(["1.2.3"])")), std::nullopt);

    testing::TestHome home;
    const fs::path file = home.root() / "package.json";
    write(file, R"({"name":"@scope/tool","version":"0.3.1"})");
    EXPECT_EQ(read_package_json(file, "@scope/tool"), "0.3.1");
    // The name in the file must match the package asked for, so another package's version is never
    // reported. A wrong type, broken JSON and a missing file below all give nullopt too.
    EXPECT_EQ(read_package_json(file, "other"), std::nullopt);
    write(file, R"({"name":"@scope/tool","version":7})");
    EXPECT_EQ(read_package_json(file, "@scope/tool"), std::nullopt);
    write(file, "{not json");
    EXPECT_EQ(read_package_json(file, "@scope/tool"), std::nullopt);
    EXPECT_EQ(read_package_json(home.root() / "missing.json", "@scope/tool"), std::nullopt);
}

TEST(AgentsVersions, InstallFolderAndAdapterVersion) {
    // The test home has to exist before agent_install_dir is called, because the folder is
    // resolved under it.
    testing::TestHome home;
    const std::string dir = agent_install_dir("tool").string();
    EXPECT_EQ(agent_install_dir("tool"), fs::path(home.home()) / ".local/share/trelvin/agents/tool");

    EXPECT_EQ(install_folder_version("tool", dir + "/1.4.0/bin/agent"), "1.4.0");
    // Doubled slashes and "." parts are ignored when the path is matched, so the first real part
    // below the folder is still 1.4.0.
    EXPECT_EQ(install_folder_version("tool", dir + "//./1.4.0/bin/agent"), "1.4.0");
    EXPECT_EQ(install_folder_version("tool", dir), std::nullopt);
    // The match goes by whole path parts: "tool-other" begins with the text of the tool folder but
    // is a different folder.
    EXPECT_EQ(install_folder_version("tool", dir + "-other/1.4.0/agent"), std::nullopt);
    EXPECT_EQ(install_folder_version("other", dir + "/1.4.0/agent"), std::nullopt);

    auto command = [](std::string program, std::vector<std::string> args) {
        return AdapterCommand{
            .program = std::move(program), .args = std::move(args), .env = {}, .installed = true};
    };
    EXPECT_EQ(adapter_version("tool", command("uvx", {"tool==0.3.1", "x==9.9.9"})), "0.3.1");
    // The first "==" argument decides, even when it is no version.
    EXPECT_EQ(adapter_version("tool", command(dir + "/1.4.0/agent", {"tool==latest", "x==9.9.9"})),
              std::nullopt);
    // With no "==" argument, the version comes from the install folder in the program's path.
    EXPECT_EQ(adapter_version("tool", command(dir + "/1.4.0/agent", {"--acp"})), "1.4.0");
    EXPECT_EQ(adapter_version("tool", command(dir + "/nightly/agent", {})), std::nullopt);
}

TEST(AgentsVersions, NpmRegistryUrlIsASettingEndingInASlash) {
    struct Case {
        std::optional<std::string> set;
        std::string want;
    } cases[] = {
        {std::nullopt, "https://registry.npmjs.org/"},
        {"", "https://registry.npmjs.org/"},
        {"http://127.0.0.1:4873", "http://127.0.0.1:4873/"},
        {"http://127.0.0.1:4873/npm/", "http://127.0.0.1:4873/npm/"},
    };
    for (const Case& c : cases) {
        // Set anew for each row and gone at the end of the pass, so no row sees another's value.
        // An empty setting gives the default, just as an unset one does.
        testing::ScopedEnv env("TRELVIN_NPM_REGISTRY_URL", c.set);
        EXPECT_EQ(npm_registry_url(), c.want);
    }
}

TEST(AgentsVersions, NpmInstallArgs) {
    auto args = npm_install_args("/p/.1.0.0-1-2", "@google/gemini-cli", "1.0.0");
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, (std::vector<std::string>{"install", "--prefix", "/p/.1.0.0-1-2", "--no-audit",
                                               "--no-fund", "--ignore-scripts", "--registry",
                                               "https://registry.npmjs.org/", "@google/gemini-cli@1.0.0"}));
    auto opencode = npm_install_args("/p", "opencode-ai", "0.5.0", "http://127.0.0.1:9/");
    ASSERT_TRUE(opencode);
    // This package is installed without --ignore-scripts, unlike the one above. The list is
    // therefore one shorter before the registry, which puts the URL at index 6 instead of 7.
    EXPECT_EQ(std::count(opencode->begin(), opencode->end(), "--ignore-scripts"), 0);
    EXPECT_EQ(opencode->at(6), "http://127.0.0.1:9/");

    // npm itself would accept the tag "latest", but only an exact version gets an install line.
    auto bad = npm_install_args("/p", "x", "latest");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "provider error: latest is not a version");
}

class AgentsPins : public testing::HomeTest {
protected:
    fs::path dir() const { return agent_install_dir("gemini"); }
    std::string pins_file() const { return util::read_file(dir() / "pins.json").value_or("<none>"); }
};

TEST_F(AgentsPins, ReadingToleratesEveryBrokenFile) {
    EXPECT_EQ(load_pins(dir()), Pins{});
    struct Case {
        std::string text;
        Pins pins;
    };
    // An array is read by position, current then previous, and unknown keys are skipped. A
    // repeated key, trailing text or a value of the wrong type empties the whole result instead of
    // keeping a part of it.
    const Case cases[] = {
        {R"({"current":"1.0.0","previous":null})", {"1.0.0", std::nullopt}},
        {R"({"previous":"0.9.0","other":1})", {std::nullopt, "0.9.0"}},
        {R"(["1.0.0","0.9.0"])", {"1.0.0", "0.9.0"}},
        {R"({"current":"1.0.0","current":"2.0.0"})", {}},
        {R"({"current":"1.0.0"} x)", {}},
        {R"({"current":5})", {}},
        {"corrupt", {}},
    };
    for (const Case& c : cases) {
        write(dir() / "pins.json", c.text);
        EXPECT_EQ(load_pins(dir()), c.pins) << c.text;
    }
}

TEST_F(AgentsPins, PinPrunesAndRollsBack) {
    // The inner node_modules keeps these folders from being empty, so pruning has to remove whole
    // trees.
    for (const char* v : {"1.0.0", "2.0.0", "3.0.0", ".3.0.0-42-7"})
        fs::create_directories(dir() / v / "node_modules");
    write(dir() / "notes.txt", "kept");

    ASSERT_TRUE(pin_agent_version(dir(), "1.0.0"));
    EXPECT_EQ(pins_file(), R"({"current":"1.0.0","previous":null})");
    // Every folder but current and previous went; dot folders and files stay.
    EXPECT_TRUE(fs::exists(dir() / "1.0.0"));
    EXPECT_FALSE(fs::exists(dir() / "2.0.0"));
    EXPECT_FALSE(fs::exists(dir() / "3.0.0"));
    EXPECT_TRUE(fs::exists(dir() / ".3.0.0-42-7"));
    EXPECT_TRUE(fs::exists(dir() / "notes.txt"));

    // The first pin pruned this folder, so it is made again before being pinned. Pinning it then
    // moves 1.0.0 from current to previous, which protects 1.0.0 from pruning.
    fs::create_directories(dir() / "3.0.0");
    ASSERT_TRUE(pin_agent_version(dir(), "3.0.0"));
    EXPECT_EQ(pins_file(), R"({"current":"3.0.0","previous":"1.0.0"})");
    EXPECT_TRUE(fs::exists(dir() / "1.0.0"));
    EXPECT_TRUE(fs::exists(dir() / "3.0.0"));

    // Pinning the current version again writes nothing but still prunes.
    write(dir() / "pins.json", R"({"current":"3.0.0","previous":"1.0.0","kept":true})");
    fs::create_directories(dir() / "4.0.0");
    ASSERT_TRUE(pin_agent_version(dir(), "3.0.0"));
    // The extra key shows that the file was left alone, since a saved file holds just current and
    // previous, as the checks above show.
    EXPECT_EQ(pins_file(), R"({"current":"3.0.0","previous":"1.0.0","kept":true})");
    EXPECT_FALSE(fs::exists(dir() / "4.0.0"));

    // Takes the agent's key, not its folder. The previous version becomes current and previous is
    // cleared, so a second rollback unpins instead of returning to 3.0.0, and a third has nothing
    // left and fails.
    ASSERT_TRUE(rollback_pin("gemini"));
    EXPECT_EQ(load_pins(dir()), (Pins{"1.0.0", std::nullopt}));
    EXPECT_TRUE(fs::exists(dir() / "3.0.0"));  // rolled back, not removed
    ASSERT_TRUE(rollback_pin("gemini"));       // no previous: unpinned
    EXPECT_EQ(load_pins(dir()), Pins{});
    auto again = rollback_pin("gemini");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "provider error: there is no earlier version to go back to");
}

TEST_F(AgentsPins, SaveFailsWhenTheFolderCannotBeMade) {
    // A plain file sits where a parent folder is needed, so creating the folder fails whatever the
    // user's permissions are.
    write(home_.root() / "blocker", "a file");
    auto saved = save_pins(home_.root() / "blocker" / "agent", Pins{"1.0.0", std::nullopt});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), CoreError::Kind::Io);
}

}  // namespace
}  // namespace trelvin::agents
