// A tab's branches and the repository's spaces through the command table,
// on the state the running application builds: real git on a repository
// with a bare origin and linked worktrees, the fake agent in the tab logging
// every line it reads, and the events the window gets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "paths/paths.hpp"
#include "support/app_commands.hpp"
#include "testing/acp_peer.hpp"
#include "testing/async_run.hpp"
#include "testing/git_repo.hpp"
#include "testing/processes.hpp"
#include "testing/slurp.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using trelvin::testing::shown;
using trelvin::testing::slurp;

// A scenario for the fake agent that ends each turn at once, with no tool call and no approval.
// send_prompt can then answer "null", and the tab is idle by the time a test switches or renames
// its branch.
constexpr const char* kEndTurn = R"(
on session/prompt
  reply {"stopReason":"end_turn"}
)";

// Fixture with three places for a tab to work in: the main checkout on main, a linked worktree on
// other, and a bare origin that stands in for the remote. Agents stopped and started within one
// test write to the same log, so a test can compare what the first and the second one were told.
class GitBranches : public trelvin::testing::AppCommandsTest {
protected:
    void SetUp() override {
        AppCommandsTest::SetUp();
        origin_ = git_.init_bare("shop.git");
        repo_ = git_.init("shop");
        git_.git(repo_, {"remote", "add", "origin", origin_.string()});
        // Pushed before the branch other exists, so origin holds main alone. The branch listing
        // relies on this when it expects just origin/main under "remote".
        git_.git(repo_, {"push", "-q", "-u", "origin", "main"});
        other_ = git_.root() / "other-tree";
        // Makes the branch and checks it out in one step. git keeps a branch checked out in one
        // worktree at a time, so a tab that asks for other has to go to this folder.
        git_.git(repo_, {"worktree", "add", "-q", "-b", "other", other_.string()});
    }
    std::vector<ordered_json> received(const std::string& method) const {
        return trelvin::testing::fake_agent_received(agent_log_, method);
    }
    // The text of the last prompt the agent got.
    std::string last_prompt() const {
        const auto prompts = received("session/prompt");
        // With no prompt logged the result is an empty string, so a comparison fails with a
        // readable message; back() on an empty vector would be undefined behaviour.
        return prompts.empty() ? std::string()
                               : prompts.back()["params"]["prompt"][0]["text"].get<std::string>();
    }
    // The session-event entries of one tab, in the order the window got them. Tests read back() as
    // the latest state, and compare the size before and after a call to show that nobody was told.
    std::vector<ordered_json> tab_events(const std::string& tab) {
        std::vector<ordered_json> out;
        for (auto& e : events("session-event"))
            if (e.is_object() && e["id"] == tab) out.push_back(e);
        return out;
    }
    // The tab's record as list_agents gives it, or a JSON null when the tab is not listed.
    // Indexing that null result directly, as in tab_listed(tab)["path"], yields null again, so the
    // comparison fails without throwing.
    ordered_json tab_listed(const std::string& tab) {
        auto listed = run("list_agents", ordered_json::object());
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
        // in a function that returns one. The test below keeps a failed call from being
        // dereferenced.
        EXPECT_TRUE(listed) << listed.error();
        if (listed)
            for (auto& info : (*listed)["sessions"])
                if (info["id"] == tab) return info;
        return nullptr;
    }
    // The answer expected from a switch, a create or a rename. It is compared as text, so the key
    // order counts: branch, path, moved. "moved" speaks of the folder alone: a rename that leaves
    // the worktree where it was answers with the new branch and false.
    static std::string move_json(const std::string& branch, const fs::path& path, bool moved) {
        return ordered_json{{"branch", branch}, {"path", path.string()}, {"moved", moved}}.dump();
    }

