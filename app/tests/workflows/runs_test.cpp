// workflow-runs.json: the file form read back byte for byte, one bad record
// reading as no runs, the save rules, and the start's mark on runs a quit
// cut short; real files in a temporary HOME, a FIFO and a 0000-mode file in
// the file's place.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "paths/paths.hpp"
#include "testing/slurp.hpp"
#include "testing/stderr_file.hpp"
#include "testing/test_home.hpp"
#include "workflows/runs.hpp"

namespace trelvin::app::workflows {
namespace {

namespace fs = std::filesystem;
using trelvin::testing::slurp;
using trelvin::testing::spit;
// Test bodies see gtest's own Run first.
using StoredRun = workflows::Run;

// The layout is part of the test: two-space indents, key order and no line break at the end must
// equal what the writer gives. Between them the two runs show `issue`, `raw`, `ended` and `parent`
// both filled and null. Other tests cut and edit this text by exact fragments, indents included,
// so a changed layout breaks them too.
const std::string kGolden = R"GOLD([
  {
    "id": "wr_1700000000000",
    "workflow": {
      "id": "ship",
      "name": "Ship é",
      "description": "",
      "icon": "rocket",
      "steps": [
        {
          "id": "build",
          "kind": "agent",
          "title": "Build",
          "icon": "wrench",
          "instructions": "Make it",
          "check": "make test",
          "message": "Build?",
          "on_fail": "retry",
          "retries": 3,
          "timeout_secs": 90,
          "loops": 2,
          "approver": "auto"
        },
        {
          "id": "ask",
          "kind": "approval",
          "title": "Ask",
          "icon": "hand",
          "instructions": "",
          "check": null,
          "message": "Ship?",
          "on_fail": "ask",
          "retries": 2,
          "timeout_secs": 600,
          "loops": 1,
          "approver": "parent"
        }
      ],
      "scope": "repo",
      "path": "/r/.trelvin/workflows/ship.toml",
      "issue": null,
      "trusted": true,
      "first_run": false,
      "raw": null
    },
    "tab": "agent-3",
    "session": "s-9",
    "space": "/r",
    "branch": "main",
    "note": "go \"now\"",
    "status": "waiting",
    "current": 1,
    "started": 1700000000,
    "ended": null,
    "steps": [
      {
        "status": "done",
        "started": 1700000001,
        "ended": 1700000100,
        "attempts": 1,
        "note": "built",
        "check": {
          "passed": true,
          "summary": "make test passed",
          "output": "ok\n",
          "secs": 12,
          "infra": false
        },
        "by": "you",
        "pass": 2,
        "passes": [
          {
            "n": 1,
            "started": 1700000001,
            "ended": 1700000050,
            "note": "first",
            "changed": true,
            "check": {
              "passed": false,
              "summary": "make test failed",
              "output": "",
              "secs": 3,
              "infra": true
            },
            "attempts": 2
          },
          {
            "n": 2,
            "started": 1700000051,
            "ended": 1700000100,
            "note": "",
            "changed": false,
            "check": null,
            "attempts": 1
          }
        ],
        "settled": true,
        "why": ""
      },
      {
        "status": "waiting",
        "started": null,
        "ended": null,
        "attempts": 0,
        "note": "",
        "check": null,
        "by": null,
        "pass": 0,
        "passes": [],
        "settled": false,
        "why": "waits"
      }
    ],
    "why": "",
    "incognito": false,
    "parent": [
      "s-1",
      "agent-1"
    ]
  },
  {
    "id": "wr_1690000000000",
    "workflow": {
      "id": "lint",
      "name": "Lint",
      "description": "d",
      "icon": "flow",
      "steps": [],
      "scope": "personal",
      "path": "",
      "issue": "step 1: a note",
      "trusted": false,
      "first_run": true,
      "raw": "name = 1"
    },
    "tab": "agent-4",
    "session": "",
    "space": "/q",
    "branch": "dev",
    "note": "",
    "status": "interrupted",
    "current": 0,
    "started": -5,
    "ended": 1690000100,
    "steps": [],
    "why": "Trelvin quit mid-run",
    "incognito": false,
    "parent": null
  }
])GOLD";

