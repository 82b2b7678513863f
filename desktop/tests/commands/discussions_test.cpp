// The discussion rows through the command table, on the state the
// application assembles from discussions.json: the list, the person's
// words and stop (from a person's window only), resuming once per process,
// and a damaged file kept aside.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "discussions/store.hpp"
#include "paths/paths.hpp"
#include "sessions/manager.hpp"
#include "support/app_commands.hpp"
#include "testing/async_run.hpp"

namespace trelvin::desktop {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using testing::shown;

std::string stored(const std::string& id, const std::string& state, const std::string& ended_at = "null") {
    return R"({"id":")" + id + R"(","topic":"T )" + id +
           R"(","brief":null,"owner":"lead","participants":["alpha","beta"],"max_rounds":3,"state":")" +
           state +
           R"(","floor":1,"turns":[],"proposal":null,"agreed":[],"seen":{},"nudged":false,"picked_up":true,)"
           R"("asked":false,"skips":0,"epoch":4,"why":null,"conclusion":null,"started_at":1,"ended_at":)" +
           ended_at + "}";
}

class DiscussionCommands : public testing::AppCommandsTest {
protected:
    void start_with(const std::string& file) {
        fs::create_directories(paths::config_dir());
        std::ofstream(paths::config_dir() / "discussions.json") << file;
        ASSERT_NO_FATAL_FAILURE(put_state());
    }
    // A tab the discussions name, without an agent.
    std::string named_tab(const std::string& name) {
        fs::create_directories(folder_);
        auto tab = trelvin::testing::finish(
            runtime_, app::sessions::add_tab(*state_->sessions, "proj", folder_, std::nullopt, name));
        trelvin::testing::finish(runtime_, [&]() -> boost::asio::awaitable<void> {
            auto state = co_await tab->state.write();
            state->agent_name = name;
        }());
        return tab->id;
    }
    std::vector<ordered_json> events_once(const std::string& name, std::size_t n) {
        trelvin::testing::eventually([&] { return events(name).size() >= n; });
        return events(name);
    }
};

TEST_F(DiscussionCommands, ResumeAfterARestartPromptsOnlyTheOpenOneOncePerProcess) {
    ASSERT_NO_FATAL_FAILURE(start_with("[" + stored("d3", "open") + "," + stored("d2", "stalled") + "," +
                                       stored("d1", "agreed", "9") + "]"));
    named_tab("alpha");
    const std::string beta = named_tab("beta");
    const auto list = run("discussions", ordered_json::object());
    ASSERT_TRUE(list) << shown(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0]["id"], "d3");
    EXPECT_EQ((*list)[2]["ended_at"], 9);

    EXPECT_EQ(shown(run("discussions_resume", ordered_json::object())), "null");
    const auto prompts = events_once("tab-message", 1);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0]["id"], beta);
    EXPECT_EQ(prompts[0]["replace"], "discussion:d3");
    EXPECT_TRUE(prompts[0]["text"].get<std::string>().starts_with(
        "[Discussion d3 \u00b7 round 1 of 3 \u00b7 your turn, beta]\n"));
    const auto announced = events_once("discussion", 1);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0]["id"], "d3");
    EXPECT_EQ(announced[0]["epoch"], 5);
    EXPECT_EQ(announced[0]["picked_up"], false);

    // A reload of the window does not resume again.
    EXPECT_EQ(shown(run("discussions_resume", ordered_json::object())), "null");
    EXPECT_EQ(events("tab-message").size(), 1u);
    EXPECT_EQ(events("discussion").size(), 1u);
}

TEST_F(DiscussionCommands, ThePersonSpeaksAndStopsFromTheirOwnWindowsOnly) {
    ASSERT_NO_FATAL_FAILURE(start_with("[" + stored("d3", "stalled") + "]"));
    named_tab("beta");
    const std::string lead = named_tab("lead");
    EXPECT_EQ(shown(run("discussion_say", {{"id", "d3"}, {"text", "Go on."}}, "preview")),
              "error: Only a person can do that.");
    EXPECT_EQ(shown(run("discussion_stop", {{"id", "d3"}}, "pet")), "error: Only a person can do that.");
    EXPECT_EQ(shown(run("discussion_say", {{"id", "d9"}, {"text", "x"}})), "error: No discussion `d9`.");
    EXPECT_EQ(shown(run("discussion_say", {{"id", "d3"}, {"text", "  "}})), "error: Nothing to say.");

    EXPECT_EQ(shown(run("discussion_say", {{"id", "D3 "}, {"text", "Go on."}})), "null");
    auto d = state_->discussions->list.at(0);
    EXPECT_EQ(d.state, app::discussions::DiscussionState::Open);
    EXPECT_EQ(d.turns.at(0).who, "you");
    EXPECT_EQ(d.turns.at(0).kind, app::discussions::TurnKind::Person);

    EXPECT_EQ(shown(run("discussion_stop", {{"id", "d3"}})), "null");
    d = state_->discussions->list.at(0);
    EXPECT_EQ(d.state, app::discussions::DiscussionState::Stopped);
    // The owner hears of the end; a second stop changes nothing.
    const auto to_lead = events_once("tab-message", 3);
    EXPECT_TRUE(std::any_of(to_lead.begin(), to_lead.end(), [&](const ordered_json& m) {
        return m["id"] == lead &&
               m["text"].get<std::string>().starts_with("[Discussion d3 ended: stopped by the person");
    }));
    EXPECT_EQ(shown(run("discussion_stop", {{"id", "d3"}})), "null");
    EXPECT_EQ(state_->discussions->list.at(0), d);
    EXPECT_EQ(shown(run("discussion_stop", {{"id", " d8"}})), "error: No discussion `d8`.");
}

TEST_F(DiscussionCommands, ADamagedFileIsKeptAsideAndTheListStartsEmpty) {
    ASSERT_NO_FATAL_FAILURE(start_with("[" + stored("d3", "closed") + "]"));
    EXPECT_EQ(shown(run("discussions", ordered_json::object())), "[]");
    int aside = 0;
    for (const auto& e : fs::directory_iterator(paths::config_dir()))
        if (e.path().filename().string().starts_with("discussions.json.unreadable-")) ++aside;
    EXPECT_EQ(aside, 1);
}

}  // namespace
}  // namespace trelvin::desktop