    ordered_json own_branch_tab(const std::string& branch);
    // A hook of the repository (which its worktrees share) that leaves a
    // marker when it runs; the marker's path.
    fs::path plant_hook(const std::string& name) {
        // The marker lies beside the checkouts and not inside one, so it never turns up as an
        // untracked file in a status answer.
        const fs::path marker = git_.root() / (name + "-ran");
        const fs::path hook = repo_ / ".git" / "hooks" / name;
        // The stream is a temporary, closed at the end of this statement, so the script is
        // complete on disk before git can run it.
        std::ofstream(hook) << "#!/bin/sh\ntouch '" << marker.string() << "'\n";
        // git passes over a hook that is not executable. Without this the checks that no hook ran
        // would hold whatever the commands did.
        fs::permissions(hook, fs::perms::owner_all);
        return marker;
    }

    trelvin::testing::GitSandbox git_;
    fs::path origin_, repo_, other_;
};

TEST_F(GitBranches, ASwitchMovesTheTabAndItsNextTurnStartsTheAgentThereWithTheNote) {
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(kEndTurn));
    const std::string tab = new_fake_tab(repo_);
    ASSERT_EQ(shown(run("send_prompt", {{"session", tab}, {"prompt", "one"}})), "null");
    // The process id has to be read while the agent still runs; after the switch it is the only
    // way to look for that process under /proc.
    const auto agents = trelvin::testing::processes_naming(scenario_file_.string());
    ASSERT_EQ(agents.size(), 1u);

    EXPECT_EQ(shown(run("switch_session_branch", {{"session", tab}, {"name", "other"}})),
              move_json("other", other_, true));
    // Closed and waited for by the answer: not even a zombie is left.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(agents[0])));
    const auto told = tab_events(tab);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back()["folder"], "other");
    EXPECT_EQ(told.back()["path"], other_.string());
    // other existed before the move, so it does not become the tab's own branch. Only a branch
    // made for the tab is carried in this field.
    EXPECT_TRUE(told.back()["branch"].is_null());
    // dump() adds the quotes and escapes the file uses, so the whole path has to match, not just
    // the start of a longer one.
    EXPECT_NE(slurp(paths::config_dir() / "tabs.json").find(ordered_json(other_.string()).dump()),
              std::string::npos);
    EXPECT_EQ(slurp(paths::config_dir() / "workspace"), other_.string());

    ASSERT_EQ(shown(run("send_prompt", {{"session", tab}, {"prompt", "two"}})), "null");
    // The new agent takes up the tab's conversation in the new folder.
    const auto resumed = received("session/load");
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_EQ(resumed[0]["params"]["cwd"], other_.string());
    EXPECT_EQ(received("session/new")[0]["params"]["cwd"], repo_.string());
    EXPECT_EQ(last_prompt(), "[Trelvin: this tab moved to branch `other`, in its own worktree at " +
                                 other_.string() + ". Work only there from now on.]\n\ntwo");
    // The note is spent on the first prompt after the move. "two" arrived behind it and a blank
    // line, "three" arrives bare.
    ASSERT_EQ(shown(run("send_prompt", {{"session", tab}, {"prompt", "three"}})), "null");
    EXPECT_EQ(last_prompt(), "three");
}

TEST_F(GitBranches, SwitchingToTheTabsOwnBranchKeepsItsAgentAndTellsNobody) {
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(kEndTurn));
    // A tab opened with a branch of its own.
    auto made = run("create_agent", {{"space", repo_.string()}, {"acpAgent", "fake"}, {"branch", "mine"}});
    ASSERT_TRUE(made) << made.error();
    const std::string tab = (*made)["id"];
    const fs::path own = (*made)["path"].get<std::string>();
    ASSERT_EQ((*made)["branch"], "mine");
    ASSERT_EQ(shown(run("send_prompt", {{"session", tab}, {"prompt", "one"}})), "null");
    // One agent, and its process id is kept to show below that a switch to the same branch does
    // not restart it.
    const auto agents = trelvin::testing::processes_naming(scenario_file_.string());
    ASSERT_EQ(agents.size(), 1u);
    const auto before = tab_events(tab).size();

    // The folder as the tab holds it, whatever separator git prints.
    EXPECT_EQ(shown(run("switch_session_branch", {{"session", tab}, {"name", "origin/mine"}})),
              move_json("mine", own, false));
    EXPECT_FALSE(trelvin::testing::process_gone(agents[0]));
    EXPECT_EQ(tab_events(tab).size(), before);
    // The switch still has one effect: the tab was opened with "mine" as its own branch, and
    // choosing that branch by hand clears the mark, both in the listing and in tabs.json. The
    // window gets no event for it.
    EXPECT_TRUE(tab_listed(tab)["branch"].is_null());
    EXPECT_NE(slurp(paths::config_dir() / "tabs.json").find(R"("auto_branch": null)"), std::string::npos);

    // Three ways to have no usable name: nothing is left once "origin/" is dropped, git would read
    // a leading dash as an option, and the name is empty from the start.
    for (const char* name : {"origin/", "-x", ""})
        EXPECT_EQ(shown(run("switch_session_branch", {{"session", tab}, {"name", name}})),
                  "error: Invalid branch name.")
            << name;
    EXPECT_EQ(shown(run("switch_session_branch", {{"session", "nope"}, {"name", "other"}})),
              "error: No session is available.");
    // None of the calls above reached the agent: its last prompt is still the one sent before
    // them.
    EXPECT_EQ(last_prompt(), "one");
}

