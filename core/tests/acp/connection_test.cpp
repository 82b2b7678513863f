// The transport against the real fake agent: wire form, ids, answers that
// misbehave, time-outs, the agent stopping or being closed.
#include "acp/agent_process.hpp"
#include "acp/messages.hpp"
#include "acp/session.hpp"
#include "testing/acp_peer.hpp"
#include "testing/processes.hpp"
#include "util/clock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace trelvin::acp {
namespace {

using testing::FakeAgent;
using testing::quick_timings;

// The default spawn options with only the timings replaced by the test kit's. Tests that sit
// through a time-out or a close's grace pass it; the first test needs neither and leaves it out.
SpawnOptions quick() {
    SpawnOptions o;
    o.timings = quick_timings();
    return o;
}

// Each test gets a fresh runtime. It is a member of the fixture, so it outlives the agents and
// connections, which are locals of the test body and run on it.
class AcpConnectionTest : public ::testing::Test {
protected:
    async::Runtime rt{2, 2};
};

// Polls /proc up to 500 times, 10 ms apart, so about five seconds before it gives up. A zombie
// counts as gone: a killed orphan keeps its /proc entry until its new parent reaps it, which the
// tests do not control.
bool process_gone(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!stat || !std::getline(stat, text)) return true;
        // The program's name stands in parentheses and may itself hold spaces or a ')', so the
        // search runs from the end. In "42 (a) b) Z 1" the last ')' is the one after b, and the
        // state letter stands two characters further on.
        auto close_paren = text.rfind(')');
        if (close_paren != std::string::npos && close_paren + 2 < text.size() && text[close_paren + 2] == 'Z')
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Waits up to about ten seconds (2000 rounds of 5 ms) for the agent to write the pid of the
// process it started. The answer is 0 when nothing readable came, so callers check for a positive
// pid before they signal or watch it: kill() on 0 would hit the test's own process group.
pid_t read_pid(const std::string& pidfile) {
    pid_t pid = 0;
    for (int i = 0; i < 2000 && pid == 0; ++i) {
        std::ifstream in(pidfile);
        // A number too large for pid_t fails the read but leaves the largest value behind, so the
        // zero is put back by hand to keep the loop going.
        if (!(in >> pid)) pid = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Removing a file that never appeared is no error; it only returns false.
    std::filesystem::remove(pidfile);
    return pid;
}

// The test's own pid keeps parallel test programs apart, and the counter keeps calls within one
// program apart. The counter is a plain int, so call this from one thread only.
std::string pidfile_path() {
    static int n = 0;
    return (std::filesystem::temp_directory_path() /
            ("trelvin-grandchild-" + std::to_string(::getpid()) + "-" + std::to_string(++n)))
        .string();
}

TEST_F(AcpConnectionTest, RequestsAreNumberedFromOneAndWrittenInWireOrder) {
    // The scenario is empty, yet both requests below succeed: the fake agent answers them without
    // being told to.
    FakeAgent agent(rt, "");
    ASSERT_TRUE(rt.block_on(agent.conn().send_request("initialize", ordered_json::object())));
    ASSERT_TRUE(rt.block_on(agent.conn().send_request("authenticate", ordered_json{{"methodId", "x"}})));
    // A notification has no id and gets no answer, so its success says nothing about the agent
    // having read it. The wait below must come before the log is read, or the third line could
    // still be missing.
    ASSERT_TRUE(rt.block_on(cancel_prompt(agent.conn(), "sess-1")));
    ASSERT_TRUE(agent.wait_received("session/cancel"));

    std::vector<std::string> sent;
    // The log holds other entries too. "recv " is five characters, so substr(5) leaves the line as
    // the agent got it.
    for (const auto& line : agent.log_lines())
        if (line.starts_with("recv ")) sent.push_back(line.substr(5));
    ASSERT_EQ(sent.size(), 3u);
    // Compared as text and not as parsed JSON, so the order of the keys is checked as well.
    EXPECT_EQ(sent[0], R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
    EXPECT_EQ(sent[1], R"({"jsonrpc":"2.0","id":2,"method":"authenticate","params":{"methodId":"x"}})");
    EXPECT_EQ(sent[2], R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"sess-1"}})");
}

TEST_F(AcpConnectionTest, AnswersWithUnusableIdsAndJunkLinesAreDropped) {
    // Each wrong answer says "refusal" and only the last, proper one says "end_turn", so a wrong
    // answer taken for the real one shows in the stop reason. With request id 1 they carry "1" as
    // a text, -1, 1.5 and the unknown 999. After them come JSON that is no object, plain text, and
    // an empty and a blank line, none of which may end the reader.
    FakeAgent agent(rt, R"(
on session/prompt
  raw {"jsonrpc":"2.0","id":"$id","result":{"stopReason":"refusal"}}
  raw {"jsonrpc":"2.0","id":-$id,"result":{"stopReason":"refusal"}}
  raw {"jsonrpc":"2.0","id":$id.5,"result":{"stopReason":"refusal"}}
  raw {"jsonrpc":"2.0","id":999,"result":{"stopReason":"refusal"}}
  raw [1,2,3]
  raw this is not json
  raw
  raw    
  reply {"stopReason":"end_turn"}
)",
                    quick());
    auto outcome = rt.block_on(prompt(agent.conn(), "sess-1", "hi", {}));
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->stop_reason, "end_turn");
    EXPECT_EQ(agent.conn().pending_count(), 0u);
}

