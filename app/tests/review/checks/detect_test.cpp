/*
 * Pins down how a check command is chosen from a folder's files, and when a change set must hold
 * that command back because it touches what the tool reads first. Detection cases write small
 * files into a temporary folder and compare the command found there. Change cases pass the
 * command, the diff as text and the list of new files, and expect the first path that counts or no
 * value. Most of them need no folder, but makefile includes are followed on disk, so those cases
 * pass one as a fourth argument.
 */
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

// Detection only reads the script and never runs it, so vitest need not be installed.
const std::string kTestScript = R"({"scripts": {"test": "vitest run"}})";

// Where a case has several markers, it fixes which one wins; a marker that gives no command lets
// the search go on to the next. Keep that in mind when changing the order of the detectors.
TEST(DetectCheckCommand, ChoosesByTheFilesOfTheFolder) {
    struct Case {
        const char* what;
        Files files;
        std::optional<std::string> expected;
    };
    // A package.json that does not parse, or whose scripts are no object, counts as having no
    // script, so Cargo.toml or go.mod decides. The text npm init puts in as the test script counts
    // as no test: with a "build" script beside it the result is "npm run build", without one the
    // Makefile is tried. For bun the result is "bun run test", since "bun test" would start bun's
    // own test runner and not the script. A Makefile rule must start its line with "test:";
    // "test::" fits that too, "test :" does not.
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
        // A new folder for each case, so that no marker from an earlier one can win.
        trelvin::testing::TempDir dir;
        for (const auto& [name, text] : c.files) std::ofstream(dir.path() / name) << text;
        EXPECT_EQ(detect_check_command(dir.path()), c.expected) << c.what;
    }
}

TEST(DetectCheckCommand, FoldersAndFifosAreNoFiles) {
    trelvin::testing::TempDir dir;
    // Only the name fits: a folder called Cargo.toml or go.mod must not lead to cargo or go.
    fs::create_directory(dir.path() / "Cargo.toml");
    fs::create_directory(dir.path() / "go.mod");
    // A FIFO in a marker's place must not stall the reader.
    ASSERT_EQ(::mkfifo((dir.path() / "package.json").c_str(), 0600), 0);
    // Opening a FIFO to read blocks until a writer comes, and none does here. A detector that
    // opened it before looking at its type would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo((dir.path() / "Makefile").c_str(), 0600), 0);
    EXPECT_EQ(detect_check_command(dir.path()), std::nullopt);
    // A link to a regular file counts.
    std::ofstream(dir.path() / "real.ini") << "";
    // The link's target is relative to the folder that holds the link, so it resolves to the
    // real.ini beside it. Folders and FIFOs are still in place, so pytest is found past all of
    // them.
    fs::create_symlink("real.ini", dir.path() / "pytest.ini");
    EXPECT_EQ(detect_check_command(dir.path()), "pytest");
}

TEST(ConfigFilesOfTool, NamesTheToolsOwnFiles) {
    using Names = std::vector<std::string_view>;
    // Leading spaces are skipped before the tool's name is read. Only the first name is compared,
    // because the lists for npm and bun hold more files than this test wants to fix.
    EXPECT_EQ(config_files_of_tool("  npm test").front(), "package.json");
    EXPECT_EQ(config_files_of_tool("bun run test").front(), "package.json");
    EXPECT_EQ(config_files_of_tool("make test"), (Names{"Makefile", "makefile", "GNUmakefile"}));
    // These are bare names, and "config" alone would fit many files; changed_check_config_files
    // counts the config names only inside a .cargo folder. Cargo.toml is not in the list, so an
    // ordinary edit of dependencies does not hold up a check.
    EXPECT_EQ(config_files_of_tool("cargo test"),
              (Names{"config.toml", "config", "rust-toolchain.toml", "rust-toolchain"}));
    EXPECT_EQ(config_files_of_tool("pytest -q"),
              (Names{"pyproject.toml", "pytest.ini", ".pytest.ini", "conftest.py", "tox.ini", "setup.cfg"}));
    // The tool is the whole first word in exact case. npx is not npm, a script's path is no tool,
    // and NPM is unknown, so each gives an empty list, as the empty command does.
    EXPECT_EQ(config_files_of_tool("npx vitest"), Names{});
    EXPECT_EQ(config_files_of_tool("./scripts/test"), Names{});
    EXPECT_EQ(config_files_of_tool("NPM test"), Names{});
    EXPECT_EQ(config_files_of_tool(""), Names{});
}

