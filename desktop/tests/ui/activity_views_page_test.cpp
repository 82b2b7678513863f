// What the agents did, read in the real window on a private X server with
// the fake agent and real git: the day's cost by agent from the header's
// spend figure, the audit entries of a refused write, a pending review
// comment edited, the space's status in the git view's header, and a
// check's background job in the jobs panel while it runs, and stopped there.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/workspace_page.hpp"

namespace {

using json = nlohmann::json;

// A turn that answers and reports `tokens` input tokens on `model`.
std::string priced_turn(const std::string& model, int tokens) {
    const json usage = {
        {"stopReason", "end_turn"},
        {"_meta",
         {{"quota",
           {{"model_usage",
             json::array(
                 {{{"model", model}, {"token_count", {{"inputTokens", tokens}, {"outputTokens", 0}}}}})}}}}}};
    return "on session/prompt\n  update "
           "{\"sessionUpdate\":\"agent_message_chunk\",\"content\":{\"type\":\"text\",\"text\":\"Done.\"}}\n"
           "  reply " +
           usage.dump() + "\n";
}

class ActivityViews : public trelvin::testing::WorkspacePage {
protected:
    std::string git(const std::string& script) {
        trelvin::testing::ChildOptions options;
        options.env = {{"GIT_CONFIG_NOSYSTEM", "1"}};
        options.cwd = folder_;
        const auto ran = trelvin::testing::run_script(script, options);
        EXPECT_TRUE(ran && ran->exit_code == 0) << (ran ? ran->err : std::string("no git"));
        return ran ? ran->out : std::string();
    }

    std::string open_tab(const std::string& agent = "fake") {
        const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", agent}});
        EXPECT_EQ(made["ok"], true) << made.dump();
        return made["value"].value("id", "");
    }

    // A tab on a repository with a changed file, whose checks run `command`,
    // shown beside the jobs list; its id.
    std::string checked_tab_beside_the_jobs(const std::string& command) {
        configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
        make_repository();
        std::ofstream(folder_ / "a.txt") << "one\n";
        start_app();
        const std::string tab = open_tab();
        EXPECT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 2"));
        show_tab(1);
        const json set = eval("return await call('check_set', {session: " + json(tab).dump() +
                              ", choice: {on: true, command: " + json(command).dump() +
                              "}}).then(() => true, (e) => String(e));");
        EXPECT_EQ(set, true) << set.dump();
        click(".rail .tool-jobs");
        EXPECT_TRUE(shows(".side-panel.jobs .jobs-panel"));
        return tab;
    }

    // Shows the tab at `index` of the rail.
    void show_tab(int index) {
        eval("document.querySelectorAll('.rail .tab')[" + std::to_string(index) + "].click(); return null;");
    }

    // Chooses `value` in a select, as the person would.
    void pick(const std::string& selector, const std::string& value) {
        eval("const s = document.querySelector(" + json(selector).dump() + "); s.value = " +
             json(value).dump() + "; s.dispatchEvent(new Event('change', {bubbles: true})); return null;");
    }

    // Waits (bounded) until the element's text is `want`.
    bool reads(const std::string& selector, const std::string& want) {
        return trelvin::testing::read_until([&] { return text_of(selector); },
                                            [&](const std::string& t) { return t == want; }, 500) == want;
    }

