// Session operations against the real fake agent: what each request writes,
// what is read back, and a whole scripted turn.
#include "acp/session.hpp"
#include "testing/acp_peer.hpp"

#include <gtest/gtest.h>

#include <future>

namespace trelvin::acp {
namespace {

using testing::FakeAgent;

// The tab id set here is looked for later in the context of each update that reaches the host.
SpawnOptions quick() {
    SpawnOptions o;
    o.timings = testing::quick_timings();
    o.context.tab_id = "tab-7";
    o.context.tab_name = "agent-7";
    return o;
}

class AcpSessionTest : public ::testing::Test {
protected:
    async::Runtime rt{2, 2};
};

// The script is empty, so the fake agent answers `initialize` on its own. Comparing the dumped
// text pins the order of the keys as well as their values, and the client version is spelled out,
// so a new version has to be entered here too.
TEST_F(AcpSessionTest, InitializeIntroducesTheClientInTheFixedShape) {
    FakeAgent agent(rt, "", quick());
    auto result = rt.block_on(initialize_agent(agent.conn()));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ((*result)["protocolVersion"], 1);
    auto sent = agent.received("initialize");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["params"].dump(),
              R"({"protocolVersion":1,"clientCapabilities":{"fs":{"readTextFile":true,"writeTextFile":true},)"
              R"("terminal":true,"auth":{"terminal":true},"_meta":{"jetbrains":{"air":{"version":1,)"
              R"("capabilities":["asyncTasks"]}},"terminal-auth":true}},"clientInfo":{"name":"Trelvin",)"
              R"("version":"0.14.20"}})");
}

TEST_F(AcpSessionTest, NewSessionSendsFolderServersAndMetaAndReadsTheId) {
    // Blocks for the same method are used up one per call, in the order written: the first open
    // gets "abc", the second "def" and the third the numeric id.
    FakeAgent agent(rt, R"(
on session/new
  reply {"sessionId":"abc"}
on session/new
  reply {"sessionId":"def","configOptions":[{"id":"model"}]}
on session/new
  reply {"sessionId":7}
)",
                    quick());
    auto first = rt.block_on(open_acp_session(agent.conn(), "/work/space", {}, std::nullopt));
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->session_id, "abc");
    // A reply without `configOptions` gives a null value, not an error.
    EXPECT_TRUE(first->config_options.is_null());

    // The empty braces after `headers` build a JSON null, not an empty list. The client passes the
    // server entry on unchanged, which is why the expected text below has `"headers":null`.
    ordered_json server = {
        {"type", "http"}, {"name", "bridge"}, {"url", "http://127.0.0.1:1/mcp"}, {"headers", {}}};
    ordered_json meta = {{"claudeCode", {{"options", {{"maxBudgetUsd", 2.5}}}}}};
    auto second = rt.block_on(open_acp_session(agent.conn(), "/w", {server}, meta));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->session_id, "def");
    EXPECT_EQ(second->config_options.dump(), R"([{"id":"model"}])");

    // An id of the wrong type counts as no id: the 7 is not turned into "7".
    auto third = rt.block_on(open_acp_session(agent.conn(), "/w", {}, std::nullopt));
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().message(), "provider error: the agent returned no session id");

    auto sent = agent.received("session/new");
    ASSERT_EQ(sent.size(), 3u);
    // With no meta given, the `_meta` key is left out altogether, while an empty server list is
    // still written as `[]`.
    EXPECT_EQ(sent[0]["params"].dump(), R"({"cwd":"/work/space","mcpServers":[]})");
    EXPECT_EQ(sent[1]["params"].dump(),
              R"({"cwd":"/w","mcpServers":[{"type":"http","name":"bridge","url":"http://127.0.0.1:1/mcp",)"
              R"("headers":null}],"_meta":{"claudeCode":{"options":{"maxBudgetUsd":2.5}}}})");
}

// The reply to the load names another session, "other", and that id is not handed back: the caller
// gets only the value of `configOptions`, or null when the reply has none.
TEST_F(AcpSessionTest, LoadAndConfigOptionsReturnTheOptionsOnly) {
    FakeAgent agent(rt, R"(
on session/load
  reply {"sessionId":"other","configOptions":{"a":1}}
on session/set_config_option
  reply {}
)",
                    quick());
    auto loaded = rt.block_on(load_session(agent.conn(), "stored-1", "/w", {}));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->dump(), R"({"a":1})");
    auto set = rt.block_on(set_config_option(agent.conn(), "stored-1", "model", "fast"));
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->is_null());
    EXPECT_EQ(agent.received("session/load")[0]["params"].dump(),
              R"({"sessionId":"stored-1","cwd":"/w","mcpServers":[]})");
    EXPECT_EQ(agent.received("session/set_config_option")[0]["params"].dump(),
              R"({"sessionId":"stored-1","configId":"model","value":"fast"})");
}

