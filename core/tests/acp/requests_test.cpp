// The agent's own requests against the real fake agent: permission, files and
// terminals, answered while the reader keeps reading.
#include "acp/requests.hpp"
#include "acp/session.hpp"
#include "testing/acp_peer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

namespace trelvin::acp {
namespace {

using testing::FakeAgent;

// The default spawn options with only the timings replaced by the test kit's; a test may add to
// them, as the one with a shared job table does.
SpawnOptions quick() {
    SpawnOptions o;
    o.timings = testing::quick_timings();
    return o;
}

// The runtime is a fixture member and so outlives the agents that each test body creates on it.
class AcpRequestsTest : public ::testing::Test {
protected:
    async::Runtime rt{2, 2};
};

// The client's answer to the agent's request `id`, as the agent read it.
ordered_json answer_to(const FakeAgent& agent, const ordered_json& id) {
    // The client's own requests carry ids as well, so lines with a method are passed over. When no
    // answer is found the result is null, and looking up "result" in it gives null again, so a
    // missing answer shows up as a failed comparison.
    for (const auto& m : agent.received())
        if (m.is_object() && !m.contains("method") && m.contains("id") && m["id"] == id) return m;
    return nullptr;
}

// A file that cannot be opened reads as an empty text.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One option that allows and one that rejects, so the tests can pick either by its id.
constexpr const char* kOptions =
    R"([{"optionId":"a1","name":"Allow","kind":"allow_once"},{"optionId":"r1","name":"Reject","kind":"reject_once"}])";

TEST_F(AcpRequestsTest, AnAllowedPermissionStartsNoWatch) {
    // The fake agent numbers its own requests from 100 in the order they are written, and
    // "request" waits for the answer. The pause of 300 after the permission leaves the client time
    // to send a cancel by mistake, which the last check would find.
    FakeAgent agent(rt,
                    std::string(R"(
on session/prompt
  request session/request_permission {"sessionId":"sess-1","toolCall":{"toolCallId":"t1"},"options":)") +
                        kOptions + R"(}
  sleep 300
  reply {"stopReason":"end_turn"}
)",
                    quick());
    agent.host()->set_permission_answer("a1");
    ASSERT_TRUE(rt.block_on(prompt(agent.conn(), "sess-1", "go", {})));
    EXPECT_EQ(answer_to(agent, 100)["result"].dump(),
              R"({"outcome":{"outcome":"selected","optionId":"a1"}})");
    EXPECT_TRUE(agent.received("session/cancel").empty());
}

TEST_F(AcpRequestsTest, ARefusedPermissionCancelsASilentSession) {
    // The option the person picks, or none when the question is dismissed, and the answer the
    // agent must then read.
    struct Case {
        std::optional<std::string> answer;
        const char* outcome;
    };
    // An id that was never offered is still passed on to the agent as selected, but it counts as a
    // refusal, just like "r1" and no choice at all.
    const std::vector<Case> cases = {
        {"r1", R"({"outcome":{"outcome":"selected","optionId":"r1"}})"},
        {"no-such-option", R"({"outcome":{"outcome":"selected","optionId":"no-such-option"}})"},
        {std::nullopt, R"({"outcome":{"outcome":"cancelled"}})"},
    };
    for (const auto& c : cases) {
        // After the answer the agent stays silent and waits for a session/cancel. The test sends
        // none itself, so the turn can end this way only if the client sends one because of the
        // refusal.
        FakeAgent agent(rt,
                        std::string(R"(
on session/prompt
  request session/request_permission {"sessionId":"sess-1","toolCall":{"toolCallId":"t1"},"options":)") +
                            kOptions + R"(}
  expect session/cancel
  reply {"stopReason":"cancelled"}
)",
                        quick());
        agent.host()->set_permission_answer(c.answer);
        auto outcome = rt.block_on(prompt(agent.conn(), "sess-1", "go", {}));
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->cancelled());
        EXPECT_EQ(answer_to(agent, 100)["result"].dump(), c.outcome);
        EXPECT_EQ(agent.received("session/cancel").size(), 1u);
    }
}

TEST_F(AcpRequestsTest, AWaitingPermissionHoldsNothingBackAndCancelAnswersIt) {
    // "request_nowait" goes on without the answer, so the update is sent while the permission is
    // still open; "await_all" then collects the answer after the cancel. The options are
    // deliberately uneven to show how they are read.
    FakeAgent agent(rt, R"(
on session/prompt
  request_nowait session/request_permission {"sessionId":"sess-1","toolCall":null,"options":[{"id":"a1","label":"Go","kind":"allow_once"},{"optionId":"x"},7]}
  update {"sessionUpdate":"agent_message_chunk","content":"while waiting"}
  expect session/cancel
  await_all
  reply {"stopReason":"cancelled"}
)",
                    quick());
    // The answer "a1" is set but held back. The agent must read "cancelled" all the same, so the
    // cancel settles the question before the person's choice does.
    agent.host()->hold_permissions();
    agent.host()->set_permission_answer("a1");
    auto conn = agent.connection();
    auto running =
        std::async(std::launch::async, [&] { return rt.block_on(prompt(*conn, "sess-1", "go", {})); });
    // Both waits come before the cancel: the update has to arrive while the permission is still
    // unanswered.
    ASSERT_TRUE(agent.host()->wait_permissions(1));
    ASSERT_TRUE(agent.host()->wait_updates(1));
    EXPECT_EQ(agent.host()->updates()[0], SessionUpdate(AgentMessageChunk{"while waiting"}));

