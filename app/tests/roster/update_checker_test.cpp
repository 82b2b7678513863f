// The background update checker on a clock of the test's own: when a check
// is due, what it tells the window, which offered updates it installs with
// the real npm, and what it writes when an install fails.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "agents/pins.hpp"
#include "async/runtime.hpp"
#include "roster/install_fixture.hpp"
#include "roster/roster_fixture.hpp"
#include "roster/update_check.hpp"
#include "roster/update_checker.hpp"
#include "testing/async_run.hpp"
#include "testing/stderr_file.hpp"

namespace {

namespace app = trelvin::app;
namespace agents = trelvin::agents;
namespace async = trelvin::async;
namespace fs = std::filesystem;
namespace th = trelvin::testing;
using app::roster::Checked;
using trelvin::json::ordered_json;

constexpr const char* kClaude = "@agentclientprotocol/claude-agent-acp";
// In milliseconds, like the times in the record and the clock readings below.
constexpr std::uint64_t kHour = 3'600'000;
// A fixed reading, large enough that taking hours off it does not pass below zero in the unsigned
// type.
constexpr std::uint64_t kNow = 1'800'000'000'000;

// Puts the checker in a home where one update is waiting, and drives it one cycle at a time with a
// chosen time. Results are read from the record, the pins on disk and the reported events.
class UpdateCheckerTest : public ::testing::Test {
protected:
    void SetUp() override {
        th::wire_installs(home_, registries_, npm_, runtime_, reports_);
        // The search path holds only the home's bin folder, so the real npm and the node it runs
        // on must be linked in. The tests need both under /usr/bin.
        th::link_program(bin(), "npm", "/usr/bin/npm");
        th::link_program(bin(), "node", "/usr/bin/node");
        // Every test starts from this gap: 1.2.0 is pinned and 1.3.0 is offered.
        home_.pin_npm("claude", "1.2.0");
        npm_.publish(kClaude, "1.3.0", "claude-agent-acp");
    }

    fs::path bin() const { return home_.home().root() / "bin"; }
    void cycle(std::uint64_t now) {
        auto done = boost::asio::co_spawn(runtime_.make_strand(),
                                          app::roster::agent_update_cycle(*home_.services, now),
                                          boost::asio::use_future);
        // The wait is long because a cycle may run real npm installs. Running out of time throws,
        // and get() rethrows whatever the cycle itself threw, so neither passes unnoticed.
        if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready) throw th::DidNotFinish();
        done.get();
    }
    void save(const Checked& checked) { ASSERT_TRUE(app::roster::save_update_check(checked)); }
    // Read from disk on each call, so it shows the pin as it stands after a cycle.
    std::optional<std::string> claude_pin() const {
        return agents::load_pins(home_.agents_dir() / "claude").current;
    }

    async::Runtime runtime_{2, 2};
    th::RosterHome home_;
    th::RosterRegistries registries_;
    // Needs home_ to be built already, since the packages are kept below its root; keep it
    // declared after home_.
    th::NpmPackages npm_{home_.home().root() / "packages"};
    std::shared_ptr<th::InstallReports> reports_ = std::make_shared<th::InstallReports>();
};

TEST_F(UpdateCheckerTest, AFreshHomeChecksAndInstallsAtTheFirstCycle) {
    cycle(kNow);
    const Checked checked = app::roster::load_update_check();
    EXPECT_GT(checked.checked_at, 0u);
    EXPECT_EQ(checked.latest.at("claude"), "1.3.0");
    EXPECT_EQ(claude_pin(), "1.3.0");
    // The null event tells that a check is done, the one with a key that this agent was updated.
    // They come in that order because the install acts on what the check found.
    EXPECT_EQ(reports_->events("agent-updates"), (std::vector<ordered_json>{nullptr, "claude"}));
}

TEST_F(UpdateCheckerTest, ACheckIsDueOnlyADayAfterTheLastOne) {
    // A check is due from exactly 24 hours on: 23 hours is too early, and the same record one hour
    // later is due. A recorded time ahead of now is not due. Subtracting it without care would
    // wrap in the unsigned type and look like a huge age, which the two future cases would catch.
    struct Case {
        const char* name;
        std::uint64_t checked_at;
        std::uint64_t now;
        bool checks;
    } cases[] = {
        {"23 hours ago", kNow - 23 * kHour, kNow, false},
        {"an hour later", kNow - 23 * kHour, kNow + kHour, true},
        {"in the future", kNow + kHour, kNow, false},
        {"in the future by more than a day", kNow + 48 * kHour, kNow, false},
        {"exactly a day ago", kNow - 24 * kHour, kNow, true},
    };
    for (const Case& c : cases) {
        // Events are counted per case, so those of the case before have to go.
        reports_->clear();
        // With auto off, a due cycle checks and nothing more. Otherwise the first due case would
        // install 1.3.0 and slow down the rest.
        save(Checked{.checked_at = c.checked_at, .auto_update = false});
        const std::size_t asked = npm_.requests();
        cycle(c.now);
        // The request count only grows, so it is compared with its value just before the cycle.
        EXPECT_EQ(npm_.requests() > asked, c.checks) << c.name;
        EXPECT_EQ(app::roster::load_update_check().checked_at != c.checked_at, c.checks) << c.name;
        EXPECT_EQ(reports_->events("agent-updates").size(), c.checks ? 1u : 0u) << c.name;
    }
    EXPECT_EQ(claude_pin(), "1.2.0");
}

