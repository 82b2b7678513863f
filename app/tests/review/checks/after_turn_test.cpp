// Checks on the state the running application assembles, in an npm project
// under git: after a worker's turns, on the person's request, overtaken by a
// newer check or by the tab's close, and what a result leads to.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "review/checks/after_turn.hpp"
#include "review/checks/commands.hpp"
#include "review/cross_review/runs.hpp"
#include "support/review_app_fixture.hpp"
#include "testing/processes.hpp"

namespace trelvin::app::review {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::eventually;
using trelvin::testing::finish;

// The test script only prints a line, so a run needs no installed packages, and "tests ran" in a
// view's output proves that npm really ran the script.
const std::string kPackage =
    R"({"name": "x", "version": "1.0.0", "scripts": {"test": "node -e \"console.log('tests ran')\""}})";

// Adds the check settings and an npm project to the review fixture. Its helpers read what the
// window has received since the start, so they return the whole history, not the latest state.
class ChecksOfTheApp : public trelvin::testing::ReviewAppTest {
protected:
    // The package is committed before the application starts, so it is not an uncommitted change
    // itself. Otherwise a changed package.json would be part of each change set, and checks would
    // ask instead of running.
    void SetUp() override {
        std::ofstream(repo_ / "package.json") << kPackage;
        git_.git(repo_, {"add", "package.json"});
        git_.git(repo_, {"commit", "-qm", "npm project"});
    }

    // Checks are set by the repository's real path.
    std::string key() const { return fs::canonical(repo_).string(); }

    // Checks on in the repository with `command` (empty: detected); cross-review as given.
    void start_checking(const std::string& worker, const std::string& command = "",
                        const std::string& cross_review = "{}") {
        // Each inner list of a string and a value becomes a key with its value, so the last
        // argument dumps to {"<real path>": {"on": true, "command": "..."}}. The second script
        // answers a prompt with an end of turn at once.
        ReviewAppTest::start(worker, "on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n",
                             cross_review,
                             ordered_json({{key(), {{"on", true}, {"command", command}}}}).dump());
    }

    // Lists states in the order the window got them, with repeats kept: one full run adds
    // "checking" and then its result. The tests compare the whole list, so an extra view fails
    // them as well as a missing one.
    std::vector<std::string> states() {
        std::vector<std::string> out;
        for (const auto& view : window_->payloads("check")) out.push_back(view["state"]);
        return out;
    }

    // run_checks as its own task; its result once it ends.
    std::future<std::expected<CheckView, std::string>> start_check(bool forced, bool trust) {
        // Returns at once with a future while the runtime's threads run the check, so a test can
        // act in the middle of a run. `forced` lets a change set that was already checked run
        // again; `trust` lets a check run although the files its tool reads have changed.
        return boost::asio::co_spawn(runtime_.make_strand(),
                                     run_checks(state_->review, worker_, forced, trust),
                                     boost::asio::use_future);
    }

    // The "background" jobs of checks.
    std::vector<ordered_json> check_jobs() {
        // A job is reported again when its state changes, so one finished check gives two entries
        // with the same id.
        std::vector<ordered_json> out;
        for (const auto& job : window_->payloads("background"))
            if (job["label"].get<std::string>().starts_with("Checking ")) out.push_back(job);
        return out;
    }

    // Changes the repository without a worker's turn, so the test itself decides when a check
    // starts. The temporary stream closes at the end of the statement, which puts the text on disk
    // before a check reads it.
    void edit_by_hand(const std::string& file, const std::string& text) {
        std::ofstream(repo_ / file, std::ios::trunc) << text;
    }
};

