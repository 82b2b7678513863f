// Sub-agent runs built from a tab's tool calls: delegations, steps, reads of
// background runs, how finished calls end them, stopping, and their records.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>

#include "sessions/subagent_commands.hpp"
#include "sessions/subagents.hpp"
#include "support/sessions_fixture.hpp"

namespace {

using namespace trelvin;
using namespace trelvin::app::sessions;
using json::ordered_json;
using trelvin::testing::RecordingEvents;

class SubagentsTest : public ::testing::Test {
protected:
    // Gives a copy of the list, so a result taken earlier does not follow later changes; tests
    // call it again after each step they want to check.
    std::vector<Subagent> runs() const { return registry_->list(); }
    std::size_t events() const { return events_->count(); }

    std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
    // Built from events_, and members are initialised in the order they are declared, so events_
    // must stay above this line.
    std::shared_ptr<Subagents> registry_ = std::make_shared<Subagents>(events_);
};

TEST_F(SubagentsTest, WhatCountsAsADelegation) {
    struct Case {
        ordered_json input;
        std::optional<std::string> model;  // none: no run
        std::string title;
    };
    // The model is taken from subagent_type, then agent_type, then the word "subagent". The title
    // is the description, or "Task" without one. A description alone, a type that is not text
    // beside a prompt, and an input that is no object start nothing.
    const std::vector<Case> cases = {
        {{{"subagent_type", "Explore"}, {"description", "Find the parser"}, {"prompt", "look"}},
         "Explore",
         "Find the parser"},
        {{{"description", "d"}, {"prompt", "p"}}, "subagent", "d"},
        {{{"description", "d"}, {"prompt", "p"}, {"agent_type", "task"}}, "task", "d"},
        {{{"subagent_type", "Plan"}}, "Plan", "Task"},
        {{{"description", "d"}}, std::nullopt, ""},
        {{{"subagent_type", 3}, {"prompt", "p"}}, std::nullopt, ""},
        {ordered_json::array(), std::nullopt, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string call = fmt::format("c{}", n++);
        registry_->start_subagent("s1", call, "Task", c.input);
        auto list = runs();
        // A refused case has nothing to inspect here. The count after the loop covers it: seven
        // inputs, three of them refused, leave four runs.
        if (!c.model) continue;
        const Subagent& run = list.back();
        EXPECT_EQ(run.model, *c.model) << c.input.dump();
        EXPECT_EQ(run.title, c.title);
        EXPECT_EQ(run.state, SubagentState::Running);
        EXPECT_EQ(run.activity, "starting");
    }
    auto list = runs();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].id, "sa_1");
    EXPECT_EQ(list[3].id, "sa_4");
    EXPECT_EQ(list[0].task, "look");
    // One event for each run that began, so the refused inputs did not send any.
    EXPECT_EQ(events(), 4u);
    // A repeated report of the same call makes no second run.
    registry_->start_subagent("s1", "c0", "Task", cases[0].input);
    EXPECT_EQ(runs().size(), 4u);
}

TEST_F(SubagentsTest, FinishedCallsEndTheirRuns) {
    // The left words are call results as reported; "failed" and "error" both lead to the same
    // state.
    const std::vector<std::pair<std::string, SubagentState>> cases = {{"completed", SubagentState::Done},
                                                                      {"failed", SubagentState::Failed},
                                                                      {"error", SubagentState::Failed},
                                                                      {"cancelled", SubagentState::Stopped}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string call = fmt::format("d{}", i);
        registry_->start_subagent("s1", call, "Task", {{"description", "d"}, {"prompt", "p"}});
        // Two steps through the call's id, so the run must show 2. The step sent under "s2" uses
        // the same id and must not make it 3: tab and call id together pick the run.
        registry_->count_subagent_step("s1", call, "Read");
        registry_->count_subagent_step("s1", call, "Edit");
        // Another tab's call of the same id counts nothing.
        registry_->count_subagent_step("s2", call, "Other");
        registry_->settle_subagent_call("s1", call, cases[i].first, "out " + cases[i].first);
        const Subagent run = runs().back();
        EXPECT_EQ(run.state, cases[i].second) << cases[i].first;
        EXPECT_EQ(run.steps, 2u);
        EXPECT_EQ(run.output, "out " + cases[i].first);
        EXPECT_TRUE(run.finished_ms.has_value());
        // Only a completed run gets a word of its own, "finished"; a failed or stopped one shows
        // the word of its state.
        EXPECT_EQ(run.activity,
                  run.state == SubagentState::Done ? "finished" : subagent_state_word(run.state));
        // A run that has ended has no token to raise any more, so the lookup by its id gives null.
        EXPECT_EQ(registry_->cancel_token(run.id), nullptr);
    }
    // The link went with the finished call: later steps count nothing.
    registry_->count_subagent_step("s1", "d0", "Late");
    EXPECT_EQ(runs()[0].steps, 2u);
}

