// The app's own bridge tools in permission requests, in the shapes agent
// programs send them: recognised, described in the tool's words, and let
// through by level only where they read or talk to the person.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "approvals/own_tools.hpp"

namespace trelvin::app::approvals {
namespace {

using json::ordered_json;

// Recognition needs both the server name and a tool the bridge serves. Each row pairs one call
// shape with the tool and arguments own_tool_call must extract, or with no result. The refused
// rows matter as much as the accepted ones, since a looser match would describe a foreign tool as
// one of the app's own.
TEST(OwnTools, AreRecognisedUnderTheNamesAndMetadataAgentsUse) {
    // Shared by several rows, so the same arguments must come out whether they sit directly in
    // rawInput, under a nested arguments key or in tool_params.
    const ordered_json args = {{"question", "Ship?"}};
    struct Case {
        std::string what;
        ordered_json call;
        // nullopt means the call must not be recognised. The arguments of such a row are nullptr
        // and are never compared.
        std::optional<std::string> tool;
        // A recognised call that carries no arguments is expected to give an empty object, not
        // null.
        ordered_json arguments;
    };
    // Where the title is generic, the tool comes from metadata or from the quoted name in the
    // question. In the first codex row the message yields check_tabs and tool_params yields
    // {"tabs":["c"]}; in the second, no server_name is given, so the server in the message must be
    // enough. Server names must match whole: nottrelvin is refused although it ends in trelvin. A
    // name inside an array is refused too, because only an object counts as a call.
    const std::vector<Case> cases = {
        {"double underscores",
         {{"title", "mcp__trelvin__check_tabs"}, {"rawInput", {{"tabs", {"a"}}}}},
         "check_tabs",
         {{"tabs", {"a"}}}},
        {"single underscores", {{"title", "mcp_trelvin_ask"}, {"rawInput", args}}, "ask", args},
        {"a name, no title", {{"name", "mcp__trelvin__flag"}}, "flag", ordered_json::object()},
        {"Tool: server/tool with nested arguments",
         {{"title", "Tool: trelvin/ask"}, {"rawInput", {{"arguments", args}}}},
         "ask",
         args},
        {"a title with words after the name",
         {{"title", "mcp__trelvin__list_connections (MCP)"}},
         "list_connections",
         ordered_json::object()},
        {"metadata beside a generic title",
         {{"title", "Approve MCP tool call"},
          {"_meta", {{"mcp", {{"server", "trelvin"}, {"tool", "check_tabs"}}}}},
          {"rawInput", {{"tabs", {"b"}}}}},
         "check_tabs",
         {{"tabs", {"b"}}}},
        {"metadata inside the input with its arguments",
         {{"title", "Approve MCP tool call"},
          {"rawInput", {{"server_name", "trelvin"}, {"tool_name", "ask"}, {"arguments", args}}}},
         "ask",
         args},
        // codex: the tool only in its question, the arguments in metadata.
        {"codex's question, arguments in the request's metadata",
         {{"title", "Approve MCP tool call"},
          {"rawInput",
           {{"server_name", "trelvin"},
            {"request",
             {{"message", "Allow the trelvin MCP server to run tool \"check_tabs\"?"},
              {"_meta", {{"codex_approval_kind", "mcp_tool_call"}, {"tool_params", {{"tabs", {"c"}}}}}}}}}}},
         "check_tabs",
         {{"tabs", {"c"}}}},
        {"codex's question, arguments in metadata beside it",
         {{"title", "Approve MCP tool call"},
          {"rawInput",
           {{"request", {{"message", "Allow the trelvin MCP server to run tool \"ask\"?"}}},
            {"_meta", {{"tool_params", args}}}}}},
         "ask",
         args},
        {"codex's question without its metadata",
         {{"title", "Approve MCP tool call"},
          {"rawInput",
           {{"server_name", "trelvin"},
            {"request", {{"message", "Allow the trelvin MCP server to run tool \"flag\"?"}}}}}},
         "flag",
         ordered_json::object()},
        {"codex's question about another server",
         {{"title", "Approve MCP tool call"},
          {"rawInput", {{"request", {{"message", "Allow the other MCP server to run tool \"ask\"?"}}}}}},
         std::nullopt,
         nullptr},
        {"codex's question about a tool we do not serve",
         {{"title", "Approve MCP tool call"},
          {"rawInput", {{"request", {{"message", "Allow the trelvin MCP server to run tool \"rm_rf\"?"}}}}}},
         std::nullopt,
         nullptr},
        {"another server's tool of the same name",
         {{"title", "Approve MCP tool call"}, {"_meta", {{"server", "other"}, {"tool", "ask"}}}},
         std::nullopt,
         nullptr},
        {"a name the bridge does not serve", {{"title", "mcp__trelvin__rm_rf"}}, std::nullopt, nullptr},
        {"a tool that only ends like ours", {{"title", "mcp__nottrelvin__ask"}}, std::nullopt, nullptr},
        {"a plain shell call", {{"title", "Run"}, {"rawInput", {{"command", "ls"}}}}, std::nullopt, nullptr},
        {"not an object", ordered_json::array({"mcp__trelvin__ask"}), std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = own_tool_call(c.call);
        // Presence is settled before anything is dereferenced. A mismatch ends the whole test, so
        // later rows do not run.
        ASSERT_EQ(got.has_value(), c.tool.has_value());
        if (!got) continue;
        EXPECT_EQ(got->tool, *c.tool);
        EXPECT_EQ(got->arguments, c.arguments);
    }
}

TEST(OwnTools, OnlyReadsAndTalkToThePersonPassFromTheEditsLevelUp) {
    // Built from a name alone, with no arguments, so these results rest on the tool and the level.
    for (const char* tool :
         {"ask", "flag", "check_tabs", "list_connections", "describe_schema", "explain_query", "review_reply",
          "see_app", "create_workflow", "workflow_step"}) {
        SCOPED_TRACE(tool);
        // At Ask even these tools do not pass; Edits is the first level that lets them through.
        EXPECT_FALSE(own_tool_passes({tool}, ApprovalLevel::Ask));
        EXPECT_TRUE(own_tool_passes({tool}, ApprovalLevel::Edits));
        EXPECT_TRUE(own_tool_passes({tool}, ApprovalLevel::Bypass));
    }
    // These tools are refused at the same level that admits the group above, so moving a name from
    // one list to the other changes what runs without a question.
    for (const char* tool : {"open_tabs", "message_tab", "run_query", "answer_approval", "say",
                             "start_workflow", "unstick_workflow", "app_control"}) {
        SCOPED_TRACE(tool);
        EXPECT_FALSE(own_tool_passes({tool}, ApprovalLevel::Edits));
    }
    // A read tool's name on a call that carries a command or a file is not
    // taken at its word.
    for (const char* key : {"command", "file_path", "path"}) {
        SCOPED_TRACE(key);
        // check_tabs without arguments passes at Bypass above, so the added key alone turns the
        // answer to false. Each of the three keys must do so on its own, and even the most
        // permissive level does not override it.
        EXPECT_FALSE(own_tool_passes({"check_tabs", {{key, "rm -rf ~"}}}, ApprovalLevel::Bypass));
    }
}

TEST(OwnTools, TheCardNamesTheToolAndItsArguments) {
    // The inner braces make tabs an array of one string, which is why the card's last sentence
    // prints ["agent-2"].
    const Decision card = describe_own_tool({"check_tabs", {{"tabs", {"agent-2"}}}});
    EXPECT_EQ(card.verb, "Reads");
    EXPECT_EQ(card.level, DecisionLevel::Routine);
    EXPECT_EQ(card.undo, DecisionUndo::Nothing);
    EXPECT_EQ(card.touches, std::vector<std::string>{"Trelvin's check_tabs"});
    // The order is fixed: the tool's own sentence first, then the arguments as compact JSON
    // between "With " and a full stop.
    EXPECT_EQ(card.will,
              (std::vector<std::string>{"Reads how the tabs it opened are doing and what they last said.",
                                        "With {\"tabs\":[\"agent-2\"]}."}));
    // Without arguments, one sentence; long arguments are cut.
    EXPECT_EQ(describe_own_tool({"list_connections"}).will.size(), 1u);
    // Uncut, the second sentence would be 1021 characters: 1000 for the question and 21 for the
    // JSON and wording around it. The bound leaves the exact cutting point open.
    const auto long_card = describe_own_tool({"ask", {{"question", std::string(1000, 'q')}}});
    EXPECT_LT(long_card.will[1].size(), 400u);
    // Unlike the card, this text is indented by two spaces, under a server/tool heading and a
    // blank line. The comparison is exact, so any change in spacing fails it.
    EXPECT_EQ(own_tool_text({"ask", {{"question", "Ship?"}}}),
              "trelvin/ask\n\n{\n  \"question\": \"Ship?\"\n}");
}

// Every card names the tool and says what it does; where the arguments say
// what happens (an app command, a workflow), the card says it in words.
TEST(OwnTools, EveryBridgeToolsCardSaysWhatItDoes) {
    struct Case {
        std::string tool;
        ordered_json arguments;
        std::string said;  // empty: the tool's sentence and the arguments alone
    };
    // For app_control the action picks the wording and which other argument is quoted: call and ui
    // name the command, setting names key and value, open_folder names the folder. With commands
    // there is nothing more to quote, so the action stands alone.
    const std::vector<Case> cases = {
        {"see_app", {{"detail", true}}, ""},
        {"create_workflow", {{"id", "release"}}, ""},
        {"workflow_step", {{"status", "passed"}}, ""},
        {"start_workflow", {{"workflow", "release"}}, "Starts the workflow `release`."},
        {"unstick_workflow", {{"tab", "agent-3"}, {"action", "skip"}}, "`skip` the stuck step in agent-3."},
        {"app_control",
         {{"action", "call"}, {"command", "add_connection"}, {"args", {{"new", 1}}}},
         "Runs the app command `add_connection`."},
        {"app_control",
         {{"action", "ui"}, {"command", "panel.stats"}},
         "Runs the palette command `panel.stats` in the window."},
        {"app_control",
         {{"action", "setting"}, {"key", "fontSize"}, {"value", "14"}},
         "Changes the window's setting `fontSize` to `14`."},
        {"app_control", {{"action", "open_folder"}, {"folder", "~/src"}}, "`open_folder` on ~/src."},
        {"app_control", {{"action", "commands"}}, "`commands`."},
    };
    for (const Case& c : cases) {
        // The arguments are part of the trace because app_control fills several rows and its name
        // alone would not tell them apart.
        SCOPED_TRACE(c.tool + " " + c.arguments.dump());
        // The call goes through recognition first, so a tool missing from the served names fails
        // here before its card is described.
        const auto call = own_tool_call({{"title", "mcp__trelvin__" + c.tool}, {"rawInput", c.arguments}});
        ASSERT_TRUE(call);
        const Decision card = describe_own_tool(*call);
        EXPECT_EQ(card.touches, std::vector<std::string>{"Trelvin's " + c.tool});
        // Guards the index below. Every row has arguments, so even a card with no extra sentence
        // holds the tool's sentence and the "With" one.
        ASSERT_GE(card.will.size(), 2u);
        EXPECT_FALSE(card.will[0].empty());
        // The specific sentence comes between the other two. For start_workflow, "Starts the
        // workflow `release`." is at index 1 and the arguments follow it, so the raw values stay
        // visible beside the wording.
        if (!c.said.empty()) EXPECT_EQ(card.will[1], c.said);
        EXPECT_TRUE(card.will.back().starts_with("With ")) << card.will.back();
    }
}

}  // namespace
}  // namespace trelvin::app::approvals