TEST_F(AcpConnectionTest, ErrorAnswersFailTheRequestWithTheirKindAndText) {
    // The answer is the agent's line without its id; kind and text are what the failed prompt must
    // report.
    struct Case {
        const char* answer;
        CoreError::Kind kind;
        const char* text;
    };
    // Code -32000 means a missing login whatever the message says; with another code or none, the
    // wording "authentication required" decides, in any letter case. The text is the message, then
    // data's message, then its details, joined by ": ", so "bad", "m" and "d" give "bad: m: d".
    // Data that is itself a text is added whole, while a details value that is no text and other
    // keys such as stack are left out. An error wins over a result beside it, and a null error
    // still fails the request.
    const std::vector<Case> cases = {
        {R"({"error":{"code":-32000,"message":"Please Authenticate first"}})", CoreError::Kind::AuthRequired,
         "Please Authenticate first"},
        {R"({"error":{"code":-32001,"message":"Please Authenticate first"}})", CoreError::Kind::Provider,
         "Please Authenticate first"},
        {R"({"error":{"message":"AUTHENTICATION REQUIRED for this"}})", CoreError::Kind::AuthRequired,
         "AUTHENTICATION REQUIRED for this"},
        {R"({"error":{"code":1}})", CoreError::Kind::Provider, "the agent reported an error"},
        {R"({"error":{"message":"bad","data":{"message":"detail"}}})", CoreError::Kind::Provider,
         "bad: detail"},
        {R"({"error":{"code":-32603,"message":"Internal error","data":{"details":"x"}}})",
         CoreError::Kind::Provider, "Internal error: x"},
        {R"({"error":{"code":-32603,"message":"Internal error","data":"x"}})", CoreError::Kind::Provider,
         "Internal error: x"},
        {R"({"error":{"message":"bad","data":{"message":"m","details":"d","stack":"s"}}})",
         CoreError::Kind::Provider, "bad: m: d"},
        {R"({"error":{"message":"bad","data":{"details":7}}})", CoreError::Kind::Provider, "bad"},
        {R"({"error":{"code":-32000,"message":"API key is missing or not configured."}})",
         CoreError::Kind::AuthRequired, "API key is missing or not configured."},
        {R"({"result":{"stopReason":"end_turn"},"error":{"message":"both"}})", CoreError::Kind::Provider,
         "both"},
        {R"({"error":null})", CoreError::Kind::Provider, "the agent reported an error"},
    };
    std::string scenario;
    // One block for each case, used up one prompt at a time, so the loop that sends the prompts
    // must go through the cases in the same order.
    for (const auto& c : cases) scenario += std::string("on session/prompt\n  answer ") + c.answer + "\n";
    FakeAgent agent(rt, scenario, quick());
    for (const auto& c : cases) {
        auto outcome = rt.block_on(prompt(agent.conn(), "sess-1", "hi", {}));
        ASSERT_FALSE(outcome) << c.answer;
        EXPECT_EQ(outcome.error().kind(), c.kind) << c.answer;
        EXPECT_EQ(outcome.error().text(), c.text) << c.answer;
    }
}