    // Sends a prompt to `tab` from the page and waits for its turn to end.
    void run_turn(const std::string& tab, const std::string& prompt) {
        const json sent = eval("return await call('send_prompt', {session: " + json(tab).dump() +
                               ", prompt: " + json(prompt).dump() + "}).then(() => true, (e) => String(e));");
        ASSERT_EQ(sent, true) << sent.dump();
    }
};

TEST_F(ActivityViews, TheDaysCostIsShownByAgentFromTheSpendFigure) {
    namespace fs = std::filesystem;
    const fs::path dear = home_.root() / "dear.txt";
    const fs::path cheap = home_.root() / "cheap.txt";
    std::ofstream(dear) << priced_turn("claude-sonnet-4", 1000000);
    std::ofstream(cheap) << priced_turn("claude-haiku-4", 1000000);
    fs::create_directories(trelvin::paths::config_dir());
    fs::create_directories(folder_);
    std::ofstream(trelvin::paths::config_dir() / "config.toml")
        << agent_entry("dear", dear, home_.root() / "dear.log")
        << agent_entry("cheap", cheap, home_.root() / "cheap.log");
    ASSERT_NO_FATAL_FAILURE(start_app());
    const std::string first = open_tab("dear");
    const std::string second = open_tab("cheap");
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 3"));
    ASSERT_NO_FATAL_FAILURE(run_turn(first, "Work"));
    ASSERT_NO_FATAL_FAILURE(run_turn(first, "Work again"));
    ASSERT_NO_FATAL_FAILURE(run_turn(second, "Work too"));

    // The header's spend figure opens the usage view.
    show_tab(1);
    ASSERT_TRUE(shows(".pane-head .pane-spend"));
    click(".pane-head .pane-spend");
    ASSERT_TRUE(shows(".usage-panel .usage-by-agent tr[data-key='cheap']"))
        << text_of(".usage-panel") << invoke("turn_stats", {{"sinceMs", 0}}).dump()
        << invoke("list_agents").dump();
    const json by_agent = eval(
        "return [...document.querySelectorAll('.usage-by-agent tbody tr')].map(r => "
        "[r.dataset.key, r.children[1].textContent, r.querySelector('.usage-cost').textContent]);");
    // Sonnet at $3 and haiku at $1 per million input tokens, the dearest first.
    EXPECT_EQ(by_agent,
              json::array({json::array({"dear", "2", "$6.00"}), json::array({"cheap", "1", "$1.00"})}));
    EXPECT_EQ(text_of(".usage-day-cost"), "$7.00");
    const json models =
        eval("return [...document.querySelectorAll('.usage-by-model tbody tr')].map(r => r.dataset.key);");
    ASSERT_EQ(models.size(), 2u) << models.dump();
    EXPECT_NE(models[0].get<std::string>().find("sonnet"), std::string::npos) << models.dump();
    // The tab's own turns: the two of the first tab.
    EXPECT_EQ(eval("return document.querySelectorAll('.usage-tab .usage-turn').length;"), 2);
    shot("usage-by-agent");

    // The view shows what the backend counts.
    const json turns = invoke("turn_stats", {{"sinceMs", 0}})["value"];
    ASSERT_EQ(turns.size(), 3u) << turns.dump();
    double cost = 0;
    for (const auto& t : turns) cost += t["cost"].get<double>();
    EXPECT_DOUBLE_EQ(cost, 7.0);

    // A second click on the figure gives the conversation back.
    click(".pane-head .pane-spend");
    EXPECT_TRUE(holds("document.querySelector('.usage-panel') === null"));
}

TEST_F(ActivityViews, TheAuditEntriesOfARefusedWriteAreRead) {
    configure(R"(on session/prompt
  update {"sessionUpdate":"tool_call","toolCallId":"c1","title":"Write notes.txt","kind":"edit","status":"pending"}
  request session/request_permission {"sessionId":"sess-1","toolCall":{"toolCallId":"c1","title":"Write notes.txt","kind":"edit"},"options":[{"optionId":"yes","name":"Allow","kind":"allow_once"},{"optionId":"no","name":"Reject","kind":"reject_once"}]}
  reply {"stopReason":"end_turn"}
)");
    ASSERT_NO_FATAL_FAILURE(start_app());
    const std::string tab = open_tab();
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 2"));
    show_tab(1);
    ASSERT_NO_FATAL_FAILURE(send_prompt("Write the notes"));
    ASSERT_TRUE(shows(".approval .refuse")) << text_of(".pane") << invoke("list_agents").dump();
    click(".approval .refuse");
    ASSERT_TRUE(holds("document.querySelector('.approval') === null"));

    click(".pane-head .audit-toggle");
    ASSERT_TRUE(shows(".audit-panel .audit-entry[data-decision='denied']")) << text_of(".audit-panel");
    pick(".audit-decision", "denied");
    ASSERT_TRUE(holds("document.querySelectorAll('.audit-entry').length === 1")) << text_of(".audit-panel");
    EXPECT_EQ(text_of(".audit-entry .audit-who"), "You");
    EXPECT_EQ(text_of(".audit-entry .audit-decided"), "Refused");
    EXPECT_NE(text_of(".audit-entry .audit-what").find("Write notes.txt"), std::string::npos)
        << text_of(".audit-entry");
    EXPECT_EQ(text_of(".audit-counts .audit-denied"), "1 refused");
    shot("audit-refused");

    // The view shows the log's own record.
    const json tail = invoke("audit_tail", {{"limit", 10}})["value"];
    int denied = 0;
    for (const auto& e : tail["entries"]) denied += e.value("decision", "") == "denied" ? 1 : 0;
    EXPECT_EQ(denied, 1) << tail.dump();
    EXPECT_EQ(text_of(".audit-path code"), tail["path"].get<std::string>());

    // Approvals alone: the refusal is not among them.
    pick(".audit-decision", "approved");
    EXPECT_TRUE(holds("document.querySelector('.audit-entry[data-decision=denied]') === null"));
    (void)tab;
}

TEST_F(ActivityViews, APendingReviewCommentIsEditedAndTheSpaceShownInTheGitHeader) {
    configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(make_repository());
    git("git config user.name T && git config user.email t@example.com && printf 'one\\ntwo\\n' > a.txt && "
        "git add . && git commit -q -m files && printf 'one\\nTWO\\n' > a.txt && printf 'x\\n' > b.txt");
    ASSERT_NO_FATAL_FAILURE(start_app());
    const std::string tab = open_tab();
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 2"));
    show_tab(1);

    // The git view's header: the branch and the two changed files.
    click(".pane-head .git-toggle");
    ASSERT_TRUE(shows(".git-panel .git-space"));
    EXPECT_EQ(eval("return [...document.querySelectorAll('.git-space-part')].map(e => e.textContent);"),
              json::array({"main", "2 files changed"}));
    const json status = invoke("space_status", {{"paths", json::array({folder_.string()})}})["value"];
    EXPECT_EQ(status[0]["branch"], "main") << status.dump();
    shot("git-space-status");

    click(".pane-head .review-toggle");
    ASSERT_TRUE(shows(".review-file[data-path='a.txt'] .diff-row.add .pick")) << text_of(".review-panel");
    click(".review-file[data-path='a.txt'] .diff-row.add .pick");
    ASSERT_TRUE(shows(".review-draft textarea"));
    type_into(".review-draft textarea", "Name it better");
    click(".review-add");
    ASSERT_TRUE(shows(".review-thread.pending .review-edit"));

    // Edited before it is sent: the box holds the text, the new text stays.
    click(".review-thread.pending .review-edit");
    ASSERT_TRUE(shows(".review-edit-form textarea"));
    EXPECT_EQ(eval("return document.querySelector('.review-edit-form textarea').value;"), "Name it better");
    type_into(".review-edit-form textarea", "  Call it total  ");
    shot("review-edit");
    click(".review-edit-save");
    ASSERT_TRUE(holds("document.querySelector('.review-edit-form') === null")) << text_of(".review-panel");
    ASSERT_TRUE(
        holds("document.querySelector('.review-thread.pending .review-entry').textContent === 'You: Call it "
              "total'"))
        << text_of(".review-thread");
    const json review = invoke("review", {{"session", tab}})["value"];
    ASSERT_EQ(review["comments"].size(), 1u) << review.dump();
    EXPECT_EQ(review["comments"][0]["thread"][0]["text"], "Call it total");
    EXPECT_EQ(review["comments"][0]["state"], "pending");

    // Too long, it is refused with the backend's words and stays as it was;
    // emptied, it cannot be saved.
    click(".review-thread.pending .review-edit");
    ASSERT_TRUE(shows(".review-edit-form textarea"));
    type_into(".review-edit-form textarea", std::string(4001, 'x'));
    click(".review-edit-save");
    EXPECT_TRUE(reads(".review-error", "Too long: at most 4000 characters.")) << text_of(".review-panel");
    EXPECT_TRUE(shows(".review-edit-form textarea"));
    type_into(".review-edit-form textarea", "   ");
    EXPECT_TRUE(holds("document.querySelector('.review-edit-save').disabled"));
    click(".review-edit-cancel");
    EXPECT_TRUE(
        holds("document.querySelector('.review-thread.pending .review-entry').textContent === 'You: Call it "
              "total'"));
    EXPECT_EQ(invoke("review", {{"session", tab}})["value"]["comments"][0]["thread"][0]["text"],
              "Call it total");
}

TEST_F(ActivityViews, ACheckShowsAsTheAppsBackgroundJobWhileItRuns) {
    const std::string gate = (home_.root() / "gate").string();
    const std::string command = "while [ ! -e " + gate + " ]; do sleep 0.1; done";
    const std::string tab = checked_tab_beside_the_jobs(command);
    ASSERT_FALSE(HasFailure());
    eval("call('check_now', {session: " + json(tab).dump() + ", trust: true}); return null;");
    ASSERT_TRUE(shows(".app-job[data-state='running']")) << text_of(".jobs-panel");
    EXPECT_NE(text_of(".app-job[data-state='running'] .app-job-label").find(command), std::string::npos)
        << text_of(".app-job");
    EXPECT_EQ(text_of(".app-job[data-state='running'] .app-job-state"), "running…");
    shot("background-check-running");

    // Let go, it ends done with its time.
    std::ofstream(gate) << "";
    ASSERT_TRUE(holds("document.querySelector('.app-job[data-state=running]') === null"))
        << text_of(".jobs-panel");
    EXPECT_EQ(text_of(".app-job[data-state='done'] .app-job-state").rfind("done in ", 0), 0u)
        << text_of(".app-job");
    // One job, started and ended: its two events are one row.
    EXPECT_EQ(
        eval("return [...document.querySelectorAll('.app-job-label')].filter(e => e.textContent.includes(" +
             json(command).dump() + ")).length;"),
        1);
}

// Stopped from the jobs list, the check's command ends at once: its row
// says stopped and the tab's check is no longer running.
TEST_F(ActivityViews, ACheckStoppedFromTheJobsListEndsItsCommand) {
    const std::filesystem::path pid_file = home_.root() / "check.pid";
    const std::string tab =
        checked_tab_beside_the_jobs("echo $$ > '" + pid_file.string() + "'; exec sleep 1000");
    ASSERT_FALSE(HasFailure());
    eval("call('check_now', {session: " + json(tab).dump() + ", trust: true}); return null;");
    ASSERT_TRUE(shows(".app-job[data-state='running'] .stop-app-job")) << text_of(".jobs-panel");
    const pid_t pid = first_pid_in(pid_file);
    ASSERT_GT(pid, 0);

    click(".app-job[data-state='running'] .stop-app-job");
    ASSERT_TRUE(holds("document.querySelector('.app-job')?.dataset.state === 'stopped'"))
        << text_of(".jobs-panel");
    EXPECT_TRUE(process_gone(pid)) << "the stopped check's command still runs";
    const json checks = trelvin::testing::read_until(
        [&] { return invoke("checks")["value"]; },
        [&](const json& v) {
            return v.is_array() && std::ranges::any_of(v, [&](const json& c) {
                       return c.value("tab", "") == tab && c.value("state", "") != "checking";
                   });
        },
        250);
    const auto own = std::ranges::find_if(checks, [&](const json& c) { return c.value("tab", "") == tab; });
    ASSERT_NE(own, checks.end()) << checks.dump();
    EXPECT_EQ((*own)["state"], "failed") << checks.dump();
}

}  // namespace