// Both turns end before a check is expected, so the first turn's check must give way to the
// second's. One "checking" and one "passed" are then the whole history.
TEST_F(ChecksOfTheApp, AnEditIsCheckedOnceAfterTheLastOfTwoQuickTurns) {
    ASSERT_NO_FATAL_FAILURE(start_checking(worker_doing(write_line("README", "changed\n"))));
    ASSERT_NO_FATAL_FAILURE(worker_turn("edit"));
    ASSERT_NO_FATAL_FAILURE(worker_turn("edit again"));
    ASSERT_TRUE(eventually([&] { return states().size() == 2; })) << window_->payloads("check").size();
    EXPECT_EQ(states(), (std::vector<std::string>{"checking", "passed"}));
    const ordered_json passed = window_->payloads("check").back();
    EXPECT_EQ(passed["tab"], worker_->id);
    EXPECT_EQ(passed["command"], "npm test");
    EXPECT_NE(passed["output"].get<std::string>().find("tests ran"), std::string::npos) << passed.dump();
    const auto jobs = check_jobs();
    // Two entries with one id are a single job seen as running and then as done; two separate
    // checks would give four entries.
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0]["state"], "running");
    EXPECT_EQ(jobs[1]["state"], "done");
    EXPECT_EQ(jobs[0]["id"], jobs[1]["id"]);
    const std::string label = jobs[0]["label"];
    EXPECT_TRUE(label.starts_with("Checking ") && label.ends_with(": npm test")) << label;
    // A later turn that changed nothing more checks nothing.
    ASSERT_NO_FATAL_FAILURE(worker_turn("look"));
    // There is no event to wait for when nothing should happen, so a check gets 2.5 seconds to
    // show up. A count that is still 2 also rules out a late second check from the two edits.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(states().size(), 2u);
    EXPECT_TRUE(phone_->pushes().empty());
    // Cross-review is off in this space: a pass leads to nothing more.
    EXPECT_TRUE(window_->payloads("cross-review").empty());
}

TEST_F(ChecksOfTheApp, AnEditOfPackageJsonAsksAndRunsOnlyOnTrust) {
    // The edit adds only an empty line at the end, so the script stays the same. That the file
    // changed is enough to make the check ask.
    ASSERT_NO_FATAL_FAILURE(start_checking(worker_doing(write_line("package.json", kPackage + "\n"))));
    ASSERT_NO_FATAL_FAILURE(worker_turn("edit the package"));
    ASSERT_TRUE(eventually([&] { return !states().empty(); }));
    // An unwanted run would send "checking" soon after "ask"; the pause gives it time to arrive
    // before the exact list is compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(states(), std::vector<std::string>{"ask"});
    EXPECT_EQ(window_->payloads("check")[0]["summary"], "The agent changed how checks run (package.json)");
    EXPECT_TRUE(check_jobs().empty());

    // Without trust it asks again; with trust it runs.
    EXPECT_EQ(finish(runtime_, check_now_command(state_->review, worker_->id, false)), ordered_json(nullptr));
    // The command's null result says nothing of the outcome, which arrives as a view, so the view
    // has to be awaited.
    ASSERT_TRUE(eventually([&] { return states().size() == 2; }));
    EXPECT_EQ(states().back(), "ask");
    EXPECT_EQ(finish(runtime_, check_now_command(state_->review, worker_->id, true)), ordered_json(nullptr));
    // The trusted run adds two views, "checking" and "passed", to the two "ask" views already
    // there, which makes four.
    ASSERT_TRUE(eventually([&] { return states().size() == 4; }));
    EXPECT_EQ(states(), (std::vector<std::string>{"ask", "ask", "checking", "passed"}));
}

// Files npm reads before it runs the script: each change waits for the
// person, and nothing the file names runs.
TEST_F(ChecksOfTheApp, AChangeToWhatTheToolReadsFirstAsksInsteadOfRunning) {
    // The empty command leaves detection to choose npm test, and the worker's script is empty
    // because the edits here are made by hand.
    ASSERT_NO_FATAL_FAILURE(start_checking(""));
    const fs::path marker = repo_ / "ran.marker";
    // Loading m.js writes the marker, so a missing marker proves that npm never followed the
    // planted option. dump() quotes and escapes the path, which makes it a valid JavaScript
    // string. The helper is committed below so that it is no part of the change set.
    std::ofstream(repo_ / "m.js") << "require('fs').writeFileSync(" << ordered_json(marker.string()).dump()
                                  << ", 'x')\n";
    git_.git(repo_, {"add", "m.js"});
    git_.git(repo_, {"commit", "-qm", "helper"});
    struct Row {
        const char* file;
        const char* text;
    };
    // The first two files name code to load. The lock file names none, but at the top of the
    // project it changes which package manager detection picks.
    const std::vector<Row> rows = {
        {".npmrc", "node-options=--require ./m.js\n"},
        {".yarnrc.yml", "yarnPath: ./m.js\n"},
        {"pnpm-lock.yaml", "lockfileVersion: '9.0'\n"},
    };
    for (const Row& row : rows) {
        edit_by_hand(row.file, row.text);
        // Neither forced nor trusted, as after an ordinary edit. Each row leaves a different
        // change set, so none is refused as already checked.
        const auto view = start_check(false, false).get();
        ASSERT_TRUE(view) << row.file << ": " << view.error();
        EXPECT_EQ(view->state, CheckState::Ask) << row.file;
        EXPECT_EQ(view->summary, fmt::format("The agent changed how checks run ({})", row.file));
        // Removed so that the next row's change set holds only its own file and the summary can
        // name no other.
        fs::remove(repo_ / row.file);
    }
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(check_jobs().empty());
}