TEST_F(GitBranches, ABranchNoWorktreeHasGetsOneFromItsRemoteName) {
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(kEndTurn));
    // Made, pushed and deleted again, the branch is left only as refs/remotes/origin/remote-only.
    // The switch therefore finds neither a local branch nor a worktree to reuse.
    git_.git(repo_, {"branch", "remote-only"});
    git_.git(repo_, {"push", "-q", "origin", "remote-only"});
    git_.git(repo_, {"branch", "-D", "remote-only"});
    const std::string tab = new_fake_tab(repo_);
    const fs::path made = paths::data_dir() / "worktrees" / "shop" / "remote-only";
    EXPECT_EQ(shown(run("switch_session_branch", {{"session", tab}, {"name", "origin/remote-only"}})),
              move_json("remote-only", made, true));
    // On a detached checkout this command prints "HEAD", so the answer also shows that a local
    // branch was made from the remote one.
    EXPECT_EQ(git_.git(made, {"rev-parse", "--abbrev-ref", "HEAD"}), "remote-only");
    EXPECT_EQ(tab_listed(tab)["path"], made.string());
}

TEST_F(GitBranches, AMoveThatCannotRememberTheFolderStillShowsAndSavesTheTab) {
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(kEndTurn));
    const std::string tab = new_fake_tab(repo_);
    // A folder where the remembered workspace file goes: it cannot be written.
    fs::remove(paths::config_dir() / "workspace");
    // The child folder keeps "workspace" from being empty, so it cannot simply be removed or
    // replaced by a file. The switch still answers as moved, with no word of the failed write.
    fs::create_directories(paths::config_dir() / "workspace" / "in-the-way");
    EXPECT_EQ(shown(run("switch_session_branch", {{"session", tab}, {"name", "other"}})),
              move_json("other", other_, true));
    const auto told = tab_events(tab);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back()["path"], other_.string());
    EXPECT_NE(slurp(paths::config_dir() / "tabs.json").find(ordered_json(other_.string()).dump()),
              std::string::npos);
}

TEST_F(GitBranches, ANewBranchGetsAWorktreeOfItsOwnWithNoHookRun) {
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(kEndTurn));
    // Planted before the branch is made, because git runs post-checkout when it adds a worktree; a
    // marker afterwards would mean that the command let hooks run.
    const fs::path marker = plant_hook("post-checkout");
    const std::string tab = new_fake_tab(repo_);

    // The name is changed twice. The space becomes a dash for the branch, feature/login-page, and
    // for the folder the slash becomes one too, feature-login-page, so worktrees lie side by side
    // under the repository's name.
    const fs::path made = paths::data_dir() / "worktrees" / "shop" / "feature-login-page";
    EXPECT_EQ(shown(run("create_session_branch", {{"session", tab}, {"name", "feature/login page"}})),
              move_json("feature/login-page", made, true));
    EXPECT_EQ(git_.git(made, {"rev-parse", "--abbrev-ref", "HEAD"}), "feature/login-page");
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(events("background").empty());
    const auto info = tab_listed(tab);
    // The label is the branch name with its slash, while the directory on disk is called
    // feature-login-page.
    EXPECT_EQ(info["folder"], "feature/login-page");
    // The branch was made for the tab: its record carries it, and so does tabs.json.
    EXPECT_EQ(info["branch"], "feature/login-page");
    EXPECT_NE(slurp(paths::config_dir() / "tabs.json").find(R"("auto_branch": "feature/login-page")"),
              std::string::npos);

    // Not made unique: git's own refusal.
    const auto again = run("create_session_branch", {{"session", tab}, {"name", "feature/login page"}});
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().find("already exists"), std::string::npos) << again.error();
    // The refused request leaves the tab in the worktree the first one made.
    EXPECT_EQ(tab_listed(tab)["path"], made.string());
}

