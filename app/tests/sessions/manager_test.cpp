// The session manager's tab list: naming, ids, lookups, the active tab,
// renaming and the store a tab may write to.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <future>
#include <set>
#include <vector>

#include "session/queries.hpp"
#include "session/store.hpp"
#include "sessions/agent_names.hpp"
#include "sessions/manager.hpp"
#include "sessions/remote_target.hpp"
#include "support/sessions_fixture.hpp"
#include "util/clock.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using namespace trelvin::app::sessions;
using boost::asio::awaitable;

using Manager = trelvin::testing::SessionsTest;

// Taken names belong to tabs and pending ones are reserved for tabs still being made. The choice
// has to avoid both.
struct NamingCase {
    std::set<std::string> taken;
    std::set<std::string> pending;
    std::string expected;
};

TEST(AgentNames, FirstFreeNumberFromOne) {
    // In the third case 1 and 3 are taken and 2 is pending, so the answer is 4. In the fourth only
    // 2 is taken, so the gap at 1 is filled. Names such as agent-01 and agent-1x are different
    // names and do not block agent-1.
    const std::vector<NamingCase> cases = {
        {{}, {}, "agent-1"},
        {{"agent-1"}, {}, "agent-2"},
        {{"agent-1", "agent-3"}, {"agent-2"}, "agent-4"},
        {{"agent-2"}, {}, "agent-1"},
        {{"agent-01", "agent-1x", "rev"}, {}, "agent-1"},
    };
    for (const NamingCase& c : cases) EXPECT_EQ(first_free_agent_name(c.taken, c.pending), c.expected);
}

TEST(AgentNames, ReferencesDropBlanksAndAtSigns) {
    // Only the at signs in front are dropped, after the blanks. One inside the name stays, and a
    // reference made of nothing else becomes empty.
    EXPECT_EQ(tab_reference("  @@Agent-2 \t"), "Agent-2");
    EXPECT_EQ(tab_reference("@@@"), "");
    EXPECT_EQ(tab_reference("a@b"), "a@b");
    EXPECT_TRUE(same_agent_name("Agent-2", "agent-2"));
    EXPECT_FALSE(same_agent_name("agent-2", "agent-22"));
    // Only ASCII letters fold.
    EXPECT_FALSE(same_agent_name("\xc3\x89", "\xc3\xa9"));
}

TEST_F(Manager, FirstTabIsS1NamedAgent1AndActive) {
    auto manager = make_manager();
    auto tab = add(*manager);
    EXPECT_EQ(tab->id, "s1");
    EXPECT_EQ(name_of(*tab), "agent-1");
    EXPECT_EQ(run(active_tab_id(*manager)), "s1");
    auto second = add(*manager);
    EXPECT_EQ(second->id, "s2");
    // The first tab stays active.
    EXPECT_EQ(run(active_tab_id(*manager)), "s1");
}

TEST_F(Manager, NamesSkipOpenArchivedAndManagerTabsIgnoringCase) {
    // An archived tab keeps its name in use, so agent-2 is passed over although no open tab has
    // it.
    neighbours_->archived = {"agent-2"};
    auto manager = make_manager();
    auto a = add(*manager);
    auto b = add(*manager);
    // The open tabs now hold 1 and 3 and the archive holds 2, so the next name is agent-4. Agent-1
    // blocks agent-1 because case is ignored.
    run([&]() -> awaitable<void> {
        (co_await a->state.write())->agent_name = "Agent-1";
        (co_await b->state.write())->agent_name = "agent-3";
    }());
    EXPECT_EQ(name_of(*add(*manager)), "agent-4");

    // The manager tab keeps its name out of the rail's choices too.
    auto slot = std::make_shared<Session>("m", TabState{});
    // The manager tab sits in its own slot outside the tab list, so the naming has to look there
    // separately. With 1 to 4 in use and AGENT-5 in the slot, the next is 6.
    run([&]() -> awaitable<void> {
        (co_await slot->state.write())->agent_name = "AGENT-5";
        *co_await manager->manager_slot.write() = slot;
    }());
    EXPECT_EQ(name_of(*add(*manager)), "agent-6");

    // A reserved name is skipped while it is reserved.
    reserve_agent_name(*manager, "Agent-7");
    EXPECT_EQ(name_of(*add(*manager)), "agent-8");
    release_agent_name(*manager, "AGENT-7");
    // Giving the reservation back, in any case of letters, opens the gap at 7. The lowest free
    // number is used even though agent-8 is already open.
    EXPECT_EQ(name_of(*add(*manager)), "agent-7");
}

