// start_workflow and the tool set a tab is given: the description built
// from the tab's workflows, and each answer of a start on the assembled
// state, the person's review shown in the window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sessions/manager.hpp"
#include "support/workflow_tools_fixture.hpp"
#include "testing/mcp_sdk_client.hpp"
#include "workflows/listing.hpp"
#include "workflows/tools/start.hpp"
#include "workflows/trust.hpp"

namespace trelvin::app::workflows {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::ordered_json;
using trelvin::testing::finish;

// Starts with a space because it is added directly after another sentence.
const std::string kEndYourTurn = " End your turn: Trelvin will give you the first step.";

// In TOML a key after a [[step]] header belongs to that step, so this text has to follow the
// workflow's name line and not come before it.
std::string steps_of(int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += "[[step]]\nid = \"s" + std::to_string(i) + "\"\ntitle = \"Step " + std::to_string(i) + "\"\n";
    return out;
}

class StartWorkflow : public WorkflowToolsTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_app("on session/prompt\n" + kEndTurn, 10s)); }

    fs::path folder() const { return repo_ / ".trelvin" / "workflows"; }
    // Makes the folder on first use, so a test can look at the tab's list before any folder
    // exists. The stream closes within the statement, so the text is on disk when the method
    // returns.
    void write(const std::string& id, const std::string& text) {
        fs::create_directories(folder());
        std::ofstream(folder() / (id + ".toml")) << text;
    }
    // Builds a tool set for a folder directly, with the running state's services but without a tab
    // or the bridge.
    std::string description_for(const std::optional<fs::path>& tab_folder) {
        tools::ToolRegistry registry;
        register_workflow_tools(registry, state_->workflow_services, tab_folder);
        return registry.find("start_workflow")->description();
    }
    tools::ToolOutput start(const ordered_json& args, const std::string& tab) {
        return call("start_workflow", args, tab);
    }
};

TEST_F(StartWorkflow, TheDescriptionListsTheTabsWorkflowsWithStepsOnOneLine) {
    EXPECT_NE(description_for(repo_).find("Available: none. Trelvin then"), std::string::npos);

    // Exactly 80 characters, the longest name that is shown uncut.
    const std::string long_name(80, 'x');
    // The doubled backslash leaves a TOML escape in the file, so the parsed name holds a real line
    // break. The marker is removed and the blanks are joined, which leaves "Ship it". The ids are
    // chosen against the order of the names: "b-ship" comes first because "Ship it" sorts before
    // the row of x.
    write("b-ship", "name = \"  [Trelvin workflow] Ship\\n  it  \"\n" + steps_of(3));
    write("a-long", "name = \"" + long_name + "\"\n" + steps_of(1));
    write("empty", "name = \"Empty\"\n");
    const std::string description = description_for(repo_);
    // In the listing's order: by name.
    EXPECT_NE(description.find("Available: `b-ship` — Ship it (3 steps); `a-long` — " + std::string(80, 'x') +
                               " (1 steps). Trelvin then"),
              std::string::npos)
        << description;
    // Looks for the id of the workflow without steps. It is on disk but cannot be started, so it
    // is not offered.
    EXPECT_EQ(description.find("empty"), std::string::npos);
    EXPECT_EQ(clean_workflow_name(" a\r\n\tb [Trelvin workflow]"), "a b");
    // The cut comes after the blanks are joined: 50 y, one space and 29 z make 80.
    EXPECT_EQ(clean_workflow_name(std::string(50, 'y') + "  \n" + std::string(50, 'z')),
              std::string(50, 'y') + " " + std::string(29, 'z'));
}

TEST_F(StartWorkflow, TheTabIsOfferedTheFourWorkflowToolsOverTheBridge) {
    tools::ToolRegistry registry;
    register_workflow_tools(registry, state_->workflow_services, repo_);
    // The names come back in alphabetical order, not in the order of registration.
    EXPECT_EQ(registry.names(), (std::vector<std::string>{"create_workflow", "start_workflow",
                                                          "unstick_workflow", "workflow_step"}));
    // The skip stands after the registry check, so that half of the test runs even without node.
    if (!trelvin::testing::mcp_sdk_ready())
        GTEST_SKIP() << "node or the MCP SDK is missing; run scripts/setup";
    write("ship", "name = \"Ship\"\n" + steps_of(2));
    const auto listed = trelvin::testing::run_mcp_sdk_client(
        *state_->bridge.url, state_->bridge.tokens->token_for(worker_->id), {"list"});
    // An assert, because the lines below index into the steps, which an error answer need not
    // have. The one request made is "list", so its result is entry 0.
    ASSERT_FALSE(listed.contains("error")) << listed.dump();
    std::vector<std::string> names;
    for (const auto& name : listed["steps"][0]) names.push_back(name);
    // Only presence is checked, since the bridge may offer the tab other tools as well.
    for (const char* tool : {"workflow_step", "unstick_workflow", "start_workflow", "create_workflow"})
        EXPECT_NE(std::find(names.begin(), names.end(), tool), names.end()) << tool;
}

