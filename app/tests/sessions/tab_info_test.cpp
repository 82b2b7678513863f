// TabInfo: the one record of a tab the front-end gets, its exact bytes, and
// where a tab stands against its spend cap.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/writer.hpp"
#include "paths/paths.hpp"
#include "sessions/tab_info.hpp"
#include "support/sessions_fixture.hpp"
#include "util/clock.hpp"

namespace {

namespace fs = std::filesystem;
using namespace trelvin;
using namespace trelvin::app::sessions;
using boost::asio::awaitable;

using TabInfoTest = trelvin::testing::SessionsTest;

std::string compact(const TabInfo& info) { return json::write_compact(tab_info_json(info)).value(); }

TEST_F(TabInfoTest, GoldenBytesOfAFreshLocalTab) {
    util::TestClock clock(1'714'000'000'000);
    util::ScopedClockOverride use(clock);
    auto manager = make_manager();
    auto tab = run(add_tab(*manager, "work", fs::path("/home/ann/proj/"), std::nullopt, "New session"));
    EXPECT_EQ(
        compact(run(tab_info(*manager, *tab))),
        R"({"id":"s1","title":"New session","status":"idle","kind":"claudecode","group":"work",)"
        R"("folder":"proj","path":"/home/ann/proj/","remote":null,"auto_approve":false,"saved_id":null,)"
        R"("acp_agent":null,"branch":null,"touched":1714000000000,"parent":null,"parent_proven":false,)"
        R"("agent_name":"agent-1","managed":false,"chat":false,"incognito":false,"reviews":null,)"
        R"("spend":{"tokens":0,"usd":0.0,"cap":{"tokens":0,"usd":0.0},"paused":false,"lifted":false},)"
        R"("waiting_on":null,"level":null})");
}

TEST_F(TabInfoTest, GoldenBytesOfAFullyDressedRemoteTab) {
    util::TestClock clock(1'714'000'000'000);
    util::ScopedClockOverride use(clock);
    neighbours_->caps.spaces["ops"] = Cap{1000, 2.5};
    auto manager = make_manager();
    auto tab = run(add_tab(*manager, "ops", std::nullopt, RemoteSpace{"build", "/srv/app"}, "deploy"));
    neighbours_->levels[tab->id] = 2;
    run([&]() -> awaitable<void> {
        auto state = co_await tab->state.write();
        state->status = TabStatus::Blocked;
        state->auto_approve = true;
        state->saved_id = -7;
        state->acp_agent = "codex";
        state->auto_branch = "feat/x";
        state->parent = "s9";
        state->parent_proven = true;
        state->scratch = fs::path("/data/chats/s1-5");
        state->incognito = true;
        state->reviews = "s4";
        state->waiting_on = "agent-9";
        state->spend = Spend{today_local(), 1200, std::numeric_limits<double>::infinity(), true};
    }());
    EXPECT_EQ(
        compact(run(tab_info(*manager, *tab))),
        R"({"id":"s1","title":"deploy","status":"blocked","kind":"claudecode","group":"ops",)"
        R"("folder":"build:/srv/app","path":"build:/srv/app","remote":{"host":"build","path":"/srv/app"},)"
        R"("auto_approve":true,"saved_id":-7,"acp_agent":"codex","branch":"feat/x","touched":1714000000000,)"
        R"("parent":"s9","parent_proven":true,"agent_name":"agent-1","managed":false,"chat":true,)"
        R"("incognito":true,"reviews":"s4","spend":{"tokens":1200,"usd":null,)"
        R"("cap":{"tokens":1000,"usd":2.5},"paused":false,"lifted":true},"waiting_on":"agent-9","level":"bypass"})");
}

TEST_F(TabInfoTest, ManagedMeansOneOfOurWorktrees) {
    auto manager = make_manager();
    auto ours =
        run(add_tab(*manager, "g", paths::data_dir() / "worktrees" / "repo" / "agent-1", std::nullopt, "t"));
    auto theirs = run(add_tab(*manager, "g", paths::data_dir() / "worktrees" / "agent-1", std::nullopt, "t"));
    auto infos = run(list_tab_infos(*manager));
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_TRUE(infos[0].managed);
    EXPECT_FALSE(infos[1].managed);
    EXPECT_EQ(infos[1].id, theirs->id);
    (void)ours;
}

struct CapCase {
    const char* what;
    Caps caps;
    bool scheduled;
    Spend spend;  // day "" means today
    bool paused;
    Cap cap;
};

TEST_F(TabInfoTest, PausedByTheCapThatHoldsTheTab) {
    Caps spaces;
    spaces.tab = {0, 1.0};
    spaces.spaces["main"] = {0, 0.0};
    Caps both;
    both.tab = {1000, 2.0};
    const std::vector<CapCase> cases = {
        {"no cap", Caps{}, false, {"", 10'000'000, 1e6, false}, false, {0, 0.0}},
        {"over a dollar cap", Caps{{0, 2.0}, {}, {}}, false, {"", 0, 3.0, false}, true, {0, 2.0}},
        {"exactly at the cap", Caps{{0, 2.0}, {}, {}}, false, {"", 0, 2.0, false}, true, {0, 2.0}},
        {"just below", Caps{{0, 2.0}, {}, {}}, false, {"", 0, 1.99, false}, false, {0, 2.0}},
        {"lifted for today", Caps{{0, 2.0}, {}, {}}, false, {"", 0, 3.0, true}, false, {0, 2.0}},
        {"yesterday counts as nothing",
         Caps{{0, 2.0}, {}, {}},
         false,
         {"2000-01-01", 0, 3.0, false},
         false,
         {0, 2.0}},
        {"tokens over, dollars under", both, false, {"", 1200, 0.5, false}, true, {1000, 2.0}},
        {"scheduled runs by the scheduled cap", spaces, true, {"", 0, 5.0, false}, true, {0, 5.0}},
        {"a listed space of 0 and 0 exempts", spaces, false, {"", 0, 9.0, false}, false, {0, 0.0}},
    };
    auto manager = make_manager();
    auto tab = add(*manager);
    for (const CapCase& c : cases) {
        neighbours_->caps = c.caps;
        run([&]() -> awaitable<void> {
            auto state = co_await tab->state.write();
            state->spend = c.spend;
            if (state->spend.day.empty()) state->spend.day = today_local();
            if (c.scheduled)
                state->unattended_allow = std::vector<std::string>{};
            else
                state->unattended_allow.reset();
        }());
        const SpendStatus status = run(tab_info(*manager, *tab)).spend;
        EXPECT_EQ(status.paused, c.paused) << c.what;
        EXPECT_EQ(status.cap, c.cap) << c.what;
        if (c.spend.day.empty())
            EXPECT_EQ(status.tokens, c.spend.tokens) << c.what;
        else
            EXPECT_EQ(status.tokens, 0u) << c.what;
    }
}

TEST(TodayLocal, IsTheLocalDate) {
    util::TestClock clock(86'400'000LL * 365 * 30);
    util::ScopedClockOverride use(clock);
    const std::string day = today_local();
    ASSERT_EQ(day.size(), 10u);
    EXPECT_EQ(day.substr(0, 4), "1999");
    EXPECT_EQ(day[4], '-');
}

}  // namespace
