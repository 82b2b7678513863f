// Background jobs with real child processes.
#include "process/jobs.hpp"
#include "async/runtime.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

namespace trelvin::process {
namespace {

class JobsTest : public ::testing::Test {
protected:
    // The default action of SIGPIPE would end the whole test program. The setting is process-wide
    // and is not undone in TearDown.
    void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
    void TearDown() override {
        // Ends whatever a test left running by trying ids 1 to 31 under the three owning sessions;
        // pairs that name no job have no effect. A test with another session or more jobs needs
        // these ranges widened.
        for (const char* session : {"sess", "s", "s9"})
            for (std::uint32_t id = 1; id < 32; ++id) rt.block_on(kill_job(table, id, session));
    }

    // Gives 0 when the start fails, which cannot be mistaken for a job since ids count from 1.
    std::uint32_t shell(const std::string& command) {
        auto id = start_shell_job(table, rt.executor(), command, std::nullopt, "sess");
        EXPECT_TRUE(id) << id.error().message();
        return id ? *id : 0;
    }

    // The job's output once its process has ended and both readers are done.
    std::string finished_output(std::uint32_t id) {
        // Looks under the two sessions whose output the tests read; a job of session "s" is not
        // found here.
        auto job = table.find(id, "sess");
        if (!job) job = table.find(id, "s9");
        EXPECT_TRUE(job);
        // The handles are taken by value, so the coroutine's frame keeps them for the whole wait.
        auto wait = [](JobHandles j) -> boost::asio::awaitable<void> {
            {
                // The lock covers the wait for the child and is given back before the wait for the
                // readers.
                auto guard = co_await j.child->lock.lock();
                (void)co_await j.child->child.async_wait();
            }
            // An ended process may leave bytes in its pipes; reading the text before the readers
            // finish could miss the tail.
            co_await wait_output_drained(j.readers, std::chrono::seconds(20));
        };
        rt.block_on(wait(*job));
        return job->output->text();
    }

