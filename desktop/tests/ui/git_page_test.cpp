// A tab's git view in the real window on a private X server, with real git:
// two of three changed files committed, the third left as it was; the new
// commit found in the history with its files and a file's diff, unified and
// side by side; the tab moved onto a new branch, its branch renamed, and
// the tab moved between the repository's spaces; a review comment on a changed line sent to the agent as a
// round and answered by it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/workspace_page.hpp"
#include "testing/acp_peer.hpp"
#include "testing/async_run.hpp"

namespace {

using json = nlohmann::json;

class GitPage : public trelvin::testing::WorkspacePage {
protected:
    std::string git(const std::string& script) {
        trelvin::testing::ChildOptions options;
        options.env = {{"GIT_CONFIG_NOSYSTEM", "1"}};
        options.cwd = folder_;
        const auto ran = trelvin::testing::run_script(script, options);
        EXPECT_TRUE(ran && ran->exit_code == 0) << (ran ? ran->err : std::string("no git"));
        return ran ? ran->out : std::string();
    }

    // Ticks the changed file `path` in the list.
    void choose(const std::string& path) {
        eval(
            "[...document.querySelectorAll('.git-file')].find(li => "
            "li.querySelector('.git-path').textContent "
            "=== " +
            json(path).dump() + ").querySelector('input').click(); return null;");
    }
};

TEST_F(GitPage, TwoOfThreeChangedFilesAreCommitted) {
    configure("on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n");
    ASSERT_NO_FATAL_FAILURE(make_repository());
    git("git config user.name T && git config user.email t@example.com && "
        "printf 'one\\ntwo\\nthree\\n' > a.txt && echo b > b.txt && echo c > c.txt && git add . && "
        "git -c user.name=T -c user.email=t@example.com commit -q -m files");
    git("printf 'one\\n2\\nthree\\nfour\\n' > a.txt && echo B > b.txt && echo C > c.txt");
    ASSERT_NO_FATAL_FAILURE(start_app());
    const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
    ASSERT_EQ(made["ok"], true) << made.dump();
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 2"));
    eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
    click(".pane-head .git-toggle");
    ASSERT_TRUE(holds("document.querySelectorAll('.git-file').length === 3"));
    EXPECT_EQ(
        eval("return [...document.querySelectorAll('.git-file')].map(li => "
             "[li.querySelector('.git-status').textContent, li.querySelector('.git-path').textContent]);"),
        json::array({json::array({"modified", "a.txt"}), json::array({"modified", "b.txt"}),
                     json::array({"modified", "c.txt"})}));
    EXPECT_EQ(text_of(".git-branch"), "main");
    EXPECT_TRUE(holds("document.querySelector('.git-commit-button').disabled"));

    choose("a.txt");
    choose("c.txt");
    type_into(".git-message", "Change a and c");
    EXPECT_TRUE(holds("document.querySelector('.git-commit-button').textContent === 'Commit 2 files'"));
    shot("git-changes");
    click(".git-commit-button");
    ASSERT_TRUE(holds("document.querySelectorAll('.git-file').length === 1")) << text_of(".git-panel");
    EXPECT_EQ(text_of(".git-file .git-path"), "b.txt");
    EXPECT_EQ(git("git log -1 --format=%s --name-only"), "Change a and c\n\na.txt\nc.txt\n");
    EXPECT_EQ(git("git status --porcelain"), " M b.txt\n");

    // The file left out opens its diff from the list.
    click(".git-file-diff[data-path='b.txt']");
    ASSERT_TRUE(shows(".git-change-diff .diff-row.add")) << text_of(".git-panel");
    EXPECT_EQ(eval("return [...document.querySelectorAll('.git-change-diff .diff-row.add, .git-change-diff "
                   ".diff-row.del')].map(r => r.querySelector('.code').textContent);"),
              json::array({"-b", "+B"}));
    shot("git-change-diff");

    // The commit in the history, its files and a file's diff.
    click(".git-view-history");
    ASSERT_TRUE(holds("document.querySelectorAll('.git-commit-row').length === 3"));
    EXPECT_EQ(text_of(".git-commit-row .git-subject"), "Change a and c");
    click(".git-commit-row");
    ASSERT_TRUE(holds("document.querySelectorAll('.git-commit-files button').length === 2"));
    click(".git-commit-files button");
    ASSERT_TRUE(shows(".diff-view .diff-row.add"));
    EXPECT_EQ(eval("return [...document.querySelectorAll('.diff-row.add, .diff-row.del')].map(r => "
                   "[r.classList.contains('add') ? '+' : '-', r.dataset.old ?? null, r.dataset.new ?? null, "
                   "r.querySelector('.code').textContent.slice(1)]);"),
              json::array({json::array({"-", "2", nullptr, "two"}), json::array({"+", nullptr, "2", "2"}),
                           json::array({"+", nullptr, "4", "four"})}));
    click(".diff-modes button:nth-child(2)");
    ASSERT_TRUE(shows(".diff-view[data-mode=split] .diff-row.pair"));
    EXPECT_EQ(eval("return [...document.querySelectorAll('.diff-row.pair')].map(r => "
                   "[...r.querySelectorAll('.code')].map(c => c.textContent));"),
              json::array({json::array({"one", "one"}), json::array({"two", "2"}),
                           json::array({"three", "three"}), json::array({"", "four"})}));
    shot("git-history-diff");

    // A new branch moves the tab into a worktree of its own, and a rename
    // follows.
    click(".git-view-branches");
    ASSERT_TRUE(shows(".git-branches li.current"));
    EXPECT_EQ(text_of(".git-branches li.current span"), "main");
    type_into(".git-branch-form input", "feature");
    click(".git-branch-form .git-new-branch");
    // First it says where the tab goes and what stays behind.
    ASSERT_TRUE(shows(".git-new-branch-ask")) << text_of(".git-panel");
    EXPECT_NE(text_of(".git-new-branch-ask").find("1 uncommitted change stays in " + folder_.string()),
              std::string::npos)
        << text_of(".git-new-branch-ask");
    EXPECT_EQ(invoke("list_agents")["value"]["sessions"].back()["path"], folder_.string());
    shot("git-new-branch-ask");
    click(".git-new-branch-go");
    ASSERT_TRUE(holds("document.querySelector('.pane-head .pane-meta').textContent === 'feature'"))
        << text_of(".git-panel");
    ASSERT_TRUE(holds("document.querySelector('.git-branches li.current span')?.textContent === 'feature'"));
    const json moved = invoke("list_agents")["value"]["sessions"].back();
    EXPECT_NE(moved["path"], folder_.string()) << moved.dump();
    EXPECT_EQ(moved["branch"], "feature") << moved.dump();
    type_into(".git-branch-form input", "feature-two");
    click(".git-branch-form button:nth-of-type(2)");
    ASSERT_TRUE(
        holds("document.querySelector('.git-branches li.current span')?.textContent === 'feature-two'"))
        << text_of(".git-panel");
    const json renamed = invoke("list_agents")["value"]["sessions"].back();
    EXPECT_EQ(git("git -C '" + renamed["path"].get<std::string>() + "' branch --show-current"),
              "feature-two\n");
    shot("git-branches");

    // The repository's spaces: the main folder and the tab's worktree; the
    // tab moves back into the main folder.
    ASSERT_TRUE(holds("document.querySelectorAll('.git-spaces li').length === 2")) << text_of(".git-panel");
    EXPECT_EQ(text_of(".git-spaces li.current .git-space-name"), "feature-two");
    click(".git-spaces .git-space-move");
    ASSERT_TRUE(
        holds("document.querySelector('.git-spaces li.current .git-space-name')?.textContent === "
              "'main'"))
        << text_of(".git-panel");
    EXPECT_EQ(invoke("list_agents")["value"]["sessions"].back()["path"], folder_.string());

    // A branch opened in a tab of its own.
    click(".git-branches li:not(.current) button:nth-of-type(2)");
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 3")) << text_of(".git-panel");
    const json opened = invoke("list_agents")["value"]["sessions"].back();
    EXPECT_EQ(git("git -C '" + opened["path"].get<std::string>() + "' branch --show-current"),
              "feature-two\n");
}

TEST_F(GitPage, AReviewCommentOnALineIsSentAsARoundAndAnswered) {
    const std::filesystem::path log = home_.root() / "agent.log";
    configure(R"(on initialize
  reply {"protocolVersion":1,"agentCapabilities":{"loadSession":true,"mcpCapabilities":{"http":true}}}
on session/prompt
  mcp_call review_reply {"id":"c1","state":"fixed","text":"Renamed it."}
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Done."}}
  reply {"stopReason":"end_turn"}
)",
              log);
    ASSERT_NO_FATAL_FAILURE(make_repository());
    git("git config user.name T && git config user.email t@example.com && printf 'one\\ntwo\\n' > a.txt && "
        "git add . && git commit -q -m files && printf 'one\\nTWO\\n' > a.txt");
    ASSERT_NO_FATAL_FAILURE(start_app());
    const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
    ASSERT_EQ(made["ok"], true) << made.dump();
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 2"));
    eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
    click(".pane-head .review-toggle");
    ASSERT_TRUE(shows(".review-file[data-path='a.txt'] .diff-row.add .pick")) << text_of(".review-panel");