TEST_F(GitBranches, BranchesAreListedAndFetched) {
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(kEndTurn));
    const std::string tab = new_fake_tab(repo_);
    EXPECT_EQ(shown(run("session_branches", {{"session", tab}})),
              R"({"current":"main","local":["main","other"],"remote":["origin/main"]})");
    // A fetch that changes a ref runs no hook either.
    const fs::path marker = plant_hook("reference-transaction");
    // This push also writes origin/other in the repository, and the next line deletes that ref
    // again, so the fetch below has a ref to bring back. Both changes set off the planted hook.
    git_.git(repo_, {"push", "-q", "origin", "other"});
    git_.git(repo_, {"update-ref", "-d", "refs/remotes/origin/other"});
    // git's own command line ran it.
    EXPECT_TRUE(fs::remove(marker));
    EXPECT_EQ(shown(run("fetch_session", {{"session", tab}})), "null");
    EXPECT_EQ(git_.git(repo_, {"rev-parse", "--verify", "-q", "refs/remotes/origin/other"}),
              git_.git(repo_, {"rev-parse", "other"}));
    EXPECT_FALSE(fs::exists(marker));

    // Outside any repository both pass git's refusal on.
    const std::string plain = new_fake_tab(folder_);
    const auto listed = run("session_branches", {{"session", plain}});
    ASSERT_FALSE(listed);
    EXPECT_NE(listed.error().find("not a git repository"), std::string::npos) << listed.error();
    // With no session given the command works on the active tab, here the one just opened outside
    // any repository.
    const auto fetched = run("fetch_session", ordered_json::object());
    ASSERT_FALSE(fetched);
    EXPECT_NE(fetched.error().find("not a git repository"), std::string::npos) << fetched.error();
    EXPECT_EQ(shown(run("fetch_session", {{"session", "nope"}})), "error: No session is available.");
}

// A tab opened on a branch of its own, in one of our worktrees.
ordered_json GitBranches::own_branch_tab(const std::string& branch) {
    auto made = run("create_agent", {{"space", repo_.string()}, {"acpAgent", "fake"}, {"branch", branch}});
    // A failure is reported here and a null handed back; a caller that then reads its "id" as a
    // string gets an exception, which ends the test.
    EXPECT_TRUE(made) << made.error();
    return made ? *made : ordered_json(nullptr);
}

TEST_F(GitBranches, ARenamedBranchTakesItsIdleWorktreeAlong) {
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(kEndTurn));
    const ordered_json made = own_branch_tab("fix-1");
    const std::string tab = made["id"];
    const fs::path ours = paths::data_dir() / "worktrees" / "shop";
    ASSERT_EQ(made["path"], (ours / "fix-1").string());
    // Planted after the tab's worktree was made, so the ref changes of that step cannot leave a
    // marker that would be blamed on the rename.
    const fs::path marker = plant_hook("reference-transaction");
    ASSERT_EQ(shown(run("send_prompt", {{"session", tab}, {"prompt", "one"}})), "null");
    const auto agents = trelvin::testing::processes_naming(scenario_file_.string());
    ASSERT_EQ(agents.size(), 1u);

    // "origin/" is dropped, so the branch becomes feature/login and the folder goes from fix-1 to
    // feature-login. The folder can follow because it is one of our worktrees and the agent's turn
    // has ended.
    EXPECT_EQ(shown(run("rename_session_branch", {{"session", tab}, {"name", "origin/feature/login"}})),
              move_json("feature/login", ours / "feature-login", true));
    EXPECT_FALSE(fs::exists(ours / "fix-1"));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(git_.git(ours / "feature-login", {"rev-parse", "--abbrev-ref", "HEAD"}), "feature/login");
    const auto told = tab_events(tab);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back()["path"], (ours / "feature-login").string());
    EXPECT_EQ(told.back()["folder"], "feature-login");
    EXPECT_EQ(told.back()["branch"], "feature/login");
    EXPECT_EQ(slurp(paths::config_dir() / "workspace"), (ours / "feature-login").string());
    // Its agent went with the old folder; the next one starts in the new one.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(agents[0])));
    ASSERT_EQ(shown(run("send_prompt", {{"session", tab}, {"prompt", "two"}})), "null");
    EXPECT_EQ(received("session/load").back()["params"]["cwd"], (ours / "feature-login").string());
    EXPECT_EQ(last_prompt(), "[Trelvin: this tab moved to branch `feature/login`, in its own worktree at " +
                                 (ours / "feature-login").string() +
                                 ". Work only there from now on.]\n\ntwo");
}