TEST_F(AcpConnectionTest, SilenceTimesOutWithTheMethodNamedAndTheLateAnswerIsDropped) {
    // The agent holds its reply back until it sees a session/cancel, which is sent only after the
    // time-out has been checked. The answer is therefore certain to be late.
    FakeAgent agent(rt, R"(
on initialize
  expect session/cancel
  reply {"protocolVersion":1}
)",
                    quick());
    auto result = rt.block_on(initialize_agent(agent.conn()));
    ASSERT_FALSE(result);
    // message() puts the kind's prefix "provider error: " before the text; text(), used in most
    // other tests here, does not.
    EXPECT_EQ(
        result.error().message(),
        "provider error: the agent did not answer initialize within 90s. If this is its first run it may "
        "still be downloading; check the terminal for its output.");
    // The agent answers once it sees the cancel; nobody waits for that answer any more.
    EXPECT_EQ(agent.conn().pending_count(), 1u);
    // The cancel serves only as the signal that releases the held reply; no prompt is running.
    ASSERT_TRUE(rt.block_on(cancel_prompt(agent.conn(), "sess-1")));
    // The request that timed out stays in the pending table until its answer arrives. The reader
    // takes it out on its own time, so the count is polled for up to about 2.5 seconds.
    for (int i = 0; i < 500 && agent.conn().pending_count() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(agent.conn().pending_count(), 0u);
}

TEST_F(AcpConnectionTest, AStoppedAgentFailsTheWaitingPromptWithItsStderrTail) {
    struct Case {
        int stderr_lines;
        std::string expected;
    };
    std::string thirteen = "the agent process stopped: ";
    for (int i = 2; i <= 13; ++i) thirteen += (i > 2 ? " | line " : "line ") + std::to_string(i);
    const std::vector<Case> cases = {{13, thirteen}, {0, "the agent process stopped"}};
    for (const auto& c : cases) {
        std::string scenario = "on session/prompt\n";
        for (int i = 1; i <= c.stderr_lines; ++i) scenario += "  stderr line " + std::to_string(i) + "\n";
        scenario += "  exit 3\n";
        FakeAgent agent(rt, scenario, quick());
        auto outcome = rt.block_on(prompt(agent.conn(), "sess-1", "hi", {}));
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().kind(), CoreError::Kind::Provider);
        EXPECT_EQ(outcome.error().text(), c.expected);
        EXPECT_FALSE(rt.block_on(agent.conn().agent_still_running()));
    }
}

TEST_F(AcpConnectionTest, ALineThatIsNotUtf8EndsTheReaderAndTheAgent) {
    // The byte ff occurs nowhere in valid UTF-8. The agent hangs after sending it and would not
    // exit by itself, so finding it no longer running shows that the client ended it.
    FakeAgent agent(rt, R"(
on session/prompt
  stderr about to garble
  bytes 7b22ff227d
  hang
)",
                    quick());
    auto outcome = rt.block_on(prompt(agent.conn(), "sess-1", "hi", {}));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), "the agent process stopped: about to garble");
    EXPECT_FALSE(rt.block_on(agent.conn().agent_still_running()));
    // The connection object outlives its agent. A later request still fails cleanly, naming the
    // write error first and then the reason the agent stopped.
    auto later = rt.block_on(agent.conn().send_request("session/prompt", ordered_json::object()));
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().text(),
              "writing to the agent: Broken pipe (os error 32); the agent process stopped: about to garble");
    EXPECT_EQ(agent.conn().pending_count(), 0u);
}