    ASSERT_TRUE(rt.block_on(cancel_prompt(*conn, "sess-1")));
    auto outcome = running.get();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->cancelled());
    EXPECT_EQ(answer_to(agent, 100)["result"].dump(), R"({"outcome":{"outcome":"cancelled"}})");
    // "id" and "label" are taken where "optionId" and "name" are missing, and a missing name
    // becomes "Allow". An entry that is no object, the 7, is kept with an empty id and kind
    // instead of being dropped.
    const std::vector<PermissionOption> options = {
        {"a1", "Go", "allow_once"}, {"x", "Allow", ""}, {"", "Allow", ""}};
    EXPECT_EQ(agent.host()->permission_requests()[0], options);
}

TEST_F(AcpRequestsTest, FileRequestsGoToTheHostAndFailuresCarryTheirCodes) {
    FakeAgent agent(rt, R"(
on session/prompt
  request fs/read_text_file {"sessionId":"sess-1","path":"notes.txt","line":3,"limit":2}
  request fs/read_text_file {"sessionId":"sess-1","path":"notes.txt","line":-1,"limit":"2"}
  request fs/read_text_file {"sessionId":"sess-1","path":"missing.txt"}
  request fs/write_text_file {"sessionId":"sess-1","path":"out.txt","content":"new text"}
  request fs/write_text_file {"sessionId":"sess-1","path":"notes.txt"}
  request fs/write_text_file {"sessionId":"sess-1","path":"notes.txt","content":7}
  request_id "abc" Terminal/kill {}
  request_id null nope/method {}
  reply {"stopReason":"end_turn"}
)",
                    quick());
    // Written before the prompt starts, since the agent asks for it at once. The paths in the
    // scenario are relative to this folder.
    std::ofstream(agent.dir() / "notes.txt") << "one\ntwo\nthree\nfour\nfive\n";
    ASSERT_TRUE(rt.block_on(prompt(agent.conn(), "sess-1", "go", {})));

    EXPECT_EQ(answer_to(agent, 100)["result"].dump(), R"({"content":"three\nfour\n"})");
    // A negative line and a limit given as a text are treated as absent, not refused, so the whole
    // file comes back.
    EXPECT_EQ(answer_to(agent, 101)["result"]["content"], "one\ntwo\nthree\nfour\nfive\n");
    auto reads = agent.host()->reads();
    // The read of the missing file reached the host too; its failure comes from there.
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].line, 3u);
    EXPECT_EQ(reads[0].limit, 2u);
    EXPECT_FALSE(reads[1].line);
    EXPECT_FALSE(reads[1].limit);
    EXPECT_EQ(answer_to(agent, 102)["error"].dump(),
              R"j({"code":-32603,"message":"io error: No such file or directory (os error 2)"})j");
    EXPECT_EQ(answer_to(agent, 103).dump(), R"({"jsonrpc":"2.0","id":103,"result":{}})");
    EXPECT_EQ(read_file(agent.dir() / "out.txt"), "new text");
    // Content that is missing and content that is a number are both refused before anything is
    // written. The next check shows notes.txt unchanged, not emptied.
    for (int id : {104, 105})
        EXPECT_EQ(answer_to(agent, id)["error"].dump(),
                  R"({"code":-32602,"message":"content is missing or not a text"})");
    EXPECT_EQ(read_file(agent.dir() / "notes.txt"), "one\ntwo\nthree\nfour\nfive\n");
    // Method names are matched with their letter case, so "Terminal/kill" is unknown. The id goes
    // back in the form it came, a text here and null below.
    EXPECT_EQ(
        answer_to(agent, "abc").dump(),
        R"({"jsonrpc":"2.0","id":"abc","error":{"code":-32601,"message":"unsupported method: Terminal/kill"}})");
    EXPECT_EQ(answer_to(agent, nullptr)["error"]["message"], "unsupported method: nope/method");
}