// `from` replaced by `to` once; the text must hold it.
std::string with(std::string text, const std::string& from, const std::string& to) {
    // Only the first match is replaced, so a case picks a fragment whose first place in the text
    // is the one it means to damage.
    const auto at = text.find(from);
    // A gtest ASSERT cannot be used in a function that returns a value, so this records the
    // failure and the condition below keeps replace from throwing on a missing fragment.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

StoredRun run_of(std::string id, std::string workflow_id) {
    StoredRun run;
    run.id = std::move(id);
    run.workflow.id = std::move(workflow_id);
    run.workflow.name = "W";
    run.tab = "agent-1";
    run.space = "/s";
    run.branch = "main";
    // One step with its initial values, so that tests can fill steps[0] without adding it. The
    // run's status, too, stays at its initial value.
    run.steps.emplace_back();
    return run;
}

std::vector<std::string> ids(const std::vector<StoredRun>& runs) {
    std::vector<std::string> out;
    for (const StoredRun& run : runs) out.push_back(run.id);
    return out;
}

// Matched by the start of the name; what follows the dash is not looked at. A directory gives its
// entries in no set order, so callers check the count before taking the first.
std::vector<fs::path> set_aside_files(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with("workflow-runs.json.unreadable-"))
            out.push_back(entry.path());
    return out;
}

TEST(WorkflowRunsFile, TheGoldenFileRoundTripsByteForByteWithEveryKeyInOrder) {
    auto runs = parse_workflow_runs(kGolden);
    ASSERT_TRUE(runs) << runs.error();
    ASSERT_EQ(runs->size(), 2u);
    EXPECT_EQ(write_workflow_runs_json(*runs), kGolden);

    // A reader and a writer that mix up two fields in the same way would still round trip, so some
    // fields are read by name.
    const StoredRun& run = (*runs)[0];
    EXPECT_EQ(run.status, RunStatus::Waiting);
    EXPECT_FALSE(run.ended);
    EXPECT_EQ(run.parent, (std::pair<std::string, std::string>{"s-1", "agent-1"}));
    EXPECT_EQ(run.steps[0].passes[0].check->infra, true);
    EXPECT_FALSE(run.steps[0].passes[1].check);
    EXPECT_FALSE(run.steps[1].started);
    // A start below zero has to survive reading, which an unsigned field would turn into a huge
    // number.
    EXPECT_EQ((*runs)[1].started, -5);

    // 15 keys a run, 11 a step, 7 a pass, 5 a check, in the file's order.
    const auto value = json::read(kGolden);
    ASSERT_TRUE(value);
    const auto& first = (*value)[0];
    // The writer's output has just been compared with this same text, so the key order found here
    // is the writer's order as well.
    std::vector<std::string> keys;
    for (const auto& [k, v] : first.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "workflow", "tab", "session", "space", "branch", "note",
                                              "status", "current", "started", "ended", "steps", "why",
                                              "incognito", "parent"}));
    EXPECT_EQ(first["steps"][0].size(), 11u);
    EXPECT_EQ(first["steps"][0]["passes"][0].size(), 7u);
    EXPECT_EQ(first["steps"][0]["check"].size(), 5u);

    // The front-end form: the same value, compact.
    std::string compact;
    ASSERT_TRUE(write_run_json(run, compact));
    EXPECT_EQ(json::read(compact).value(), first);
    // The "ok\n" in the check's output is written as an escape, so a raw line break could only
    // come from the layout.
    EXPECT_EQ(compact.find('\n'), std::string::npos);
    EXPECT_EQ(compact.find("\": "), std::string::npos);
}