// Each add gets a strand of its own, so many can be choosing a name at once. Picking a name and
// reserving it must act as one step, or two tabs could both take the same number.
TEST_F(Manager, ConcurrentAddsGetUniqueNamesAndIds) {
    auto manager = make_manager();
    constexpr int kTabs = 100;
    std::vector<std::future<SessionPtr>> adding;
    for (int i = 0; i < kTabs; ++i)
        adding.push_back(boost::asio::co_spawn(runtime_.make_strand(),
                                               add_tab(*manager, "main", std::nullopt, std::nullopt, "t"),
                                               boost::asio::use_future));
    std::set<std::string> names, ids;
    for (auto& f : adding) {
        // Getting the result also rethrows an exception from the add, so a failed one ends the
        // test instead of passing unnoticed.
        SessionPtr tab = f.get();
        ids.insert(tab->id);
        names.insert(name_of(*tab));
    }
    EXPECT_EQ(ids.size(), kTabs);
    EXPECT_EQ(names.size(), kTabs);
    // With nothing else in use, 100 adds should take the numbers from 1 to 100.
    EXPECT_TRUE(names.contains("agent-1"));
    EXPECT_TRUE(names.contains("agent-100"));
    EXPECT_EQ(run(list_sessions(*manager)).size(), kTabs);
    // Each reservation must end once its tab is in the list. One left behind would keep that name
    // from later tabs even after the tab had closed.
    EXPECT_TRUE(manager->pending_names.empty());
}

struct ResolveCase {
    std::string reference;
    // Index of the expected tab, -1 for none, 3 for the manager tab.
    int expected;
};

// Names are tried before ids. The third tab is named s1, so "s1" finds it and not the tab with
// that id, while "s2" matches no name and falls through to the id. Of two names equal but for
// case, the earlier in the rail wins.
TEST_F(Manager, ResolveTabByNameThenManagerThenId) {
    auto manager = make_manager();
    auto s1 = add(*manager);
    auto s2 = add(*manager);
    auto s3 = add(*manager);
    auto slot = std::make_shared<Session>("m1", TabState{});
    run([&]() -> awaitable<void> {
        (co_await s1->state.write())->agent_name = "rev";
        (co_await s2->state.write())->agent_name = "REV";  // equal but for case: later in the rail
        (co_await s3->state.write())->agent_name = "s1";   // another tab's id
        (co_await slot->state.write())->agent_name = "manager";
        *co_await manager->manager_slot.write() = slot;
    }());
    const std::vector<SessionPtr> tabs = {s1, s2, s3, slot};
    // An empty reference, or one of at signs alone, finds nothing. Neither does "re", since only
    // whole names count and not their beginnings.
    const std::vector<ResolveCase> cases = {
        {"rev", 0}, {"  @@Rev ", 0}, {"s1", 2},  {"s2", 1},      {"@manager", 3},
        {"m1", 3},  {"", -1},        {"@@", -1}, {"nobody", -1}, {"re", -1},
    };
    for (const ResolveCase& c : cases) {
        SessionPtr found = run(resolve_tab(*manager, c.reference));
        if (c.expected < 0)
            EXPECT_EQ(found, nullptr) << c.reference;
        else
            EXPECT_EQ(found, tabs[c.expected]) << c.reference;
    }
}

TEST_F(Manager, FindSessionReachesTheManagerTabButListsDoNot) {
    auto manager = make_manager();
    auto s1 = add(*manager);
    auto slot = std::make_shared<Session>("m1", TabState{});
    run([&]() -> awaitable<void> { *co_await manager->manager_slot.write() = slot; }());
    EXPECT_EQ(run(find_session(*manager, "s1")), s1);
    EXPECT_EQ(run(find_session(*manager, "m1")), slot);
    // Ids are compared exactly, unlike agent names, which ignore case.
    EXPECT_EQ(run(find_session(*manager, "S1")), nullptr);
    EXPECT_EQ(run(list_sessions(*manager)), std::vector<SessionPtr>{s1});
    EXPECT_EQ(run(manager_tab(*manager)), slot);
    // The manager tab can be the active one although it is missing from the list, so finding the
    // active session has to look in the slot as well.
    EXPECT_TRUE(run(set_active_tab(*manager, "m1")));
    EXPECT_EQ(run(active_session(*manager)), slot);
}

TEST_F(Manager, SetActiveTabKeepsTheActiveTabForAnUnknownId) {
    auto manager = make_manager();
    // With no tabs there is no active session, and the answer is a null pointer that callers must
    // expect.
    EXPECT_EQ(run(active_session(*manager)), nullptr);
    add(*manager);
    auto s2 = add(*manager);
    EXPECT_FALSE(run(set_active_tab(*manager, "s9")));
    EXPECT_EQ(run(active_tab_id(*manager)), "s1");
    EXPECT_TRUE(run(set_active_tab(*manager, "s2")));
    EXPECT_EQ(run(active_session(*manager)), s2);
    // A closed active tab leaves no active session behind it.
    run([&]() -> awaitable<void> { (co_await manager->tabs.write())->pop_back(); }());
    // The last tab, s2, was taken out of the list directly while its id was still the active one.
    // The id then matches nothing, and the result is null rather than some other tab.
    EXPECT_EQ(run(active_session(*manager)), nullptr);
}