TEST_F(GitBranches, RenamesThatLeaveTheFolderOrAreRefused) {
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(kEndTurn));
    const fs::path ours = paths::data_dir() / "worktrees" / "shop";
    const std::string tab = own_branch_tab("fix-2")["id"];

    // The sibling is taken: only the branch gets its new name.
    fs::create_directories(ours / "feature-x");
    // The folder for feature/x would be feature-x, which now exists. The rename does not fail over
    // it: the branch changes, the worktree stays at fix-2 and "moved" is false.
    EXPECT_EQ(shown(run("rename_session_branch", {{"session", tab}, {"name", "feature/x"}})),
              move_json("feature/x", ours / "fix-2", false));
    EXPECT_EQ(tab_listed(tab)["branch"], "feature/x");
    EXPECT_EQ(git_.git(ours / "fix-2", {"rev-parse", "--abbrev-ref", "HEAD"}), "feature/x");

    // The same name: nothing happens, nobody is told.
    const auto before = tab_events(tab).size();
    EXPECT_EQ(shown(run("rename_session_branch", {{"session", tab}, {"name", "feature/x"}})),
              move_json("feature/x", ours / "fix-2", false));
    EXPECT_EQ(tab_events(tab).size(), before);

    // git refuses a name that is taken; the tab keeps its mark.
    const auto taken = run("rename_session_branch", {{"session", tab}, {"name", "other"}});
    ASSERT_FALSE(taken);
    EXPECT_NE(taken.error().find("already exists"), std::string::npos) << taken.error();
    EXPECT_EQ(tab_listed(tab)["branch"], "feature/x");

    // A local branch named origin/fix is renamed, not the branch fix.
    git_.git(repo_, {"branch", "fix"});
    // Makes the current branch's own name start with "origin/". The prefix is dropped from the
    // name asked for, never from the current one; otherwise the rename would hit the branch fix,
    // which is checked below to be still there.
    git_.git(other_, {"checkout", "-q", "-b", "origin/fix"});
    const std::string odd = new_fake_tab(other_);
    // This worktree was added by the fixture and is not under our worktrees folder, so only the
    // branch is renamed and the folder stays.
    EXPECT_EQ(shown(run("rename_session_branch", {{"session", odd}, {"name", "fixed"}})),
              move_json("fixed", other_, false));
    EXPECT_EQ(git_.git(other_, {"rev-parse", "--abbrev-ref", "HEAD"}), "fixed");
    EXPECT_EQ(git_.git(repo_, {"branch", "--list", "fix"}), "fix");
    // One "origin/" is dropped, once: the answer names the branch git made.
    EXPECT_EQ(shown(run("rename_session_branch", {{"session", odd}, {"name", "origin/origin/odd"}})),
              move_json("origin/odd", other_, false));
    EXPECT_EQ(git_.git(other_, {"rev-parse", "--abbrev-ref", "HEAD"}), "origin/odd");

    const std::string main_tab = new_fake_tab(repo_);
    // "main" is refused as well, although a rename to the same name does nothing on other
    // branches: the default branch is ruled out first.
    for (const char* name : {"x", "main"})
        EXPECT_EQ(shown(run("rename_session_branch", {{"session", main_tab}, {"name", name}})),
                  "error: \"main\" is the default branch — make a new branch instead.");
    // An unusable name is reported before the default branch is, so the order of these two checks
    // shows in the answer.
    EXPECT_EQ(shown(run("rename_session_branch", {{"session", main_tab}, {"name", "origin/"}})),
              "error: Invalid branch name.");
    git_.git(other_, {"checkout", "-q", "--detach"});
    EXPECT_EQ(shown(run("rename_session_branch", {{"session", new_fake_tab(other_)}, {"name", "y"}})),
              "error: Not on a branch (detached HEAD).");
    EXPECT_EQ(shown(run("rename_session_branch", {{"session", new_fake_tab(folder_)}, {"name", "y"}})),
              "error: Not a git repository.");
}