TEST(WorkflowRunsFile, ARunThatDoesNotReadIsLeftOutAndAFaultInTheListReadsAsNoRuns) {
    // `runs` is the number left: 1 when the fault lies inside one of the two, 0 when the list as a
    // whole cannot be read.
    struct Case {
        const char* what;
        std::string text;
        std::size_t runs;
    };
    const std::string first_step = "\"status\": \"done\",\n        \"started\": 1700000001";
    // The status case finds the run's own status by the line after it, since a step holds the same
    // word. 256 is one more than an 8-bit count holds, and it costs the run instead of wrapping to
    // 0. Cutting "é" to its first byte makes the text invalid UTF-8, and that loses both runs, not
    // just the one holding it.
    const Case cases[] = {
        {"the golden file", kGolden, 2},
        {"white space around it", " \n\t" + kGolden + "\r\n ", 2},
        {"unknown keys anywhere",
         with(with(with(kGolden, "\"tab\": \"agent-3\"", "\"x\": [1, {}], \"tab\": \"agent-3\""),
                   "\"passed\": true", "\"more\": null, \"passed\": true"),
              "\"n\": 2", "\"n\": 2, \"k\": {\"a\": []}"),
         2},
        {"empty", "", 0},
        {"an object", "{}", 0},
        {"text after the array", kGolden + " x", 0},
        {"a second array after it", kGolden + "[]", 0},
        {"a status word in capitals",
         with(kGolden, "\"status\": \"waiting\",\n    \"current\"",
              "\"status\": \"Running\",\n    \"current\""),
         1},
        {"a step without settled", with(kGolden, "\"settled\": false,", ""), 1},
        {"a run without why", with(kGolden, "\"why\": \"Trelvin quit mid-run\",", ""), 1},
        {"a repeated key", with(kGolden, "\"tab\": \"agent-3\"", "\"tab\": \"a\", \"tab\": \"agent-3\""), 1},
        {"a pass without attempts", with(kGolden, ",\n            \"attempts\": 2", ""), 1},
        {"a check without output", with(kGolden, "\"output\": \"ok\\n\",", ""), 1},
        {"attempts past u8", with(kGolden, "\"attempts\": 2", "\"attempts\": 256"), 1},
        {"a parent of three", with(kGolden, "\"agent-1\"\n", "\"agent-1\", \"x\"\n"), 1},
        {"a workflow without its name", with(kGolden, "\"name\": \"Lint\",", ""), 1},
        {"a torn file", kGolden.substr(0, kGolden.size() / 2), 0},
        {"not UTF-8", with(kGolden, "Ship \xc3\xa9", "Ship \xc3"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh home for each case, made before the path is asked for, so that the path falls
        // inside it and nothing is left from the case before.
        trelvin::testing::TestHome home;
        const fs::path file = workflow_runs_file();
        fs::create_directories(file.parent_path());
        spit(file, c.text);
        EXPECT_EQ(read_workflow_runs(file).size(), c.runs);
        // This load finds the same file from its usual place, so both ways of reading must drop
        // the same runs.
        EXPECT_EQ(load_workflow_runs().size(), c.runs);
    }
    EXPECT_TRUE(read_workflow_runs("/nonexistent/workflow-runs.json").empty());
}

TEST(WorkflowRunsFile, AbsentOptionalKeysTakeTheirDefaults) {
    // Left out are session, ended, incognito and parent of the run, the optional members of the
    // step, and the pass's check. A step's `settled`, a run's `why` and a pass's `attempts` stay
    // in, because a run lacking one of them is refused, as the cases above show.
    const std::string text = R"([{"id":"wr_1","workflow":{"id":"w","name":"W"},"tab":"t","space":"/s",
        "branch":"b","note":"","status":"failed","current":0,"started":1,
        "steps":[{"status":"failed","attempts":1,"note":"","pass":1,
                  "passes":[{"n":1,"started":1,"ended":2,"note":"","changed":false,"attempts":1}],
                  "settled":false}],
        "why":"w"}])";
    auto runs = parse_workflow_runs(text);
    ASSERT_TRUE(runs) << runs.error();
    const StoredRun& run = runs->at(0);
    EXPECT_EQ(run.session, "");
    EXPECT_FALSE(run.ended);
    EXPECT_FALSE(run.incognito);
    EXPECT_FALSE(run.parent);
    const StepRun& step = run.steps.at(0);
    EXPECT_EQ(step.why, "");
    EXPECT_FALSE(step.started || step.ended || step.check || step.by);
    EXPECT_FALSE(step.passes.at(0).check);
    // Working members start afresh.
    EXPECT_FALSE(step.baseline_mark);
    EXPECT_TRUE(run.outbox.empty());
}

TEST(StoreRun, NewRunsGoFirstAReSaveKeepsItsPlaceAndEachWorkflowKeepsFifty) {
    std::vector<StoredRun> list;
    // Each new run goes to the front, so a49 ends up first and a0 last.
    for (int i = 0; i < 50; ++i) store_run(list, run_of(fmt::format("a{}", i), "alpha"));
    store_run(list, run_of("b0", "beta"));
    // The fifty are counted for each workflow apart, so 50 of alpha and 1 of beta all stay.
    ASSERT_EQ(list.size(), 51u);
    EXPECT_EQ(list.front().id, "b0");
    EXPECT_EQ(list.back().id, "a0");

    // The 51st of alpha drops only alpha's oldest; beta's run is not counted.
    store_run(list, run_of("a50", "alpha"));
    ASSERT_EQ(list.size(), 51u);
    EXPECT_EQ(list.front().id, "a50");
    EXPECT_EQ(list[1].id, "b0");
    EXPECT_EQ(list.back().id, "a1");

    // Saved again, changed: same place, new content.
    StoredRun again = run_of("a25", "alpha");
    again.status = RunStatus::Done;
    const auto before = ids(list);
    store_run(list, again);
    EXPECT_EQ(ids(list), before);
    EXPECT_EQ(
        std::find_if(list.begin(), list.end(), [](const StoredRun& r) { return r.id == "a25"; })->status,
        RunStatus::Done);

    StoredRun secret = run_of("s", "alpha");
    // Alpha is at its fifty, so a stored incognito run would show twice over: its id at the front
    // and a1 gone from the end.
    secret.incognito = true;
    store_run(list, secret);
    EXPECT_EQ(ids(list), before);

    EXPECT_EQ(write_workflow_runs_json({}), "[]");
}