TEST_F(SubagentsTest, ABackgroundRunKeepsRunningUntilAReadSaysItIsDone) {
    registry_->start_subagent("s1", "bg", "Task",
                              {{"description", "Watch"}, {"prompt", "p"}, {"mode", "background"}});
    ASSERT_TRUE(runs()[0].background);
    // For a background run the finished call only means that it was launched. The id in this text,
    // "worker-7" without the full stop behind it, is what later reads refer to, so it has to be
    // picked up here.
    registry_->settle_subagent_call("s1", "bg", "completed", "Started. agent_id: worker-7. Poll later");
    EXPECT_EQ(runs()[0].state, SubagentState::Running);
    EXPECT_EQ(runs()[0].activity, "working in the background");
    // A read of a run this tab does not know is ignored.
    registry_->link_subagent_read("s1", "r0", {{"agent_id", "worker-8"}});
    registry_->settle_subagent_call("s1", "r0", "completed", "status: completed");
    EXPECT_EQ(runs()[0].state, SubagentState::Running);

    // Each read is a call of its own: it is linked to the run through agent_id first and then
    // settled. Both calls below end as "completed", so it is the text that decides: "still busy"
    // leaves the run going, "status: completed" ends it.
    registry_->link_subagent_read("s1", "r1", {{"agent_id", "worker-7"}});
    registry_->settle_subagent_call("s1", "r1", "completed", "still busy");
    EXPECT_EQ(runs()[0].state, SubagentState::Running);
    registry_->link_subagent_read("s1", "r2", {{"agent_id", "worker-7"}});
    registry_->settle_subagent_call("s1", "r2", "completed", "status: completed\nall done");
    EXPECT_EQ(runs()[0].state, SubagentState::Done);
    // The text of the read that ended the run becomes its output, not the launch message.
    EXPECT_EQ(runs()[0].output, "status: completed\nall done");
}

TEST_F(SubagentsTest, StoppingEndsTheTabsRunningRuns) {
    // Two tabs, one per value of the flag, so both outcomes can be compared in one list: entries 0
    // and 1 belong to false, 2 and 3 to true.
    for (bool stopping : {false, true}) {
        const std::string tab = stopping ? "s2" : "s1";
        registry_->start_subagent(tab, "fg", "Task", {{"description", "fg"}, {"prompt", "p"}});
        // Another way of asking for the background than the "mode" key used in the test above; a
        // type alone is enough to start the run.
        registry_->start_subagent(tab, "bg", "Task", {{"subagent_type", "x"}, {"run_in_background", true}});
        registry_->stop_subagents(tab, stopping);
    }
    auto list = runs();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].state, SubagentState::Stopped);
    // The one run that differs. When the tab is not being stopped, its background run counts as
    // done; with the flag set it is stopped like the foreground one.
    EXPECT_EQ(list[1].state, SubagentState::Done);
    EXPECT_EQ(list[2].state, SubagentState::Stopped);
    EXPECT_EQ(list[3].state, SubagentState::Stopped);
    for (const Subagent& r : list) EXPECT_EQ(r.output, "");
}

TEST_F(SubagentsTest, CancellingRaisesTheTokensOfTheTabsRunningRunsOnly) {
    registry_->start_subagent("s1", "a", "Task", {{"subagent_type", "x"}});
    registry_->start_subagent("s2", "b", "Task", {{"subagent_type", "x"}});
    // Taken while both runs are going, because a token can no longer be looked up once its run has
    // ended.
    auto mine = registry_->cancel_token("sa_1");
    auto theirs = registry_->cancel_token("sa_2");
    ASSERT_TRUE(mine && theirs);
    const std::size_t before = events();
    registry_->cancel_subagents("s1");
    EXPECT_TRUE(mine->is_cancelled());
    EXPECT_FALSE(theirs->is_cancelled());
    // Cancelling only raises the token. The state stays Running and no event goes out, so the
    // run's end has to be reported separately, by settling or stopping it.
    EXPECT_EQ(runs()[0].state, SubagentState::Running);
    EXPECT_EQ(events(), before);
}