TEST_F(AcpConnectionTest, AnAgentThatDiesAtOnceGivesItsReasonNotABrokenPipe) {
    // Before our first write, or while it is on its way: either way the
    // person reads what the agent said.
    for (bool exited_first : {true, false}) {
        // The "start" steps run before any input is read, so the agent writes its reason and exits
        // whether or not a request ever comes.
        FakeAgent agent(rt, "start\n  stderr /usr/bin/env: 'node': No such file or directory\n  exit 127\n",
                        quick());
        // In the first round the process is surely gone before the write, so the write must meet a
        // broken pipe. In the second the write races with the exit and may or may not succeed.
        if (exited_first)
            for (int i = 0; i < 2000 && rt.block_on(agent.conn().agent_still_running()); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto result = rt.block_on(initialize_agent(agent.conn()));
        ASSERT_FALSE(result);
        const std::string text = result.error().text();
        // Only the end of the text is fixed in both rounds, since the write error stands before it
        // only when the write failed.
        EXPECT_TRUE(
            text.ends_with("the agent process stopped: /usr/bin/env: 'node': No such file or directory"))
            << text;
        if (exited_first) {
            EXPECT_TRUE(text.starts_with("writing to the agent: Broken pipe")) << text;
        }
    }
}

TEST_F(AcpConnectionTest, AgentsRunWithoutColourUnlessThePersonSetsIt) {
    ::signal(SIGPIPE, SIG_IGN);
    // The variables handed to the agent and the NO_COLOR value it should then see: "1" when the
    // caller gives none, and the caller's own value when there is one.
    const std::vector<std::pair<std::vector<std::pair<std::string, std::string>>, std::string>> cases = {
        {{}, "1"},
        {{{"NO_COLOR", "0"}}, "0"},
    };
    for (const auto& [env, seen] : cases) {
        // A real shell stands in for the agent: it prints the variable to stderr and exits without
        // answering. The failed initialize then carries the value in its stop text. The write may
        // meet a pipe that is already closed, which is why SIGPIPE is ignored above; its default
        // action would end the test program.
        auto conn = spawn_agent(rt.executor(), "sh", {"-c", "printf '%s\\n' \"$NO_COLOR\" >&2"}, env,
                                std::nullopt, nullptr, quick());
        ASSERT_TRUE(conn);
        auto result = rt.block_on(initialize_agent(**conn));
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().text().ends_with("the agent process stopped: " + seen))
            << result.error().text();
        // Let the connection finish before this round's pointer to it goes away.
        rt.block_on((*conn)->finished());
    }
}

