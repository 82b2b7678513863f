// jobs.json as the store reads it and as the person's taking over of a run
// changes it, in a temporary home.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "paths/paths.hpp"
#include "schedules/store.hpp"
#include "support/test_window.hpp"
#include "testing/slurp.hpp"
#include "testing/test_home.hpp"
#include "util/clock.hpp"
#include "util/notices.hpp"

namespace trelvin::app::schedules {
namespace {

namespace fs = std::filesystem;
using trelvin::testing::slurp;
using trelvin::testing::spit;

// An open run is one that is not archived and names its tab; passing true for the last argument
// closes it to the search by tab. The interactive mark is left at its default, so a test sets it
// on its expected copy.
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

// Fills the plain texts as well as the id, because an entry holding little more than a name does
// not read back as a job and would drop out of the list.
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

// Creates the config directory inside the temporary home before each test, since several tests put
// jobs.json there by hand before the store has written anything. The window keeps the payloads
// sent to it, so a test can count announcements.
class Store : public trelvin::testing::HomeTest {
protected:
    void SetUp() override { fs::create_directories(paths::config_dir()); }
    trelvin::testing::TestWindow window_;
};

TEST_F(Store, AMissingFileIsAnEmptyListAndAWrittenOneReadsBack) {
    // The comparison holds only for a successful read, so a missing file must give an empty list
    // and not an error.
    EXPECT_EQ(read_jobs_file(jobs_file()), std::vector<Job>{});
    const std::vector<Job> jobs = {job_of("j1", {run_of("r1", "claude")})};
    ASSERT_TRUE(write_jobs_file(jobs_file(), jobs));
    EXPECT_EQ(read_jobs_file(jobs_file()), jobs);
    struct stat st {};
    ASSERT_EQ(::stat(jobs_file().c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: read and write
    // for the owner, nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Store, AFileThatCannotBeReadNamesItself) {
    // Valid JSON, but an object where the store wants a list, so the refusal comes from the shape
    // and not from the syntax.
    spit(jobs_file(), R"({"jobs":[]})");
    auto read = read_jobs_file(jobs_file());
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with(jobs_file().string() + " cannot be read: ")) << read.error();
    // A FIFO in its place is refused at once instead of hanging the reader.
    fs::remove(jobs_file());
    // mkfifo fails when the path exists, hence the removal first. Nothing here ever opens the
    // other end, so an ordinary blocking open for reading would wait forever.
    ASSERT_EQ(::mkfifo(jobs_file().c_str(), 0600), 0);
    EXPECT_FALSE(read_jobs_file(jobs_file()));
}

TEST_F(Store, TakingOverMarksTheFirstOpenRunOfTheTab) {
    // The search passes r1 (another tab), r2 (archived) and r3 (no tab) and stops at r4. r5 and r6
    // would match too, but they come later and must stay unmarked.
    const std::vector<Job> jobs = {
        job_of("j1", {run_of("r1", "other"), run_of("r2", "claude", true)}),
        job_of("j2", {run_of("r3", std::nullopt), run_of("r4", "claude"), run_of("r5", "claude")}),
        job_of("j3", {run_of("r6", "claude")}),
    };
    ASSERT_TRUE(write_jobs_file(jobs_file(), jobs));
    mark_job_run_interactive(&window_, "claude");

    // Comparing the whole list, not just the one flag, also proves that no other run or field was
    // altered by the rewrite.
    auto expected = jobs;
    expected[1].runs[1].interactive = true;
    EXPECT_EQ(read_jobs_file(jobs_file()), expected);
    const auto sent = window_.payloads(kSchedulesEvent);
    ASSERT_EQ(sent.size(), 1u);
    // The payload is the full list of three jobs rather than the changed one, so index 1 is j2 and
    // its run 1 is r4.
    EXPECT_EQ(sent[0].size(), 3u);
    EXPECT_EQ(sent[0][1]["runs"][1]["interactive"], true);
}

TEST_F(Store, ATabWithoutARunChangesNothingButIsStillAnnounced) {
    // The one run of this tab is archived, so the search finds nothing to mark.
    ASSERT_TRUE(write_jobs_file(jobs_file(), {job_of("j1", {run_of("r1", "claude", true)})}));
    const std::string before = slurp(jobs_file());
    mark_job_run_interactive(&window_, "claude");
    // A null window means there is nobody to tell. The single payload counted below therefore
    // comes from the call before this one.
    mark_job_run_interactive(nullptr, "nobody");
    EXPECT_EQ(slurp(jobs_file()), before);
    EXPECT_EQ(window_.payloads(kSchedulesEvent).size(), 1u);
}

TEST_F(Store, AJobThatDoesNotReadLeavesTheListButStaysBesideIt) {
    // An entry without an id. The outer list is sound, so the file as a whole is still accepted
    // and just this entry is lost.
    const std::string broken = R"([{"name":"n"}])";
    spit(jobs_file(), broken);
    mark_job_run_interactive(&window_, "claude");
    EXPECT_EQ(read_jobs_file(jobs_file()), std::vector<Job>{});
    std::vector<std::string> copies;
    for (const auto& entry : fs::directory_iterator(jobs_file().parent_path()))
        if (entry.path().filename().string().starts_with("jobs.json.unreadable-"))
            copies.push_back(slurp(entry.path()));
    // Exactly one copy, holding the bytes as they were, even though the file has been through both
    // a change and a read by now.
    EXPECT_EQ(copies, std::vector<std::string>{broken});
}

TEST_F(Store, ATaggedTabChangesOnlyTheRunItWasOpenedFor) {
    // Names are reused: the first open run by name belongs to another job.
    const std::vector<Job> jobs = {
        job_of("j1", {run_of("r1", "agent-2")}),
        job_of("j2", {run_of("r2", "agent-2"), run_of("r3", "agent-2"), run_of("r4", "agent-2", true)}),
    };
    // marked holds the job index and then the run index of the run that should change; nullopt
    // means that the list must stay as it was.
    struct Case {
        sessions::ScheduledRunTag tag;
        std::optional<std::pair<std::size_t, std::size_t>> marked;
    };
    // The first case expects jobs[1].runs[1], which is r3, although r1 and r2 are open under the
    // same tab name and come earlier. The others show that a tag which finds no open run does not
    // fall back to the search by name.
    const std::vector<Case> cases = {
        {{"j2", "r3"}, std::pair<std::size_t, std::size_t>{1, 1}},
        {{"j2", "r4"}, std::nullopt},  // archived
        {{"j1", "r9"}, std::nullopt},  // pruned away
        {{"j9", "r1"}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The list is written anew for each case, or the mark left by the first one would show up
        // in the rest.
        ASSERT_TRUE(write_jobs_file(jobs_file(), jobs));
        mark_job_run_interactive(&window_, "agent-2", c.tag);
        auto expected = jobs;
        if (c.marked) expected[c.marked->first].runs[c.marked->second].interactive = true;
        EXPECT_EQ(read_jobs_file(jobs_file()), expected) << c.tag.job_id << " " << c.tag.run_id;
    }
    // A tag never matches an entry that names another tab.
    ASSERT_TRUE(write_jobs_file(jobs_file(), jobs));
    // The tag points at r3, which is open, but r3 belongs to agent-2. Tag and tab name have to
    // agree.
    mark_job_run_interactive(&window_, "agent-7", sessions::ScheduledRunTag{"j2", "r3"});
    EXPECT_EQ(read_jobs_file(jobs_file()), jobs);
}

// 2026-07-01 10:05:00.250 UTC.
constexpr std::int64_t kNowMs = 1'782'900'300'250;
// Slots are kept in whole seconds while ids are made from milliseconds. The division drops the 250
// ms and gives 1782900300.
constexpr std::int64_t kNowS = kNowMs / 1000;

// Holds the wall clock at kNowMs, so ids and slots can be stated exactly. Time moves only when a
// test advances or sets the clock.
class Saving : public Store {
protected:
    void SetUp() override {
        Store::SetUp();
        fs::create_directories(folder_);
    }
    // A job as an editor would send it: no runs, no head and no maker. An empty id asks for a new
    // job, a filled one for a change to the job stored under it.
    Job saved_job(std::string name, std::string id = "") const {
        Job job;
        job.id = std::move(id);
        job.name = std::move(name);
        job.space = "proj";
        job.folder = folder_;
        job.agent = "claude";
        job.prompt = "Run the tests";
        job.schedule = {ScheduleKind::Daily, 0, "10:00"};
        return job;
    }
    // A stored job as an earlier save left it.
    Job stored_job(std::string id, std::string name) const {
        Job job = saved_job(std::move(name), std::move(id));
        // One hour back is 09:05, so the 10:00 slot of the same day lies between the stored slot
        // and now.
        job.last_slot = kNowS - 3600;
        return job;
    }
    // Goes to the file itself and not through load_jobs. A file that is refused also comes out as
    // an empty list, so an empty result alone does not prove that the file was readable.
    std::vector<Job> on_file() const { return read_jobs_file(jobs_file()).value_or(std::vector<Job>{}); }

    fs::path folder_ = home_.root() / "proj";
    util::TestClock clock_{kNowMs};
    // Declared after the clock it refers to. Members are destroyed in reverse order, so the
    // override ends while the clock still exists.
    util::ScopedClockOverride clock_override_{clock_};
};

TEST_F(Saving, TheFirstSaveCreatesThePrivateFileWithANewJob) {
    EXPECT_TRUE(load_jobs().empty());
    Job sent = saved_job("Nightly", "");
    // Runs, head and slot belong to the store. The job sent here carries all three, to show that a
    // new job takes none of them from the caller.
    sent.runs = {run_of("r1", "claude")};
    sent.last_head = "abc";
    sent.last_slot = 5;
    auto saved = upsert_schedule(&window_, sent, std::nullopt);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->id, "j" + std::to_string(kNowMs));
    EXPECT_TRUE(saved->runs.empty());
    EXPECT_EQ(saved->last_head, std::nullopt);
    // The slot starts at the time of saving, not at the 5 that was sent, so 10:00 today already
    // counts as past for a job made at 10:05.
    EXPECT_EQ(saved->last_slot, kNowS);
    EXPECT_EQ(load_jobs(), std::vector<Job>{*saved});
    struct stat st {};
    ASSERT_EQ(::stat(jobs_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto sent_events = window_.payloads(kSchedulesEvent);
    ASSERT_EQ(sent_events.size(), 1u);
    EXPECT_EQ(sent_events[0][0]["id"], saved->id);
}

TEST_F(Saving, IdsMadeWithinOneMillisecondStayApart) {
    std::vector<std::string> ids;
    for (int i = 0; i < 10; ++i) {
        // The clock stands still, so all ten saves start from the same millisecond. Each taken
        // number is stepped over by one, which makes the tenth id kNowMs + 9.
        auto saved = upsert_schedule(nullptr, saved_job("Imported " + std::to_string(i)), std::nullopt);
        ASSERT_TRUE(saved) << saved.error();
        ids.push_back(saved->id);
    }
    const std::set<std::string> distinct(ids.begin(), ids.end());
    EXPECT_EQ(distinct.size(), 10u);
    EXPECT_EQ(ids.front(), "j" + std::to_string(kNowMs));
    EXPECT_EQ(ids.back(), "j" + std::to_string(kNowMs + 9));
    // Each one is found again by its own id.
    for (int i = 0; i < 10; ++i) {
        // Had two jobs shared an id, one of them would be renamed twice and the other would keep
        // its \"Imported\" name. The check below also shows that a change leaves the job at its
        // place in the list.
        Job again = saved_job("Renamed " + std::to_string(i), ids[i]);
        ASSERT_TRUE(upsert_schedule(nullptr, again, std::nullopt));
    }
    const auto jobs = load_jobs();
    ASSERT_EQ(jobs.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(jobs[i].name, "Renamed " + std::to_string(i));

    // A copy in memory; push_job_run works on the job handed to it, and nothing is written to the
    // file here.
    Job job = jobs[0];
    const std::string first = push_job_run(job, kNowS, false, JobRunStatus::Running, "starting");
    const std::string second = push_job_run(job, kNowS, false, JobRunStatus::Skipped, "unchanged");
    // Run ids start again at kNowMs although job ids have already used the numbers up to kNowMs +
    // 9, so the two kinds do not take numbers from each other.
    EXPECT_EQ(first, "r" + std::to_string(kNowMs));
    EXPECT_EQ(second, "r" + std::to_string(kNowMs + 1));
    // Before the epoch the number is 0.
    clock_.set_wall_ms(-5000);
    std::vector<Job> list;
    // -5000 ms would give a negative number, so it is raised to 0. The second job finds j0 taken
    // and becomes j1.
    EXPECT_EQ(insert_new_job(list, saved_job("Early"), -5).id, "j0");
    EXPECT_EQ(insert_new_job(list, saved_job("Early too"), -5).id, "j1");
}

TEST_F(Saving, AnIdThatFindsNoLiveJob) {
    // A deleted job stays in the file as an entry with a flag. Looking it up by id must give the
    // same answer as an id that was never used.
    Job gone = stored_job("j5", "Gone");
    gone.deleted = true;
    ASSERT_TRUE(write_jobs_file(jobs_file(), {stored_job("j1", "Kept"), gone}));
    const TabCreator tab = creator_key("t1", "agent-1");
    for (const char* id : {"x", "j5"}) {
        auto refused = upsert_schedule(&window_, saved_job("Mine", id), tab);
        ASSERT_FALSE(refused) << id;
        EXPECT_EQ(refused.error(), "No schedule `" + std::string(id) + "`.");
    }
    // Two entries, as before: the refused saves added nothing, and the deleted entry was not swept
    // out along the way.
    EXPECT_EQ(on_file().size(), 2u);
    // The person gets a new job under a new id.
    std::int64_t next = kNowMs;
    for (const char* id : {"x", "j5"}) {
        auto saved = upsert_schedule(&window_, saved_job("Mine", id), std::nullopt);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(saved->id, "j" + std::to_string(next++));
    }
    const auto jobs = on_file();
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_EQ(jobs[1], gone);
    // A tab's new job carries the tab as its maker, whatever was sent.
    Job sent = saved_job("Tab's");
    // The maker is taken from the tab that asks, so a name put into the job by the caller is
    // overwritten.
    sent.created_by = "someone";
    auto made = upsert_schedule(nullptr, sent, tab);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->created_by, "agent-1");
    EXPECT_EQ(made->created_by_session, tab.key);
}

TEST_F(Saving, AReplaceKeepsRunsAndHeadAndNeverMovesTheSlotBack) {
    Job behind = stored_job("j1", "Behind");
    behind.runs = {run_of("r2", "claude"), run_of("r1", std::nullopt)};
    behind.last_head = "abc123";
    Job ahead = stored_job("j2", "Ahead");
    // Two hours ahead of now, to tell \"set to now\" apart from \"the later of the stored slot and
    // now\".
    ahead.last_slot = kNowS + 7200;
    ASSERT_TRUE(write_jobs_file(jobs_file(), {behind, ahead}));

    Job edit = saved_job("Behind, edited", "j1");
    // The edit brings empty runs, another head and slot 0. If any of these were taken over, the
    // job's history or its place in the schedule would be lost.
    edit.runs = {};
    edit.last_head = "other";
    edit.last_slot = 0;
    edit.prompt = "Run all the tests";
    auto saved = upsert_schedule(nullptr, edit, std::nullopt);
    ASSERT_TRUE(saved) << saved.error();
    Job want = edit;
    want.runs = behind.runs;
    want.last_head = "abc123";
    // A daily job at 10:00 saved at 10:05: today's slot is already behind it.
    want.last_slot = kNowS;
    EXPECT_EQ(*saved, want);

    Job later = saved_job("Ahead", "j2");
    later.last_slot = 1;
    saved = upsert_schedule(nullptr, later, std::nullopt);
    ASSERT_TRUE(saved) << saved.error();
    // j1 moved forward from kNowS - 3600 to kNowS, while j2 keeps its later value. The 0 and the 1
    // that were sent count in neither case.
    EXPECT_EQ(saved->last_slot, kNowS + 7200);
    EXPECT_EQ(on_file(), (std::vector<Job>{want, *saved}));
}

TEST_F(Saving, OnlyTheTabThatMadeAJobInThisProcessMayChangeIt) {
    const TabCreator me = creator_key("t1", "agent-1");
    const TabCreator again = creator_key("t1", "agent-1");
    EXPECT_EQ(me, again);
    // A key is the tab's id, an @ and a stamp that stays the same within this process. Lowering
    // the stamp by one gives the key the same tab could have had in an earlier process.
    const std::string stamp = me.key.substr(me.key.find('@') + 1);
    const std::string before_restart = "t1@" + std::to_string(std::stoll(stamp) - 1);

    Job persons = stored_job("j1", "Person's");
    Job others = stored_job("j2", "Other's");
    others.created_by = "agent-2";
    others.created_by_session = "t2@" + stamp;
    Job mine_before = stored_job("j3", "Old mine");
    mine_before.created_by = "agent-1";
    mine_before.created_by_session = before_restart;
    // Has a session key but no maker's name. Without a name to put in the message it is treated as
    // the person's.
    Job nameless = stored_job("j4", "Nameless");
    nameless.created_by_session = "t9@1";
    Job mine = stored_job("j5", "Mine");
    mine.created_by = "agent-1";
    mine.created_by_session = me.key;
    const std::vector<Job> all = {persons, others, mine_before, nameless, mine};
    ASSERT_TRUE(write_jobs_file(jobs_file(), all));

    // stored refers to the jobs declared above, which outlive the cases.
    struct Case {
        const Job& stored;
        std::string want;
    };
    const Case cases[] = {
        {persons, "“Person's” is the person's schedule; only they may change it."},
        {others,
         "“Other's” was made by agent-2's tab, not yours (or before Trelvin restarted); only the person may "
         "change it."},
        {mine_before,
         "“Old mine” was made by agent-1's tab, not yours (or before Trelvin restarted); only the "
         "person may change it."},
        {nameless, "“Nameless” is the person's schedule; only they may change it."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_schedule_owner(c.stored, me), std::unexpected(c.want)) << c.stored.name;
        // The same refusal must come from the check alone and from a real save, so a save cannot
        // get past the rule or word it differently.
        auto refused = upsert_schedule(nullptr, saved_job("Taken over", c.stored.id), me);
        EXPECT_EQ(refused, std::unexpected(c.want)) << c.stored.name;
    }
    EXPECT_TRUE(check_schedule_owner(mine, me));
    // After four refused saves the file still holds all five jobs unchanged and in order.
    EXPECT_EQ(on_file(), all);
    auto changed = upsert_schedule(nullptr, saved_job("Mine, edited", "j5"), me);
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(changed->name, "Mine, edited");
    // The person may change any of them, and keeps what the record carries.
    Job by_person = saved_job("Other's, edited", "j2");
    auto edited = upsert_schedule(nullptr, by_person, std::nullopt);
    ASSERT_TRUE(edited) << edited.error();
    // The job sent names no maker, and a save by the person stores it that way, so the key of
    // agent-2's tab is gone from j2.
    EXPECT_EQ(edited->created_by_session, std::nullopt);
}

TEST_F(Saving, ARefusedChangeStillRewritesAndAnnounces) {
    // Written compactly by hand: the rewrite shows in the bytes.
    spit(jobs_file(), "[" + write_job_json(stored_job("j1", "Kept")).value() + "]");
    const std::vector<Job> before = on_file();
    ASSERT_EQ(before.size(), 1u);
    // The id is looked up after the list has been read for changing, so this refusal still ends in
    // a write and an announcement. The jobs stay the same; the layout of the file becomes the
    // store's own.
    auto refused = upsert_schedule(&window_, saved_job("Nope", "x"), creator_key("t1", "agent-1"));
    EXPECT_EQ(refused, std::unexpected(std::string("No schedule `x`.")));
    EXPECT_EQ(slurp(jobs_file()), write_jobs_json(before).value());
    EXPECT_EQ(window_.payloads(kSchedulesEvent).size(), 1u);
    // A refusal of validation touches nothing at all.
    auto invalid = upsert_schedule(&window_, saved_job(" "), std::nullopt);
    EXPECT_EQ(invalid, std::unexpected(std::string("A schedule needs a name.")));
    EXPECT_EQ(window_.payloads(kSchedulesEvent).size(), 1u);
}

TEST_F(Saving, TheNewestFiftyRunsAreKept) {
    Job job = stored_job("j1", "Busy");
    for (int i = 0; i < 50; ++i) {
        clock_.advance(std::chrono::milliseconds(1));
        push_job_run(job, i, false, JobRunStatus::Quiet, "run " + std::to_string(i));
    }
    ASSERT_EQ(job.runs.size(), 50u);
    // Runs are kept newest first: index 49 is \"run 0\" and index 48 is \"run 1\". The 51st run
    // pushes \"run 0\" off the end and leaves \"run 1\" last.
    const JobRun second_oldest = job.runs[48];
    clock_.advance(std::chrono::milliseconds(1));
    const std::string id = push_job_run(job, 99, true, JobRunStatus::Running, "starting");
    ASSERT_EQ(job.runs.size(), 50u);
    EXPECT_EQ(job.runs.front(),
              (JobRun{id, 99, JobRunStatus::Running, "starting", std::nullopt, true, false, false, 0}));
    EXPECT_EQ(job.runs.back(), second_oldest);
    EXPECT_EQ(job.runs.back().detail, "run 1");
}

TEST_F(Saving, ConcurrentSavesLoseNoJob) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([this, i] {
            // Reading, adding and writing must happen as one step. Otherwise two threads could
            // start from the same list and the later write would drop the other's job. With the
            // clock still, all sixteen also ask for the same id.
            auto saved = upsert_schedule(&window_, saved_job("Job " + std::to_string(i)), std::nullopt);
            EXPECT_TRUE(saved) << saved.error();
        });
    for (auto& t : threads) t.join();
    const auto jobs = on_file();
    ASSERT_EQ(jobs.size(), 16u);
    std::set<std::string> names, ids;
    for (const Job& job : jobs) {
        names.insert(job.name);
        ids.insert(job.id);
    }
    EXPECT_EQ(names.size(), 16u);
    EXPECT_EQ(ids.size(), 16u);
    // One announcement per save; none is merged with another or skipped.
    EXPECT_EQ(window_.payloads(kSchedulesEvent).size(), 16u);
}

// Each round saves Alpha, lets something else alter the file, then saves Beta. Beta must land on
// the altered list, not on one remembered from the first save.
TEST_F(Saving, ASaveAfterAnotherWriterWorksOnWhatThatWriterLeft) {
    struct Change {
        std::string name;
        // Alters the file the first save wrote; gives the names it should then hold.
        std::function<std::vector<std::string>()> apply;
    };
    const std::vector<Change> changes = {
        {"same size and time, same inode",
         [] {
             struct stat before {};
             EXPECT_EQ(::stat(jobs_file().c_str(), &before), 0);
             std::string text = slurp(jobs_file());
             // Both names have five letters, so the size stays the same. Writing in place keeps
             // the inode, and the old times are put back below, so none of these three gives the
             // change away.
             text.replace(text.find("Alpha"), 5, "Omega");
             spit(jobs_file(), text);
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             EXPECT_EQ(::utimensat(AT_FDCWD, jobs_file().c_str(), times, 0), 0);
             struct stat after {};
             EXPECT_EQ(::stat(jobs_file().c_str(), &after), 0);
             EXPECT_EQ(after.st_ino, before.st_ino);
             EXPECT_EQ(after.st_size, before.st_size);
             return std::vector<std::string>{"Omega", "Beta"};
         }},
        {"a run marked by the store's other writers",
         [] {
             // Alpha has no runs, so neither call finds one to alter. They go through the store's
             // other paths to the file before a job is added by a plain write.
             change_open_run(nullptr, jobs_file(), "claude", [](JobRun&) {});
             repair_leftover_runs(jobs_file());
             auto jobs = read_jobs_file(jobs_file()).value();
             jobs.push_back(job_of("j1", {run_of("r1", "claude")}));
             EXPECT_TRUE(write_jobs_file(jobs_file(), jobs));
             return std::vector<std::string>{"Alpha", "n", "Beta"};
         }},
        {"removed", [] {
             // With the file gone the next save starts from an empty list; Alpha must not come
             // back from memory.
             fs::remove(jobs_file());
             return std::vector<std::string>{"Beta"};
         }}};
    for (const Change& change : changes) {
        fs::remove(jobs_file());
        ASSERT_TRUE(upsert_schedule(&window_, saved_job("Alpha"), std::nullopt));
        clock_.advance(std::chrono::milliseconds(1));
        const std::vector<std::string> expected = change.apply();
        ASSERT_TRUE(upsert_schedule(nullptr, saved_job("Beta"), std::nullopt)) << change.name;
        std::vector<std::string> names;
        for (const Job& job : on_file()) names.push_back(job.name);
        EXPECT_EQ(names, expected) << change.name;
        // The next save, from what the last one kept, still holds every job.
        clock_.advance(std::chrono::milliseconds(1));
        ASSERT_TRUE(upsert_schedule(&window_, saved_job("Gamma"), std::nullopt));
        names.clear();
        for (const Job& job : on_file()) names.push_back(job.name);
        // New jobs are appended, so the last name is Gamma. Without it the list must equal what it
        // was before this save.
        names.pop_back();
        EXPECT_EQ(names, expected) << change.name;
    }
}

TEST_F(Saving, AnObjectForAListRefusesEveryChangeUntilTheStartSetsItAside) {
    const std::string object = R"({"jobs": []})";
    spit(jobs_file(), object);
    const std::string refusal_start = jobs_file().string() + " cannot be read: ";
    auto saved = upsert_schedule(&window_, saved_job("New"), std::nullopt);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with(refusal_start)) << saved.error();
    // A refused file is left byte for byte as it was, so whatever it holds can still be rescued.
    EXPECT_EQ(slurp(jobs_file()), object);

    // At start it is kept under another name, said, and the schedules
    // start afresh.
    util::clear_person_notices();
    repair_leftover_runs(jobs_file());
    // The file is moved and not copied. As long as it stood here, each save would go on being
    // refused.
    EXPECT_FALSE(fs::exists(jobs_file()));
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(jobs_file().parent_path()))
        if (entry.path().filename().string().starts_with("jobs.json.unreadable-")) aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(slurp(aside[0]), object);
    const auto notices = util::person_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].path, jobs_file().string());
    EXPECT_TRUE(load_jobs().empty());
    EXPECT_TRUE(upsert_schedule(&window_, saved_job("New"), std::nullopt));
    EXPECT_EQ(load_jobs().size(), 1u);
}

