/*
 * Runs real shell commands through run_check_command and checks the summary, the output and what
 * is left behind in the system. The fixture drives each coroutine to its end on its own runtime,
 * with a temporary folder as the working directory. The later tests look at processes, descriptors
 * and threads, since a run that ends by exit, time limit or cancellation must not leave its
 * process group behind. Each long sleep has an unusual duration that serves as a marker for
 * finding that process by its command line.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "async/runtime.hpp"
#include "review/checks/detect.hpp"
#include "review/checks/run.hpp"
#include "testing/async_run.hpp"
#include "testing/processes.hpp"
#include "testing/temp_dir.hpp"
#include "util/login_shell.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace trelvin::app::review;
using trelvin::testing::finish;

// For /proc/self/fd the count includes the descriptor that the iterator itself holds open. That is
// harmless as long as two counts taken this way are compared with each other.
std::size_t entries_of(const char* folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

// The login shell as a person's SHELL and /etc/shells would choose it.
std::string bash_shell() {
    return trelvin::util::choose_login_shell(
        {.shells_file = "/bin/sh\n/bin/bash\n", .shell_var = "/bin/bash"});
}

// Every test gets a fresh runtime and an empty folder, so files such as ready or pid cannot be
// left over from another test.
class RunCheck : public ::testing::Test {
protected:
    // Blocks until the command has ended. The default shell is fixed to /bin/sh so that results
    // don't depend on the SHELL of whoever runs the tests.
    CheckOutcome run(const std::string& command, std::chrono::milliseconds limit = 30s,
                     CheckRunOptions options = {.shell = "/bin/sh"}) {
        return finish(rt_, run_check_command(dir_.path(), command, limit, options));
    }

    trelvin::async::Runtime rt_;
    trelvin::testing::TempDir dir_;
};

TEST_F(RunCheck, KeepsTheNewest64000Bytes) {
    struct Case {
        std::size_t before;  // 'a' bytes written before 64000 'b' bytes
        bool trimmed;
    };
    // The rows sit at the limit, one byte over it and far over it. With 1 byte before, 64001 bytes
    // are written, the single a is dropped and the marker goes in front of the 64000 b bytes. The
    // marker is not counted in the 64000.
    for (Case c : {Case{0, false}, Case{1, true}, Case{136000, true}}) {
        const std::string command = "head -c " + std::to_string(c.before) +
                                    " /dev/zero | tr '\\0' a; head -c 64000 /dev/zero | tr '\\0' b";
        const CheckOutcome out = run(command);
        const std::string tail(64000, 'b');
        EXPECT_EQ(out.output, c.trimmed ? std::string(kTrimmedMarker) + tail : tail) << c.before;
        EXPECT_TRUE(out.passed);
        // The elapsed time varies, so only the text around it is compared.
        EXPECT_TRUE(out.summary.starts_with(command + " passed in ")) << out.summary;
        EXPECT_TRUE(out.summary.ends_with("s")) << out.summary;
    }
}

TEST_F(RunCheck, WordsHowTheCommandEnded) {
    const std::string bash = bash_shell();
    ASSERT_EQ(bash, "/bin/bash");
    struct Case {
        std::string shell;
        std::string command;
        std::string summary;
        std::string output;
    };
    // A shell exits with 127 for a command it can't find and 126 for one it finds but can't
    // execute. In the last row $$ is the shell's own id, so the shell dies by a signal and there
    // is no exit code to report.
    const std::vector<Case> cases = {
        {"/bin/sh", "no-such-check-program",
         "no-such-check-program could not run (exit 127: not found or not executable in /bin/sh)", ""},
        {bash, "./not-executable",
         "./not-executable could not run (exit 126: not found or not executable in /bin/bash)", ""},
        {bash, "echo out; echo err >&2; exit 3", "echo out; echo err >&2; exit 3 failed (exit 3)",
         "out\nerr\n"},
        {"/bin/sh", "kill -9 $$", "kill -9 $$ failed (exit signal)", ""},
    };
    // A file created this way has no execute permission, which is what leads to 126. The temporary
    // stream closes at the end of the statement, before any command runs.
    std::ofstream(dir_.path() / "not-executable") << "#!/bin/sh\n";
    for (const Case& c : cases) {
        const CheckOutcome out = run(c.command, 30s, {.shell = c.shell});
        EXPECT_EQ(out.summary, c.summary);
        EXPECT_FALSE(out.passed) << c.command;
        // An empty expectation means the output is not compared; for the first two rows it would
        // be the shell's own error text, which differs between shells.
        if (!c.output.empty()) {
            EXPECT_EQ(out.output, c.output);
        }
    }
}

TEST_F(RunCheck, StandardInputIsAtItsEndAndTheEnvironmentIsSet) {
    // cat returns at once only if standard input is at its end; otherwise it would wait until the
    // time limit.
    const CheckOutcome out = run("cat; echo \"ci=$CI\"; pwd");
    EXPECT_TRUE(out.passed) << out.summary;
    // The path is made canonical because the temporary folder may be reached through a symbolic
    // link, while pwd can print the resolved path.
    EXPECT_EQ(out.output, "ci=1\n" + fs::canonical(dir_.path()).string() + "\n");
}

TEST_F(RunCheck, AMissingFolderCouldNotStart) {
    // Calls run_check_command directly because the helper uses the existing folder.
    const CheckOutcome out =
        finish(rt_, run_check_command(dir_.path() / "gone", "true", 30s, {.shell = "/bin/sh"}));
    EXPECT_EQ(out.summary, "true could not start: No such file or directory (os error 2)");
    EXPECT_FALSE(out.passed);
    EXPECT_EQ(out.output, "");
}

TEST_F(RunCheck, TheTimeLimitEndsTheCommand) {
    // The output written before the limit is kept, and the 300 ms limit is worded in whole
    // minutes, hence 0 min.
    const CheckOutcome out = run("echo begun; sleep 3001.5", 300ms);
    EXPECT_EQ(out.summary, "echo begun; sleep 3001.5 timed out after 0 min");
    EXPECT_FALSE(out.passed);
    EXPECT_EQ(out.output, "begun\n");
    EXPECT_TRUE(trelvin::testing::processes_naming("3001.5").empty());
    EXPECT_EQ(timed_out_summary("make", 600s), "make timed out after 10 min");
    // Minutes are cut down, not rounded: 90 s is 1.5 minutes and reads as 1.
    EXPECT_EQ(timed_out_summary("make", 90s), "make timed out after 1 min");
    EXPECT_EQ(timed_out_summary("make", 30s), "make timed out after 0 min");
}

TEST_F(RunCheck, NothingOfTheGroupOutlivesTheRun) {
    // The shell exits at once while its background sleep still runs in the same process group. The
    // printed $$ is the shell's id, used below as the id of that group.
    const CheckOutcome out = run("sleep 3002.5 & echo $$");
    ASSERT_TRUE(out.passed) << out.summary;
    const pid_t group = std::stoi(out.output);
    EXPECT_TRUE(trelvin::testing::group_members(group).empty());
    EXPECT_TRUE(trelvin::testing::processes_naming("3002.5").empty());
}

TEST_F(RunCheck, ADaemonHoldingThePipeDoesNotKeepTheRun) {
    run("true");  // the runtime's own descriptors and threads exist from here on
    const std::size_t fds = entries_of("/proc/self/fd");
    const std::size_t threads = entries_of("/proc/self/task");
    // The shell ends once the daemon has left its group, holding the pipe.
    const std::string command =
        "setsid sh -c 'echo > ready; exec sleep 3003.5' & while [ ! -e ready ]; do sleep 0.01; done; echo "
        "left";
    // setsid puts the daemon in a session of its own, so killing the group does not reach it, and
    // it still holds the write end of the pipe. Waiting for the end of the output would last as
    // long as the sleep; drain_after_exit limits that wait to 100 ms after the shell's exit.
    const CheckOutcome out = run(command, 30s, {.shell = "/bin/sh", .drain_after_exit = 100ms});
    EXPECT_TRUE(out.passed) << out.summary;
    EXPECT_EQ(out.output, "left\n");
    // Equal counts show that the run gave up its end of the pipe and left no thread reading it.
    EXPECT_EQ(entries_of("/proc/self/fd"), fds);
    EXPECT_EQ(entries_of("/proc/self/task"), threads);
    // The daemon is expected to survive, so the test has to kill it itself.
    auto daemons = trelvin::testing::processes_naming("3003.5");
    EXPECT_EQ(daemons.size(), 1u);
    for (pid_t pid : daemons) ::kill(pid, SIGKILL);
}

TEST_F(RunCheck, DroppingTheRunKillsTheGroup) {
    fs::path pid_file = dir_.path() / "pid";
    // Gives up on the run once its shell has written its id.
    auto started = [&]() -> asio::awaitable<void> {
        // Waiting on a timer gives the thread back between polls, so the command's coroutine can
        // go on meanwhile; a blocking sleep could hold it up.
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (!fs::exists(pid_file) || fs::file_size(pid_file) == 0) {
            timer.expires_after(10ms);
            co_await timer.async_wait(asio::use_awaitable);
        }
    };
    auto race = [&]() -> asio::awaitable<bool> {
        using namespace asio::experimental::awaitable_operators;
        // The id goes to pid.tmp first and is then renamed, so pid never appears half written.
        auto check = run_check_command(dir_.path(), "echo $$ > pid.tmp; mv pid.tmp pid; sleep 3004.5", 60s,
                                       {.shell = "/bin/sh"});
        // The operator finishes with whichever side completes first and cancels the other. Index 1
        // means that started won and the run was dropped while its sleep was still going.
        auto result = co_await (std::move(check) || started());
        co_return result.index() == 1;
    };
    EXPECT_TRUE(finish(rt_, race()));
    pid_t group = 0;
    std::ifstream(pid_file) >> group;
    // Stops here if no id was read, since the checks below would otherwise look at group 0.
    ASSERT_GT(group, 0);
    // Killed at once, reaped in the background.
    EXPECT_TRUE(trelvin::testing::eventually([&] { return trelvin::testing::group_members(group).empty(); }));
    EXPECT_TRUE(
        trelvin::testing::eventually([] { return trelvin::testing::processes_naming("3004.5").empty(); }));
}

TEST_F(RunCheck, RunsTheDetectedCommandOfRealTools) {
    // Needs npm, node and make on the machine, found through the login shell.
    std::ofstream(dir_.path() / "package.json")
        << R"({"name": "x", "version": "1.0.0", "scripts": {"test": "node -e \"console.log('node ran')\""}})";
    auto npm = detect_check_command(dir_.path());
    ASSERT_EQ(npm, "npm test");
    CheckOutcome out = run(*npm, 60s, {.shell = bash_shell()});
    EXPECT_TRUE(out.passed) << out.summary << out.output;
    EXPECT_NE(out.output.find("node ran"), std::string::npos) << out.output;

    // Removed first so that the Makefile is the only thing left to detect.
    fs::remove(dir_.path() / "package.json");
    // The recipe ends with false, which exits with 1, but make reports a failed recipe with its
    // own exit code 2, and that is the one in the summary.
    std::ofstream(dir_.path() / "Makefile") << "test:\n\t@echo making; false\n";
    auto make = detect_check_command(dir_.path());
    ASSERT_EQ(make, "make test");
    out = run(*make, 60s, {.shell = bash_shell()});
    EXPECT_EQ(out.summary, "make test failed (exit 2)");
    EXPECT_NE(out.output.find("making"), std::string::npos) << out.output;
}

}  // namespace