    // Declared before the table, so it is destroyed after it.
    async::Runtime rt{2, 2};
    JobTable table;
};

TEST_F(JobsTest, IdsCountFromOneAcrossKindsAndAreNeverReused) {
    EXPECT_EQ(shell("true"), 1u);
    auto agent = start_agent_command(table, rt.executor(), "true", {}, {}, std::nullopt, "s", std::nullopt);
    ASSERT_TRUE(agent);
    EXPECT_EQ(*agent, 2u);
    // With job 1 removed and job 2 stopped, the next start still gets 3, so an old id cannot come
    // to mean a new job.
    table.remove_job(1, "sess");
    table.mark_job_stopped(2, "s");
    EXPECT_EQ(shell("true"), 3u);
}

TEST_F(JobsTest, OutputKeepsTheNewestBytesOfBothStreams) {
    // 3000 lines of 10 bytes and the 8 of "err-end" make 30008 bytes, more than the default limit
    // keeps.
    auto big =
        shell("i=0; while [ $i -lt 3000 ]; do printf '%09d\\n' $i; i=$((i+1)); done; echo err-end >&2");
    std::string out = finished_output(big);
    EXPECT_EQ(out.size(), kDefaultJobOutputLimit);
    EXPECT_TRUE(table.find(big, "sess")->output->truncated());
    // The two pipes are drained side by side, so where stderr's line falls
    // among stdout's is not fixed: only stdout's newest line is certain.
    EXPECT_NE(out.find("000002999\n"), std::string::npos);
    EXPECT_EQ(out.find("000000000"), std::string::npos);

    // The cat returns at once only if the job's stdin is at its end; otherwise "after-eof" would
    // not appear.
    auto small = shell("echo out; echo err >&2; cat; echo after-eof");
    std::string text = finished_output(small);
    // stderr's line may land anywhere among stdout's, which keep their order.
    EXPECT_TRUE(text == "out\nerr\nafter-eof\n" || text == "err\nout\nafter-eof\n" ||
                text == "out\nafter-eof\nerr\n")
        << text;
    EXPECT_FALSE(table.find(small, "sess")->output->truncated());
}

TEST_F(JobsTest, ACharacterSplitAcrossReadsArrivesWholeAndBadBytesBecomeReplacements) {
    // Octal 342 202 254 is E2 82 AC, the euro sign; the pause lets its first two bytes arrive in a
    // read of their own. Octal 377 is 0xFF and becomes U+FFFD.
    auto id = shell("printf '\\342\\202'; sleep 0.05; printf '\\254 \\377\\n'");
    EXPECT_EQ(finished_output(id), "\xE2\x82\xAC \xEF\xBF\xBD\n");
}

TEST(JobOutputRing, KeepsTheNewestBytesAndStartsOnACharacter) {
    JobOutput out(5);
    out.append("abc");
    EXPECT_EQ(out.text(), "abc");
    EXPECT_FALSE(out.truncated());
    out.append("de");
    EXPECT_EQ(out.text(), "abcde");
    EXPECT_FALSE(out.truncated());
    // Five bytes held and three more make eight, so the oldest three, "abc", fall out.
    out.append("fgh");
    EXPECT_EQ(out.text(), "defgh");
    EXPECT_TRUE(out.truncated());
    // Seven single bytes go through a ring of five, so its write position wraps and "01" is lost.
    for (int i = 0; i < 7; ++i) out.append(std::string(1, static_cast<char>('0' + i)));
    EXPECT_EQ(out.text(), "23456");
    out.append("x\xE2\x82\xAC");  // the ring now starts inside nothing; a cut euro would be skipped
    EXPECT_EQ(out.text(), "6x\xE2\x82\xAC");
    out.append("12");
    EXPECT_EQ(out.text(),
              "\xE2\x82\xAC"
              "12");
    out.append("3");
    EXPECT_EQ(out.text(), "123");  // the euro lost its first byte and is left out whole
    // A piece longer than the ring leaves just its own last five bytes.
    out.append("a very long text beyond the limit");
    EXPECT_EQ(out.text(), "limit");

    JobOutput one(0);
    one.append("xyz");
    EXPECT_EQ(one.text(), "z");
}

TEST_F(JobsTest, AgentCommandsAreLabelledAndStayHiddenOnceStopped) {
    // printf treats the missing second argument as empty, so the full output is "a-".
    auto id = start_agent_command(table, rt.executor(), "printf", {"%s-%s", "a"}, {{"X", "1"}}, std::nullopt,
                                  "s9", 0);
    ASSERT_TRUE(id);
    auto listed = table.list_jobs("s9");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].label, "printf %s-%s a");
    EXPECT_EQ(listed[0].session, "s9");
    EXPECT_EQ(listed[0].id, *id);
    EXPECT_GT(listed[0].started, 1'600'000'000u);
    EXPECT_EQ(finished_output(*id), "-");  // a limit of 0 keeps one byte

    table.mark_job_stopped(*id, "s9");
    // A stopped agent command leaves the list but can still be found, while a stopped shell job,
    // below, leaves the table.
    EXPECT_TRUE(table.find(*id, "s9"));
    EXPECT_TRUE(table.list_jobs("s9").empty());

    auto sh = shell("true");
    table.mark_job_stopped(sh, "sess");
    EXPECT_FALSE(table.find(sh, "sess"));
}

TEST_F(JobsTest, KillEndsTheWholeGroupAndReportsTheSignal) {
    auto id = shell("sleep 1000 & echo started; wait");
    auto job = table.find(id, "sess");
    ASSERT_TRUE(job);
    // Polls for up to 10 s. The echo comes after the background start, so once it shows, the
    // grandchild exists.
    for (int i = 0; i < 2000 && job->output->text().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The grandchild keeps the pipes open: the drain wait gives up after its limit.
    rt.block_on(wait_output_drained(job->readers, std::chrono::milliseconds(50)));
    EXPECT_EQ(job->readers->running.load(), 2u);

    rt.block_on(kill_job(table, id, "sess"));
    EXPECT_FALSE(table.find(id, "sess"));  // a shell job leaves the table once stopped
    rt.block_on(wait_output_drained(job->readers, std::chrono::seconds(20)));
    // The grandchild held the write ends too, so both readers can end only once it is dead as well
    // as the shell.
    EXPECT_EQ(job->readers->running.load(), 0u);
    // The handles taken before the kill still reach the child after the table has dropped the job.
    auto status = job->child->child.status();
    ASSERT_TRUE(status);
    EXPECT_EQ(exit_status_info(*status), (ExitStatusInfo{false, 0, "SIGKILL"}));
    rt.block_on(kill_job(table, 999, "sess"));  // unknown: no effect
}

TEST_F(JobsTest, AnotherSessionFindsNothingAndChangesNothing) {
    auto id = shell("sleep 1000");
    auto terminal = start_agent_command(table, rt.executor(), "sleep", {"1000"}, {}, std::nullopt, "s9", {});
    ASSERT_TRUE(terminal);
    for (auto [job, owner] : {std::pair{id, "sess"}, std::pair{*terminal, "s9"}}) {
        // These are near misses of the owners: a longer name, an empty one, another case and a
        // shared first letter, so a loose match would be caught.
        for (const char* other : {"sess-other", "", "SESS", "s"}) {
            EXPECT_FALSE(table.find(job, other)) << other;
            EXPECT_TRUE(table.list_jobs(other).empty()) << other;
            table.mark_job_stopped(job, other);
            table.remove_job(job, other);
            rt.block_on(kill_job(table, job, other));
        }
        auto handles = table.find(job, owner);
        ASSERT_TRUE(handles) << owner;
        // The outer result says the poll worked; an empty inner value means the child still runs.
        auto polled = handles->child->child.try_wait();
        ASSERT_TRUE(polled);
        EXPECT_FALSE(*polled) << owner << " was killed by another session";
        EXPECT_EQ(table.list_jobs(owner).size(), 1u) << owner;
    }
}

}  // namespace
}  // namespace trelvin::process