TEST(StoreRun, StoredCheckOutputKeepsItsLastEightThousandBytesFromACharacterBoundary) {
    struct Case {
        const char* what;
        std::string output;
        std::string stored;
    };
    const std::string ascii = std::string(1000, 'a') + std::string(8000, 'b');
    // "é" is two bytes; the cut at length - 8000 lands on its second byte.
    const std::string split = std::string(999, 'a') + "\xc3\xa9" + std::string(7999, 'b');
    // A cut inside a character moves forward past it, so the stored text may be shorter than the
    // limit: 7999 bytes here. Exactly 8000 bytes stay whole.
    const Case cases[] = {
        {"9000 ASCII bytes", ascii, std::string(8000, 'b')},
        {"a cut inside a character", split, std::string(7999, 'b')},
        {"exactly 8000", std::string(8000, 'c'), std::string(8000, 'c')},
        {"short", "ok", "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoredRun run = run_of("r", "w");
        // The summary is 9000 bytes long to show that the limit applies to the output alone.
        run.steps[0].check = review::CheckRun{.summary = std::string(9000, 's'), .output = c.output};
        run.steps[0].passes.push_back(PassRun{.check = run.steps[0].check});
        std::vector<StoredRun> list;
        store_run(list, run);
        EXPECT_EQ(list.at(0).steps[0].check->output, c.stored);
        EXPECT_EQ(list.at(0).steps[0].passes[0].check->output, c.stored);
        EXPECT_EQ(list.at(0).steps[0].check->summary.size(), 9000u);
        // Shortening happens on the stored record; the caller's run keeps its full output.
        EXPECT_EQ(run.steps[0].check->output, c.output);
    }
}

class RunsOnDisk : public trelvin::testing::HomeTest {
protected:
    // A base class is built before the members of the derived one, so the temporary home is in
    // place when the path is worked out.
    fs::path file_ = workflow_runs_file();
};

TEST_F(RunsOnDisk, TheFirstSaveMakesTheFolderAndAPrivateFileOfThatRun) {
    save_run_to_file(file_, run_of("wr_1", "w"));
    EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ids(read_workflow_runs(file_)), (std::vector<std::string>{"wr_1"}));
    StoredRun secret = run_of("wr_2", "w");
    secret.incognito = true;
    save_run_to_file(file_, secret);
    save_run_to_file(file_, run_of("wr_3", "w"));
    // Newest first, with nothing of the incognito save between them. The file loaded without
    // naming a path is the one file_ names.
    EXPECT_EQ(ids(load_workflow_runs()), (std::vector<std::string>{"wr_3", "wr_1"}));
    EXPECT_EQ(ids(load_workflow_runs("other")), std::vector<std::string>{});
}

TEST_F(RunsOnDisk, AListThatCannotBeWrittenLeavesTheStoredRuns) {
    save_run_to_file(file_, run_of("wr_1", "w"));
    const std::string before = slurp(file_);
    StoredRun bad = run_of("wr_2", "w");
    // The byte 0xFF cannot occur in UTF-8, so JSON text cannot carry this path.
    bad.workflow.path = "/r/\xff.toml";
    save_run_to_file(file_, bad);
    // The save gives no result to check, so the unchanged bytes are the proof: the earlier run is
    // still there and no half-written list took its place.
    EXPECT_EQ(slurp(file_), before);
    std::string out = "x";
    EXPECT_EQ(write_run_json(bad, out),
              std::unexpected(std::string("path contains invalid UTF-8 characters")));
    EXPECT_EQ(out, "x");
}