TEST_F(GitBranches, AWorkingTabKeepsItsFolderThroughARename) {
    const fs::path ours = paths::data_dir() / "worktrees" / "shop";
    // The agent asks for permission in the middle of its turn and goes no further until it is
    // answered, which keeps the tab at work for as long as the test needs.
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(R"(
on session/prompt
  request session/request_permission {"sessionId":"sess-1","toolCall":{"toolCallId":"c1","title":"Edit README","kind":"edit","rawInput":{"path":"README"}},"options":[{"optionId":"yes","name":"Allow","kind":"allow_once"},{"optionId":"no","name":"Reject","kind":"reject_once"}]}
  reply {"stopReason":"end_turn"}
)"));
    const std::string tab = own_branch_tab("fix-3")["id"];
    // Sent without waiting: the answer comes only after the approval is resolved further down, so
    // waiting for it here would never end.
    const int prompt = send("send_prompt", {{"session", tab}, {"prompt", "edit"}});
    ordered_json card;
    ASSERT_TRUE(trelvin::testing::eventually([&] {
        auto cards = events("approval-request");
        if (!cards.empty()) card = cards[0];
        return !cards.empty();
    }));
    // The branch gets its new name, but the agent is working in the folder, so fix-3 stays in
    // place and "moved" is false.
    EXPECT_EQ(shown(run("rename_session_branch", {{"session", tab}, {"name", "fix-4"}})),
              move_json("fix-4", ours / "fix-3", false));
    EXPECT_EQ(git_.git(ours / "fix-3", {"rev-parse", "--abbrev-ref", "HEAD"}), "fix-4");
    // Any decision lets the turn go on, since the scenario replies end_turn either way. It has to
    // come before the prompt's answer is awaited.
    EXPECT_EQ(shown(run("resolve_approval", {{"id", card["id"]}, {"approved", false}, {"allowCopy", false}})),
              "null");
    EXPECT_EQ(shown(answer(prompt)), "null");
}

TEST_F(GitBranches, ASecondTabOpensOnABranch) {
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(kEndTurn));
    const std::string first = new_fake_tab(repo_);
    const auto opened = run("open_branch_tab", {{"session", first}, {"name", "other"}});
    ASSERT_TRUE(opened) << opened.error();
    const std::string second = (*opened)["id"];
    EXPECT_NE(second, first);
    EXPECT_EQ((*opened)["path"], other_.string());
    EXPECT_EQ((*opened)["title"], "other");
    // The default agent for new tabs, as a tab opened without one gets it.
    const auto plain = run("create_agent", {{"space", folder_.string()}});
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ((*opened)["acp_agent"], (*plain)["acp_agent"]);
    ASSERT_EQ(shown(run("select_agent", {{"id", second}})), "null");
    const auto told = tab_events(second);
    // Opening and selecting the tab add up to a single event, which carries the same record that
    // open_branch_tab answered with.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], *opened);
    EXPECT_EQ((*run("list_agents", ordered_json::object()))["active"], second);
    EXPECT_EQ(tab_listed(first)["path"], repo_.string());

    // The invoking tab's own branch: a second tab on the same folder.
    const auto same = run("open_branch_tab", {{"session", first}, {"name", "main"}});
    // main is already checked out in the first tab's folder, so no worktree is made and the two
    // tabs share it.
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ((*same)["path"], repo_.string());

    // A remote branch gets a worktree, the tab its name without "origin/".
    git_.git(repo_, {"branch", "remote-only"});
    git_.git(repo_, {"push", "-q", "origin", "remote-only"});
    git_.git(repo_, {"branch", "-D", "remote-only"});
    const auto remote = run("open_branch_tab", {{"name", "origin/remote-only"}});
    ASSERT_TRUE(remote) << remote.error();
    EXPECT_EQ((*remote)["title"], "remote-only");
    EXPECT_EQ((*remote)["path"], (paths::data_dir() / "worktrees" / "shop" / "remote-only").string());

    // Counted before the refused call, to show that a bad name leaves no half-opened tab behind.
    const auto count = (*run("list_agents", ordered_json::object()))["sessions"].size();
    EXPECT_EQ(shown(run("open_branch_tab", {{"session", first}, {"name", "-x"}})),
              "error: Invalid branch name.");
    EXPECT_EQ((*run("list_agents", ordered_json::object()))["sessions"].size(), count);
}