    // A line reads as its diff mark and text: the comment button stands apart.
    EXPECT_EQ(text_of(".review-file[data-path='a.txt'] .diff-row.ctx .code"), " one");
    EXPECT_EQ(text_of(".review-file[data-path='a.txt'] .diff-row.add .code"), "+TWO");

    // A comment on the added line, on its new side; the box takes the keys.
    click(".diff-row.add .pick");
    ASSERT_TRUE(shows(".review-draft textarea"));
    EXPECT_TRUE(holds("document.activeElement === document.querySelector('.review-draft textarea')"));
    type_into(".review-draft textarea", "Name it better");
    click(".review-add");
    ASSERT_TRUE(shows(".review-thread.pending"));
    const json review = invoke("review", {{"session", made["value"]["id"]}})["value"];
    ASSERT_EQ(review["comments"].size(), 1u) << review.dump();
    EXPECT_EQ(review["comments"][0]["anchor"]["side"], "new");
    EXPECT_EQ(review["comments"][0]["anchor"]["line"], 2);
    EXPECT_EQ(review["comments"][0]["anchor"]["code"], "TWO");
    EXPECT_EQ(text_of(".review-send-button"), "Send 1 comment");
    shot("review-comment");

    // Side by side, a removed line takes a comment on its old side, shown under its pair.
    click(".review-file[data-path='a.txt'] .diff-modes button:nth-child(2)");
    ASSERT_TRUE(shows(".review-file[data-path='a.txt'] .diff-view[data-mode=split] .diff-row.pair"));
    click(".review-file[data-path='a.txt'] .diff-row.pair .pick[aria-label='Comment on line 2']");
    ASSERT_TRUE(shows(".review-draft textarea"));
    type_into(".review-draft textarea", "Why upper case?");
    click(".review-add");
    ASSERT_TRUE(holds("document.querySelectorAll('.review-under .review-thread.pending').length === 2"))
        << text_of(".review-panel");
    const json both = invoke("review", {{"session", made["value"]["id"]}})["value"]["comments"];
    ASSERT_EQ(both.size(), 2u) << both.dump();
    EXPECT_EQ(both[1]["anchor"]["side"], "old");
    EXPECT_EQ(both[1]["anchor"]["line"], 2);
    EXPECT_EQ(both[1]["anchor"]["code"], "two");
    shot("review-split-comment");
    click(".review-thread.pending:not([data-comment='c1']) .review-delete");
    ASSERT_TRUE(holds("document.querySelectorAll('.review-thread.pending').length === 1"));