TEST_F(AcpRequestsTest, TerminalLifecycleRunsOnTheJobTable) {
    // Ids run from 100 to 113 in the order of the requests, with the nowait one counted at its
    // place as 105. The doubled backslashes are JSON escapes within a raw string, so the shell's
    // printf gets a plain \n to expand.
    FakeAgent agent(rt, R"(
on session/prompt
  request terminal/create {"sessionId":"sess-1","command":"sh","args":["-c",5,"printf 'out\\n'; printf 'err\\n' >&2; exit 2"],"env":[{"name":"A","value":"1"},{"value":"x"},{"name":"B","value":3}],"outputByteLimit":1000}
  request terminal/wait_for_exit {"sessionId":"sess-1","terminalId":"1"}
  request terminal/output {"sessionId":"sess-1","terminalId":"1"}
  request terminal/create {"sessionId":"sess-1","command":"sleep","args":["1000"]}
  request terminal/output {"sessionId":"sess-1","terminalId":"2"}
  request_nowait terminal/wait_for_exit {"sessionId":"sess-1","terminalId":"2"}
  request terminal/kill {"sessionId":"sess-1","terminalId":"2"}
  await_all
  request terminal/output {"sessionId":"sess-1","terminalId":"2"}
  request terminal/release {"sessionId":"sess-1","terminalId":"2"}
  request terminal/output {"sessionId":"sess-1","terminalId":"2"}
  request terminal/wait_for_exit {"sessionId":"sess-1","terminalId":"2"}
  request terminal/release {"sessionId":"sess-1","terminalId":"2"}
  request terminal/output {"sessionId":"sess-1","terminalId":12}
  request terminal/output {"sessionId":"sess-1","terminalId":"99999999999"}
  reply {"stopReason":"end_turn"}
)",
                    quick());
    ASSERT_TRUE(rt.block_on(prompt(agent.conn(), "sess-1", "go", {})));

    EXPECT_EQ(answer_to(agent, 100)["result"].dump(), R"({"terminalId":"1"})");
    auto term = agent.host()->terminals().at(0);
    EXPECT_EQ(term.command, "sh");
    // The 5 among the arguments is dropped because it is no text. In the environment, the entry
    // without a name is dropped, while B, whose value is a number, is kept with an empty value.
    EXPECT_EQ(term.args, (std::vector<std::string>{"-c", "printf 'out\\n'; printf 'err\\n' >&2; exit 2"}));
    EXPECT_EQ(term.env, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"B", ""}}));
    EXPECT_EQ(term.output_byte_limit, 1000u);

    // The protocol's wait answer holds the exit status's members themselves.
    EXPECT_EQ(answer_to(agent, 101)["result"].dump(), R"({"exitCode":2,"signal":null})");
    auto first = answer_to(agent, 102)["result"];
    // Both streams go into one output, and their order relative to each other is not fixed, so
    // either order passes.
    std::string out = first["output"];
    EXPECT_TRUE(out == "out\nerr\n" || out == "err\nout\n") << out;
    EXPECT_EQ(first["truncated"], false);
    EXPECT_EQ(first["exitStatus"].dump(), R"({"exitCode":2,"signal":null})");

    EXPECT_EQ(answer_to(agent, 104)["result"].dump(), R"({"output":"","truncated":false,"exitStatus":null})");
    // The wait, sent before the kill, did not hold the kill up.
    EXPECT_EQ(answer_to(agent, 105)["result"].dump(), R"({"exitCode":null,"signal":"SIGKILL"})");
    EXPECT_EQ(answer_to(agent, 106)["result"].dump(), "{}");
    // A killed terminal keeps its output and exit status for reading until it is released.
    EXPECT_EQ(answer_to(agent, 107)["result"]["exitStatus"].dump(),
              R"({"exitCode":null,"signal":"SIGKILL"})");
    EXPECT_EQ(answer_to(agent, 108)["result"].dump(), "{}");
    // After the release the number is unknown to output and wait, yet a second release, checked
    // below as 111, still answers with an empty success.
    for (int id : {109, 110})
        EXPECT_EQ(answer_to(agent, id)["error"].dump(), R"({"code":-32602,"message":"no terminal 2"})");
    EXPECT_EQ(answer_to(agent, 111)["result"].dump(), "{}");
    // The first id is a JSON number instead of a text, the second does not fit into 32 bits. Both
    // fail while the params are read, hence the other wording than for a terminal that is gone.
    for (int id : {112, 113})
        EXPECT_EQ(answer_to(agent, id)["error"]["message"], "terminalId is missing or not one of ours");
    const std::string session = term.job_session;
    EXPECT_FALSE(agent.jobs().find(2, session));
    EXPECT_TRUE(agent.jobs().find(1, session));  // an agent terminal stays until released
    // Terminal 1 is found by its number but does not appear in the session's list of jobs.
    EXPECT_TRUE(agent.jobs().list_jobs(session).empty());
}