TEST_F(RunsOnDisk, AtStartOnlyLiveRunsBecomeInterruptedAndAnUnchangedFileIsNotRewritten) {
    StoredRun failed = run_of("failed", "w");
    // Failed is not the end of a run by itself: with no end time it counts as live and is marked
    // like the waiting one.
    failed.status = RunStatus::Failed;
    StoredRun waiting = run_of("waiting", "w");
    waiting.status = RunStatus::Waiting;
    StoredRun done = run_of("done", "w");
    done.status = RunStatus::Done;
    done.ended = 50;
    StoredRun ended = run_of("ended", "w");
    // An end time is enough to keep this run from being marked, though its status is still the
    // initial one.
    ended.ended = 60;
    StoredRun stopped = run_of("stopped", "w");
    // Stopped keeps this run from being marked even without an end time.
    stopped.status = RunStatus::Stopped;
    // Saved in reverse, since each save puts its run in front: failed, saved last, reads first.
    for (const StoredRun* run : {&stopped, &ended, &done, &waiting, &failed}) save_run_to_file(file_, *run);

    mark_interrupted_runs(file_, 1234);
    const auto runs = read_workflow_runs(file_);
    ASSERT_EQ(ids(runs), (std::vector<std::string>{"failed", "waiting", "done", "ended", "stopped"}));
    for (const StoredRun& run : {runs[0], runs[1]}) {
        EXPECT_EQ(run.status, RunStatus::Interrupted);
        EXPECT_EQ(run.why, "Trelvin quit mid-run");
        EXPECT_EQ(run.ended, 1234);
    }
    // Whole records are compared, so the end times 50 and 60 must not have become 1234.
    EXPECT_EQ(runs[2], done);
    EXPECT_EQ(runs[3], ended);
    EXPECT_EQ(runs[4], stopped);

    // Nothing left to mark: the file keeps its time.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    // A day back, so that a rewrite would show even where file times are coarse.
    fs::last_write_time(file_, old);
    mark_interrupted_runs(file_, 9999);
    EXPECT_EQ(fs::last_write_time(file_), old);
    EXPECT_EQ(read_workflow_runs(file_), runs);
}

TEST_F(RunsOnDisk, AtStartAFileThatDoesNotReadIsSetAsideAndARunThatDoesNotReadLeftOut) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> after_a_save;
    };
    const std::string newer = with(kGolden, "\"status\": \"waiting\",\n    \"current\"",
                                   "\"status\": \"Running\",\n    \"current\"");
    const Case cases[] = {
        // The other run stays in the history.
        {"a newer version's status word in one run", newer, {"wr_new", "wr_1690000000000"}},
        {"a torn file", kGolden.substr(0, 300), {"wr_new"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own folder, so the count of set-aside files below starts from zero.
        trelvin::testing::TestHome home;
        const fs::path file = workflow_runs_file();
        fs::create_directories(file.parent_path());
        spit(file, c.bytes);
        trelvin::testing::StderrFile err(home.tmp() / "stderr");
        mark_interrupted_runs(file, 5);
        // The file as it was, beside it.
        const auto aside = set_aside_files(file.parent_path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(slurp(aside[0]), c.bytes);
        EXPECT_TRUE(err.text().starts_with("warning: " + file.string())) << err.text();

        save_run_to_file(file, run_of("wr_new", "w"));
        // The torn file leaves nothing to add to, so the new run stands alone; in the other case
        // the run that did read follows it.
        EXPECT_EQ(ids(read_workflow_runs(file)), c.after_a_save);
        EXPECT_EQ(set_aside_files(file.parent_path()).size(), 1u);
    }
}

TEST_F(RunsOnDisk, AFifoInTheFilesPlaceBlocksNeitherAReadNorTheStart) {
    fs::create_directories(file_.parent_path());
    ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
    // Opening a FIFO to read waits for a writer by default, and there is none here, so a plain
    // open would hang the test instead of failing it.
    EXPECT_TRUE(read_workflow_runs(file_).empty());

    trelvin::testing::StderrFile err(home_.tmp() / "stderr");
    mark_interrupted_runs(file_, 5);
    EXPECT_FALSE(fs::exists(fs::symlink_status(file_)));
    const auto aside = set_aside_files(file_.parent_path());
    ASSERT_EQ(aside.size(), 1u);
    // Still a FIFO, so it was moved aside rather than read and copied.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(aside[0])));
    save_run_to_file(file_, run_of("wr_1", "w"));
    EXPECT_EQ(ids(read_workflow_runs(file_)), (std::vector<std::string>{"wr_1"}));
}

TEST(AttachTabSession, TheOpenTabOfTheRunsNameOrNone) {
    StoredRun run = run_of("r", "w");
    // An old session that must go in both cases: replaced when a tab matches the run's "agent-1",
    // emptied when none does.
    run.session = "stale";
    EXPECT_EQ(attach_tab_session(run, {{"agent-1", "s-7"}, {"agent-2", "s-8"}}).session, "s-7");
    EXPECT_EQ(attach_tab_session(run, {{"agent-2", "s-8"}}).session, "");
}

}  // namespace
}  // namespace trelvin::app::workflows