    // Sent as a round; the agent's answer comes back into the thread.
    click(".review-send-button");
    ASSERT_TRUE(holds("document.querySelector('.review-thread.addressed') !== null"))
        << text_of(".review-panel");
    EXPECT_TRUE(
        holds("document.querySelector('.review-thread.addressed').textContent.includes('Renamed it.')"));
    EXPECT_TRUE(holds("document.querySelectorAll('.review-rounds li').length === 1"));
    const std::string round = text_of(".review-rounds li");
    EXPECT_TRUE(round.starts_with("Round 1: 1 comment") && round.find("comments") == std::string::npos)
        << round;
    const auto prompts = trelvin::testing::fake_agent_received(log, "session/prompt");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_NE(prompts[0].dump().find("Name it better"), std::string::npos) << prompts[0].dump();
    EXPECT_TRUE(holds("document.querySelector('.rail li.active .status.done') !== null"))
        << invoke("list_agents").dump();
    EXPECT_TRUE(holds("!document.querySelector('.review-resolve').disabled"));
    shot("review-answered");

    // The conversation shows the round as a review round, not as the agent's instructions.
    click(".pane-head .review-toggle");
    ASSERT_TRUE(shows(".msg.review-round[data-round='1']")) << text_of(".conversation");
    EXPECT_NE(text_of(".msg.review-round").find("Review round 1"), std::string::npos);
    EXPECT_NE(text_of(".msg.review-round .round-comments").find("Name it better"), std::string::npos);
    // The commented line's code is drawn as code, without its backticks.
    EXPECT_EQ(text_of(".msg.review-round .round-comments code"), "TWO");
    EXPECT_EQ(text_of(".msg.review-round .round-comments").find('`'), std::string::npos);
    EXPECT_EQ(text_of(".msg.review-round").find("review-notes"), std::string::npos);
    EXPECT_EQ(text_of(".msg.review-round").find("review_reply"), std::string::npos);
    shot("review-round-in-conversation");
}