// Paths come from both sides of the diff and from the list of new files, and match at any depth of
// the tree.
TEST(ChangedCheckConfigFiles, FindsTheFirstConfigurationPath) {
    struct Case {
        const char* what;
        std::string command;
        std::string diff;
        std::vector<std::string> new_files;
        std::optional<std::string> expected;
    };
    // A complete diff as git prints it, with the path on the header line and on both sides. The
    // shorter diffs below show that the "---" or "+++" lines are enough.
    const std::string nested_package =
        "diff --git a/web/app/package.json b/web/app/package.json\n--- a/web/app/package.json\n"
        "+++ b/web/app/package.json\n@@ -1 +1 @@\n-{}\n+{\"scripts\":{}}\n";
    // A deleted file has /dev/null as its new side, so "--- a/Makefile" must supply the name. The
    // diff is read before the new files: with conftest.py in one and pytest.ini in the other,
    // conftest.py is the answer. A file counts only for the tool that reads it, so .npmrc means
    // nothing to pytest. "--- a/" holds no path after its prefix and must be passed over without
    // reading beyond its end.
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
        {"untracked file of another tool", "pytest", "", {"web/.npmrc"}, std::nullopt},
        {"unknown tool never counts", "npx jest", "+++ b/package.json\n", {"package.json"}, std::nullopt},
        {"short line", "make test", "--- a/\n", {}, std::nullopt},
    };
    // No folder is passed, so the answers rest on the command and the paths alone.
    for (const Case& c : cases)
        EXPECT_EQ(changed_check_config_files(c.command, c.diff, c.new_files), c.expected) << c.what;
}

