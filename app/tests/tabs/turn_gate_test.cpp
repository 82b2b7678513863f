// Admission into a tab: ordinary turns share it, a channel turn holds it
// alone, a stop or a close refuses the prompts still waiting, and a prompt
// that cannot get in within its wait is refused as busy.
#include "tabs/turn_gate.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>

#include "support/sessions_fixture.hpp"

namespace trelvin::app::tabs {
namespace {

using namespace std::chrono_literals;
using Entered = std::expected<TurnHold, GateRefusal>;

// A future needs a value it can make empty.
boost::asio::awaitable<std::optional<Entered>> entering(sessions::SessionPtr tab, bool exclusive,
                                                        std::chrono::steady_clock::duration wait) {
    co_return co_await enter_gate(std::move(tab), exclusive, wait);
}

class Gate : public trelvin::testing::SessionsTest {
protected:
    using Pending = std::future<std::optional<Entered>>;
    Pending enter(bool exclusive, std::chrono::steady_clock::duration wait = 60s) {
        return boost::asio::co_spawn(runtime_.make_strand(), entering(tab_, exclusive, wait),
                                     boost::asio::use_future);
    }
    static bool waiting(Pending& f) { return f.wait_for(50ms) == std::future_status::timeout; }
    static Entered settled(Pending& f) {
        if (f.wait_for(10s) != std::future_status::ready) throw trelvin::testing::DidNotFinish();
        return std::move(*f.get());
    }
    void stop() {
        {
            std::lock_guard lock(tab_->gate_mutex);
            ++tab_->gate.generation;
        }
        tab_->gate_changed.notify_all();
    }

    std::shared_ptr<sessions::SessionsManager> manager_ = make_manager();
    sessions::SessionPtr tab_ = add(*manager_);
};

TEST_F(Gate, OrdinaryTurnsShareAndAChannelTurnWaitsForThem) {
    auto first = enter(false);
    auto second = enter(false);
    Entered a = settled(first), b = settled(second);
    ASSERT_TRUE(a && b);
    auto channel = enter(true);
    EXPECT_TRUE(waiting(channel));
    a->release();
    EXPECT_TRUE(waiting(channel));
    b->release();
    Entered held = settled(channel);
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->exclusive());
    // While it holds the tab, an ordinary prompt waits for it.
    auto ordinary = enter(false);
    EXPECT_TRUE(waiting(ordinary));
    EXPECT_FALSE(try_exclusive_hold(tab_));
    held->release();
    EXPECT_TRUE(settled(ordinary));
}

TEST_F(Gate, AStopOrACloseRefusesTheWaitingPrompts) {
    auto running = enter(true);
    Entered held = settled(running);
    ASSERT_TRUE(held);
    auto waiter = enter(false);
    EXPECT_TRUE(waiting(waiter));
    stop();
    EXPECT_EQ(settled(waiter).error(), GateRefusal::Stopped);
    EXPECT_EQ(refusal_text(GateRefusal::Stopped), "Not sent: stopped before it started.");
    // The hold of the running turn now names an old generation.
    EXPECT_EQ(gate_refusal(*tab_, *held), "Not sent: stopped before it started.");

    auto later = enter(false);
    EXPECT_TRUE(waiting(later));
    {
        std::lock_guard lock(tab_->gate_mutex);
        ++tab_->gate.generation;
        tab_->gate.closed = true;
    }
    tab_->gate_changed.notify_all();
    EXPECT_EQ(settled(later).error(), GateRefusal::Closed);
    EXPECT_EQ(gate_refusal(*tab_, *held), "Not sent: the tab is closed.");
}

TEST_F(Gate, APromptThatCannotGetInInTimeIsBusy) {
    auto running = enter(true);
    Entered held = settled(running);
    ASSERT_TRUE(held);
    auto late = enter(false, 100ms);
    EXPECT_EQ(settled(late).error(), GateRefusal::Busy);
    EXPECT_EQ(
        refusal_text(GateRefusal::Busy),
        "Not sent: this tab was still busy with another turn after 10 minutes. Send it again when it is "
        "free.");
    held->release();
    std::lock_guard lock(tab_->gate_mutex);
    EXPECT_EQ(tab_->gate.holders, 0u);
    EXPECT_FALSE(tab_->gate.exclusive);
}

}  // namespace
}  // namespace trelvin::app::tabs