// An import link the app was started with opens its flow once the page has
// loaded: the MCP import, with the servers another tool keeps found, and
// nothing imported until the person chooses.
class ImportLinkPage : public trelvin::testing::WorkspacePage {};

TEST_F(ImportLinkPage, AStartLinkOpensTheMcpImportWithTheServersFound) {
    namespace fs = std::filesystem;
    configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
    fs::create_directories(home_.home() / ".cursor");
    std::ofstream(home_.home() / ".cursor" / "mcp.json")
        << json{{"mcpServers", {{"from-cursor", {{"command", "true"}}}}}}.dump();
    ASSERT_NO_FATAL_FAILURE(start_app({.args = {"trelvin://import?mcp"}}));

    ASSERT_TRUE(shows(".settings[role=dialog] .mcp-importable li")) << text_of("body");
    EXPECT_EQ(text_of(".settings-page-link[aria-current=page]"), "MCP servers");
    EXPECT_EQ(text_of(".mcp-importable li .mcp-name"), "from-cursor");
    shot("import-link-mcp");
    // Taken once: the backend holds no link any more, nothing was imported.
    EXPECT_EQ(invoke("take_opened_links")["value"], json::array());
    EXPECT_EQ(invoke("mcp_importable")["value"].size(), 1u);
}

// A worktrees link names the folder to scan: after a restart with the
// folder tab restored, the tab's GitHub view opens on the import, scanned.
TEST_F(ImportLinkPage, AStartLinkOpensTheWorktreeImportOfItsFolder) {
    namespace fs = std::filesystem;
    configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(make_repository());
    const fs::path scan = home_.root() / "other tool";
    fs::create_directories(scan);
    trelvin::testing::ChildOptions options;
    options.env = {{"GIT_CONFIG_NOSYSTEM", "1"}};
    options.cwd = folder_;
    const auto added = trelvin::testing::run_script(
        "git worktree add -q -b side '" + (scan / "side").string() + "'", options);
    ASSERT_TRUE(added && added->exit_code == 0) << (added ? added->err : std::string("no git"));
    ASSERT_NO_FATAL_FAILURE(start_app());
    ASSERT_EQ(invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}})["ok"], true);
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 2"));
    ok({{"op", "exit"}, {"code", 0}});
    ASSERT_TRUE(app_->wait(std::chrono::seconds(10)));
    app_.reset();

    // As the desktop writes it: the folder's space encoded.
    std::string link = "trelvin://import?worktrees=" + scan.string();
    link.replace(link.find(' '), 1, "%20");
    ASSERT_NO_FATAL_FAILURE(start_app({.args = {link}}));
    ASSERT_TRUE(shows(".github-panel .import-worktree")) << text_of("body");
    EXPECT_EQ(eval("return document.querySelector('.import-folder').value;"), scan.string());
    EXPECT_EQ(eval("return document.querySelector('.github-view-import').getAttribute('aria-pressed');"),
              "true");
    const json paths =
        eval("return [...document.querySelectorAll('.import-worktree')].map(e => e.dataset.path);");
    EXPECT_NE(std::find(paths.begin(), paths.end(), json((scan / "side").string())), paths.end())
        << paths.dump();
    shot("import-link-worktrees");
}