// A file the tool reads that git ignores shows in no diff: planted in one
// turn, it is seen before the check after the next plain edit.
TEST_F(ChecksOfTheApp, AnIgnoredFileTheToolReadsAsksWhenItComesOrChanges) {
    ASSERT_NO_FATAL_FAILURE(start_checking(""));
    const fs::path marker = repo_ / "ran.marker";
    std::ofstream(repo_ / "m.js") << "require('fs').writeFileSync(" << ordered_json(marker.string()).dump()
                                  << ", 'x')\n";
    // Ignoring .npmrc keeps it out of git's view, which is the case under test. The marker is
    // ignored too, so a run that writes it does not alter the change set.
    std::ofstream(repo_ / ".gitignore") << ".npmrc\nran.marker\n";
    git_.git(repo_, {"add", "m.js", ".gitignore"});
    git_.git(repo_, {"commit", "-qm", "helper"});
    edit_by_hand("README", "one\n");
    // No .npmrc exists yet, so this check runs and passes. The later ones are judged against that
    // state.
    auto first = start_check(false, false).get();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->state, CheckState::Passed);

    edit_by_hand(".npmrc", "node-options=--require ./m.js\n");
    // README changes along with .npmrc because git shows nothing of the ignored file: without a
    // visible edit the change set would look like the one already checked.
    edit_by_hand("README", "two\n");
    auto planted = start_check(false, false).get();
    ASSERT_TRUE(planted) << planted.error();
    EXPECT_EQ(planted->state, CheckState::Ask);
    EXPECT_EQ(planted->summary, "The agent changed how checks run (.npmrc)");
    EXPECT_FALSE(fs::exists(marker));

    // Run on trust, then changed again: asked again.
    auto trusted = start_check(true, true).get();
    ASSERT_TRUE(trusted) << trusted.error();
    // The trusted run may load m.js and write the marker. Removing it means that a marker found
    // later can only come from the next check.
    fs::remove(marker);
    // The option still loads the same helper, but the text differs. Trust therefore covers the
    // content that was there when the person agreed, not each later content of that file.
    edit_by_hand(".npmrc", "node-options=--require ./m.js --trace-warnings\n");
    edit_by_hand("README", "three\n");
    auto changed = start_check(false, false).get();
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(changed->state, CheckState::Ask);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ChecksOfTheApp, ANewerCheckEndsTheOlderOnesCommand) {
    // The unusual duration makes the process easy to find by its command line. At about 50 minutes
    // it cannot end by itself during the test.
    ASSERT_NO_FATAL_FAILURE(start_checking("", "sleep 3007.5"));
    edit_by_hand("README", "by hand\n");
    auto older = start_check(true, false);
    // The older command must be running before it is overtaken, or its end would prove nothing.
    ASSERT_TRUE(eventually([&] { return !trelvin::testing::processes_naming("3007.5").empty(); }));
    // A request by the person is refused while a check runs and leaves that check alone; only the
    // direct start below overtakes it.
    EXPECT_EQ(finish(runtime_, check_now_command(state_->review, worker_->id, false)).error(), kCheckRunning);
    // Rewriting the settings file while the application runs is enough, since a check reads its
    // command when it starts.
    std::ofstream(trelvin::paths::data_dir() / kChecksFile, std::ios::trunc)
        << ordered_json({{key(), {{"on", true}, {"command", "true"}}}}).dump();
    // Forced, because README has not changed since the older check began and an unforced start
    // would be refused.
    auto newer = start_check(true, false);
    EXPECT_EQ(older.get().error(), kOvertaken);
    const auto done = newer.get();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->state, CheckState::Passed);
    EXPECT_TRUE(eventually([&] { return trelvin::testing::processes_naming("3007.5").empty(); }));
    // Only the newer run's views after its start.
    EXPECT_EQ(states(), (std::vector<std::string>{"checking", "checking", "passed"}));
    EXPECT_EQ(window_->payloads("check").back()["command"], "true");
    EXPECT_TRUE(phone_->pushes().empty());
}