TEST_F(AcpConnectionTest, TheStopTextCarriesStdoutThatIsNotJsonAndNoColours) {
    // Six plain lines go to stdout but "out 1" is not in the expected text: the last five are
    // kept. The line [1] is missing as well, because it is valid JSON even though it is no
    // message. The colour sequences around "Error:" and "key" are taken out of the stderr line.
    FakeAgent agent(rt,
                    R"(
on session/prompt
  raw out 1
  raw out 2
  raw [1]
  raw out 3
  raw out 4
  raw out 5
  raw out 6
  stderr )" + std::string("\x1b[31mError:\x1b[0m no \x1b[1mkey\x1b[0m") +
                        R"(
  exit 1
)",
                    quick());
    auto outcome = rt.block_on(prompt(agent.conn(), "sess-1", "hi", {}));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(),
              "the agent process stopped: Error: no key | stdout: out 2 | out 3 | out 4 | out 5 | out 6");
}

TEST_F(AcpConnectionTest, ClosingLetsTheAgentSpeakOnEndOfInputThenEndsItsGroup) {
    // One agent ends once its input does; the other lingers past the grace.
    for (const char* after : {"", "  sleep 60000\n"}) {
        const std::string pidfile = pidfile_path();
        // The "eof" steps run once the agent's input ends, so the stderr line is written only
        // after the close has begun. It must still reach the tail, which means the close goes on
        // reading stderr while the agent winds down.
        FakeAgent agent(rt, "start\n  grandchild " + pidfile + "\neof\n  stderr flushing logs: bye\n" + after,
                        quick());
        // Reading the pid also makes sure the grandchild is running before the close; otherwise
        // its absence afterwards would prove nothing.
        pid_t grandchild = read_pid(pidfile);
        ASSERT_GT(grandchild, 0);
        agent.close();
        auto tail = agent.conn().stderr_tail()->lines();
        EXPECT_EQ(tail, std::vector<std::string>{"flushing logs: bye"}) << after;
        EXPECT_FALSE(rt.block_on(agent.conn().agent_still_running()));
        // The grandchild is no direct child of this process, so its end shows that the close
        // reached the agent's group and not just the agent. In the first round that must happen
        // even though the agent leaves by itself.
        EXPECT_TRUE(process_gone(grandchild));
    }
}

// A write stuck on the full pipe of an agent that never reads holds the
// input's lock: the close still ends the agent after its grace, and the
// write fails instead of waiting for ever.
TEST_F(AcpConnectionTest, ClosingEndsAnAgentThatNeverReadsWhileAWriteIsStuck) {
    FakeAgent agent(rt, "start\n  sleep 60000\n", quick());
    auto conn = agent.connection();
    // The call blocks for as long as the pipe is full, so it needs a thread of its own. The text
    // is 4 << 20 = 4,194,304 characters, far beyond the 65,536 bytes a Linux pipe holds by
    // default.
    auto writing = std::async(std::launch::async, [&] {
        ordered_json params = {{"sessionId", "sess-1"}, {"text", std::string(std::size_t{4} << 20, 'x')}};
        return rt.block_on(conn->send_request("session/prompt", std::move(params)));
    });
    // A pending count of 1 shows that the request is registered, not that its write is stuck yet;
    // hence the further pause below.
    for (int i = 0; i < 2000 && conn->pending_count() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(conn->pending_count(), 1u);
    // The write has filled the pipe by now and waits with the lock held.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto closing = std::async(std::launch::async, [&] { agent.close(); });
    // Thirty seconds is a generous limit for a slow machine, not the time a close is expected to
    // take.
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(writing.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto outcome = writing.get();
    ASSERT_FALSE(outcome);
    EXPECT_FALSE(rt.block_on(conn->agent_still_running()));
}

TEST_F(AcpConnectionTest, AStoppedTurnEndsEvenWhenTheAgentNeverAnswers) {
    // The agent reads the cancel and then hangs without a reply, so the outcome checked below can
    // only come from the client's side.
    FakeAgent agent(rt, "on session/prompt\n  expect session/cancel\n  hang\n", quick());
    auto stop = std::make_shared<CancelToken>();
    auto conn = agent.connection();
    auto running =
        std::async(std::launch::async, [&] { return rt.block_on(prompt(*conn, "sess-1", "hi", {}, stop)); });
    // Wait for the prompt to arrive first, so that the cancel falls within a running turn.
    ASSERT_TRUE(agent.wait_received("session/prompt"));
    ASSERT_TRUE(rt.block_on(cancel_prompt(*conn, "sess-1")));
    ASSERT_TRUE(agent.wait_received("session/cancel"));
    // The notification brings no answer from this agent; the token is what releases the waiting
    // prompt.
    stop->cancel();
    auto outcome = running.get();
    // A stopped turn is a success with the stop reason "cancelled", not an error. Its usage is
    // empty because the agent never reported any.
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->stop_reason, "cancelled");
    EXPECT_TRUE(outcome->cancelled());
    EXPECT_TRUE(outcome->usage.empty());
    EXPECT_EQ(conn->pending_count(), 0u);
}

TEST_F(AcpConnectionTest, AStoppableTurnThatIsNotStoppedEndsAsTheAgentSays) {
    FakeAgent agent(
        rt, "on session/prompt\n  reply {\"stopReason\":\"max_tokens\",\"usage\":{\"inputTokens\":3}}\n",
        quick());
    // The token is passed but never cancelled, so the agent's own stop reason and usage must come
    // through unchanged.
    auto outcome = rt.block_on(prompt(agent.conn(), "sess-1", "hi", {}, std::make_shared<CancelToken>()));
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->stop_reason, "max_tokens");
    ASSERT_EQ(outcome->usage.size(), 1u);
    EXPECT_EQ(outcome->usage[0].tokens.input_tokens, 3u);
    EXPECT_EQ(agent.conn().pending_count(), 0u);
}

TEST_F(AcpConnectionTest, ClosingMidPromptFailsItAndLeavesNoProcessBehind) {
    const std::string pidfile = pidfile_path();
    FakeAgent agent(rt, "on session/prompt\n  grandchild " + pidfile + "\n  hang\n", quick());

    auto conn = agent.connection();
    auto running =
        std::async(std::launch::async, [&] { return rt.block_on(prompt(*conn, "sess-1", "hi", {})); });
    // The grandchild is started by the prompt's own block, so its pid also tells that the prompt
    // has reached the agent and is waiting.
    pid_t grandchild = read_pid(pidfile);
    ASSERT_GT(grandchild, 0);
    // Signal 0 is not delivered; it only asks whether the process exists. This keeps the
    // process_gone check at the end from passing on a process that never ran.
    ASSERT_EQ(::kill(grandchild, 0), 0);

    agent.close();
    auto outcome = running.get();
    ASSERT_FALSE(outcome);
    // The prompt gets the close's reason, not "the agent process stopped", although the process
    // does end.
    EXPECT_EQ(outcome.error().text(), "the agent was closed");
    EXPECT_FALSE(rt.block_on(conn->agent_still_running()));
    EXPECT_TRUE(process_gone(grandchild));
}

// Nothing answers a closed agent: a request sent after the close fails at
// once with the close's reason rather than waiting.
TEST_F(AcpConnectionTest, ARequestAfterTheCloseFailsAtOnce) {
    FakeAgent agent(rt, "on session/prompt\n  hang\n", quick());
    // Holds the connection itself, so a request can still be sent on it after the close.
    auto conn = agent.connection();
    agent.close();
    auto outcome = rt.block_on(conn->send_request("session/prompt", {{"sessionId", "sess-1"}}));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), "the agent was closed");
    EXPECT_EQ(conn->pending_count(), 0u);
}