// Each file the tool reads before it runs anything, changed by the agent:
// the check must wait for the person rather than run.
TEST(ChangedCheckConfigFiles, AsksForEveryFileTheToolReadsFirst) {
    struct Case {
        const char* what;
        std::string command;
        std::string diff;
        std::vector<std::string> new_files;
        std::optional<std::string> expected;
    };
    // Builds the diff of an existing file in which one line gains a "1" at its end: "go 1.21"
    // becomes "go 1.211". For most files the path alone decides, but go.mod and go.work count only
    // if a go or toolchain line changed, so the text of the line matters there.
    auto changed = [](const std::string& path, const std::string& line) {
        return "diff --git a/" + path + " b/" + path + "\n--- a/" + path + "\n+++ b/" + path +
               "\n@@ -1,2 +1,2 @@\n module x\n-" + line + "\n+" + line + "1\n";
    };
    // Builds the diff of a new file, with /dev/null as the old side. A lock file needs this
    // difference: adding or removing one at the top can switch the package manager, while editing
    // it or adding one in a subfolder cannot.
    auto added = [](const std::string& path) {
        return "diff --git a/" + path + " b/" + path + "\nnew file mode 100644\n--- /dev/null\n+++ b/" +
               path + "\n@@ -0,0 +1 @@\n+x\n";
    };
    // Some rows have no "---" or "+++" lines: a binary file and a pure rename are known only by
    // their other header lines. Git puts quotes around paths with unusual bytes and writes those
    // in octal, so \303\274 must be read back as the bytes c3 bc before the name is compared or
    // returned; this holds for new files as well as for the diff. The row for a.go has a removed
    // "toolchain x" line, which must not count because the file is not go.mod.
    const std::vector<Case> cases = {
        {"GNUmakefile", "make test", changed("GNUmakefile", "test:"), {}, "GNUmakefile"},
        {"makefile", "make test", changed("makefile", "test:"), {}, "makefile"},
        {"an included .mk", "make test", changed("build/rules.mk", "X := $(shell id)"), {}, "build/rules.mk"},
        {"a new .mk", "make test", "", {"local.mk"}, "local.mk"},
        {".npmrc with node-options",
         "npm test",
         changed(".npmrc", "node-options=--require ./x.js"),
         {},
         ".npmrc"},
        {".yarnrc.yml", "yarn test", changed(".yarnrc.yml", "yarnPath: x.cjs"), {}, ".yarnrc.yml"},
        {"a yarn release", "yarn test", "", {".yarn/releases/yarn-4.cjs"}, ".yarn/releases/yarn-4.cjs"},
        {"bunfig.toml", "bun run test", changed("bunfig.toml", "preload = [\"x\"]"), {}, "bunfig.toml"},
        {"bun's .env", "bun run test", "", {".env"}, ".env"},
        {"a lock file that switches the manager", "npm test", added("pnpm-lock.yaml"), {}, "pnpm-lock.yaml"},
        {"a binary lock file",
         "npm test",
         "diff --git a/bun.lockb b/bun.lockb\nnew file mode 100644\nindex 0000000..1\nBinary files /dev/null "
         "and b/bun.lockb differ\n",
         {},
         "bun.lockb"},
        {"an untracked lock file", "npm test", "", {"yarn.lock"}, "yarn.lock"},
        {"a removed lock file",
         "pnpm test",
         "diff --git a/pnpm-lock.yaml b/pnpm-lock.yaml\ndeleted file mode 100644\n--- a/pnpm-lock.yaml\n+++ "
         "/dev/null\n",
         {},
         "pnpm-lock.yaml"},
        {"a manifest that switches the tool", "pytest", "", {"Cargo.toml"}, "Cargo.toml"},
        {"a lock file renamed in",
         "npm test",
         "diff --git a/old.yaml b/pnpm-lock.yaml\nsimilarity index 100%\nrename from old.yaml\nrename to "
         "pnpm-lock.yaml\n",
         {},
         "pnpm-lock.yaml"},
        {"go.mod toolchain line", "go test ./...", changed("go.mod", "toolchain go1.99"), {}, "go.mod"},
        {"go.mod go line", "go test ./...", changed("go.mod", "go 1.21"), {}, "go.mod"},
        {"go.work toolchain line", "go test ./...", changed("go.work", "toolchain go1.99"), {}, "go.work"},
        {"rust-toolchain.toml",
         "cargo test",
         changed("rust-toolchain.toml", "path = \"/tmp/x\""),
         {},
         "rust-toolchain.toml"},
        {"tox.ini", "pytest", changed("tox.ini", "addopts = -p x"), {}, "tox.ini"},
        {"conftest.py under a quoted folder",
         "pytest",
         "--- \"a/t\\303\\274/conftest.py\"\n+++ \"b/t\\303\\274/conftest.py\"\n",
         {},
         "t\xc3\xbc/conftest.py"},
        {"an untracked quoted conftest.py",
         "pytest",
         "",
         {"\"t\\303\\274/conftest.py\""},
         "t\xc3\xbc/conftest.py"},
        // Plain work still runs.
        {"go.mod dependency line",
         "go test ./...",
         changed("go.mod", "require example.com/x v1.0.0"),
         {},
         std::nullopt},
        {"a changed lock file",
         "npm test",
         changed("pnpm-lock.yaml", "lockfileVersion: 9"),
         {},
         std::nullopt},
        {"Cargo.toml edited", "cargo test", changed("Cargo.toml", "[dependencies]"), {}, std::nullopt},
        {"a nested lock file added", "npm test", added("web/yarn.lock"), {}, std::nullopt},
        {"a hunk line that reads like a header",
         "go test ./...",
         "diff --git a/src/a.go b/src/a.go\n--- a/src/a.go\n+++ b/src/a.go\n@@ -1 +1 @@\n-toolchain x\n+go "
         "1\n",
         {},
         std::nullopt},
    };
    // The path is compared exactly as returned, so quoted names must come back decoded and without
    // their quotes.
    for (const Case& c : cases)
        EXPECT_EQ(changed_check_config_files(c.command, c.diff, c.new_files), c.expected) << c.what;
}

