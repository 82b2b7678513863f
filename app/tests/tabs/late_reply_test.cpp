// A reply the agent gives after its turn ended: finished like a turn on an
// idle tab, and left alone while any turn holds the tab.
#include "tabs/late_reply.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "support/tabs_fixture.hpp"
#include "tabs/start_agent.hpp"
#include "tabs/turn_gate.hpp"

namespace trelvin::app::tabs {
namespace {

namespace fs = std::filesystem;

// Drives the delivery of a late reply without waiting for a real one: arrive() puts text straight
// into the hosted agent's reply buffer, the test calls deliver_late_reply, and status() and
// messages() read back what it did to the tab.
class LateReply : public testing::TabsTest {
protected:
    void SetUp() override {
        TabsTest::SetUp();
        ::signal(SIGPIPE, SIG_IGN);
        fs::create_directories(folder_);
        services_->spawn_options.echo_stderr = false;
        auto config = config::default_config();
        // The key "fake" is what the tab's acp_agent names further down, so the two must stay the
        // same.
        config.acp["fake"] = {testing::bin_path("fake_agent").string(), {}, std::nullopt, {}};
        services_->set_config(std::move(config));
        tab_ = run(sessions::add_tab(*manager_, "main", folder_, std::nullopt, "t"));
        run([&]() -> boost::asio::awaitable<void> {
            auto state = co_await tab_->state.write();
            state->acp_agent = "fake";
        }());
        auto agent = run(start_hosted_agent(*services_, tab_));
        // A fatal failure here ends SetUp and keeps the test body from running, though TearDown
        // still does.
        ASSERT_TRUE(agent) << agent.error();
        agent_ = std::move(*agent);
    }
    void TearDown() override { stop(agent_.connection); }

    // Appends, so two calls make one longer reply. The lock is needed because the connection's own
    // side shares this buffer through agent_.reply.
    void arrive(std::string text) {
        std::lock_guard lock(agent_.reply->mutex);
        agent_.reply->text += text;
    }
    sessions::TabStatus status() {
        // The read guard is a temporary of the co_return expression: the status is copied out
        // first and the guard is let go right after, so no lock outlives the call.
        return run([&]() -> boost::asio::awaitable<sessions::TabStatus> {
            co_return (co_await tab_->state.read())->status;
        }());
    }
    std::size_t messages() {
        return run([&]() -> boost::asio::awaitable<std::size_t> {
            co_return (co_await tab_->conversation.lock())->messages.size();
        }());
    }

    fs::path folder_ = scratch_.path() / "work";
    sessions::SessionPtr tab_;
    sessions::HostedAgent agent_;
};

TEST_F(LateReply, AnIdleTabTakesTheReplyAndIsDone) {
    arrive("the background run found the bug");
    run(deliver_late_reply(*services_, tab_));
    EXPECT_EQ(status(), sessions::TabStatus::Done);
    EXPECT_EQ(messages(), 1u);
    EXPECT_EQ(tab_->transcript.entries().back().text, "the background run found the bug");
    EXPECT_TRUE(agent_.reply->text.empty());
    bool done = false;
    // An event without a "kind" reads as "", and one "done" among the events is enough, whatever
    // its place.
    for (const auto& e : events_named("agent-event")) done |= e.value("kind", "") == "done";
    EXPECT_TRUE(done);
    // The phones hear that it is done.
    EXPECT_EQ(services_->phone->pushes(), std::vector<std::string>{tab_->id + " 5"});
}

TEST_F(LateReply, AScheduledRunsTabTellsNoPhone) {
    // The list is empty but set, unlike nullopt. Having a list at all is enough to keep the push
    // from being sent, while the status still goes to Done.
    run([&]() -> boost::asio::awaitable<void> {
        (co_await tab_->state.write())->unattended_allow = std::vector<std::string>{};
    }());
    arrive("the nightly run is through");
    run(deliver_late_reply(*services_, tab_));
    EXPECT_EQ(status(), sessions::TabStatus::Done);
    EXPECT_TRUE(services_->phone->pushes().empty());
}

TEST_F(LateReply, AHeldTabOrABlankReplyIsLeftAlone) {
    arrive("a new turn's text");
    {
        // The hold is handed out of the coroutine and kept in `held`, so the tab is still held
        // while the delivery below runs. It goes away with the block, before the blank reply is
        // tried.
        auto held = run([&]() -> boost::asio::awaitable<std::optional<TurnHold>> {
            auto entered = co_await enter_gate(tab_, false);
            if (!entered) co_return std::nullopt;
            co_return std::optional<TurnHold>(std::move(*entered));
        }());
        ASSERT_TRUE(held);
        run(deliver_late_reply(*services_, tab_));
        // The text stays in the buffer for the turn that holds the tab, rather than being taken or
        // cleared.
        EXPECT_EQ(agent_.reply->text, "a new turn's text");
        EXPECT_EQ(status(), sessions::TabStatus::Idle);
    }
    {
        std::lock_guard lock(agent_.reply->mutex);
        // Replaces the text left over from the first half. The no-break space makes the point that
        // blank means more than ASCII white space.
        agent_.reply->text = " \n\u00a0";
    }
    run(deliver_late_reply(*services_, tab_));
    EXPECT_EQ(messages(), 0u);
    EXPECT_EQ(status(), sessions::TabStatus::Idle);
}

}  // namespace
}  // namespace trelvin::app::tabs
