// A workflow run in the real window on a private X server, with real git
// and the fake agent: a repository workflow with a check step started from
// the run view, its command reviewed on the trust card, its failed check
// skipped with a note and its approval step approved; a second run stopped
// at its approval and resumed from its first step; a run stopped in the
// middle of its check, whose job then says so.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/workspace_page.hpp"

namespace {

using json = nlohmann::json;

class WorkflowRunPage : public trelvin::testing::WorkspacePage {
protected:
    // `more`: another workflow's definition, as wait.toml.
    void open_run_view(const std::string& more = "") {
        configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
        ASSERT_NO_FATAL_FAILURE(make_repository());
        std::ofstream(folder_ / "a.txt") << "one\n";
        std::filesystem::create_directories(folder_ / ".trelvin" / "workflows");
        if (!more.empty()) std::ofstream(folder_ / ".trelvin" / "workflows" / "wait.toml") << more;
        std::ofstream(folder_ / ".trelvin" / "workflows" / "ship.toml")
            << "name = \"Ship\"\n\n"
               "[[step]]\nid = \"test\"\nkind = \"check\"\ntitle = \"Test\"\ncheck = \"grep -c two a.txt\"\n"
               "on_fail = \"ask\"\n\n"
               "[[step]]\nid = \"go\"\nkind = \"approval\"\ntitle = \"Go <img src=x "
               "onerror=window.ran=1>\"\nmessage = \"Ship it?\"\n"
               "approver = \"person\"\n";
        ASSERT_NO_FATAL_FAILURE(start_app());
        const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
        ASSERT_EQ(made["ok"], true) << made.dump();
        tab_ = made["value"]["id"].get<std::string>();
        ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 2"));
        eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
        click(".pane-head .workflow-run-toggle");
        ASSERT_TRUE(shows(".wfrun-panel .wfrun-start-id"));
    }

    // Picks the workflow to start from the run view's list, as a person would.
    void pick_workflow(const std::string& id) {
        ASSERT_TRUE(holds("[...document.querySelectorAll('.wfrun-start-id option')].some(o => o.value === " +
                          json(id).dump() + ")"))
            << text_of(".wfrun-panel");
        eval("const s = document.querySelector('.wfrun-start-id'); s.value = " + json(id).dump() +
             "; s.dispatchEvent(new Event('change', {bubbles: true})); return null;");
    }

    // The workflow "wait": one check whose shell adds its pid to `pid_file`
    // and then sleeps for good.
    static std::string slow_check(const std::filesystem::path& pid_file, const std::string& on_fail = "ask") {
        return "name = \"Wait\"\n\n[[step]]\nid = \"slow\"\nkind = \"check\"\ntitle = \"Slow\"\n"
               "check = \"echo $$ >> '" +
               pid_file.string() + "'; exec sleep 1000\"\non_fail = \"" + on_fail + "\"\n";
    }

    // The jobs list shown, "wait" started as reviewed, its check running.
    void start_wait_beside_the_jobs() {
        click(".rail .tool-jobs");
        ASSERT_NO_FATAL_FAILURE(pick_workflow("wait"));
        click(".wfrun-start-go");
        ASSERT_TRUE(shows(".wftrust-card")) << text_of(".wfrun-panel");
        click(".wftrust-start");
        ASSERT_TRUE(step_is(0, "checking")) << text_of(".wfrun-panel");
    }

    bool step_is(int index, const std::string& status) {
        return holds("document.querySelector('.wfrun-step[data-index=\"" + std::to_string(index) +
                     "\"]')?.dataset.status === '" + status + "'");
    }

