/*
 * Tests how a new tab is opened and how tabs are listed, selected and given a fresh conversation.
 * Three plain tests cover choices made on the way: the kind of chat, the folder a group suggests
 * and the path typed relative to home. The fixture's tests then call create_agent with real
 * folders and git repositories and read the result back from the tab's state, the saved workspace,
 * the rail and the recorded events. A newly opened tab becomes the active one and can steer the
 * next call, so the order of the calls inside a test matters.
 */
#include "tabs/create_agent.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "paths/paths.hpp"
#include "sessions/incognito.hpp"
#include "sessions/rail.hpp"
#include "support/tabs_fixture.hpp"
#include "testing/git_repo.hpp"
#include "workspace/remembered.hpp"

namespace trelvin::app::tabs {
namespace {

namespace fs = std::filesystem;
using sessions::TabInfo;

// Gives an empty string for a success, so comparing with an expected message also fails when the
// call went through.
template <typename E>
std::string error_of(const E& result) {
    return result ? std::string() : result.error();
}

// Reads config_dir() when called, so it must run under the same settings as the call it checks.
std::string unknown_agent(const std::string& key) {
    return "There is no agent \"" + key +
           "\": agents are the built-in ones and those set up in Settings > Agents, which keeps them under "
           "[acp." +
           key + "] in " + (paths::config_dir() / "config.toml").string() + ".";
}

class CreateAgent : public testing::TabsTest {
protected:
    std::expected<TabInfo, std::string> create(CreateAgentArgs args) {
        return run(create_agent(*services_, std::move(args)));
    }
    TabInfo created(CreateAgentArgs args) {
        auto info = create(std::move(args));
        EXPECT_TRUE(info) << info.error();
        return info.value_or(TabInfo{});
    }
    // Returns a copy, and the read guard is released inside the coroutine. Later changes to the
    // tab are not seen, so tests call it again after each step. The tab is used without a check:
    // the id must belong to an open tab.
    sessions::TabState state_of(const std::string& id) {
        return run([&]() -> boost::asio::awaitable<sessions::TabState> {
            auto tab = co_await sessions::find_session(*manager_, id);
            co_return *co_await tab->state.read();
        }());
    }
    void set_name(const std::string& id, std::string name) {
        run([&]() -> boost::asio::awaitable<void> {
            auto tab = co_await sessions::find_session(*manager_, id);
            auto state = co_await tab->state.write();
            state->agent_name = std::move(name);
        }());
    }
    std::size_t tab_count() { return run(sessions::list_sessions(*manager_)).size(); }
    std::string active() { return run(sessions::active_tab_id(*manager_)); }