TEST_F(AcpConnectionTest, AnAgentThatClosesItsOutputIsEndedWithItsGroup) {
    // The process hangs on with its stdout closed. End of output alone must count as the agent
    // stopping, and the client must then end the process, as nothing else here would.
    FakeAgent agent(rt, "on session/prompt\n  close_stdout\n  hang\n", quick());
    auto outcome = rt.block_on(prompt(agent.conn(), "sess-1", "hi", {}));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), "the agent process stopped");
    EXPECT_FALSE(rt.block_on(agent.conn().agent_still_running()));
}

// A wrapper whose child holds the pipes: the wrapper's death is the agent's
// end, not the pipes' end, which the orphan would keep away.
TEST_F(AcpConnectionTest, TheLauncherDyingMidTurnEndsTheTurnAndItsChildren) {
    const std::string pidfile = pidfile_path();
    // In the launcher form the agent is the child of a wrapper process, and the wrapper is what
    // this test program starts. The grandchild is one level further down.
    FakeAgent agent(rt, "on session/prompt\n  stderr out of tokens\n  grandchild " + pidfile + "\n  hang\n",
                    quick(), testing::AgentForm::Launcher);
    auto conn = agent.connection();
    auto running =
        std::async(std::launch::async, [&] { return rt.block_on(prompt(*conn, "sess-1", "hi", {})); });
    const pid_t grandchild = read_pid(pidfile);
    ASSERT_GT(grandchild, 0);
    // Finds processes by the scenario path they name; wrapper and agent both do. The size check
    // below also guards the use of entries 0 and 1.
    const auto processes = testing::processes_naming(agent.scenario_path().string());
    ASSERT_EQ(processes.size(), 2u);
    // The launcher is the one this process started.
    const pid_t launcher = testing::parent_of(processes[0]) == ::getpid() ? processes[0] : processes[1];
    ASSERT_EQ(testing::parent_of(launcher), ::getpid());
    // SIGKILL cannot be caught, so the wrapper has no chance to pass the end on to its child.
    ASSERT_EQ(::kill(launcher, SIGKILL), 0);

    ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto outcome = running.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), "the agent process stopped: out of tokens");
    EXPECT_TRUE(process_gone(grandchild));
    // Nothing may be left that names the scenario, so the orphaned agent has gone too, not just
    // the grandchild.
    EXPECT_TRUE(testing::processes_naming(agent.scenario_path().string()).empty());
}