    std::string tab_;
};

TEST_F(WorkflowRunPage, ReviewedStartedDecidedStoppedAndResumed) {
    ASSERT_NO_FATAL_FAILURE(open_run_view());
    EXPECT_EQ(text_of(".wfrun-empty"), "No workflow has run in this tab.");

    // Not yet trusted: the card lists the check's command, nothing runs.
    ASSERT_NO_FATAL_FAILURE(pick_workflow("ship"));
    click(".wfrun-start-go");
    ASSERT_TRUE(shows(".wftrust-card")) << text_of(".wfrun-panel");
    EXPECT_EQ(eval("return [...document.querySelectorAll('.wftrust-pair')].some(e => "
                   "e.querySelector('.wftrust-step')?.textContent === 'test' && "
                   "e.querySelector('.wftrust-command')?.textContent === 'grep -c two a.txt');"),
              true)
        << text_of(".wftrust-card");
    EXPECT_EQ(invoke("workflow_runs", {{"id", "ship"}})["value"].size(), 0u);
    shot("workflow-trust-card");

    // Started as reviewed: the check fails and waits for the person.
    click(".wftrust-start");
    ASSERT_TRUE(holds("document.querySelector('.wftrust-card') === null"));
    ASSERT_TRUE(step_is(0, "failed")) << text_of(".wfrun-panel");
    EXPECT_EQ(eval("return document.querySelector('.wfrun-check').open;"), true);
    EXPECT_TRUE(shows(".wfrun-step[data-index=\"0\"] .wfrun-fix"));
    EXPECT_TRUE(shows(".wfrun-step[data-index=\"0\"] .wfrun-retry"));
    shot("workflow-check-failed");

    // Skipped with a note; the approval step then waits and is approved.
    type_into(".wfrun-act-note", "known flaky");
    click(".wfrun-step[data-index=\"0\"] .wfrun-skip");
    ASSERT_TRUE(step_is(0, "skipped")) << text_of(".wfrun-panel");
    EXPECT_EQ(text_of(".wfrun-step[data-index=\"0\"] .wfrun-step-note"), "known flaky");
    ASSERT_TRUE(step_is(1, "waiting")) << text_of(".wfrun-panel");
    // A title from the definition is text, never markup.
    EXPECT_EQ(text_of(".wfrun-step[data-index=\"1\"] .wfrun-step-title"),
              "Go <img src=x onerror=window.ran=1>");
    EXPECT_EQ(eval("return document.querySelector('.wfrun-panel img') === null && window.ran === undefined;"),
              true);
    click(".wfrun-step[data-index=\"1\"] .wfrun-approve");
    ASSERT_TRUE(holds("document.querySelector('.wfrun-run')?.dataset.status === 'done'"))
        << text_of(".wfrun-panel");
    json runs = invoke("workflow_runs", {{"id", "ship"}})["value"];
    ASSERT_EQ(runs.size(), 1u) << runs.dump();
    EXPECT_EQ(runs[0]["status"], "done");
    EXPECT_EQ(runs[0]["steps"][0]["note"], "known flaky");

    // Trusted now: a second run starts at once, passes its check, is
    // stopped at the approval and resumed from its first step.
    std::ofstream(folder_ / "a.txt") << "one\ntwo\n";
    click(".wfrun-start-go");
    ASSERT_TRUE(holds("document.querySelector('.wfrun-run')?.dataset.status === 'waiting'"))
        << text_of(".wfrun-panel");
    ASSERT_TRUE(step_is(0, "done"));
    EXPECT_TRUE(holds("document.querySelectorAll('.wfrun-history-row').length === 2"));
    click(".wfrun-stop");
    ASSERT_TRUE(holds("document.querySelector('.wfrun-run')?.dataset.status === 'stopped'"))
        << text_of(".wfrun-panel");
    EXPECT_EQ(eval("return [...document.querySelectorAll('.wfrun-resume-from option')].map(o => o.value);"),
              json::array({"0", "1"}));
    shot("workflow-stopped");
    click(".wfrun-resume");
    ASSERT_TRUE(holds("document.querySelector('.wfrun-run')?.dataset.status === 'waiting'"))
        << text_of(".wfrun-panel");
    ASSERT_TRUE(step_is(1, "waiting"));
    runs = invoke("workflow_runs", {{"id", "ship"}})["value"];
    ASSERT_EQ(runs.size(), 2u) << runs.dump();
    EXPECT_EQ(runs[0]["status"], "waiting");
    EXPECT_EQ(text_of(".wfrun-run .wfrun-status"), "Waiting");
}

// Stopped while its check's command runs, then resumed: the command is
// gone and its job says it stopped, beside the resumed check's job that
// runs; once that is stopped too, no job says it runs.
TEST_F(WorkflowRunPage, AJobOfACheckStoppedUnderItEndsBesideItsResumedTwin) {
    const std::filesystem::path pid_file = home_.root() / "check.pid";
    ASSERT_NO_FATAL_FAILURE(open_run_view(slow_check(pid_file)));
    const auto pids = [&] {
        std::vector<pid_t> out;
        std::ifstream in(pid_file);
        for (long pid = 0; in >> pid;) out.push_back(static_cast<pid_t>(pid));
        return out;
    };
    const auto pids_seen = [&](std::size_t n) {
        return trelvin::testing::read_until(
                   pids, [&](const auto& v) { return v.size() == n; }, 250)
                   .size() == n;
    };
    const std::string running = "document.querySelectorAll('.app-job[data-state=running]').length";
    const std::string stopped = "document.querySelectorAll('.app-job[data-state=stopped]').length";

    ASSERT_NO_FATAL_FAILURE(start_wait_beside_the_jobs());
    ASSERT_TRUE(holds(running + " === 1")) << text_of(".jobs-panel");
    ASSERT_TRUE(pids_seen(1));

    click(".wfrun-stop");
    ASSERT_TRUE(holds("document.querySelector('.wfrun-run')?.dataset.status === 'stopped'"))
        << text_of(".wfrun-panel");
    EXPECT_TRUE(step_is(0, "pending")) << text_of(".wfrun-panel");
    EXPECT_TRUE(process_gone(pids()[0])) << "the stopped check's command still runs";
    EXPECT_TRUE(holds(running + " === 0 && " + stopped + " === 1")) << text_of(".jobs-panel");

    click(".wfrun-resume");
    ASSERT_TRUE(step_is(0, "checking")) << text_of(".wfrun-panel");
    ASSERT_TRUE(pids_seen(2));
    EXPECT_TRUE(holds(running + " === 1 && " + stopped + " === 1")) << text_of(".jobs-panel");
    EXPECT_TRUE(
        holds("[...document.querySelectorAll('.app-job[data-state=stopped] .app-job-state')]"
              ".every(e => e.textContent.startsWith('stopped after'))"))
        << text_of(".jobs-panel");
    shot("workflow-check-stopped-and-resumed");

    click(".wfrun-stop");
    ASSERT_TRUE(holds("document.querySelector('.wfrun-run')?.dataset.status === 'stopped'"))
        << text_of(".wfrun-panel");
    EXPECT_TRUE(process_gone(pids()[1])) << "the resumed check's command still runs";
    EXPECT_TRUE(holds(running + " === 0 && " + stopped + " === 2")) << text_of(".jobs-panel");
}

// The check's job stopped from the jobs list: its command is gone, its row
// says stopped and offers no Stop, and the run's step ends failed and waits
// for the person, though the step would retry a failed check.
TEST_F(WorkflowRunPage, ACheckStoppedFromTheJobsListEndsItsCommand) {
    const std::filesystem::path pid_file = home_.root() / "check.pid";
    ASSERT_NO_FATAL_FAILURE(open_run_view(slow_check(pid_file, "retry")));
    ASSERT_NO_FATAL_FAILURE(start_wait_beside_the_jobs());
    const pid_t pid = first_pid_in(pid_file);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(shows(".app-job[data-state=running] .stop-app-job")) << text_of(".jobs-panel");

    click(".app-job[data-state=running] .stop-app-job");
    ASSERT_TRUE(holds("document.querySelector('.app-job')?.dataset.state === 'stopped'"))
        << text_of(".jobs-panel");
    EXPECT_TRUE(text_of(".app-job .app-job-state").starts_with("stopped after")) << text_of(".jobs-panel");
    EXPECT_TRUE(holds("document.querySelector('.stop-app-job') === null")) << text_of(".jobs-panel");
    EXPECT_TRUE(process_gone(pid)) << "the stopped check's command still runs";
    EXPECT_TRUE(step_is(0, "failed")) << text_of(".wfrun-panel");
    EXPECT_TRUE(holds("document.querySelector('.wfrun-run')?.dataset.status === 'failed'"))
        << text_of(".wfrun-panel");
    EXPECT_TRUE(shows(".wfrun-step[data-index=\"0\"] .wfrun-retry")) << text_of(".wfrun-panel");
    EXPECT_EQ(invoke("workflow_runs", {{"id", "wait"}})["value"][0]["steps"][0]["attempts"], 1);
    shot("workflow-check-stopped-from-jobs");
}

// The tab's workflows are offered by name; a run's steps say how long they
// took, and a passed check shows what its command printed.
TEST_F(WorkflowRunPage, WorkflowsArePickedByNameAndStepsShowTimeAndOutput) {
    ASSERT_NO_FATAL_FAILURE(
        open_run_view("name = \"Wait\"\n\n[[step]]\nid = \"nap\"\nkind = \"check\"\ntitle = \"Nap\"\n"
                      "check = \"sleep 2; echo rested\"\n"));
    ASSERT_TRUE(holds("document.querySelectorAll('.wfrun-start-id option').length === 2"))
        << text_of(".wfrun-panel");
    EXPECT_EQ(eval("return [...document.querySelectorAll('.wfrun-start-id option')].map(o => [o.value, "
                   "o.textContent]).sort();"),
              json::array({json::array({"ship", "Ship"}), json::array({"wait", "Wait"})}));
    ASSERT_NO_FATAL_FAILURE(pick_workflow("wait"));
    click(".wfrun-start-go");
    ASSERT_TRUE(shows(".wftrust-card")) << text_of(".wfrun-panel");
    click(".wftrust-start");
    ASSERT_TRUE(step_is(0, "checking")) << text_of(".wfrun-panel");
    // The time goes on while the check runs.
    EXPECT_TRUE(
        holds("/^[1-9]\\d*s$/.test(document.querySelector('.wfrun-step[data-index=\"0\"] "
              ".wfrun-step-elapsed')?.textContent ?? '')"))
        << text_of(".wfrun-panel");
    ASSERT_TRUE(holds("document.querySelector('.wfrun-run')?.dataset.status === 'done'"))
        << text_of(".wfrun-panel");
    EXPECT_TRUE(
        holds("/^[2-9]s$/.test(document.querySelector('.wfrun-step[data-index=\"0\"] "
              ".wfrun-step-elapsed')?.textContent ?? '')"))
        << text_of(".wfrun-panel");
    EXPECT_EQ(eval("return document.querySelector('.wfrun-step[data-index=\"0\"] .wfrun-check').open;"),
              true);
    EXPECT_EQ(
        text_of(".wfrun-step[data-index=\"0\"] .wfrun-check-output").find("rested") != std::string::npos,
        true)
        << text_of(".wfrun-panel");
    shot("workflow-step-time-and-output");
}

}  // namespace