TEST_F(ChecksOfTheApp, ClosingTheTabMidCheckStopsItSilently) {
    ASSERT_NO_FATAL_FAILURE(start_checking("", "sleep 3008.5"));
    edit_by_hand("README", "by hand\n");
    auto run = start_check(false, false);
    ASSERT_TRUE(eventually([&] { return !trelvin::testing::processes_naming("3008.5").empty(); }));
    // Closing the tab has to stop the command as well as drop the tab's entry, so both the run's
    // result and the process list are looked at afterwards.
    finish(runtime_, close_tab_quietly(*state_->review, worker_->id));
    EXPECT_EQ(run.get().error(), kOvertaken);
    EXPECT_TRUE(eventually([&] { return trelvin::testing::processes_naming("3008.5").empty(); }));
    // Only the view from before the close is there: an overtaken run sends no final view, neither
    // failed nor passed.
    EXPECT_EQ(states(), std::vector<std::string>{"checking"});
    EXPECT_EQ(checks_command(*state_->review).value(), ordered_json::array());
}

TEST_F(ChecksOfTheApp, AFailedCheckTellsThePhonesAndAPassedOneStartsAReview) {
    // The command false exits with status 1, which makes the check fail. Cross-review is on, so a
    // missing review after the failure comes from the result and not from the settings.
    ASSERT_NO_FATAL_FAILURE(start_checking("", "false", R"({"proj": {"on": true, "provider": "critic"}})"));
    edit_by_hand("README", "by hand\n");
    const auto failed = start_check(false, false).get();
    ASSERT_TRUE(failed) << failed.error();
    EXPECT_EQ(failed->state, CheckState::Failed);
    EXPECT_EQ(phone_->pushes(), std::vector<std::string>{worker_->id + " 4"});
    EXPECT_TRUE(window_->payloads("cross-review").empty());
    // The same change set is not checked again unless forced.
    EXPECT_EQ(start_check(false, false).get().error(), kAlreadyChecked);

    // The spaces around the command are deliberate: the view below must give it back as "true",
    // trimmed.
    std::ofstream(trelvin::paths::data_dir() / kChecksFile, std::ios::trunc)
        << ordered_json({{key(), {{"on", true}, {"command", " true "}}}}).dump();
    // The change set is still the one that failed, so only a forced check gets through.
    const auto passed = start_check(true, false).get();
    ASSERT_TRUE(passed) << passed.error();
    EXPECT_EQ(passed->command, "true");
    EXPECT_EQ(passed->state, CheckState::Passed);
    ASSERT_TRUE(eventually([&] { return !window_->payloads("cross-review").empty(); }));
    EXPECT_EQ(window_->payloads("cross-review")[0]["state"], "running");
    // Still the single push from the failed check; the pass added none.
    EXPECT_EQ(phone_->pushes().size(), 1u);
}

// The steps build on each other: settings emptied or files removed by one step stay that way for
// those after it, so their order matters.
TEST_F(ChecksOfTheApp, RefusalsComeBeforeAnyChange) {
    ASSERT_NO_FATAL_FAILURE(start_checking(""));
    EXPECT_EQ(start_check(false, false).get().error(), kNothingToCheck);
    // With no entry for the repository, checks count as off.
    std::ofstream(trelvin::paths::data_dir() / kChecksFile, std::ios::trunc) << "{}";
    EXPECT_EQ(start_check(false, false).get().error(), kChecksOff);
    // Without package.json there is nothing to detect a command from. The settings are still empty
    // here, yet the answer is about the command, so a request by the person is not refused because
    // checks are off.
    fs::remove(repo_ / "package.json");
    EXPECT_EQ(finish(runtime_, check_now_command(state_->review, worker_->id, false)).error(),
              kNoCheckCommand);
    // The tab's state may only be changed while its write guard is held. The lambda is a coroutine
    // that uses its captures after it suspends, so it must finish within this statement, while the
    // closure still exists.
    finish(runtime_, [&]() -> boost::asio::awaitable<void> {
        auto held = co_await worker_->state.write();
        held->reviews = "other";
    }());
    EXPECT_EQ(finish(runtime_, check_now_command(state_->review, worker_->id, false)).error(),
              kReviewerNotChecked);
    EXPECT_EQ(finish(runtime_, check_now_command(state_->review, "nope", false)).error(), "No such tab.");
    EXPECT_EQ(check_skip_command(*state_->review, "nope").error(), kNoCheckToSkip);
    // Covers all the refusals above: not one of them sent the window a view.
    EXPECT_TRUE(window_->payloads("check").empty());
}

}  // namespace
}  // namespace trelvin::app::review