TEST_F(AcpRequestsTest, AnAgentCannotReachAnotherAgentsTerminalsOrJobs) {
    // Both agents name the same session, as two programs of one kind do.
    process::JobTable jobs;
    SpawnOptions shared = quick();
    // Both agents hold the address of this table, so it is declared before them and outlives them.
    shared.jobs = &jobs;
    // The second block runs on a second prompt, sent only after the other agent has made its
    // attempts, to show that the terminal still answers its creator.
    FakeAgent a(rt, R"(
on session/prompt
  request terminal/create {"sessionId":"sess-1","command":"sleep","args":["1000"]}
  reply {"stopReason":"end_turn"}
on session/prompt
  request terminal/output {"sessionId":"sess-1","terminalId":"1"}
  request terminal/release {"sessionId":"sess-1","terminalId":"1"}
  reply {"stopReason":"end_turn"}
)",
                shared);
    FakeAgent b(rt, R"(
on session/prompt
  request terminal/output {"sessionId":"sess-1","terminalId":"1"}
  request terminal/wait_for_exit {"sessionId":"sess-1","terminalId":"1"}
  request terminal/kill {"sessionId":"sess-1","terminalId":"1"}
  request terminal/release {"sessionId":"sess-1","terminalId":"1"}
  request terminal/output {"sessionId":"sess-1","terminalId":"2"}
  request terminal/kill {"sessionId":"sess-1","terminalId":"2"}
  reply {"stopReason":"end_turn"}
)",
                shared);
    ASSERT_TRUE(rt.block_on(prompt(a.conn(), "sess-1", "go", {})));
    ASSERT_EQ(answer_to(a, 100)["result"].dump(), R"({"terminalId":"1"})");
    // A run_command job of a tab whose session has the agent's name.
    auto shell = process::start_shell_job(jobs, rt.executor(), "sleep 1000", std::nullopt, "sess-1");
    // Terminals and shell jobs share one series of numbers: the terminal took 1, so this job gets
    // 2.
    ASSERT_EQ(shell, 2u);

    ASSERT_TRUE(rt.block_on(prompt(b.conn(), "sess-1", "go", {})));
    // Another agent's terminal gives the same error as one that does not exist, so the answer does
    // not reveal which it is.
    for (int id : {100, 101})
        EXPECT_EQ(answer_to(b, id)["error"].dump(), R"({"code":-32602,"message":"no terminal 1"})");
    for (int id : {102, 103}) EXPECT_EQ(answer_to(b, id)["result"].dump(), "{}");  // as for an unknown id
    EXPECT_EQ(answer_to(b, 104)["error"]["message"], "no terminal 2");
    EXPECT_EQ(answer_to(b, 105)["result"].dump(), "{}");

    // Both are still running, and the terminal is still its creator's.
    EXPECT_EQ(jobs.list_jobs("sess-1").size(), 1u);
    ASSERT_TRUE(rt.block_on(prompt(a.conn(), "sess-1", "go", {})));
    // A null exit status means the command still runs, so the other agent's kill and release,
    // though answered with success, had no effect.
    EXPECT_EQ(answer_to(a, 101)["result"].dump(), R"({"output":"","truncated":false,"exitStatus":null})");
    EXPECT_EQ(answer_to(a, 102)["result"].dump(), "{}");
    // The shell job belongs to neither agent, so the test ends it itself instead of leaving a long
    // sleep behind.
    rt.block_on(process::kill_job(jobs, 2, "sess-1"));
}