// A round sent while the agent works is queued, and the window says so only
// until the round has gone out at the turn's end.
TEST_F(GitPage, AQueuedRoundStopsSayingQueuedOnceItWentOut) {
    const std::filesystem::path log = home_.root() / "agent.log";
    configure(R"(on session/prompt
  sleep 1500
  reply {"stopReason":"end_turn"}
on session/prompt
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"On it."}}
  reply {"stopReason":"end_turn"}
)",
              log);
    ASSERT_NO_FATAL_FAILURE(make_repository());
    git("git config user.name T && git config user.email t@example.com && printf 'one\\ntwo\\n' > a.txt && "
        "git add . && git commit -q -m files && printf 'one\\nTWO\\n' > a.txt");
    ASSERT_NO_FATAL_FAILURE(start_app());
    const json made = invoke("create_agent", {{"space", folder_.string()}, {"acpAgent", "fake"}});
    ASSERT_EQ(made["ok"], true) << made.dump();
    ASSERT_TRUE(holds("document.querySelectorAll('.rail .tab').length === 2"));
    eval("[...document.querySelectorAll('.rail .tab')].at(-1).click(); return null;");
    ASSERT_TRUE(shows(".composer textarea"));
    ASSERT_NO_FATAL_FAILURE(send_prompt("Work on it"));
    ASSERT_TRUE(holds("document.querySelector('.rail li.active .status.working') !== null"));
    click(".pane-head .review-toggle");
    ASSERT_TRUE(shows(".review-file[data-path='a.txt'] .diff-row.add .pick")) << text_of(".review-panel");
    click(".diff-row.add .pick");
    ASSERT_TRUE(shows(".review-draft textarea"));
    type_into(".review-draft textarea", "Name it better");
    click(".review-add");
    ASSERT_TRUE(shows(".review-thread.pending"));
    click(".review-send-button");
    ASSERT_TRUE(shows(".review-told"));
    EXPECT_EQ(text_of(".review-told"), "Queued: it goes to the agent when its turn ends.");

    // The turn ends, the round goes out: the note goes with it.
    ASSERT_TRUE(holds("document.querySelectorAll('.review-rounds li').length === 1", 1500))
        << text_of(".review-panel");
    EXPECT_TRUE(holds("document.querySelector('.review-told') === null")) << text_of(".review-panel");
    // The round's record is shown before the agent's log has the prompt.
    EXPECT_TRUE(trelvin::testing::eventually(
        [&] { return trelvin::testing::fake_agent_received(log, "session/prompt").size() == 2u; }));
}

}  // namespace