// A makefile's include under any name counts, followed through includes.
TEST(ChangedCheckConfigFiles, FollowsTheMakefilesIncludes) {
    // The Makefile includes build.rules, which includes more.inc, so the second file is found only
    // by reading the first.
    trelvin::testing::TempDir dir;
    fs::create_directories(dir.path() / "conf");
    // The leading "./" must be dropped, as the diff names the same file conf/build.rules.
    std::ofstream(dir.path() / "Makefile") << "include ./conf/build.rules\ntest:\n\ttrue\n";
    // The indent, the sinclude spelling and the trailing comment all have to be understood. The
    // path starts from the top folder and not from conf/, because make resolves it against the
    // directory it runs in.
    std::ofstream(dir.path() / "conf/build.rules") << "  sinclude conf/more.inc # later\n";
    std::ofstream(dir.path() / "conf/more.inc") << "X := $(shell id)\n";
    const std::vector<std::string> none;
    for (const std::string path : {"conf/build.rules", "conf/more.inc"}) {
        const std::string diff = "--- a/" + path + "\n+++ b/" + path + "\n";
        // The same diff counts with the folder and not without it, since neither name is one that
        // make reads by default or ends in .mk.
        EXPECT_EQ(changed_check_config_files("make test", diff, none, dir.path()), path);
        EXPECT_EQ(changed_check_config_files("make test", diff, none), std::nullopt) << path;
    }
    // The includes here are plain names, so a file outside them does not hold up the check.
    EXPECT_EQ(changed_check_config_files("make test", "--- a/src/x.c\n+++ b/src/x.c\n", none, dir.path()),
              std::nullopt);
    // A makefile that includes itself ends.
    std::ofstream(dir.path() / "GNUmakefile") << "include GNUmakefile\ninclude conf/loop.inc\n";
    // GNUmakefile names itself, so the walk has to remember which files it has read or it would
    // never end. conf/loop.inc is not on disk: an include counts by its name even where there is
    // nothing to read.
    EXPECT_EQ(changed_check_config_files("make test", "+++ b/conf/loop.inc\n", none, dir.path()),
              "conf/loop.inc");
}

// An include whose name make works out (a variable, a wildcard) may name
// any file: every changed or new file then counts, wherever it is included.
TEST(ChangedCheckConfigFiles, AnIncludeMakeWorksOutMayBeAnyFile) {
    const std::vector<std::string> none;
    // Covers names built from a variable, from a make function and from the wildcards * and ?,
    // with each spelling of include.
    for (const std::string include : {"-include $(CONF)", "-include $(wildcard conf.d/*)", "include ${X}.mk",
                                      "sinclude conf/*.rules", "include conf/build.rule?"}) {
        trelvin::testing::TempDir dir;
        fs::create_directories(dir.path() / "conf");
        // The worked-out include sits one level down, in first.rules, so it is seen only if plain
        // includes are followed first.
        std::ofstream(dir.path() / "Makefile") << "include conf/first.rules\ntest:\n\ttrue\n";
        std::ofstream(dir.path() / "conf/first.rules") << include << "\n";
        // The same source file counts for nothing when the includes are plain names; here it does,
        // as it might be the one included.
        EXPECT_EQ(changed_check_config_files("make test", "--- a/src/x.c\n+++ b/src/x.c\n", none, dir.path()),
                  "src/x.c")
            << include;
        const std::vector<std::string> planted = {"conf.d/evil"};
        EXPECT_EQ(changed_check_config_files("make test", "", planted, dir.path()), "conf.d/evil") << include;
    }
}

}  // namespace