// The host's updates are read straight after `prompt` returns, with no wait, so the test fails if
// the client lets the reply overtake updates that were sent before it.
TEST_F(AcpSessionTest, AScriptedTurnReachesTheHostInOrderBeforeThePromptReturns) {
    FakeAgent agent(rt, R"(
on session/prompt
  update {"sessionUpdate":"agent_thought_chunk","content":{"type":"text","text":"thinking"}}
  update {"sessionUpdate":"plan","entries":[{"content":"step one","status":"in_progress","priority":"high"},{"content":"step two","priority":"low"}]}
  update {"sessionUpdate":"tool_call","toolCallId":"t1","title":"Edit a.txt","status":"pending","rawInput":{"path":"a.txt"},"content":[{"type":"diff","path":"a.txt","oldText":"x\n","newText":"y\n"}]}
  update {"sessionUpdate":"tool_call_update","toolCallId":"t1","status":"completed","content":[{"type":"content","content":{"type":"text","text":"```text\ndone\n```"}}]}
  update {"sessionUpdate":"async_task_spawned","asyncTaskId":"bg1","name":"indexer","outputFilePath":"/tmp/out"}
  update {"sessionUpdate":"async_task_state_update","asyncTaskId":"bg1","state":"completed"}
  update {"sessionUpdate":"usage_update","used":1200,"size":200000,"cost":{"amount":0.1,"currency":"USD"}}
  update {"sessionUpdate":"current_mode_update","currentModeId":"plan"}
  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Hello"}}
  reply {"stopReason":"end_turn","usage":{"inputTokens":10,"outputTokens":5,"cachedReadTokens":2,"cachedWriteTokens":1}}
)",
                    quick());
    auto outcome =
        rt.block_on(prompt(agent.conn(), "sess-1", "do it", {{"image/png", "AAAA"}, {"image/jpeg", "BBBB"}}));
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->stop_reason, "end_turn");
    EXPECT_EQ(outcome->stop, StopReason::EndTurn);
    EXPECT_FALSE(outcome->cancelled());
    ASSERT_EQ(outcome->usage.size(), 1u);
    // The overall usage names no model, so the model is empty. The four figures are input, output,
    // cache read and cache write, in that order.
    EXPECT_EQ(outcome->usage[0], (ModelUsage{std::nullopt, Tokens{10, 5, 2, 1}}));

    // Nine updates are sent and eight expected, because `current_mode_update` gives the host
    // nothing. The second plan entry has no status and becomes "pending", priorities are dropped,
    // the code fence around "done" is stripped, and the first flag of `UsageUpdate` is true
    // because a cost was sent.
    const std::vector<SessionUpdate> expected = {
        AgentThoughtChunk{"thinking"},
        Plan{{{"step one", "in_progress"}, {"step two", "pending"}}},
        ToolCall{"t1", "Edit a.txt", Diff{"a.txt", "x\n", "y\n"}, std::nullopt,
                 ordered_json{{"path", "a.txt"}}},
        ToolResult{"t1", "completed", "done", std::nullopt},
        AsyncTaskSpawned{"bg1", "indexer", "/tmp/out"},
        AsyncTaskEnded{"bg1"},
        UsageUpdate{1200, 200000, true, false},
        AgentMessageChunk{"Hello"},
    };
    EXPECT_EQ(agent.host()->updates(), expected);
    for (const auto& c : agent.host()->update_contexts()) {
        EXPECT_EQ(c.tab_id, "tab-7");
        EXPECT_EQ(c.session, "sess-1");
        EXPECT_EQ(c.origin, calls::Origin::Agent);
    }
    // The text block comes first, then the images in the order given. The caller's pairs are MIME
    // type then data, while the written block puts `data` before `mimeType`.
    EXPECT_EQ(agent.received("session/prompt")[0]["params"].dump(),
              R"({"sessionId":"sess-1","prompt":[{"type":"text","text":"do it"},)"
              R"({"type":"image","data":"AAAA","mimeType":"image/png"},)"
              R"({"type":"image","data":"BBBB","mimeType":"image/jpeg"}]})");
}