TEST_F(UpdateCheckerTest, WithAutoOffItChecksAndTellsButInstallsNothing) {
    save(Checked{.auto_update = false});
    cycle(kNow);
    EXPECT_EQ(app::roster::load_update_check().latest.at("claude"), "1.3.0");
    // Only the event of the check itself; an install would have added the agent's key and a job.
    EXPECT_EQ(reports_->events("agent-updates"), (std::vector<ordered_json>{nullptr}));
    EXPECT_TRUE(reports_->jobs().empty());
    EXPECT_EQ(claude_pin(), "1.2.0");
}

// opencode's program comes from an install script: it is offered, never
// installed unattended. A failed install is written to standard error and
// the next one still runs.
TEST_F(UpdateCheckerTest, OpencodeIsLeftAndAFailureDoesNotStopTheOthers) {
    // The newest claude names no program of the name the agent runs.
    npm_.publish(kClaude, "1.4.0", "another-name");
    // A second npm agent with an update that can succeed, so the failure of claude has something
    // that it might wrongly stop.
    home_.pin_npm("copilot", "0.1.0");
    npm_.publish("@github/copilot", "0.2.0", "copilot");
    home_.pin_npm("opencode", "1.0.0");
    npm_.publish("opencode-ai", "1.1.0", "opencode");
    std::string written;
    {
        // The text is read inside the block, while standard error still goes to the file.
        th::StderrFile captured(home_.home().root() / "stderr.txt");
        cycle(kNow);
        written = captured.text();
    }
    const Checked checked = app::roster::load_update_check();
    // opencode is recorded as having 1.1.0, yet its pin stays at 1.0.0: checking covers it,
    // unattended installing does not.
    EXPECT_EQ(checked.latest.at("opencode"), "1.1.0");
    EXPECT_EQ(agents::load_pins(home_.agents_dir() / "opencode").current, "1.0.0");
    EXPECT_EQ(agents::load_pins(home_.agents_dir() / "copilot").current, "0.2.0");
    // npm did install 1.4.0, but the program the agent runs is not in it, so the pin stays on the
    // version that worked.
    EXPECT_EQ(claude_pin(), "1.2.0");
    // The whole output is compared, so leaving opencode alone must not write a line of its own.
    EXPECT_EQ(written, std::string("agent update: claude: provider error: ") + kClaude +
                           "@1.4.0 installed, but has no claude-agent-acp\n");
    // The failed claude gets no event; the null and the successful copilot are all that is told.
    EXPECT_EQ(reports_->events("agent-updates"), (std::vector<ordered_json>{nullptr, "copilot"}));
}

TEST_F(UpdateCheckerTest, TheTaskWaitsFirstThenChecksEachInterval) {
    // Auto is off so that cycles stay short; a real install would take up the few seconds the test
    // runs for.
    save(Checked{.auto_update = false});
    // Atomic because the clock is read on a runtime thread while the test's thread looks at the
    // count. Each reading lies 25 hours after the one before, just over the day that makes a check
    // due.
    std::atomic<int> asked{0};
    app::roster::UpdateCheckerTimings timings{.first_wait = std::chrono::milliseconds(50),
                                              .interval = std::chrono::milliseconds(20),
                                              .clock = [&asked] { return kNow + ++asked * 25 * kHour; }};
    using namespace boost::asio::experimental::awaitable_operators;
    // The task goes on for as long as it is let, so it is raced against a timer: when the three
    // seconds are over, the operator cancels the task and the coroutine ends.
    auto run = [&]() -> boost::asio::awaitable<void> {
        boost::asio::steady_timer stop(co_await boost::asio::this_coro::executor, std::chrono::seconds(3));
        co_await (app::roster::agent_update_task(*home_.services, timings) ||
                  stop.async_wait(boost::asio::use_awaitable));
    };
    // The coroutine refers to run, timings and asked by reference, so the test has to wait for it
    // before those leave scope.
    auto done = boost::asio::co_spawn(runtime_.make_strand(), run(), boost::asio::use_future);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    done.get();
    // Each cycle sees a day passed since the one before.
    EXPECT_GE(asked.load(), 3);
    EXPECT_GE(reports_->events("agent-updates").size(), 2u);
}

}  // namespace
