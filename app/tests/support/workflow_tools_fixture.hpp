#pragma once
// The workflow tools on the state the running application assembles: a fake
// agent in the worker's tab calling them over the real bridge, or a test
// calling them through the tab registry the bridge builds, with the run's
// reply wait shortened.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/review_app_fixture.hpp"
#include "testing/acp_peer.hpp"
#include "tools/registry.hpp"
#include "workflows/engine.hpp"
#include "workflows/host/host.hpp"
#include "workflows/loop.hpp"
#include "workflows/tools/tools.hpp"
#include "workflows/transitions.hpp"

namespace trelvin::app::workflows {

// gtest's fixtures have a Run of their own.
using WfRun = Run;

inline const std::string kBridgeAgent =
    "on initialize\n  reply "
    "{\"protocolVersion\":1,\"agentCapabilities\":{\"loadSession\":true,\"mcpCapabilities\":{\"http\":true}}}"
    "\n";
// The tool result the fake agent got last, sent back for the test to read.
inline const std::string kShowResult =
    "  notify bridge/result {\"content\":$r.content,\"isError\":$r.isError}\n";
inline const std::string kEndTurn =
    "  update {\"sessionUpdate\":\"agent_message_chunk\",\"content\":{\"type\":\"text\",\"text\":\"Ok.\"}}\n"
    "  reply {\"stopReason\":\"end_turn\"}\n";

inline std::string report_line(const std::string& step, const std::string& status) {
    return "  mcp_call workflow_step {\"step\":\"" + step + "\",\"status\":\"" + status + "\"}\n" +
           kShowResult;
}

inline Step agent_step(const std::string& id) {
    Step step;
    step.id = id;
    step.kind = StepKind::Agent;
    step.title = "Step " + id;
    step.instructions = "Do step " + id + ".";
    return step;
}
inline Step check_step(const std::string& id, const std::string& command) {
    Step step;
    step.id = id;
    step.kind = StepKind::Check;
    step.title = "Check " + id;
    step.check = command;
    step.on_fail = OnFail::Ask;
    return step;
}
inline Step approval_step(const std::string& id, Approver approver) {
    Step step;
    step.id = id;
    step.kind = StepKind::Approval;
    step.title = "Approve " + id;
    step.message = "Look at " + id + ".";
    step.approver = approver;
    return step;
}

inline boost::asio::awaitable<void> advance_task(std::shared_ptr<state::AppState> app, WorkflowHostPtr host,
                                                 std::string tab) {
    auto op = advance_workflow_run(*app->workflows, *host, std::move(tab));
    co_await std::move(op);
}

class WorkflowToolsTest : public trelvin::testing::ReviewAppTest {
protected:
    void start_app(const std::string& worker, std::chrono::milliseconds wait) {
        ASSERT_NO_FATAL_FAILURE(start(
            kBridgeAgent + worker, "on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n", "{}", "{}"));
        // Before any run: every part reads the engine from the state at each call.
        state_->workflows = std::make_shared<WorkflowEngine>(wait);
        state_->workflow_services->engine = state_->workflows;
        host_ = make_workflow_host(state_->workflow_services);
        register_workflow_tools(registry_, state_->workflow_services, repo_);
    }

    std::string name_of(const sessions::SessionPtr& tab) {
        return trelvin::testing::finish(runtime_, [&]() -> boost::asio::awaitable<std::string> {
            co_return (co_await tab->state.read())->agent_name;
        }());
    }

    // A trusted workflow of `steps` started in `tab`; the loop runs from its
    // first step when `go`.
    WfRun begin(std::vector<Step> steps, const sessions::SessionPtr& tab, bool go = true) {
        Workflow workflow;
        workflow.id = "ship";
        workflow.name = "Ship";
        workflow.trusted = true;
        workflow.steps = std::move(steps);
        auto started = state_->workflows->start_workflow_run(*host_, tab->id, name_of(tab), repo_.string(),
                                                             "main", "", workflow, std::nullopt, false);
        EXPECT_TRUE(started.has_value());
        if (go)
            boost::asio::co_spawn(runtime_.make_strand(), advance_task(state_, host_, tab->id),
                                  boost::asio::detached);
        return started ? *started : WfRun{};
    }
    WfRun begin(std::vector<Step> steps, bool go = true) { return begin(std::move(steps), worker_, go); }
    // The worker's run with its first step running and no turn sent: the
    // test reports for the agent.
    void begin_quiet(std::vector<Step> steps) {
        begin(std::move(steps), worker_, false);
        state_->workflows->apply_run_change(worker_->id, *host_,
                                            [](WfRun& run) { begin_step(run, 0, StepStatus::Running); });
    }

    std::optional<WfRun> run_of(const sessions::SessionPtr& tab) {
        return state_->workflows->active_run_of_tab(tab->id);
    }
    bool run_is(const sessions::SessionPtr& tab, RunStatus status) {
        auto run = run_of(tab);
        return run && run->status == status;
    }

    tools::ToolOutput call(const std::string& tool, const json::ordered_json& args, const std::string& tab) {
        calls::CallContext context;
        context.tab_id = tab;
        return trelvin::testing::finish(runtime_, registry_.call_tool(tool, args, context));
    }

    std::vector<json::ordered_json> bridge_results() const {
        std::vector<json::ordered_json> out;
        for (const auto& sent : trelvin::testing::fake_agent_sent(worker_log_, "bridge/result"))
            out.push_back(sent["params"]);
        return out;
    }
    static std::string text_of(const json::ordered_json& result) {
        if (!result.contains("content") || !result["content"].is_array() || result["content"].empty())
            return "(no text)";
        return result["content"][0].value("text", "(no text)");
    }

    WorkflowHostPtr host_;
    tools::ToolRegistry registry_;
};

inline std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

}  // namespace trelvin::app::workflows