// The three script blocks serve the three prompts in turn: a cancelled one, one with an unknown
// stop reason, and one with no reason at all.
TEST_F(AcpSessionTest, ACancelledTurnIsToldApartFromAFinishedOne) {
    FakeAgent agent(rt, R"(
on session/prompt
  expect session/cancel
  reply {"stopReason":"cancelled"}
on session/prompt
  reply {"stopReason":"something_new"}
on session/prompt
  reply {}
)",
                    quick());
    auto conn = agent.connection();
    auto running =
        std::async(std::launch::async, [&] { return rt.block_on(prompt(*conn, "sess-1", "go", {})); });
    // Waiting until the agent has the prompt makes sure the cancel meets a running turn. The
    // script's first block replies only after it has seen that cancel.
    ASSERT_TRUE(agent.wait_received("session/prompt"));
    ASSERT_TRUE(rt.block_on(cancel_prompt(*conn, "sess-1")));
    auto stopped = running.get();
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->cancelled());
    EXPECT_EQ(stopped->stop_reason, "cancelled");

    auto unknown = rt.block_on(prompt(*conn, "sess-1", "go", {}));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->stop_reason, "something_new");
    // An unknown reason keeps its own text in `stop_reason` but is classed as a normal end, so a
    // newer agent's wording doesn't turn a finished turn into a failure.
    EXPECT_EQ(unknown->stop, StopReason::EndTurn);

    auto bare = rt.block_on(prompt_once(*conn, "sess-1", "go", {}));
    ASSERT_TRUE(bare);
    // "Completed" is what the caller gets when the reply carries no `stopReason`. It is not a
    // protocol spelling, and `classify_stop_reason` treats it like any unknown text.
    EXPECT_EQ(*bare, "Completed");
}

// Matching is exact and case-sensitive: "cancelled" gives `Cancelled`, while "Cancelled" falls
// through to `EndTurn`, as does the empty string.
TEST(AcpStopReason, ProtocolSpellingsOnly) {
    const std::vector<std::pair<const char*, StopReason>> cases = {
        {"end_turn", StopReason::EndTurn},
        {"max_tokens", StopReason::MaxTokens},
        {"max_turn_requests", StopReason::MaxTurnRequests},
        {"refusal", StopReason::Refusal},
        {"cancelled", StopReason::Cancelled},
        {"Cancelled", StopReason::EndTurn},
        {"Completed", StopReason::EndTurn},
        {"", StopReason::EndTurn},
    };
    for (const auto& [text, kind] : cases) EXPECT_EQ(classify_stop_reason(text), kind) << text;
}

// Usable per-model entries win over the overall figure: with two of them, the overall 9 is
// ignored. When no entry is usable, as with a bare 5 and a model without `token_count`, the
// overall 9 is used with no model name.
TEST(AcpPromptUsage, ReadsPerModelFiguresOrTheOverallOne) {
    struct Case {
        const char* result;
        std::vector<ModelUsage> usage;
    };
    // `cachedInputTokens` is read as the cache-read count, so 10 and 4 give {10, 0, 4, 0}, but
    // sending it together with `cachedReadTokens` voids the usage. A null, negative or fractional
    // count voids it too, whereas an unknown key such as "other" is skipped.
    const std::vector<Case> cases = {
        {"{}", {}},
        {R"({"_meta":{"quota":{"model_usage":[{"model":"a","token_count":{"inputTokens":1}},)"
         R"({"token_count":{"outputTokens":2}}]}},"usage":{"inputTokens":9}})",
         {{"a", {1, 0, 0, 0}}, {std::nullopt, {0, 2, 0, 0}}}},
        {R"({"_meta":{"quota":{"model_usage":[5,{"model":"a"}]}},"usage":{"inputTokens":9}})",
         {{std::nullopt, {9, 0, 0, 0}}}},
        {R"({"usage":{"inputTokens":10,"cachedInputTokens":4,"other":"x"}})",
         {{std::nullopt, {10, 0, 4, 0}}}},
        {R"({"usage":{"cacheWriteInputTokens":3}})", {{std::nullopt, {0, 0, 0, 3}}}},
        {R"({"usage":{"cachedReadTokens":1,"cachedInputTokens":4}})", {}},
        {R"({"usage":{"outputTokens":null}})", {}},
        {R"({"usage":{"outputTokens":-1}})", {}},
        {R"({"usage":{"outputTokens":1.5}})", {}},
        {R"([1])", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(prompt_usage(ordered_json::parse(c.result)), c.usage) << c.result;
}

// The script holds its answer back for `sleep 400` while the client runs with the quick timings.
// The caller must still get the agent's own error and not a timeout.
TEST_F(AcpSessionTest, ExtraRequestsWaitWithoutLimitAndPassErrorsOn) {
    FakeAgent agent(rt, R"(
on authenticate
  sleep 400
  answer {"error":{"code":-32000,"message":"auth failed"}}
)",
                    quick());
    auto signed_in = rt.block_on(authenticate(agent.conn(), "oauth"));
    ASSERT_FALSE(signed_in);
    // Code -32000 is what the client maps to `AuthRequired`.
    EXPECT_EQ(signed_in.error().kind(), CoreError::Kind::AuthRequired);
    // The script has no block for this method, so the fake agent's default answer counts as
    // success.
    ASSERT_TRUE(rt.block_on(stop_async_task(agent.conn(), "sess-1", "bg1")));
    EXPECT_EQ(agent.received("authenticate")[0]["params"].dump(), R"({"methodId":"oauth"})");
    EXPECT_EQ(agent.received("_session/async_task/stop")[0]["params"].dump(),
              R"({"sessionId":"sess-1","asyncTaskId":"bg1"})");
}

}  // namespace
}  // namespace trelvin::acp