TEST_F(SubagentsTest, RecordsAndClearing) {
    registry_->start_subagent("s1", "a", "Task",
                              {{"subagent_type", "x"}, {"description", "d"}, {"prompt", "p"}});
    registry_->start_subagent("s1", "b", "Task", {{"subagent_type", "y"}});
    registry_->settle_subagent_call("s1", "a", "completed", "ok");
    ordered_json running = subagent_json(runs()[1]);
    // The key is written with null while the run is going rather than being left out, so the
    // record has the same keys at any stage.
    EXPECT_EQ(running["finished_ms"], nullptr);
    std::vector<std::string> keys;
    for (const auto& [k, v] : running.items()) keys.push_back(k);
    // ordered_json keeps the order in which keys were added, so this fixes the order of the fields
    // and not just their presence. A new field has to be added at the same place here.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "session", "title", "task", "model", "state", "steps",
                                              "activity", "tokens_in", "tokens_out", "started_ms",
                                              "finished_ms", "output", "background"}));
    EXPECT_EQ(subagent_json(runs()[0])["state"], "done");
    registry_->clear_ended();
    // The ended sa_1 is gone, and the remaining run keeps its id; nothing is renumbered.
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(runs()[0].id, "sa_2");
    EXPECT_EQ(events_->sent().back().event, "subagent-event");
    // Clearing reports with an empty payload, since there is no single run that it could carry.
    EXPECT_EQ(events_->sent().back().payload, nullptr);
}

}  // namespace

namespace {

using namespace trelvin::app::sessions;

TEST(SubagentCommands, ListClearStopAndTheEmptyTranscript) {
    auto events = std::make_shared<trelvin::testing::RecordingEvents>();
    Subagents registry(events);
    EXPECT_EQ(subagents_answer(registry), json::ordered_json::array());
    EXPECT_EQ(clear_subagents_answer(registry), nullptr);
    // Clearing an empty registry still sends its event: no run has been started yet and the count
    // is already 1.
    EXPECT_EQ(events->count(), 1u);

    registry.start_subagent("s1", "a", "Task", {{"subagent_type", "x"}});
    registry.start_subagent("s2", "b", "Task", {{"subagent_type", "y"}});
    registry.settle_subagent_call("s1", "a", "failed", "no");
    std::vector<std::string> stopped;
    // Only notes which tab it was asked to stop and leaves the registry alone, so sa_2 is still
    // running when the failing callback is tried on it.
    auto stop = [&](const std::string& tab) -> std::expected<void, std::string> {
        stopped.push_back(tab);
        return {};
    };
    // A run that has ended and an id that never existed give the same error. Neither reaches the
    // callback, as the list of stopped tabs shows with its single "s2".
    EXPECT_EQ(stop_subagent_answer(registry, "sa_1", stop).error(), kSubagentNotRunning);
    EXPECT_EQ(stop_subagent_answer(registry, "sa_9", stop).error(), kSubagentNotRunning);
    EXPECT_EQ(stop_subagent_answer(registry, "sa_2", stop).value(), nullptr);
    EXPECT_EQ(stopped, std::vector<std::string>{"s2"});
    auto failing = [](const std::string&) -> std::expected<void, std::string> {
        return std::unexpected("No session is available.");
    };
    // The callback's own error text is passed on unchanged as the answer.
    EXPECT_EQ(stop_subagent_answer(registry, "sa_2", failing).error(), "No session is available.");

    EXPECT_EQ(subagents_answer(registry).size(), 2u);
    clear_subagents_answer(registry);
    auto left = subagents_answer(registry);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["id"], "sa_2");
    // The answer is an empty list for both ids, the cleared run as well as the one still in the
    // registry.
    EXPECT_EQ(subagent_transcript_answer("sa_1"), json::ordered_json::array());
    EXPECT_EQ(subagent_transcript_answer("sa_2"), json::ordered_json::array());

    // Built without an event sink; adding and listing tasks has to work all the same.
    TabTasks tasks(nullptr);
    tasks.add_task("s1", {"a"});
    tasks.add_task("s2", {"b"});
    auto listed = tasks_answer(tasks);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1]["session"], "s2");
    // No status was given when the task was added, so it starts as "pending".
    EXPECT_EQ(listed[1]["status"], "pending");
}

}  // namespace