    testing::GitSandbox git_;
};

TEST(ChatKinds, ResolvedFromChatGroupAndPlace) {
    struct Case {
        std::optional<std::string> chat, group;
        bool place;
        std::variant<ChatKind, std::string> want;
    };
    // An explicit kind is decided first and must match exactly: "Chat" and the empty string are
    // errors, not None. Without one, the group "Chats" makes a chat only when the place flag is
    // false, and " Chats" with its leading space is no match.
    const std::vector<Case> cases = {
        {"incognito", "Work", false, ChatKind::Incognito},
        {"chat", std::nullopt, true, ChatKind::Chat},
        {"Chat", std::nullopt, false, std::string("Unknown kind of chat: Chat.")},
        {"", std::nullopt, false, std::string("Unknown kind of chat: .")},
        {std::nullopt, "Chats", false, ChatKind::Chat},
        {std::nullopt, "Chats", true, ChatKind::None},
        {std::nullopt, " Chats", false, ChatKind::None},
        {std::nullopt, std::nullopt, false, ChatKind::None},
    };
    for (const auto& c : cases) {
        auto kind = resolve_chat_kind(c.chat, c.group, c.place);
        if (std::holds_alternative<std::string>(c.want)) {
            EXPECT_EQ(error_of(kind), std::get<std::string>(c.want));
        } else {
            // value_or(None) alone would let an error pass where None is wanted; the second check
            // rules that out.
            EXPECT_EQ(kind.value_or(ChatKind::None), std::get<ChatKind>(c.want));
            EXPECT_TRUE(kind);
        }
    }
}

TEST(GroupFolder, FirstTabWithoutParentElseTheDefault) {
    // For "api" the first entry is passed over for its flag and the second for having no folder,
    // which leaves /y.
    const std::vector<FolderCandidate> api = {
        {"api", true, fs::path("/x")}, {"api", false, std::nullopt}, {"api", false, fs::path("/y")}};
    const std::optional<fs::path> def = fs::path("/d");
    EXPECT_EQ(pick_group_folder("api", std::nullopt, def, api), fs::path("/y"));
    // With only the first two entries no unflagged one has a folder, so the flagged /x is taken.
    // The spaces around the name are trimmed.
    EXPECT_EQ(pick_group_folder(" api ", "web", def, {api[0], api[1]}), fs::path("/x"));
    // A second argument equal to the group gives the default, although /y would match.
    EXPECT_EQ(pick_group_folder("api", "api", def, api), def);
    EXPECT_EQ(pick_group_folder("API", std::nullopt, def, api), def);
    EXPECT_EQ(pick_group_folder("  ", std::nullopt, def, api), def);
    EXPECT_EQ(pick_group_folder(std::nullopt, std::nullopt, std::nullopt, api), std::nullopt);
}

TEST(HomePath, TildeAndRelativeFromHome) {
    struct Case {
        std::optional<std::string> home;
        std::string typed;
        std::string want;
    };
    const std::optional<std::string> ann = "/home/ann", unset = std::nullopt;
    // The tilde and the slashes after it are dropped before the rest is joined to home. A slash
    // left at the front would make the rest absolute, and joining would then discard home. Joining
    // an empty rest leaves the trailing slash of /home/ann/. Dots are not resolved, and with HOME
    // unset or not valid UTF-8 a relative path stays relative.
    const Case cases[] = {
        {ann, "~/Projects/app", "/home/ann/Projects/app"},
        {ann, "~//Projects/app", "/home/ann/Projects/app"},
        {ann, "Projects/app", "/home/ann/Projects/app"},
        {ann, "/srv/app", "/srv/app"},
        {ann, "~", "/home/ann/"},
        {ann, "", "/home/ann/"},
        // Another person's home is not reached through a tilde.
        {ann, "~bob/x", "/home/ann/bob/x"},
        {ann, "../up", "/home/ann/../up"},
        {std::string("/home/ann/"), "x", "/home/ann/x"},
        {unset, "~/x", "x"},
        {unset, "x", "x"},
        {unset, "/srv/app", "/srv/app"},
        {std::string("/home/\xff"), "~/x", "x"},
    };
    for (const Case& c : cases) {
        testing::ScopedEnv home("HOME", c.home);
        // Compared as strings, because fs::path equality treats repeated separators as one.
        EXPECT_EQ(resolve_home_path(c.typed).string(), c.want)
            << c.home.value_or("(unset)") << " " << c.typed;
    }
}

TEST_F(CreateAgent, EveryKindOfTab) {
    const fs::path plain = git_.root() / "plain";
    fs::create_directories(plain);
    const fs::path repo = git_.init("repo");

    // A local folder outside git, no tab open: a plain tab named after the folder.
    auto local = created({.space = plain.string()});
    auto state = state_of(local.id);
    EXPECT_EQ(state.space, plain);
    EXPECT_EQ(local.group, "plain");
    EXPECT_EQ(state.auto_branch, std::nullopt);
    EXPECT_EQ(workspace::load_workspace(), plain);

    // A chat: its private folder under the data folder, named by the tab id.
    auto chat = created({.group = "Work", .chat = "chat"});
    state = state_of(chat.id);
    // The kind of chat wins over the group asked for: Work is ignored and the tab goes to Chats.
    EXPECT_EQ(chat.group, "Chats");
    EXPECT_EQ(chat.title, "New session");
    EXPECT_TRUE(chat.chat);
    ASSERT_TRUE(state.scratch);
    EXPECT_EQ(state.scratch->parent_path(), paths::data_dir() / "chats");
    EXPECT_TRUE(state.scratch->filename().string().starts_with(chat.id + "-"));
    // Only the name is fixed at this point; opening the tab does not make the folder.
    EXPECT_FALSE(fs::exists(*state.scratch));
    EXPECT_EQ(state.acp_agent, "claude");
    EXPECT_EQ(active(), chat.id);

    auto incognito = created({.acp_agent = "codex", .chat = "incognito"});
    state = state_of(incognito.id);
    EXPECT_TRUE(state.incognito);
    EXPECT_EQ(state.scratch->parent_path(), sessions::incognito_chats_dir());
    EXPECT_EQ(state.acp_agent, "codex");

    // A folder in a repository with a branch asked for: a worktree of its own.
    auto tree = created({.group = "api", .space = repo.string(), .branch = "feature/x y"});
    state = state_of(tree.id);
    // A space cannot stand in a branch name, so "feature/x y" becomes "feature/x-y".
    EXPECT_EQ(state.auto_branch, "feature/x-y");
    ASSERT_TRUE(state.space);
    EXPECT_NE(*state.space, repo);
    EXPECT_EQ(git_.git(*state.space, {"branch", "--show-current"}), "feature/x-y");
    EXPECT_EQ(tree.group, "api");
    ASSERT_EQ(services_->copies().size(), 1u);
    EXPECT_EQ(services_->copies()[0].first, *state.space);

    // The same branch again: a name of its own.
    auto again = created({.space = repo.string(), .branch = "feature/x y"});
    EXPECT_EQ(state_of(again.id).auto_branch, "feature/x-y-1");

    // A remote tab keeps an explicit agent and touches no workspace file.
    auto remote = created({.remote_host = " build ", .remote_path = "/srv/app", .acp_agent = "codex"});
    state = state_of(remote.id);
    // The host is trimmed before it is stored, and with no group given it names the group too.
    EXPECT_EQ(state.remote, (sessions::RemoteSpace{"build", "/srv/app"}));
    EXPECT_EQ(remote.group, "build");
    EXPECT_EQ(state.acp_agent, "codex");
    EXPECT_EQ(state.space, std::nullopt);
    EXPECT_EQ(workspace::load_workspace(), again.path ? std::optional(fs::path(*again.path)) : std::nullopt);

    // Without arguments a new tab follows the active remote tab, without an agent key.
    auto follow = created({});
    state = state_of(follow.id);
    EXPECT_EQ(state.remote, (sessions::RemoteSpace{"build", "/srv/app"}));
    EXPECT_EQ(state.acp_agent, std::nullopt);

    // Each tab was announced with its record and saved.
    std::size_t announced = 0;
    // The comparison adds 1 or 0, so other events are not counted. Seven tabs were opened: local,
    // chat, incognito, tree, again, remote and follow.
    for (const auto& sent : events_->sent()) announced += sent.event == "session-event";
    EXPECT_EQ(announced, 7u);
    EXPECT_EQ(sessions::load_rail().size(), 6u);  // the incognito chat is never saved
}

TEST_F(CreateAgent, NewWorktreeNameSkipsEveryTakenName) {
    const fs::path repo = git_.init("repo");
    // Each lower number is taken in some way: agent-1 and agent-2 by open tabs, agent-3 by the
    // archived names and agent-4 by this branch. That leaves agent-5 as the first free name. The
    // tab named "Agent-1" shows that case does not matter.
    git_.git(repo, {"branch", "agent-4"});
    SessionsTest::neighbours_->archived = {"agent-3"};
    // With auto_branch false the tab opens in the repository itself, which gives the group a
    // folder without creating a branch.
    auto first = created({.group = "api", .space = repo.string(), .auto_branch = false});
    auto second = created({.group = "api", .space = repo.string(), .auto_branch = false});
    set_name(first.id, "Agent-1");
    set_name(second.id, "agent-2");
    EXPECT_EQ(state_of(first.id).auto_branch, std::nullopt);

    // No space: the group's folder, a worktree, and one new name for both.
    auto tab = created({.group = "api"});
    auto state = state_of(tab.id);
    EXPECT_EQ(state.auto_branch, "agent-5");
    EXPECT_EQ(state.agent_name, "agent-5");
    EXPECT_EQ(git_.git(*state.space, {"branch", "--show-current"}), "agent-5");
    EXPECT_TRUE(manager_->pending_names.empty());
}

TEST_F(CreateAgent, FailuresAddNoTabAndReleaseTheName) {
    const fs::path file = git_.root() / "file";
    std::ofstream(file) << "x";
    // A repository without a commit has nothing to branch a worktree from.
    const fs::path empty = git_.root() / "empty";
    git_.git(git_.root(), {"init", "-q", "-b", "main", empty.string()});
    // Succeeds because no worktree is asked for. It gives the group a folder for the failing call
    // below and is the tab that must stay active.
    auto anchor = created({.group = "api", .space = empty.string(), .auto_branch = false});
    const std::size_t before = tab_count();

    struct Case {
        CreateAgentArgs args;
        std::string error;
    };
    // A file counts as a missing folder. A host starting with a dash would be read by ssh as an
    // option, and a remote path has to start at the root. Agent keys match exactly: "Codex" is not
    // codex, and an empty key is one that was given, not the default.
    const std::vector<Case> cases = {
        {{.chat = "Chat"}, "Unknown kind of chat: Chat."},
        {{.space = file.string()}, "That folder no longer exists."},
        {{.space = (git_.root() / "missing").string()}, "That folder no longer exists."},
        {{.remote_host = "-oProxyCommand=x", .remote_path = "/srv"},
         "That does not look like an SSH destination."},
        {{.remote_host = "build", .remote_path = "srv"}, "The remote folder must be an absolute path."},
        {{.space = file.parent_path().string(), .acp_agent = "claud"}, unknown_agent("claud")},
        {{.acp_agent = "", .chat = "chat"}, unknown_agent("")},
        {{.remote_host = "build", .remote_path = "/srv", .acp_agent = "Codex"}, unknown_agent("Codex")},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(create(c.args)), c.error);

    auto failed = create({.group = "api"});
    ASSERT_FALSE(failed);
    // Only the two ends are pinned; the part in brackets gives the reason and is left open.
    EXPECT_TRUE(failed.error().starts_with("Could not give the new tab a worktree of its own ("))
        << failed.error();
    EXPECT_TRUE(failed.error().ends_with(
        "), so it was not opened: it would have shared the other agent's checkout."));
    EXPECT_EQ(tab_count(), before);
    EXPECT_TRUE(manager_->pending_names.empty());
    EXPECT_EQ(active(), anchor.id);
}

TEST_F(CreateAgent, AnAgentOfTheConfigurationIsTaken) {
    auto config = config::default_config();
    config.acp["mine"] = {"/bin/true", {}, std::nullopt, {}};
    services_->set_config(std::move(config));
    EXPECT_EQ(state_of(created({.acp_agent = "mine", .chat = "chat"}).id).acp_agent, "mine");
    EXPECT_EQ(state_of(created({.acp_agent = "gemini", .chat = "chat"}).id).acp_agent, "gemini");
}

TEST_F(CreateAgent, NoTabNoGroupNoSpace) {
    // The saved folder is not used to fill in a missing space: the tab gets no path, and opening
    // it clears the saved value.
    ASSERT_TRUE(workspace::save_workspace(git_.root()));
    auto tab = created({});
    EXPECT_EQ(tab.group, "main");
    EXPECT_EQ(tab.path, std::nullopt);
    EXPECT_EQ(workspace::load_workspace(), std::nullopt);
}

TEST_F(CreateAgent, ListSelectAndNewSession) {
    EXPECT_EQ(run(list_agents(*services_)).dump(), R"({"active":"","sessions":[]})");
    const fs::path plain = git_.root() / "plain";
    fs::create_directories(plain);
    auto local = created({.space = plain.string()});
    auto bare = created({.chat = "chat"});
    const auto list = run(list_agents(*services_));
    EXPECT_EQ(list["active"], bare.id);
    ASSERT_EQ(list["sessions"].size(), 2u);
    EXPECT_EQ(list["sessions"][0]["id"], local.id);

    EXPECT_EQ(error_of(run(select_agent(*services_, "s99"))), "No such session.");
    EXPECT_EQ(active(), bare.id);
    ASSERT_TRUE(run(select_agent(*services_, local.id)));
    EXPECT_EQ(active(), local.id);
    EXPECT_EQ(workspace::load_workspace(), plain);
    EXPECT_EQ(services_->noted(), std::vector<std::string>{local.id});
    // The chat has no folder, so selecting it clears the workspace that the tab before had set.
    ASSERT_TRUE(run(select_agent(*services_, bare.id)));
    EXPECT_EQ(workspace::load_workspace(), std::nullopt);

    // A fresh conversation: the stored one is forgotten, the rest stays.
    run([&]() -> boost::asio::awaitable<void> {
        // Sets up a stored conversation by hand, with the same id in the conversation and the
        // state, so that both can be seen to be cleared.
        auto tab = co_await sessions::find_session(*manager_, local.id);
        auto conversation = co_await tab->conversation.lock();
        conversation->id = 4;
        conversation->messages.push_back({provider::Role::User, {provider::Text{"q"}}});
        auto state = co_await tab->state.write();
        state->saved_id = 4;
    }());
    tasks_->add_task(local.id, {"one", "two"});
    tasks_->add_task(bare.id, {"kept"});
    const std::size_t events_before = events_->count();
    // The second call starts from an already empty conversation and must behave the same: two
    // events for each call, four in all, and one more ended workflow.
    ASSERT_TRUE(run(new_session(*services_, local.id)));
    ASSERT_TRUE(run(new_session(*services_, local.id)));
    EXPECT_EQ(state_of(local.id).saved_id, std::nullopt);
    EXPECT_EQ(state_of(local.id).space, plain);
    run([&]() -> boost::asio::awaitable<void> {
        auto tab = co_await sessions::find_session(*manager_, local.id);
        auto conversation = co_await tab->conversation.lock();
        EXPECT_TRUE(conversation->messages.empty());
        EXPECT_EQ(conversation->id, std::nullopt);
    }());
    const auto tasks = tasks_->list_tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].session, bare.id);
    EXPECT_EQ(services_->workflows_ended(), (std::vector<std::string>{local.id, local.id}));
    const auto sent = events_->sent();
    // Each: "task-event", then "session-event".
    ASSERT_EQ(sent.size(), events_before + 4);
    EXPECT_EQ(sent[events_before].event, "task-event");
    EXPECT_EQ(sent.back().event, "session-event");
    // The event carries the state after the reset, not before.
    EXPECT_TRUE(sent.back().payload["saved_id"].is_null());
    EXPECT_EQ(error_of(run(new_session(*services_, "s99"))), "No session is available.");
}

}  // namespace
}  // namespace trelvin::app::tabs