TEST(AcpRequestParams, TerminalIds) {
    // 4294967295 is the largest 32-bit number; one more is refused and not wrapped round to 0.
    // Only digits may stand in the text: a sign, a leading space or a trailing letter refuses it,
    // as does an empty text. Params that are null are refused in the same way as params without
    // the key.
    const std::vector<std::pair<const char*, std::optional<std::uint32_t>>> cases = {
        {R"({"terminalId":"17"})", 17},
        {R"({"terminalId":"4294967295"})", 4294967295u},
        {R"({"terminalId":"4294967296"})", {}},
        {R"({"terminalId":"99999999999"})", {}},
        {R"({"terminalId":12})", {}},
        {R"({"terminalId":""})", {}},
        {R"({"terminalId":"+1"})", {}},
        {R"({"terminalId":"-1"})", {}},
        {R"({"terminalId":" 1"})", {}},
        {R"({"terminalId":"1a"})", {}},
        {R"({})", {}},
        {R"(null)", {}},
    };
    for (const auto& [params, id] : cases) {
        auto got = terminal_id_param(ordered_json::parse(params));
        if (id) {
            EXPECT_EQ(got, *id) << params;
        } else {
            ASSERT_FALSE(got) << params;
            EXPECT_EQ(got.error(), (RequestFailure{-32602, "terminalId is missing or not one of ours"}));
        }
    }
}

TEST(AcpRequestParams, PermissionAllowsOnlyOptionsOfAnAllowKind) {
    // "allow" itself and "allow_once" count as allowing, while "allo" falls short. An id that is
    // not among the options, or no choice at all, never allows.
    const std::vector<PermissionOption> options = {
        {"a", "A", "allow_once"}, {"b", "B", "allow"}, {"c", "C", "allo"}, {"d", "D", "reject_once"}};
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {"a", true}, {"b", true}, {"c", false}, {"d", false}, {"zz", false}, {std::nullopt, false}};
    for (const auto& [chosen, allows] : cases) EXPECT_EQ(permission_allows(chosen, options), allows);
}

TEST(AcpRequestParams, ExitStatusFromWaitStatus) {
    // The input is a raw wait status as Linux encodes it. The exit code sits in the second byte,
    // so 3 << 8 = 768 reads as code 3; a small number such as 9 is the signal that ended the
    // process.
    EXPECT_EQ(exit_status_json(process::exit_status_info(3 << 8)).dump(), R"({"exitCode":3,"signal":null})");
    EXPECT_EQ(exit_status_json(process::exit_status_info(9)).dump(),
              R"({"exitCode":null,"signal":"SIGKILL"})");
    // A signal without a name of its own here is written with its number.
    EXPECT_EQ(process::exit_status_info(6).signal, "SIG6");
    EXPECT_EQ(process::exit_status_info(15).signal, "SIGTERM");
    EXPECT_EQ(process::exit_status_info(2).signal, "SIGINT");
    // 0x7f in the low byte marks a process that is stopped, not ended, so there is neither an exit
    // nor a signal to report.
    auto stopped = process::exit_status_info(0x7f);
    EXPECT_FALSE(stopped.exited);
    EXPECT_FALSE(stopped.signal);
}

}  // namespace
}  // namespace trelvin::acp
