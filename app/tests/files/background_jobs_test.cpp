// The jobs panel over real jobs: shell jobs and an agent's terminal in the
// job table, tasks reported by the fake agent, their output files, ordering,
// and stopping each kind from the panel.
#include "files/background_jobs.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sessions/rail.hpp"
#include "support/host_fixture.hpp"
#include "testing/processes.hpp"
#include "testing/slurp.hpp"
#include "util/clock.hpp"

namespace trelvin::app::files {
namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;
using json::ordered_json;
using testing::eventually;

// The fixture drives the panel's two entry points, listing and stopping, against the job table and
// the hosted tasks, and both helpers run their coroutine to completion before returning. The tests
// put shell jobs, terminals and tasks in place, list them as one set of rows, then stop rows by id
// and list again. Shell jobs go into the job table and tasks are recorded on the hosted side, so a
// row's id decides which kind a stop reaches.
class BackgroundJobs : public testing::HostTest {
protected:
    std::vector<AgentJob> listed() { return run(background_jobs(runtime_, jobs_, *hosted_)); }
    // Flattens success and failure into one string: a stop that succeeds with JSON null reads
    // "null", a failed one "error: " and its message.
    std::string stopped(std::uint32_t id) {
        auto r = run(stop_job(*manager_, jobs_, *hosted_, id, std::chrono::milliseconds(300)));
        return r ? r->dump() : "error: " + r.error();
    }
    // A failed start is reported but does not end the test, because a fatal assertion cannot be
    // used in a function that returns a value; the caller then goes on with id 0.
    std::uint32_t shell_job(const std::string& command, std::string session) {
        auto id = process::start_shell_job(jobs_, runtime_.executor(), command, std::nullopt, session);
        EXPECT_TRUE(id) << id.error().message();
        job_sessions_.push_back(std::move(session));
        return id.value_or(0);
    }