TEST_F(Manager, TouchedFollowsWorkingDoneAndFailedOnly) {
    // The clock is replaced before the tab is made, so the first touched time is the known 1000.
    util::TestClock clock(1'000);
    util::ScopedClockOverride use(clock);
    auto manager = make_manager();
    auto tab = add(*manager);
    auto touched = [&] {
        return run([&]() -> awaitable<std::uint64_t> { co_return (co_await tab->state.read())->touched; }());
    };
    EXPECT_EQ(touched(), 1'000u);
    // The clock moves on by 1000 before each step. Blocked at 2000 leaves the time at 1000,
    // Working at 3000 moves it, and Idle at 4000 leaves it at 3000. Done and Failed then set 5000
    // and 6000.
    const std::vector<std::pair<TabStatus, std::uint64_t>> steps = {
        {TabStatus::Blocked, 1'000}, {TabStatus::Working, 3'000}, {TabStatus::Idle, 3'000},
        {TabStatus::Done, 5'000},    {TabStatus::Failed, 6'000},
    };
    std::int64_t wall = 1'000;
    for (auto [status, expected] : steps) {
        wall += 1'000;
        clock.set_wall_ms(wall);
        run(set_tab_status(*tab, status));
        EXPECT_EQ(touched(), expected) << status_word(status);
    }
    EXPECT_EQ(run(manager->tab_statuses()), std::vector<TabStatus>{TabStatus::Failed});
}

// A closing slash or dot does not hide the last real name. The root, a path ending in two dots and
// no folder at all have no name to show and give a dash.
TEST(FolderLabel, NamesTheLastComponent) {
    EXPECT_EQ(folder_label(fs::path("/home/ann/proj/")), "proj");
    EXPECT_EQ(folder_label(fs::path("/home/ann/proj/.")), "proj");
    EXPECT_EQ(folder_label(fs::path("/")), "\u2014");
    EXPECT_EQ(folder_label(fs::path("/home/..")), "\u2014");
    EXPECT_EQ(folder_label(std::nullopt), "\u2014");
    // The byte ff is not valid UTF-8, so it is replaced by U+FFFD and the label stays valid text.
    EXPECT_EQ(folder_label(fs::path("/x/caf\xff")), "caf\xef\xbf\xbd");
}

using ManagerWithStore = Manager;

// The saved id ties a tab to its stored conversation, which is how the rename finds the title to
// change. The title is stored as given, with its blanks.
TEST_F(ManagerWithStore, RenameMovesTheStoredTitleUnlessIncognito) {
    auto store = open_store();
    const std::int64_t id = store_conversation(store, "old", {});
    auto manager = make_manager(store);
    auto tab = add(*manager);
    auto secret = add(*manager);
    run([&]() -> awaitable<void> {
        (co_await tab->state.write())->saved_id = id;
        (co_await secret->state.write())->incognito = true;
    }());
    EXPECT_TRUE(run(rename_tab(*manager, "s1", " New title ")));
    EXPECT_EQ(stored_title(store, id), " New title ");
    EXPECT_FALSE(run(rename_tab(*manager, "s7", "x")));

    EXPECT_TRUE(run(rename_tab(*manager, "s2", "hidden")));
    // The manager does have a store, but an incognito tab is given none, so code that asks here
    // before writing cannot save that chat.
    EXPECT_EQ(run(history_store(*manager, *secret)), std::nullopt);
    EXPECT_TRUE(run(history_store(*manager, *tab)).has_value());
}

TEST_F(Manager, NoStoreMeansNoHistory) {
    auto manager = make_manager();
    auto tab = add(*manager);
    EXPECT_EQ(run(history_store(*manager, *tab)), std::nullopt);
    // The rename still succeeds without a store, since only the tab's own name has to change.
    EXPECT_TRUE(run(rename_tab(*manager, "s1", "x")));
}

}  // namespace

namespace {

TEST(RemoteTarget, ChecksInOrderAndTrims) {
    struct Case {
        const char* host;
        const char* path;
        const char* error;
    };
    // The checks stop at the first failure. In the second case host and path are both blank, and
    // the host is the one reported. A host starting with a dash is refused, because ssh would read
    // it as an option.
    const std::vector<Case> cases = {
        {"", "/srv", "A remote session needs a host."},
        {"  ", "", "A remote session needs a host."},
        {"-oProxyCommand=x", "/srv", "That does not look like an SSH destination."},
        {"build", " ", "A remote session needs a folder path on the host."},
        {"build", "srv", "The remote folder must be an absolute path."},
    };
    for (const Case& c : cases) EXPECT_EQ(check_remote_target(c.host, c.path).error(), c.error) << c.host;
    // Both values are trimmed before they are checked and kept. The path here starts with a blank
    // and counts as absolute only once that is gone.
    EXPECT_EQ(check_remote_target("  build ", " /srv/app\t").value(), (RemoteSpace{"build", "/srv/app"}));
}

}  // namespace
