#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "review/checks/detect.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using trelvin::app::review::changed_check_config_files;
using trelvin::app::review::config_files_of_tool;
using trelvin::app::review::detect_check_command;

using Files = std::map<std::string, std::string>;

const std::string kTestScript = R"({"scripts": {"test": "vitest run"}})";

TEST(DetectCheckCommand, ChoosesByTheFilesOfTheFolder) {
    struct Case {
        const char* what;
        Files files;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"npm test script", {{"package.json", kTestScript}}, "npm test"},
        {"placeholder test falls to build",
         {{"package.json",
           R"({"scripts": {"test": "echo \"Error: no test specified\" && exit 1", "build": "tsc"}})"}},
         "npm run build"},
        {"placeholder test and no build falls to the Makefile",
         {{"package.json", R"({"scripts": {"test": "echo \"Error: no test specified\" && exit 1"}})"},
          {"Makefile", "all:\n\techo\ntest: all\n\t./run\n"}},
         "make test"},
        {"pnpm before yarn before bun",
         {{"package.json", kTestScript}, {"pnpm-lock.yaml", ""}, {"yarn.lock", ""}, {"bun.lockb", ""}},
         "pnpm test"},
        {"yarn before bun",
         {{"package.json", kTestScript}, {"yarn.lock", ""}, {"bun.lockb", ""}},
         "yarn test"},
        {"bun.lock alone runs the script", {{"package.json", kTestScript}, {"bun.lock", ""}}, "bun run test"},
        {"bun build",
         {{"package.json", R"({"scripts": {"build": "x"}})"}, {"bun.lock", ""}},
         "bun run build"},
        {"scripts as an array",
         {{"package.json", R"({"scripts": ["test"]})"}, {"go.mod", ""}},
         "go test ./..."},
        {"test script that is a number", {{"package.json", R"({"scripts": {"test": 1}})"}}, std::nullopt},
        {"package.json that does not parse", {{"package.json", "{"}, {"Cargo.toml", ""}}, "cargo test"},
        {"package.json without scripts", {{"package.json", "{}"}, {"pytest.ini", ""}}, "pytest"},
        {"Cargo before pytest", {{"Cargo.toml", ""}, {"pytest.ini", ""}}, "cargo test"},
        {"conftest.py", {{"conftest.py", ""}}, "pytest"},
        {"pyproject naming pytest", {{"pyproject.toml", "[tool.pytest.ini_options]\n"}}, "pytest"},
        {"pyproject without pytest", {{"pyproject.toml", "[project]\nname = \"x\"\n"}}, std::nullopt},
        {"pyproject without pytest, then go",
         {{"pyproject.toml", "[project]\n"}, {"go.mod", ""}},
         "go test ./..."},
        {"Makefile test rule after CRLF", {{"Makefile", "all:\r\ntest:\r\n"}}, "make test"},
        {"Makefile rule with a space before the colon", {{"Makefile", "test :\n\tx\n"}}, std::nullopt},
        {"indented Makefile rule", {{"Makefile", "  test:\n"}}, std::nullopt},
        {"double-colon Makefile rule", {{"Makefile", "test::\n\tx\n"}}, "make test"},
        {"Makefile that is not UTF-8", {{"Makefile", "\xff\ntest:\n"}}, std::nullopt},
        {"nothing", {{"README.md", "hello"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        trelvin::testing::TempDir dir;
        for (const auto& [name, text] : c.files) std::ofstream(dir.path() / name) << text;
        EXPECT_EQ(detect_check_command(dir.path()), c.expected) << c.what;
    }
}

TEST(DetectCheckCommand, FoldersAndFifosAreNoFiles) {
    trelvin::testing::TempDir dir;
    fs::create_directory(dir.path() / "Cargo.toml");
    fs::create_directory(dir.path() / "go.mod");
    // A FIFO in a marker's place must not stall the reader.
    ASSERT_EQ(::mkfifo((dir.path() / "package.json").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir.path() / "Makefile").c_str(), 0600), 0);
    EXPECT_EQ(detect_check_command(dir.path()), std::nullopt);
    // A link to a regular file counts.
    std::ofstream(dir.path() / "real.ini") << "";
    fs::create_symlink("real.ini", dir.path() / "pytest.ini");
    EXPECT_EQ(detect_check_command(dir.path()), "pytest");
}

TEST(ConfigFilesOfTool, NamesTheToolsOwnFiles) {
    using Names = std::vector<std::string_view>;
    EXPECT_EQ(config_files_of_tool("  npm test"), Names{"package.json"});
    EXPECT_EQ(config_files_of_tool("bun run test"), Names{"package.json"});
    EXPECT_EQ(config_files_of_tool("make test"), Names{"Makefile"});
    EXPECT_EQ(config_files_of_tool("cargo test"), (Names{"config.toml", "config"}));
    EXPECT_EQ(config_files_of_tool("pytest -q"), (Names{"pyproject.toml", "pytest.ini", "conftest.py"}));
    EXPECT_EQ(config_files_of_tool("npx vitest"), Names{});
    EXPECT_EQ(config_files_of_tool("./scripts/test"), Names{});
    EXPECT_EQ(config_files_of_tool("NPM test"), Names{});
    EXPECT_EQ(config_files_of_tool(""), Names{});
}

TEST(ChangedCheckConfigFiles, FindsTheFirstConfigurationPath) {
    struct Case {
        const char* what;
        std::string command;
        std::string diff;
        std::vector<std::string> new_files;
        std::optional<std::string> expected;
    };
    const std::string nested_package =
        "diff --git a/web/app/package.json b/web/app/package.json\n--- a/web/app/package.json\n"
        "+++ b/web/app/package.json\n@@ -1 +1 @@\n-{}\n+{\"scripts\":{}}\n";
    const std::vector<Case> cases = {
        {"nested package.json", "npm test", nested_package, {}, "web/app/package.json"},
        {"nested package.json with CRLF lines",
         "npm test",
         "--- a/web/package.json\r\n+++ b/web/package.json\r\n",
         {},
         "web/package.json"},
        {"source file only", "npm test", "--- a/src/main.ts\n+++ b/src/main.ts\n", {}, std::nullopt},
        {".cargo/config.toml at depth",
         "cargo test",
         "--- /dev/null\n+++ b/crates/a/.cargo/config.toml\n",
         {},
         "crates/a/.cargo/config.toml"},
        {".cargo/config at the top",
         "cargo test",
         "--- a/.cargo/config\n+++ b/.cargo/config\n",
         {},
         ".cargo/config"},
        {"top-level config.toml is not cargo's",
         "cargo test",
         "--- a/config.toml\n+++ b/config.toml\n",
         {},
         std::nullopt},
        {"deletion through its old side", "make test", "--- a/Makefile\n+++ /dev/null\n", {}, "Makefile"},
        {"untracked file",
         "cargo test",
         "--- a/src/lib.rs\n+++ b/src/lib.rs\n",
         {"x/.cargo/config.toml"},
         "x/.cargo/config.toml"},
        {"diff line before untracked file", "pytest", "+++ b/conftest.py\n", {"pytest.ini"}, "conftest.py"},
        {"untracked file of another tool", "pytest", "", {"package.json"}, std::nullopt},
        {"unknown tool never counts", "npx jest", "+++ b/package.json\n", {"package.json"}, std::nullopt},
        {"short line", "make test", "--- a/\n", {}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(changed_check_config_files(c.command, c.diff, c.new_files), c.expected) << c.what;
}

}  // namespace