    // The temporary stream closes at the end of its statement, so the bytes are on file before the
    // path is returned.
    fs::path file(const std::string& name, const std::string& bytes) {
        const fs::path p = scratch_.path() / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
};

// The qualified call matters: an unqualified one would find this function and recurse.
bool process_gone(pid_t pid) {
    return eventually([&] { return testing::process_gone(pid); });
}

TEST_F(BackgroundJobs, TheTailOfAnOutputFile) {
    const std::string euro = "\xE2\x82\xAC";
    // 4094 bytes after the euro sign's first byte: the cut falls inside it.
    const std::string cut = "x" + euro + std::string(4094, 'b');
    const fs::path fifo = scratch_.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        fs::path path;
        std::string want;
    } cases[] = {
        {file("ascii", std::string(904, 'a') + std::string(4096, 'z')), std::string(4096, 'z')},
        {file("cut", cut), cut.substr(1)},
        {file("short", "h\xC3\xA9llo"), "h\xC3\xA9llo"},
        {file("empty", ""), ""},
        {file("invalid", "ok \xFF then"), ""},
        {scratch_.path() / "missing", ""},
        {scratch_.path(), ""},
        // Opened without waiting for a writer, and refused as no regular file.
        {fifo, ""},
    };
    // Bytes that are not UTF-8, a missing file, a folder and a fifo all give an empty string, the
    // same as an empty file; a reader cannot tell them apart.
    for (const auto& c : cases) EXPECT_EQ(read_output_tail(c.path), c.want) << c.path;
    // The tail may exceed 4096 bytes to keep a character whole: 4098 less the "x" is 4097.
    EXPECT_EQ(read_output_tail(scratch_.path() / "cut").size(), 4097u);
}

TEST_F(BackgroundJobs, ListsLiveJobsAndTasksNewestFirstAndReapsEndedJobs) {
    EXPECT_EQ(listed(), std::vector<AgentJob>{});
    util::TestClock clock(1'700'000'000'000);
    // With time held still, the first jobs and tasks share one start time, which makes the tie
    // order testable.
    util::ScopedClockOverride fixed(clock);
    auto ended = process::start_shell_job(jobs_, runtime_.executor(), "true", std::nullopt, "tab-a");
    ASSERT_TRUE(ended);
    job_sessions_.push_back("tab-a");
    const fs::path out = file("task.out", "indexed 3 files\n");
    const std::uint32_t first_task = hosted_->record({"bg1", "tab-b", "indexer", out.string(), 0});
    const std::uint32_t second_shell = shell_job("sleep 1000", "tab-a");
    const std::uint32_t third_shell = shell_job("sleep 1001", "tab-c");
    const std::uint32_t second_task = hosted_->record({"bg2", "tab-c", "watcher", std::nullopt, 0});
    // Task ids count down from the top of the 32-bit range, which keeps them apart from the small
    // ids of the job table.
    EXPECT_EQ(first_task, 4294967295u);
    EXPECT_EQ(second_task, 4294967294u);
    clock.advance(std::chrono::seconds(5));
    const std::uint32_t later_shell = shell_job("sleep 1002", "tab-a");
    const std::uint32_t later_task = hosted_->record({"bg3", "tab-b", "later", std::nullopt, 0});

    // The ended job waits, unreaped, until the list marks it stopped.
    const pid_t ended_pid = jobs_.find(*ended, "tab-a")->child->child.pid();
    // The list must run after the process has exited; while it lived, the job would still be a
    // row. Its pid was taken beforehand because listing drops the entry.
    ASSERT_TRUE(process_gone(ended_pid));
    const auto rows = listed();
    EXPECT_EQ(jobs_.find(*ended, "tab-a"), std::nullopt);
    std::vector<std::uint32_t> ids;
    for (const auto& r : rows) ids.push_back(r.id);
    // Newest first; ties keep shell jobs in id order, then tasks newest first.
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{later_shell, later_task, second_shell, third_shell,
                                               second_task, first_task}));
    // The clock counts milliseconds and rows count seconds: 1,700,000,000,000 ms plus 5 s becomes
    // 1,700,000,005.
    EXPECT_EQ(rows[0].started, 1'700'000'005u);
    EXPECT_EQ(rows[2].started, 1'700'000'000u);
    EXPECT_EQ(rows[5].output, "indexed 3 files\n");
    EXPECT_EQ(rows[5].session, "tab-b");
    EXPECT_EQ(rows[5].command, "indexer");
    // A task recorded without an output file still gets a row, with empty output.
    EXPECT_EQ(rows[4].output, "");
    EXPECT_EQ(rows[3].command, "sleep 1001");
    EXPECT_EQ(rows[3].session, "tab-c");
    // Ordered JSON compares keys in sequence too, so a reordered field fails here.
    EXPECT_EQ(to_json(rows[5]),
              ordered_json::parse(R"({"id":4294967295,"command":"indexer","session":"tab-b",)"
                                  R"("started":1700000000,"output":"indexed 3 files\n"})"));
}

TEST_F(BackgroundJobs, StoppingAShellJobEndsItsWholeGroup) {
    const fs::path pids = scratch_.path() / "pids";
    // The shell writes its own pid and that of the background sleep, then stays alive in the
    // second sleep.
    const std::uint32_t id =
        shell_job("sleep 1000 & echo $$ $! > " + pids.string() + "; sleep 1000", "tab-a");
    // The redirection creates the file before echo fills it, so the newline, not the file's
    // existence, shows that both pids are there.
    ASSERT_TRUE(eventually([&] { return testing::slurp(pids).find('\n') != std::string::npos; }));
    std::istringstream in(testing::slurp(pids));
    pid_t shell = 0, background = 0;
    in >> shell >> background;
    EXPECT_EQ(stopped(id), "null");
    EXPECT_TRUE(process_gone(shell));
    // Ending only the shell would leave this sleep running.
    EXPECT_TRUE(process_gone(background));
    EXPECT_EQ(jobs_.find_any(id), std::nullopt);
    EXPECT_EQ(listed(), std::vector<AgentJob>{});
    // Stopping is repeatable: an id already stopped and one never issued both answer null.
    EXPECT_EQ(stopped(id), "null");
    EXPECT_EQ(stopped(12345), "null");
}

TEST_F(BackgroundJobs, AnAgentsTaskAndTerminalListUnderItsTabAndStopFromThePanel) {
    const fs::path folder = home_.root() / "site";
    fs::create_directories(folder);
    auto tab = run(sessions::add_tab(*manager_, "main", folder, std::nullopt, "t"));
    auto conn = spawn(R"(start
update {"sessionUpdate":"async_task_spawned","asyncTaskId":"bg1","name":"indexer"}
request terminal/create {"sessionId":"sess-1","command":"sleep","args":["1000"]}
on _session/async_task/stop
  reply {}
)",
                      host_for(tab->id, folder), folder);
    ASSERT_TRUE(conn);
    // The script makes a single request, for the terminal, after announcing the task; its answer
    // is awaited before anything is listed.
    ASSERT_TRUE(wait_answers(1));
    auto agent = std::make_shared<sessions::HostedAgent>();
    agent->session_id = "sess-1";
    agent->connection = conn;
    // Attaches the connection to the tab, which the stop request needs to reach the agent. The
    // lambda's closure lives only until the end of this statement, so run must finish the
    // coroutine within it.
    run([&]() -> awaitable<void> { *co_await tab->hosted.write() = agent; }());

    auto rows = listed();
    ASSERT_EQ(rows.size(), 2u);
    std::optional<AgentJob> task, terminal;
    // Splits the two rows by id: tasks sit near 4294967295, while the terminal has a small job
    // table id. Both must be found before they are dereferenced.
    for (auto& r : rows) (r.id > 1000 ? task : terminal) = r;
    ASSERT_TRUE(task && terminal);
    EXPECT_EQ(task->session, tab->id);
    EXPECT_EQ(task->command, "indexer");
    EXPECT_EQ(terminal->session, tab->id);
    // The command and its arguments are joined with a space: "sleep" and ["1000"].
    EXPECT_EQ(terminal->command, "sleep 1000");

    EXPECT_EQ(stopped(task->id), "null");
    // The agent's log is written by another process, so it is polled rather than read once.
    ASSERT_TRUE(eventually(
        [&] { return testing::slurp(log_).find("_session/async_task/stop") != std::string::npos; }));
    // Without this flag the loop would pass when no line matched.
    bool asked = false;
    std::ifstream log(log_);
    for (std::string line; std::getline(log, line);) {
        if (!line.starts_with("recv ") || line.find("_session/async_task/stop") == std::string::npos)
            continue;
        // Dropping the five characters of "recv " leaves the JSON message; the task is named by
        // the agent's own id, not the panel's number.
        EXPECT_EQ(ordered_json::parse(line.substr(5))["params"],
                  ordered_json::parse(R"({"sessionId":"sess-1","asyncTaskId":"bg1"})"));
        asked = true;
    }
    EXPECT_TRUE(asked);
    EXPECT_EQ(stopped(terminal->id), "null");
    EXPECT_EQ(listed(), std::vector<AgentJob>{});
    // Stopped already: nothing is left to stop.
    EXPECT_EQ(stopped(task->id), "null");
}

TEST_F(BackgroundJobs, ATaskOfAClosedTabOrOfATabWithoutAgent) {
    const std::uint32_t gone = hosted_->record({"bg1", "closed-tab", "indexer", std::nullopt, 0});
    EXPECT_EQ(stopped(gone), "error: No session is available.");
    // The stop failed, yet no row stays behind for the closed tab.
    EXPECT_EQ(listed(), std::vector<AgentJob>{});
    auto tab = run(sessions::add_tab(*manager_, "main", std::nullopt, std::nullopt, "t"));
    const std::uint32_t idle = hosted_->record({"bg2", tab->id, "indexer", std::nullopt, 0});
    // An open tab with no agent has nobody to ask, and the stop still succeeds and clears the row.
    EXPECT_EQ(stopped(idle), "null");
    EXPECT_EQ(listed(), std::vector<AgentJob>{});
}

}  // namespace
}  // namespace trelvin::app::files
