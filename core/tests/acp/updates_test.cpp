// The lenient reader of session/update notifications.
#include "acp/updates.hpp"

#include <gtest/gtest.h>

namespace trelvin::acp {
namespace {

// Wraps the bare update in the params object that the reader expects, so each case below shows
// only the part that varies. An empty result means the notification is ignored.
std::optional<SessionUpdate> read(const char* update) {
    return read_session_update(
        ordered_json::parse(std::string(R"({"sessionId":"s","update":)") + update + "}"));
}

// The kind is taken from `sessionUpdate` if that is a string, otherwise from `type`, and must
// match exactly: "Plan" and "plan " give nothing. Status decides between the two tool types, not
// the kind: a `tool_call_update` that is "in_progress" is read as a `ToolCall`, while a
// `tool_call` that is already "completed" becomes a `ToolResult` with the call inside it.
TEST(AcpUpdates, EveryKindAndItsFallbacks) {
    struct Case {
        const char* update;
        // Empty for updates that must be dropped, which differs from an update with empty text: an
        // image chunk gives "", a chunk with no `content` gives nothing.
        std::optional<SessionUpdate> expected;
    };
    // A field that is present but of the wrong type often blocks its fallback: `toolCallId` 7
    // gives an empty id although `id` is "t", and a `description` of 5 gives "background task"
    // although `name` is "n". Text parts are joined by newlines, with empty ones skipped and a
    // path standing in for missing text, so "a", "" and "/p" give "a\n/p". A fence is stripped
    // only when it spans lines, so "```abc```" stays whole. Bad usage numbers become 0, and a cost
    // counts as present even when null.
    const std::vector<Case> cases = {
        {R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Hello"}})",
         AgentMessageChunk{"Hello"}},
        {R"({"type":"agent_message_chunk","content":"plain"})", AgentMessageChunk{"plain"}},
        {R"({"sessionUpdate":"agent_message_chunk","content":{"type":"image","data":"AA"}})",
         AgentMessageChunk{""}},
        {R"({"sessionUpdate":"agent_message_chunk"})", std::nullopt},
        {R"({"sessionUpdate":"agent_thought_chunk","content":[{"text":"a"},{"text":""},{"path":"/p"}]})",
         AgentThoughtChunk{"a\n/p"}},
        {R"({"sessionUpdate":5,"type":"plan","description":"prose"})", PlanText{"prose"}},
        {R"({"sessionUpdate":"plan","entries":[]})", Plan{}},
        {R"({"sessionUpdate":"plan","plan":{"entries":[{"content":"a"},{"status":"done"},{"content":"b","status":"done"}]}})",
         Plan{{{"a", "pending"}, {"b", "done"}}}},
        {R"({"sessionUpdate":"plan"})", std::nullopt},
        {R"({"sessionUpdate":"Plan","description":"x"})", std::nullopt},
        {R"({"sessionUpdate":"plan ","description":"x"})", std::nullopt},
        {R"({"sessionUpdate":"current_mode_update"})", std::nullopt},
        {R"({"content":"no kind"})", std::nullopt},
        {R"({"sessionUpdate":"tool_call","toolCallId":"t","title":"Run","status":"pending"})",
         ToolCall{"t", "Run", std::nullopt, std::nullopt, std::nullopt}},
        {R"({"sessionUpdate":"tool_call_update","id":"t","name":"Run","status":"in_progress","input":null})",
         ToolCall{"t", "Run", std::nullopt, std::nullopt, ordered_json()}},
        {R"({"sessionUpdate":"tool_call","toolCallId":7,"id":"t"})",
         ToolCall{"", "", std::nullopt, std::nullopt, std::nullopt}},
        {R"({"sessionUpdate":"tool_call","toolCall":{"toolCallId":"t","_meta":{"claudeCode":{"parentToolUseId":"p1"}}}})",
         ToolCall{"t", "", std::nullopt, "p1", std::nullopt}},
        {R"({"sessionUpdate":"tool_call","toolCallId":"t","_meta":{"github.com/copilot":{"agentId":"sub-2"}}})",
         ToolCall{"t", "", std::nullopt, "sub-2", std::nullopt}},
        {R"({"sessionUpdate":"tool_call","toolCallId":"t","content":[{"type":"content","content":{"type":"text","text":"x"}},{"type":"diff","path":"f","newText":"n"}]})",
         ToolCall{"t", "", Diff{"f", "", "n"}, std::nullopt, std::nullopt}},
        {R"({"sessionUpdate":"tool_call","toolCallId":"t","content":[{"type":"diff","path":"f","newText":3},{"type":"diff","path":"g","newText":"n"}]})",
         ToolCall{"t", "", Diff{"g", "", "n"}, std::nullopt, std::nullopt}},
        {R"({"sessionUpdate":"tool_call","toolCallId":"t","content":{"type":"diff","path":"f","newText":3,"content":{"path":"g","newText":"n"}}})",
         ToolCall{"t", "", std::nullopt, std::nullopt, std::nullopt}},
        {R"({"sessionUpdate":"tool_call_update","toolCallId":"t","status":"completed","content":[{"type":"content","content":{"type":"text","text":"a"}},{"type":"content","content":{"type":"text","text":"b"}}]})",
         ToolResult{"t", "completed", "a\nb", std::nullopt}},
        {R"({"sessionUpdate":"tool_call_update","toolCallId":"t","status":"failed","content":"  ```sh\nls -l\n```  \n"})",
         ToolResult{"t", "failed", "ls -l", std::nullopt}},
        {R"({"sessionUpdate":"tool_call_update","toolCallId":"t","status":"error","content":"```abc```"})",
         ToolResult{"t", "error", "```abc```", std::nullopt}},
        {R"({"sessionUpdate":"tool_call_update","toolCallId":"t","status":"cancelled","content":[],"rawOutput":"raw"})",
         ToolResult{"t", "cancelled", "raw", std::nullopt}},
        {R"({"sessionUpdate":"tool_call","toolCallId":"t","title":"Read a.txt","kind":"read","status":"completed","content":"x"})",
         ToolResult{"t", "completed", "x", std::nullopt,
                    ToolCall{"t", "Read a.txt", std::nullopt, std::nullopt, std::nullopt, "read"}}},
        {R"({"sessionUpdate":"tool_call","toolCallId":"t","title":"Run","kind":"execute","status":"pending"})",
         ToolCall{"t", "Run", std::nullopt, std::nullopt, std::nullopt, "execute"}},
        {R"({"sessionUpdate":"usage_update","used":1200,"size":200000})",
         UsageUpdate{1200, 200000, false, false}},
        {R"({"sessionUpdate":"usage_update","used":-1,"size":"9","cost":null,"_meta":{"_claude/origin":{"kind":"peer"}}})",
         UsageUpdate{0, 0, true, true}},
        {R"({"sessionUpdate":"usage_update","_meta":{"_claude/origin":{"kind":"user"}}})",
         UsageUpdate{0, 0, false, false}},
        {R"({"sessionUpdate":"async_task_spawned","asyncTaskId":"a"})",
         AsyncTaskSpawned{"a", "background task", std::nullopt}},
        {R"({"sessionUpdate":"async_task_spawned","asyncTaskId":"a","description":5,"name":"n"})",
         AsyncTaskSpawned{"a", "background task", std::nullopt}},
        {R"({"sessionUpdate":"async_task_spawned","asyncTaskId":1})", std::nullopt},
        {R"({"sessionUpdate":"async_task_state_update","asyncTaskId":"a","state":"running"})", std::nullopt},
        {R"({"sessionUpdate":"async_task_state_update","asyncTaskId":"a","state":"stopped"})",
         AsyncTaskEnded{"a"}},
    };
    // The JSON is printed on a mismatch because the cases have no names.
    for (const auto& c : cases) EXPECT_EQ(read(c.update), c.expected) << c.update;
}

// Neither a missing `update`, one that is a string, nor params that aren't an object may throw.
// They all read as nothing.
TEST(AcpUpdates, ParamsWithoutAnUpdateObjectGiveNothing) {
    for (const char* params : {R"({})", R"({"update":"x"})", R"([1])", R"(null)"})
        EXPECT_FALSE(read_session_update(ordered_json::parse(params))) << params;
}

TEST(AcpUpdates, FindDiffStopsAtTheFirstDiffObject) {
    // A path with a `newText` is enough to count as a diff, without `type`, and it is found one
    // level down under `content`.
    EXPECT_EQ(find_diff(ordered_json::parse(R"({"content":{"path":"p","newText":"n","oldText":"o"}})")),
              (Diff{"p", "o", "n"}));
    // An object marked as a diff but lacking `newText` gives no diff. In the table above, such an
    // object also ends the search below itself, yet its later siblings in a list are still tried.
    EXPECT_FALSE(find_diff(ordered_json::parse(R"({"type":"diff","path":"p"})")));
    EXPECT_FALSE(find_diff(ordered_json::parse(R"("text")")));
}

}  // namespace
}  // namespace trelvin::acp