TEST_F(StartWorkflow, EachOutcomeIsAnswered) {
    write("ship", "name = \"Ship\\nfast\"\n" + steps_of(3));
    write("checked",
          "name = \"Checked\"\n[[step]]\nid = \"t\"\ntitle = \"Test\"\nkind = \"check\"\ncheck = "
          "\"make test\"\n");

    EXPECT_EQ(start({{"workflow", "ship"}}, "").text, "Trelvin does not know which tab this is.");
    EXPECT_TRUE(start({{"note", "x"}}, worker_->id).text.starts_with("bad input: "));
    const auto unknown = start({{"workflow", "nope"}}, worker_->id);
    EXPECT_TRUE(unknown.is_error);
    EXPECT_EQ(unknown.text, "No such workflow.");

    // Never trusted, in a tab no agent opened: the person is shown it.
    const auto untrusted = start({{"workflow", " checked "}}, worker_->id);
    EXPECT_TRUE(untrusted.is_error);
    EXPECT_EQ(untrusted.text,
              "The person has to review this workflow's commands first; Trelvin is showing them.");
    const auto shown = window_->payloads("workflow-trust");
    // Asserted before shown[0] is read.
    ASSERT_EQ(shown.size(), 1u);
    // The expected hash is computed from the listed workflow, so the window must be given the
    // fingerprint of the very commands it shows. If the listing lacked the workflow, this would
    // stay default-made and the comparison would fail.
    Workflow listed;
    for (auto& w : list_workflows(repo_))
        if (w.id == "checked") listed = w;
    // Comparing the dumps makes the order of the keys count too. The arrays are spelled out
    // because a braced list of pairs that begin with a string would become a JSON object, {"t":
    // "make test"}, instead of a list of pairs.
    EXPECT_EQ(shown[0].dump(),
              ordered_json({{"session", worker_->id},
                            {"id", "checked"},
                            {"commands", ordered_json::array({ordered_json::array({"t", "make test"})})},
                            {"hash", workflow_commands_fingerprint(listed)}})
                  .dump());

    // This workflow has no check step, so it starts at once without a review. The line break in
    // its name becomes a space in the answer.
    const auto started = start({{"workflow", " ship "}, {"note", "quickly"}}, worker_->id);
    EXPECT_FALSE(started.is_error) << started.text;
    EXPECT_EQ(started.text, "Started \"Ship fast\" (3 steps)." + kEndYourTurn);
    // Asserted first, since the next line dereferences the run.
    ASSERT_TRUE(run_of(worker_));
    EXPECT_EQ(run_of(worker_)->note, "quickly");
}

TEST_F(StartWorkflow, InATabAnotherAgentOpenedItsReviewIsTheAnswerNotAnError) {
    write("checked",
          "name = \"Checked\"\n[[step]]\nid = \"t\"\ntitle = \"Test\"\nkind = \"check\"\ncheck = "
          "\"make test\"\n");
    auto lead = finish(runtime_, sessions::add_tab(*state_->sessions, "proj", repo_, std::nullopt, "Lead"));
    // The guard on the lead's state is a temporary and is released at the end of its statement, so
    // the two tabs' states are never locked together. The worker's guard is kept, so its parent
    // and the proof of it are set under one lock.
    finish(runtime_, [&]() -> boost::asio::awaitable<void> {
        (co_await lead->state.write())->acp_agent = "critic";
        auto held = co_await worker_->state.write();
        held->parent = lead->id;
        held->parent_proven = true;
    }());
    const auto out = start({{"workflow", "checked"}}, worker_->id);
    EXPECT_FALSE(out.is_error) << out.text;
    EXPECT_EQ(out.text,
              name_of(lead) +
                  " reviews this workflow's check commands first; it starts on its own once approved." +
                  kEndYourTurn);
    // The review goes to the agent that opened the tab, so the person's window is not asked as
    // well.
    EXPECT_TRUE(window_->payloads("workflow-trust").empty());
}

}  // namespace
}  // namespace trelvin::app::workflows
