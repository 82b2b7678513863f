// The agent options probe against the fake agent program: one short life of
// the agent per probe, its configOptions kept for ten minutes (null too),
// concurrent calls sharing one probe, and a failed probe storing nothing.
#include "roster/agent_options.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <fstream>

#include "roster/hr_desk_fixture.hpp"
#include "roster/update_status.hpp"
#include "sessions/command_helpers.hpp"

namespace {

using namespace trelvin;
using json::ordered_json;
using std::chrono::minutes;
using trelvin::testing::eventually;
using trelvin::testing::finish;

// The first line names the request and the rest is the reply. Two tests cut the text at its first
// newline to put a sleep between the two, so the "on" line must stay alone on top.
const std::string kOffers =
    R"(on session/new
  reply {"sessionId":"s1","configOptions":[{"id":"model","type":"select","currentValue":"a","options":[{"value":"a","name":"A"},{"value":"b","name":"B"}]}]}
)";

class AgentOptions : public trelvin::testing::HrDeskTest {
protected:
    void SetUp() override {
        // The lambda reads now_ at each call, so a test ages the stored answer by adding to now_
        // instead of waiting.
        times_.now = [this] { return now_; };
        // The entries are the process's: each test asks about its own agent.
        static int runs = 0;
        // The count keeps the key unique even when one test is repeated in the same process, where
        // its name alone would find the entry left by the earlier run.
        key_ = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
               std::to_string(++runs);
    }
    std::expected<ordered_json, std::string> ask_options(bool refresh = false) {
        return finish(runtime_, app::roster::agent_options(*state_->tabs, key_, refresh, times_));
    }
    // Counts finished probes, failed ones too, by the job's label. The key in the label keeps
    // other agents' jobs out.
    std::vector<ordered_json> probes() const { return jobs_ended("Asking " + key_ + " what it offers"); }

    std::string key_;
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
    app::roster::AgentOptionsTimes times_;
};

// The age limit is exclusive: 599999 ms is still fresh and exactly 600 s is not.
TEST(CachedAgentOptions, FreshForTenMinutesOrWhenFetchedInTheFuture) {
    using app::roster::cached_agent_options;
    const auto t = std::chrono::steady_clock::now();
    const ordered_json value = ordered_json::array();
    const auto fresh = std::chrono::seconds(600);
    EXPECT_EQ(cached_agent_options(value, t, t + std::chrono::milliseconds(599999), fresh), value);
    EXPECT_FALSE(cached_agent_options(value, t, t + std::chrono::seconds(600), fresh));
    // A fetch time one minute ahead of now gives an age of -60 s, which is below the limit, so the
    // value still counts.
    EXPECT_EQ(cached_agent_options(value, t, t - minutes(1), fresh), value);
    // An absent value means nothing was stored, while a JSON null on the next line is a stored
    // answer and comes back as one.
    EXPECT_FALSE(cached_agent_options(std::nullopt, t, t, fresh));
    EXPECT_EQ(cached_agent_options(ordered_json(nullptr), t, t, fresh), ordered_json(nullptr));
}

TEST_F(AgentOptions, AnswersFromMemoryForTenMinutesThenProbesAgain) {
    ASSERT_NO_FATAL_FAILURE(start(kOffers, {key_}));
    auto first = ask_options();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)[0]["id"], "model");
    EXPECT_EQ((*first)[0]["options"].size(), 2u);
    // The probe's agent is gone and worked in Tibbet's folder.
    EXPECT_TRUE(eventually([] { return trelvin::testing::fake_agent_children().empty(); }));
    ASSERT_EQ(received("session/new", key_).size(), 1u);
    EXPECT_EQ(received("session/new", key_)[0]["params"]["cwd"], (paths::data_dir() / "tibbet").string());
    // A probe only opens a session to read its options; it must not send the agent a prompt.
    EXPECT_TRUE(received("session/prompt", key_).empty());

    now_ += minutes(5);
    EXPECT_EQ(ask_options(), first);
    EXPECT_EQ(probes().size(), 1u);
    EXPECT_EQ(probes()[0]["state"], "done");

    // The clock now stands exactly ten minutes after the first fetch, so the answer is stale. The
    // read at five minutes did not renew its age; had it done so, no second probe would run here.
    now_ += minutes(5);
    EXPECT_EQ(ask_options(), first);
    EXPECT_EQ(probes().size(), 2u);
    EXPECT_EQ(received("initialize", key_).size(), 2u);
}