TEST_F(AcpConnectionTest, ClosingEveryAgentEndsEachWithItsChildren) {
    const std::string first_pid = pidfile_path();
    const std::string second_pid = pidfile_path();
    // The two agents differ on purpose: this one is idle behind a launcher, the other is started
    // directly and is in the middle of a prompt.
    FakeAgent first(rt, "start\n  grandchild " + first_pid + "\n", quick(), testing::AgentForm::Launcher);
    FakeAgent second(rt, "on session/prompt\n  grandchild " + second_pid + "\n  hang\n", quick());
    auto conn = second.connection();
    auto running =
        std::async(std::launch::async, [&] { return rt.block_on(prompt(*conn, "sess-1", "hi", {})); });
    // Both pids are read before the close, so both trees are known to be up by then.
    const pid_t grandchildren[] = {read_pid(first_pid), read_pid(second_pid)};

    // No connection is handed over, yet both agents must end. The reason given here becomes the
    // error of the prompt that was waiting.
    rt.block_on(close_every_agent("the agent was closed"));
    auto outcome = running.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), "the agent was closed");
    for (pid_t pid : grandchildren) EXPECT_TRUE(process_gone(pid)) << pid;
    for (const FakeAgent* a : {&first, &second})
        EXPECT_TRUE(testing::processes_naming(a->scenario_path().string()).empty());
}

TEST_F(AcpConnectionTest, StartFailuresNameTheProgram) {
    ::signal(SIGPIPE, SIG_IGN);
    // A program that cannot be started fails the spawn itself, so the caller gets no connection
    // and need not wait for a first request to learn of it.
    auto conn = spawn_agent(rt.executor(), "/nonexistent/agent-program", {}, {}, std::nullopt, nullptr);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().text(),
              "could not start /nonexistent/agent-program: No such file or directory (os error 2)");
}

TEST_F(AcpConnectionTest, TimeSinceLastSeenMovesWithEveryOutputLine) {
    util::TestClock clock;
    util::ScopedClockOverride use(clock);
    {
        // The inner block ends the agent while the test clock is still in force.
        FakeAgent agent(rt, "on session/prompt\n  raw not json at all\n  reply {}\n", quick());
        clock.advance(std::chrono::minutes(5));
        // The test clock moves only when told to, so exact equality holds: five minutes before the
        // prompt, and zero once output has arrived during it.
        EXPECT_EQ(agent.conn().time_since_last_seen(), std::chrono::minutes(5));
        ASSERT_TRUE(rt.block_on(prompt(agent.conn(), "sess-1", "hi", {})));
        EXPECT_EQ(agent.conn().time_since_last_seen(), std::chrono::steady_clock::duration::zero());
    }
}

}  // namespace
}  // namespace trelvin::acp