TEST_F(Saving, AJobThatDoesNotReadIsLeftOutOnceAndTheOthersKept) {
    ASSERT_TRUE(write_jobs_file(jobs_file(), {stored_job("j1", "Nightly"), stored_job("j2", "Idle")}));
    std::string text = slurp(jobs_file());
    // Searched with its quotes, six characters in all, so that the number 5 replaces the whole
    // string. The file stays valid JSON and just the type of this one name is wrong.
    const auto second = text.find("\"Idle\"");
    ASSERT_NE(second, std::string::npos);
    text.replace(second, 6, "5");
    spit(jobs_file(), text);
    util::clear_person_notices();
    // Loading twice must leave out the same job both times but tell the person once.
    for (int i = 0; i < 2; ++i) {
        const auto jobs = load_jobs();
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0].name, "Nightly");
    }
    ASSERT_EQ(util::person_notices().size(), 1u);
    EXPECT_EQ(util::person_notices()[0].path, jobs_file().string());
    // A change keeps the good job; the file as it was stays beside it.
    ASSERT_TRUE(upsert_schedule(&window_, saved_job("New"), std::nullopt));
    EXPECT_EQ(load_jobs().size(), 2u);
    bool copy = false;
    for (const auto& entry : fs::directory_iterator(jobs_file().parent_path()))
        if (entry.path().filename().string().starts_with("jobs.json.unreadable-"))
            copy = slurp(entry.path()) == text;
    EXPECT_TRUE(copy);
}