TEST_F(GitBranches, SpacesAreTheActiveTabsRepositorysWorkingCopies) {
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(kEndTurn));
    // No tab is open yet, so there is no repository to look at: the list is empty, while making a
    // space is an error.
    EXPECT_EQ(shown(run("spaces", ordered_json::object())), "[]");
    EXPECT_EQ(shown(run("create_space", {{"name", "x"}})),
              "error: Open a workspace in a git repository first.");

    const std::string tab = new_fake_tab(other_);
    // The main checkout comes first even though the tab works in other. "active" follows the tab's
    // folder and "primary" marks the main checkout; other was branched from main with no commit
    // since, so both are 0 ahead.
    EXPECT_EQ(shown(run("spaces", ordered_json::object())), ordered_json::array({{{"name", "main"},
                                                                                  {"path", repo_.string()},
                                                                                  {"branch", "main"},
                                                                                  {"ahead", 0},
                                                                                  {"primary", true},
                                                                                  {"active", false}},
                                                                                 {{"name", "other"},
                                                                                  {"path", other_.string()},
                                                                                  {"branch", "other"},
                                                                                  {"ahead", 0},
                                                                                  {"primary", false},
                                                                                  {"active", true}}})
                                                                .dump());

    const fs::path made = paths::data_dir() / "worktrees" / "shop" / "feature-new-page";
    EXPECT_EQ(shown(run("create_space", {{"name", "feature/new page"}})),
              ordered_json({{"name", "feature/new-page"},
                            {"path", made.string()},
                            {"branch", "feature/new-page"},
                            {"ahead", 0},
                            {"primary", false},
                            {"active", false}})
                  .dump());
    EXPECT_FALSE(events("background").empty());
    // Making a space does not enter it: the tab stays in other until select_space is called.
    EXPECT_EQ(tab_listed(tab)["path"], other_.string());
    // A name made of punctuation alone counts as no name, though the text is not empty.
    EXPECT_EQ(shown(run("create_space", {{"name", "!!!"}})), "error: A space needs a name.");
    // The same path asked for twice gives two entries: the answer has one for each path given, and
    // repeats are not merged.
    EXPECT_EQ(shown(run("space_status", {{"paths", {made.string(), made.string()}}})),
              ordered_json::array({{{"path", made.string()},
                                    {"branch", "feature/new-page"},
                                    {"ahead", 0},
                                    {"dirty", 0},
                                    {"linked", true}},
                                   {{"path", made.string()},
                                    {"branch", "feature/new-page"},
                                    {"ahead", 0},
                                    {"dirty", 0},
                                    {"linked", true}}})
                  .dump());

    EXPECT_EQ(shown(run("select_space", {{"path", made.string()}})), "null");
    EXPECT_EQ(tab_listed(tab)["path"], made.string());
    EXPECT_EQ(tab_events(tab).back()["folder"], "feature-new-page");
    EXPECT_EQ(slurp(paths::config_dir() / "workspace"), made.string());

    // A deleted worktree, or a file, is refused and the tab stays.
    git_.git(repo_, {"worktree", "remove", other_.string()});
    // The first path is gone from disk and the second is a file in the repository, so it takes a
    // directory to be selected, not just a path.
    for (const fs::path& gone : {other_, repo_ / "README"})
        EXPECT_EQ(shown(run("select_space", {{"path", gone.string()}})),
                  "error: That worktree no longer exists.");
    EXPECT_EQ(tab_listed(tab)["path"], made.string());
}