TEST_F(AgentOptions, AFailingRefreshLeavesTheOlderValue) {
    ASSERT_NO_FATAL_FAILURE(start(kOffers, {key_}));
    auto first = ask_options();
    ASSERT_TRUE(first) << first.error();
    // Each probe starts its own agent, so the rewritten scenario governs the next one. The
    // temporary stream closes at the end of the statement, which puts the text on disk before the
    // refresh.
    std::ofstream(scenario_)
        << "on initialize\n  answer {\"error\":{\"code\":-32000,\"message\":\"not today\"}}\n";
    auto refreshed = ask_options(true);
    ASSERT_FALSE(refreshed);
    EXPECT_NE(refreshed.error().find("not today"), std::string::npos) << refreshed.error();
    // The clock has not moved, so the first answer is still fresh and is given from memory. The
    // count of two jobs below shows that this call made no third probe.
    EXPECT_EQ(ask_options(), first);
    const auto jobs = probes();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1]["state"], "failed");
    EXPECT_EQ(jobs[1]["error"], refreshed.error());
}

// With an empty scenario the agent's session reply carries no configOptions. The single probe
// after two calls shows that null is kept and not mistaken for an empty entry.
TEST_F(AgentOptions, NoConfigOptionsIsNullAndKeptLikeAnyValue) {
    ASSERT_NO_FATAL_FAILURE(start("", {key_}));
    auto first = ask_options();
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->is_null());
    EXPECT_EQ(ask_options(), first);
    EXPECT_EQ(probes().size(), 1u);
}

TEST_F(AgentOptions, TwoConcurrentCallsMakeOneProbe) {
    // The splice yields "on session/new", the sleep, then the reply line of kOffers. The sleep
    // holds the first probe open long enough for the second call to arrive during it.
    ASSERT_NO_FATAL_FAILURE(
        start("on session/new\n  sleep 300\n" + kOffers.substr(kOffers.find('\n') + 1), {key_}));
    // Each call gets its own strand, so neither has to finish before the other begins. finish()
    // would not do here, as it waits for the result before returning.
    auto call = [&] {
        return boost::asio::co_spawn(runtime_.make_strand(),
                                     app::roster::agent_options(*state_->tabs, key_, false, times_),
                                     boost::asio::use_future);
    };
    auto one = call();
    auto two = call();
    ASSERT_EQ(one.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(two.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto a = one.get();
    auto b = two.get();
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a, b);
    EXPECT_EQ(probes().size(), 1u);
}

TEST_F(AgentOptions, AnUpdateWaitsBehindAProbeAndThenClearsItsAnswer) {
    ASSERT_NO_FATAL_FAILURE(
        start("on session/new\n  sleep 300\n" + kOffers.substr(kOffers.find('\n') + 1), {key_}));
    auto probing = boost::asio::co_spawn(runtime_.make_strand(),
                                         app::roster::agent_options(*state_->tabs, key_, false, times_),
                                         boost::asio::use_future);
    // Once the agent has received initialize, the probe is under way. Without this wait the update
    // could run first, clear an entry that was still empty, and leave the probe's answer in place.
    ASSERT_TRUE(eventually([&] { return !received("initialize", key_).empty(); }));
    finish(runtime_, app::roster::agent_changed(*state_->events, key_));
    // The update came after the probe had stored its answer, and cleared it.
    ASSERT_EQ(probing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto probed = probing.get();
    ASSERT_TRUE(probed) << probed.error();
    // try_lock() gives nothing while someone holds the entry, so value() also checks that the lock
    // is free. The guard is a temporary and lets go at the end of the statement, before the next
    // ask needs the entry.
    EXPECT_FALSE(*app::sessions::agent_options_entry(key_)->options.try_lock().value());
    // The clock stands still in this test, so only the cleared entry can be the reason for the
    // second probe.
    EXPECT_EQ(ask_options(), probed);
    EXPECT_EQ(probes().size(), 2u);
}

TEST_F(AgentOptions, AnAgentThatFailsToStartGivesItsTextAFailedJobAndNothingKept) {
    ASSERT_NO_FATAL_FAILURE(start("", {key_}));
    // The configured program is not there any more.
    std::ofstream(paths::config_dir() / "config.toml")
        << "[acp." << key_ << "]\ncommand = \"" << (home_.root() / "missing-agent").string() << "\"\n";
    // The running tabs take up the changed program path only through this reload.
    ASSERT_TRUE(finish(runtime_, state_->tabs->reload_config()));
    auto failed = ask_options();
    ASSERT_FALSE(failed);
    const auto jobs = probes();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]["state"], "failed");
    EXPECT_EQ(jobs[0]["error"], failed.error());
    EXPECT_FALSE(*app::sessions::agent_options_entry(key_)->options.try_lock().value());
    // A failure is not replayed from memory: asking again runs a second probe, which fails as
    // well.
    EXPECT_FALSE(ask_options());
    EXPECT_EQ(probes().size(), 2u);
}

}  // namespace
