// Starting discussions on a full list, and two starts at once for one tab.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "discussions/store.hpp"
#include "testing/async_run.hpp"
#include "testing/slurp.hpp"
#include "testing/temp_dir.hpp"

namespace trelvin::app::discussions {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory, runtime and empty list. dir_ has to be declared before list_,
// whose path is built from it, and it is destroyed last.
class DiscussionsList : public ::testing::Test {
protected:
    // `n` discussions d1 (oldest) … dn (newest first in the list), each
    // between its own two tabs; those in `ended` are over.
    void fill(int n, const std::vector<int>& ended = {}) {
        for (int i = 1; i <= n; ++i) {
            auto made = new_discussion("d" + std::to_string(i), "T", std::nullopt, "lead",
                                       {"p" + std::to_string(i), "q" + std::to_string(i)}, 2, i);
            // Only the state is changed and ended_at stays unset: the state alone makes a
            // discussion count as over.
            if (std::ranges::find(ended, i) != ended.end()) made.discussion.state = DiscussionState::Agreed;
            list_->list.insert(list_->list.begin(), made.discussion);
        }
    }
    // Runs the coroutine to its end on the runtime and hands back its result, so a test can look
    // at the list and the file right away.
    std::expected<Started, std::string> start(std::vector<std::string> participants) {
        return trelvin::testing::finish(runtime_, start_discussion_from_tool(runtime_, *list_, "lead", "New",
                                                                             std::nullopt, participants, 2));
    }
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& d : list_->list) out.push_back(d.id);
        return out;
    }

    trelvin::testing::TempDir dir_;
    async::Runtime runtime_{3, 2};
    std::shared_ptr<Discussions> list_ = std::make_shared<Discussions>(dir_.path() / "discussions.json");
};

TEST_F(DiscussionsList, AFullListLetsTheOldestEndedOneGoFirst) {
    // d1 is older than d7 but still live, so d7 is the one to go. d30 is over too and stays,
    // because one free place is enough.
    fill(50, {7, 30});
    auto started = start({"a", "b"});
    ASSERT_TRUE(started) << started.error();
    // The number is one past the highest in use; the freed d7 is not given out again.
    EXPECT_EQ(started->started.discussion.id, "d51");
    // Nobody has to be told about a discussion that was already over.
    EXPECT_FALSE(started->pushed_out);
    ASSERT_EQ(list_->list.size(), 50u);
    EXPECT_EQ(list_->list.front().id, "d51");
    EXPECT_EQ(std::ranges::count(ids(), std::string("d7")), 0);
    EXPECT_EQ(std::ranges::count(ids(), std::string("d30")), 1);
    auto saved = json::from_text<std::vector<Discussion>>(trelvin::testing::slurp(list_->path));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->size(), 50u);
}

TEST_F(DiscussionsList, WhenAllAreLiveTheOldestIsStoppedSoItsTabsHear) {
    fill(50);
    auto started = start({"a", "b"});
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(started->pushed_out);
    const auto& out = *started->pushed_out;
    EXPECT_EQ(out.discussion.id, "d1");
    EXPECT_EQ(out.discussion.state, DiscussionState::Stopped);
    // The two participants p1 and q1 come first and the owner last.
    ASSERT_EQ(out.messages.size(), 3u);
    EXPECT_EQ(out.messages[0].to, "p1");
    EXPECT_EQ(out.messages[2].to, "lead");
    EXPECT_EQ(list_->list.size(), 50u);
    EXPECT_EQ(std::ranges::count(ids(), std::string("d1")), 0);
    EXPECT_EQ(list_->list.back().id, "d2");
}

TEST_F(DiscussionsList, TwoStartsAtOnceNeverPutOneTabInTwoLiveDiscussions) {
    // Whether the two starts overlap depends on timing, so the race is run many times.
    for (int round = 0; round < 20; ++round) {
        // A live discussion left from the round before would still hold "shared", and both starts
        // would be refused.
        list_->list.clear();
        // Atomic because the two coroutines may run on different threads. `won` is raised before
        // `done`, so it is final once `done` reads 2.
        std::atomic<int> won{0}, done{0};
        auto one = [&](std::vector<std::string> participants) -> boost::asio::awaitable<void> {
            auto r = co_await start_discussion_from_tool(runtime_, *list_, "lead", "T", std::nullopt,
                                                         std::move(participants), 2);
            if (r) ++won;
            ++done;
        };
        for (int i = 0; i < 2; ++i)
            boost::asio::co_spawn(runtime_.make_strand(),
                                  one(std::vector<std::string>{"shared", "own" + std::to_string(i)}),
                                  boost::asio::detached);
        // Both coroutines use `won`, `done` and `one` by reference, so the round has to wait for
        // both before those go out of scope.
        ASSERT_TRUE(trelvin::testing::eventually([&] { return done == 2; }));
        EXPECT_EQ(won, 1);
        EXPECT_EQ(list_->list.size(), 1u);
    }
}

}  // namespace
}  // namespace trelvin::app::discussions
