// jobs.json as the store reads it and as the person's taking over of a run
// changes it, in a temporary home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "schedules/store.hpp"
#include "support/test_window.hpp"
#include "testing/slurp.hpp"
#include "testing/test_home.hpp"

namespace trelvin::app::schedules {
namespace {

namespace fs = std::filesystem;
using trelvin::testing::slurp;
using trelvin::testing::spit;

JobRun run_of(std::string id, std::optional<std::string> tab, bool archived = false) {
    JobRun run;
    run.id = std::move(id);
    run.at = 1;
    run.status = JobRunStatus::Waiting;
    run.detail = "working";
    run.tab = std::move(tab);
    run.archived = archived;
    return run;
}

Job job_of(std::string id, std::vector<JobRun> runs) {
    Job job;
    job.id = std::move(id);
    job.name = "n";
    job.space = "s";
    job.folder = "/f";
    job.agent = "a";
    job.runs = std::move(runs);
    return job;
}

class Store : public trelvin::testing::HomeTest {
protected:
    void SetUp() override { fs::create_directories(paths::config_dir()); }
    trelvin::testing::TestWindow window_;
};

TEST_F(Store, AMissingFileIsAnEmptyListAndAWrittenOneReadsBack) {
    EXPECT_EQ(read_jobs_file(jobs_file()), std::vector<Job>{});
    const std::vector<Job> jobs = {job_of("j1", {run_of("r1", "claude")})};
    ASSERT_TRUE(write_jobs_file(jobs_file(), jobs));
    EXPECT_EQ(read_jobs_file(jobs_file()), jobs);
    struct stat st {};
    ASSERT_EQ(::stat(jobs_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Store, AFileThatCannotBeReadNamesItself) {
    spit(jobs_file(), R"({"jobs":[]})");
    auto read = read_jobs_file(jobs_file());
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with(jobs_file().string() + " cannot be read: ")) << read.error();
    // A FIFO in its place is refused at once instead of hanging the reader.
    fs::remove(jobs_file());
    ASSERT_EQ(::mkfifo(jobs_file().c_str(), 0600), 0);
    EXPECT_FALSE(read_jobs_file(jobs_file()));
}

TEST_F(Store, TakingOverMarksTheFirstOpenRunOfTheTab) {
    const std::vector<Job> jobs = {
        job_of("j1", {run_of("r1", "other"), run_of("r2", "claude", true)}),
        job_of("j2", {run_of("r3", std::nullopt), run_of("r4", "claude"), run_of("r5", "claude")}),
        job_of("j3", {run_of("r6", "claude")}),
    };
    ASSERT_TRUE(write_jobs_file(jobs_file(), jobs));
    mark_job_run_interactive(&window_, "claude");

    auto expected = jobs;
    expected[1].runs[1].interactive = true;
    EXPECT_EQ(read_jobs_file(jobs_file()), expected);
    const auto sent = window_.payloads(kSchedulesEvent);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 3u);
    EXPECT_EQ(sent[0][1]["runs"][1]["interactive"], true);
}

TEST_F(Store, ATabWithoutARunChangesNothingButIsStillAnnounced) {
    ASSERT_TRUE(write_jobs_file(jobs_file(), {job_of("j1", {run_of("r1", "claude", true)})}));
    const std::string before = slurp(jobs_file());
    mark_job_run_interactive(&window_, "claude");
    mark_job_run_interactive(nullptr, "nobody");
    EXPECT_EQ(slurp(jobs_file()), before);
    EXPECT_EQ(window_.payloads(kSchedulesEvent).size(), 1u);
}

TEST_F(Store, AnUnreadableFileIsLeftAsItWas) {
    const std::string broken = R"([{"name":"n"}])";
    spit(jobs_file(), broken);
    mark_job_run_interactive(&window_, "claude");
    EXPECT_EQ(slurp(jobs_file()), broken);
    EXPECT_TRUE(window_.payloads(kSchedulesEvent).empty());
}

}  // namespace
}  // namespace trelvin::app::schedules
