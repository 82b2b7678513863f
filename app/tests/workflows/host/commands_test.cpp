// The proposed check commands of a project folder: the folder's check
// command, then a run command per well-named package script for the package
// manager its lock file shows, on real folders.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testing/temp_dir.hpp"
#include "workflows/host/commands.hpp"

namespace trelvin::app::workflows {
namespace {

namespace fs = std::filesystem;

// Builds the package.json text by hand, so {"lint"} gives {"name":"app","scripts":{"lint":"x"}}.
// Names go in without escaping and must not hold a quote or a backslash. Scripts keep the order of
// the list, which the limit case depends on.
std::string scripts_of(const std::vector<std::string>& names) {
    std::string out = R"({"name":"app","scripts":{)";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ',';
        out += '"';
        out += names[i];
        out += R"(":"x")";
    }
    return out + "}}";
}

struct SuggestCase {
    const char* name;
    std::map<std::string, std::string> files;
    std::vector<std::string> expected;
};

TEST(SuggestCheckCommands, FollowsTheLockFilesTheScriptNamesAndTheLimit) {
    // 64 characters is the longest script name accepted; the "names" case also has one of 65,
    // which is dropped.
    const std::string longest(64, 'a');
    std::vector<std::string> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back(fmt::format("s{}", i));
    // Placed last, yet "npm test" is expected first: the check leads whatever its place in the
    // file. With s0 to s6 after it the list holds eight commands, and s7 to s11 are cut.
    twelve.push_back("test");
    std::string padded = R"({"scripts":{"lint":"x"},"pad":")";
    // The padding alone is 1 MiB, so the whole file is larger than that. It is valid JSON with a
    // good "lint" script, so its size is what empties the result.
    padded.append(std::size_t{1} << 20, 'p');
    padded += "\"}";
    // In the first case "build" is listed after "lint" but supplies the check, so it moves to the
    // front and is not repeated.
    const std::vector<SuggestCase> cases = {
        {"yarn alone, the check first and not again",
         {{"yarn.lock", ""}, {"package.json", scripts_of({"lint", "build"})}},
         {"yarn run build", "yarn run lint"}},
        {"yarn and pnpm give pnpm",
         {{"yarn.lock", ""}, {"pnpm-lock.yaml", ""}, {"package.json", scripts_of({"lint"})}},
         {"pnpm run lint"}},
        {"bun.lock", {{"bun.lock", ""}, {"package.json", scripts_of({"lint"})}}, {"bun run lint"}},
        {"bun.lockb", {{"bun.lockb", ""}, {"package.json", scripts_of({"lint"})}}, {"bun run lint"}},
        {"no lock file", {{"package.json", scripts_of({"lint"})}}, {"npm run lint"}},
        {"names",
         {{"package.json",
           scripts_of({"has space", "a/b", "caf\u00e9", std::string(65, 'a'), longest, "x.y_z:w-1", ""})}},
         {"npm run " + longest, "npm run x.y_z:w-1"}},
        {"twelve scripts and a check",
         {{"package.json", scripts_of(twelve)}},
         {"npm test", "npm run s0", "npm run s1", "npm run s2", "npm run s3", "npm run s4", "npm run s5",
          "npm run s6"}},
        {"invalid JSON gives the check alone",
         {{"package.json", "{\"scripts\":"}, {"Makefile", "test:\n\ttrue\n"}},
         {"make test"}},
        {"invalid JSON and no check", {{"package.json", "{\"scripts\":"}}, {}},
        {"scripts not an object", {{"package.json", R"({"scripts":["lint"]})"}}, {}},
        {"not an object", {{"package.json", R"(["lint"])"}}, {}},
        {"past the cap", {{"package.json", padded}}, {}},
        {"nothing at all", {}, {}},
    };
    for (const auto& c : cases) {
        trelvin::testing::TempDir dir;
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the folder is examined.
        for (const auto& [file, text] : c.files) std::ofstream(dir.path() / file, std::ios::binary) << text;
        EXPECT_EQ(suggest_check_commands(dir.path()), c.expected) << c.name;
    }
}

TEST(SuggestCheckCommands, APackageFileThatIsAFifoIsPassedOver) {
    trelvin::testing::TempDir dir;
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // plain open would hang the test. It must really exist: with no package.json at all the
    // expected result would be the same.
    ASSERT_EQ(::mkfifo((dir.path() / "package.json").c_str(), 0600), 0);
    std::ofstream(dir.path() / "Makefile") << "test:\n\ttrue\n";
    EXPECT_EQ(suggest_check_commands(dir.path()), std::vector<std::string>{"make test"});
}

}  // namespace
}  // namespace trelvin::app::workflows
