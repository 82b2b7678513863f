// Renaming a tab's agent while other renames run on the runtime's threads.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <expected>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "sessions/agent_names.hpp"
#include "sessions/manager.hpp"
#include "support/sessions_fixture.hpp"
#include "tabs/tab_settings.hpp"

namespace {

using namespace trelvin;
using namespace trelvin::app;

using TabRenames = trelvin::testing::SessionsTest;
using Renamed = std::expected<void, std::string>;

// Both renames leave the starting line together, each on its own thread of
// the runtime, so that their checks and changes truly overlap.
boost::asio::awaitable<Renamed> rename_together(std::atomic<int>& ready, sessions::SessionsManager& manager,
                                                std::string id, std::string name) {
    ready.fetch_add(1);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ready.load() < 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    co_return co_await tabs::rename_tab_agent(manager, std::move(id), std::move(name));
}

TEST_F(TabRenames, TwoTabsRacingForOneNameLeaveItToOne) {
    auto manager = make_manager();
    auto a = add(*manager);
    auto b = add(*manager);
    constexpr int kRounds = 300;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const std::string name = "crew-" + std::to_string(round);
        std::atomic<int> ready{0};
        auto first = boost::asio::co_spawn(
            runtime_.make_strand(), rename_together(ready, *manager, a->id, name), boost::asio::use_future);
        auto second = boost::asio::co_spawn(
            runtime_.make_strand(), rename_together(ready, *manager, b->id, name), boost::asio::use_future);
        const std::vector<Renamed> results = {first.get(), second.get()};
        int won = 0;
        for (const Renamed& r : results) {
            if (r)
                ++won;
            else
                EXPECT_EQ(r.error(), "Another tab is already called " + name + ".");
        }
        ASSERT_EQ(won, 1);
        ASSERT_FALSE(sessions::same_agent_name(name_of(*a), name_of(*b)));
    }
}

}  // namespace