TEST_F(Saving, RunsLeftGoingByTheLastProcessAreFailedAtStart) {
    // Gives all six runs the same tab and detail, so the status alone decides which ones are
    // mended.
    auto run = [](std::string id, JobRunStatus status) {
        JobRun r = run_of(std::move(id), "claude");
        r.status = status;
        return r;
    };
    Job job = stored_job("j1", "Nightly");
    job.runs = {run("r6", JobRunStatus::Running), run("r5", JobRunStatus::Waiting),
                run("r4", JobRunStatus::Diff),    run("r3", JobRunStatus::Quiet),
                run("r2", JobRunStatus::Skipped), run("r1", JobRunStatus::Failed)};
    Job idle = stored_job("j2", "Idle");
    ASSERT_TRUE(write_jobs_file(jobs_file(), {job, idle}));
    repair_leftover_runs(jobs_file());
    Job want = job;
    // Running and Waiting are the states of a run still under way, here at indexes 0 and 1. The
    // other four are final and keep both status and detail.
    for (int i : {0, 1}) {
        want.runs[i].status = JobRunStatus::Failed;
        want.runs[i].detail = "failed: the app closed during the run";
    }
    EXPECT_EQ(on_file(), (std::vector<Job>{want, idle}));
    // The repair is given no window, so it changes the file without announcing it.
    EXPECT_TRUE(window_.payloads(kSchedulesEvent).empty());
    // With no file there is nothing to mend and nothing is made.
    fs::remove(jobs_file());
    repair_leftover_runs(jobs_file());
    EXPECT_FALSE(fs::exists(jobs_file()));
}

}  // namespace
}  // namespace trelvin::app::schedules
