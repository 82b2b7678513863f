/*
 * Exercises CancelToken with coroutines on a Runtime: one cancel must end all waits, repeated
 * cancels must do no harm, and an abandoned wait must leave no waiter behind. Tests that need a
 * wait in progress poll waiter_count() before cancelling, since a spawned coroutine starts at a
 * time of its own. The races combine cancelled() with a timer or a channel and report the winner
 * by its position.
 */
#include "cancel/cancel.hpp"

#include "async/channel.hpp"
#include "async/runtime.hpp"
#include "testing/async_run.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

namespace trelvin {
namespace {

using namespace std::chrono_literals;
using async::Channel;
using async::Runtime;
using boost::asio::awaitable;
using boost::asio::use_awaitable;

using testing::eventually;
using testing::finish;

// Holds its own reference so the token lives as long as the wait.
awaitable<void> wait_for_cancel(std::shared_ptr<CancelToken> token) { co_await token->cancelled(); }

// The channel is held by reference, so it must outlive the coroutine. The tests declare it before
// the Runtime, which is therefore destroyed first.
awaitable<void> wait_then_report(std::shared_ptr<CancelToken> token, int id, Channel<int>& done) {
    co_await token->cancelled();
    done.send(id);
}

TEST(CancelToken, ANewTokenIsNotCancelledAndACancelledOneWaitsForNothing) {
    Runtime rt;
    auto token = std::make_shared<CancelToken>();
    EXPECT_FALSE(token->is_cancelled());
    token->cancel();
    EXPECT_TRUE(token->is_cancelled());
    finish(rt, wait_for_cancel(token));
    EXPECT_EQ(token->waiter_count(), 0u);
}

TEST(CancelToken, OneCancelWakesTenWaiters) {
    auto token = std::make_shared<CancelToken>();
    Channel<int> done;
    Runtime rt(4);
    for (int i = 0; i < 10; ++i) rt.spawn(wait_then_report(token, i, done));
    // Without this wait the cancel could come before some coroutines had begun to wait, and the
    // test would not show that sleeping waiters are woken.
    ASSERT_TRUE(eventually([&] { return token->waiter_count() == 10; }));
    EXPECT_EQ(done.try_recv(), std::nullopt) << "nobody completes before the cancel";
    token->cancel();
    // A set, so that one waiter reporting twice in place of another would leave fewer than ten
    // ids.
    std::set<int> woken;
    for (int i = 0; i < 10; ++i) woken.insert(*finish(rt, done.recv()));
    EXPECT_EQ(woken.size(), 10u);
    EXPECT_TRUE(eventually([&] { return token->waiter_count() == 0; }));
}

TEST(CancelToken, CancellingTwiceIsHarmless) {
    auto token = std::make_shared<CancelToken>();
    Channel<int> done;
    Runtime rt;
    rt.spawn(wait_then_report(token, 1, done));
    ASSERT_TRUE(eventually([&] { return token->waiter_count() == 1; }));
    token->cancel();
    token->cancel();
    EXPECT_TRUE(token->is_cancelled());
    EXPECT_EQ(finish(rt, done.recv()), 1);
    // Cancels once more after the waiter has gone; a new wait must still return at once.
    token->cancel();
    finish(rt, wait_for_cancel(token));
}

TEST(CancelToken, ACancelRacingAStartingWaiterNeverHangs) {
    Runtime rt(4);
    for (int round = 0; round < 3000; ++round) {
        auto token = std::make_shared<CancelToken>();
        auto waited =
            boost::asio::co_spawn(rt.make_strand(), wait_for_cancel(token), boost::asio::use_future);
        // Nothing orders this post against the coroutine's start, so over the rounds the cancel
        // may fall before, during or after the waiter's registration. A wake-up lost in between
        // would show as a timeout.
        boost::asio::post(rt.context(), [token] { token->cancel(); });
        ASSERT_EQ(waited.wait_for(10s), std::future_status::ready) << "round " << round;
        waited.get();
    }
}

awaitable<std::size_t> race_against_timer(std::shared_ptr<CancelToken> token) {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 20ms);
    // The operator cancels the losing side and waits for it to finish before returning. Index 0 is
    // the token and 1 the timer, and the caller can check the waiter count at once without
    // polling.
    auto winner = co_await (token->cancelled() || timer.async_wait(use_awaitable));
    co_return winner.index();
}

TEST(CancelToken, ADroppedWaitLeavesNoWaiterAndALaterCancelStillWorks) {
    auto token = std::make_shared<CancelToken>();
    Runtime rt(4);
    EXPECT_EQ(finish(rt, race_against_timer(token)), 1u) << "the timer wins while nobody cancels";
    EXPECT_EQ(token->waiter_count(), 0u);

    auto waited = boost::asio::co_spawn(rt.make_strand(), wait_for_cancel(token), boost::asio::use_future);
    ASSERT_TRUE(eventually([&] { return token->waiter_count() == 1; }));
    token->cancel();
    ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(token->waiter_count(), 0u);
}

awaitable<std::size_t> work_until_cancelled(std::shared_ptr<CancelToken> token, Channel<int>& never) {
    using namespace boost::asio::experimental::awaitable_operators;
    // Nothing is sent on the channel, so the race can end only through the token, at index 1.
    auto winner = co_await (never.recv() || token->cancelled());
    co_return winner.index();
}

TEST(CancelToken, ACancelFromAnotherThreadEndsARace) {
    auto token = std::make_shared<CancelToken>();
    Channel<int> never;
    Runtime rt(4);
    auto raced =
        boost::asio::co_spawn(rt.make_strand(), work_until_cancelled(token, never), boost::asio::use_future);
    ASSERT_TRUE(eventually([&] { return token->waiter_count() == 1; }));
    std::thread canceller([token] { token->cancel(); });
    canceller.join();
    ASSERT_EQ(raced.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(raced.get(), 1u);
}

}  // namespace
}  // namespace trelvin