TEST_F(GitBranches, ChangesCommitsHistoryAndTheImportScanAnswerThroughTheirRows) {
    ASSERT_NO_FATAL_FAILURE(start_with_fake_agent(kEndTurn));
    const std::string tab = new_fake_tab(repo_);
    // The space in the name checks that the path stays in one piece through status, commit, log
    // and diff.
    std::ofstream(repo_ / "a b.txt") << "a\n";
    EXPECT_EQ(shown(run("session_git_changes", {{"session", tab}})),
              R"({"branch":"main","files":[{"path":"a b.txt","status":"untracked"}],"stashes":[]})");
    EXPECT_EQ(shown(run("workspace_git_status", ordered_json::object())),
              R"([{"path":"a b.txt","status":"untracked"}])");
    // Unlike making a branch or fetching, a commit does run the repository's hooks. This one ends
    // with touch succeeding, so it lets the commit through.
    const fs::path marker = plant_hook("pre-commit");
    EXPECT_EQ(shown(run("commit_files", {{"session", tab}, {"message", "add a"}, {"paths", {"a b.txt"}}})),
              "null");
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(shown(run("push_session_branch", {{"session", tab}})), "null");
    EXPECT_EQ(git_.git(origin_, {"rev-parse", "main"}), git_.git(repo_, {"rev-parse", "HEAD"}));
    // There is no stash at all, yet the error is about the id: its form is checked before git is
    // asked for a stash.
    EXPECT_EQ(shown(run("stash_pop", {{"session", tab}, {"id", "0"}})), "error: Invalid stash id.");

    const std::string head = git_.git(repo_, {"rev-parse", "HEAD"});
    auto page = run("git_log", {{"session", tab}, {"skip", 0}, {"limit", 1}});
    ASSERT_TRUE(page) << page.error();
    ASSERT_EQ(page->size(), 1u);
    EXPECT_EQ((*page)[0]["sha"], head);
    // The remote ref stands on this commit only because of the push above, which moved origin/main
    // along with the branch.
    EXPECT_EQ((*page)[0]["refs"], "HEAD -> refs/heads/main, refs/remotes/origin/main");
    auto commit = run("git_commit", {{"session", tab}, {"sha", head}});
    ASSERT_TRUE(commit) << commit.error();
    // Each file is a pair of git's status letter and the path; "A" is for added.
    EXPECT_EQ((*commit)["files"].dump(), R"([["A","a b.txt"]])");
    EXPECT_EQ(shown(run("git_commit_file_diff", {{"session", tab}, {"sha", "xyz"}, {"path", "a b.txt"}})),
              "error: Invalid commit id.");
    auto diff = run("git_commit_file_diff", {{"session", tab}, {"sha", head}, {"path", "a b.txt"}});
    ASSERT_TRUE(diff) << diff.error();
    // The file holds "a" and a line break, but the diff ends right after "+a": its last line break
    // is not part of the answer.
    EXPECT_TRUE(diff->get<std::string>().ends_with("+a")) << *diff;

    // The tab works in the repository's main checkout, outside the scanned folder.
    auto scan = run("conductor_scan", {{"folder", git_.root().string()}});
    ASSERT_TRUE(scan) << scan.error();
    // The linked worktree other-tree lies under the scanned folder too, but it is not counted as a
    // repository of its own.
    ASSERT_EQ((*scan)["repos"].size(), 1u);
    EXPECT_EQ((*scan)["repos"][0]["name"], "shop");
    EXPECT_EQ((*scan)["repos"][0]["worktrees"][0]["open"], true);
}

}  // namespace
}  // namespace trelvin::desktop
