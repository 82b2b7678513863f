// One prompt to a fresh process of the fake agent program: the exact prompt
// in the run's folder with no MCP servers, the answer's message chunks
// joined, every file, command and permission request refused, the model and
// a read-only mode chosen only when there is one, the failures of the
// exchange passed on, and a hung agent given up on with its whole process
// group gone.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/oneshot_fixture.hpp"
#include "tabs/oneshot.hpp"
#include "testing/processes.hpp"

namespace {

using namespace trelvin;
namespace fs = std::filesystem;
using app::tabs::OneshotRequest;
using json::ordered_json;
using trelvin::testing::eventually;
using trelvin::testing::finish;

// A scenario line with "%" standing where the chunk's text goes.
constexpr const char* kChunk =
    R"(  update {"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"%"}})";

// The text is put in without escaping, so it must already be fit for a JSON string: a line feed is
// passed as "\\n", a backslash and an "n", and turns into a real one when the agent's line is
// parsed.
std::string chunk(const std::string& text) {
    std::string line = kChunk;
    line.replace(line.find('%'), 1, text);
    return line + "\n";
}

// The tests write a scenario, send one request through run(), and then read the agent's log:
// received() gives what it was sent by method, answers() what came back to its own requests.
class Oneshot : public trelvin::testing::OneshotAppTest {
protected:
    std::expected<std::string, std::string> run(OneshotRequest request) {
        return finish(runtime_, app::tabs::run_oneshot(*state_->tabs, std::move(request)));
    }
    // A complete request that the tests change field by field, so each shows only what matters to
    // it.
    OneshotRequest request(std::string agent = "fake") const {
        OneshotRequest r;
        r.agent = std::move(agent);
        r.folder = home_.root() / "asked";
        r.instruction = "Say what you see.";
        r.request = "the material\nand the question";
        // Generous, so that only a test that shortens it runs into the limit.
        r.time_limit = std::chrono::seconds(20);
        return r;
    }
    // The answers the agent read to its own requests, by their "id".
    std::vector<ordered_json> answers() const { return trelvin::testing::fake_agent_answers(agent_log_); }
};

TEST_F(Oneshot, TheAgentGetsTheExactPromptInTheFolderWithNoServersAndItsChunksJoined) {
    // A thought chunk stands between the message chunks to show that it is left out of the answer.
    ASSERT_NO_FATAL_FAILURE(start("on session/prompt\n" + chunk("one ") + R"(
  update {"sessionUpdate":"agent_thought_chunk","content":{"type":"text","text":"hmm"}}
)" + chunk("two") + chunk("\\nthree") +
                                  "  reply {\"stopReason\":\"end_turn\"}\n"));
    // The spaces around the agent key and the model are there on purpose: the agent is still
    // found, and the model arrives as "m-1".
    auto r = request("  fake  ");
    r.model = " m-1 ";
    auto answer = run(r);
    ASSERT_TRUE(answer) << answer.error();
    // The chunks are joined with nothing between them: the space after "one" and the line feed
    // before "three" come from the chunks themselves.
    EXPECT_EQ(*answer, "one two\nthree");

    const auto opened = received("session/new");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]["params"]["cwd"], (home_.root() / "asked").string());
    // The list is present and empty, not merely absent.
    EXPECT_EQ(opened[0]["params"]["mcpServers"], ordered_json::array());
    EXPECT_FALSE(opened[0]["params"].contains("_meta"));
    const auto set = received("session/set_config_option");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0]["params"]["configId"], "model");
    EXPECT_EQ(set[0]["params"]["value"], "m-1");
    const auto prompts = received("session/prompt");
    ASSERT_EQ(prompts.size(), 1u);
    // One text block: the instruction, the no-tools sentence on the next line, a blank line, then
    // the request. The "\n" in these raw strings are JSON escapes, which parse() turns into line
    // feeds.
    EXPECT_EQ(
        prompts[0]["params"]["prompt"],
        ordered_json::parse(R"([{"type":"text","text":"Say what you see.\nYou have no tools here: never )"
                            R"(try to use any. Answer with the result only.\n\nthe material\nand the )"
                            R"(question"}])"));
    // Closed and reaped.
    EXPECT_TRUE(trelvin::testing::fake_agent_children().empty());
}

TEST_F(Oneshot, WithoutAFolderOrAKeyTheDefaultAgentWorksInTheDataFoldersOneshot) {
    // The person's command for the built-in "claude" makes it the default.
    ASSERT_NO_FATAL_FAILURE(start("on session/prompt\n" + chunk("hi") + "  reply {}\n", {"claude"}));
    // Checked first, so that the folder found after the run is known to have been made by it.
    ASSERT_FALSE(fs::exists(paths::data_dir() / "oneshot"));
    // A key of spaces counts as no key. The same goes for the model below, for which no option is
    // set at all.
    auto r = request("   ");
    r.folder.reset();
    r.model = "   ";
    auto answer = run(r);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "hi");
    EXPECT_TRUE(fs::is_directory(paths::data_dir() / "oneshot"));
    // Looked up under "claude", which shows that the default agent ran.
    const auto opened = received("session/new", "claude");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]["params"]["cwd"], (paths::data_dir() / "oneshot").string());
    EXPECT_TRUE(received("session/set_config_option", "claude").empty());
}

TEST_F(Oneshot, TheAgentsRequestsAreRefusedAndTheExchangeFailuresPassedOn) {
    // This file is never created by the test, so finding it after a run would mean that the
    // agent's write had been carried out.
    const std::string file = (home_.root() / "secret.txt").string();
    struct Case {
        const char* name;
        std::string scenario;
        std::string model;
        // The answer, or the failure when `fails`.
        std::string expected;
        bool fails = false;
        // What the agent heard back from its own requests: each answer's
        // error message, or its outcome.
        std::vector<std::string> heard{};
        // The values of the options set (configId=value).
        std::vector<std::string> set{};
    };
    // Ends inside the JSON object: each case adds its list of options and the closing brace.
    const std::string permission =
        R"(  request session/request_permission {"sessionId":"sess-1","toolCall":{"toolCallId":"c1"},"options":)";
    // The cases also fix some choices. A reject option is taken even when allow options come
    // before it, and with none the request is cancelled. A model the agent turns down doesn't stop
    // the prompt. A read-only mode is set before the model. An empty answer is a success here; it
    // is the callers that judge it.
    const Case cases[] = {
        {"files and commands",
         "on session/prompt\n  request fs/read_text_file {\"sessionId\":\"sess-1\",\"path\":\"" + file +
             "\"}\n  request fs/write_text_file {\"sessionId\":\"sess-1\",\"path\":\"" + file +
             "\",\"content\":\"x\"}\n  request terminal/create "
             "{\"sessionId\":\"sess-1\",\"command\":\"rm\"}\n" +
             chunk("in words") + "  reply {}\n",
         "",
         "in words",
         false,
         {"No files here: answer from what you were given.", "No files here: answer in words.",
          "No commands here: answer in words."}},
        {"permission with a reject option",
         "on session/prompt\n" + permission +
             R"([{"optionId":"a1","name":"Yes","kind":"allow_once"},{"optionId":"a2","name":"Always","kind":"allow_always"},{"optionId":"r1","name":"No","kind":"reject_once"}]})" +
             "\n" + chunk("ok") + "  reply {}\n",
         "",
         "ok",
         false,
         {R"({"outcome":"selected","optionId":"r1"})"}},
        {"permission with allow options only",
         "on session/prompt\n" + permission +
             R"([{"optionId":"a1","name":"Yes","kind":"allow_once"},{"optionId":"a2","name":"Always","kind":"allow_always"}]})" +
             "\n" + chunk("ok") + "  reply {}\n",
         "",
         "ok",
         false,
         {R"({"outcome":"cancelled"})"}},
        {"an unknown model",
         "on session/set_config_option\n  answer {\"error\":{\"code\":-32602,\"message\":\"no such "
         "model\"}}\n"
         "on session/prompt\n" +
             chunk("still here") + "  reply {}\n",
         "nope",
         "still here",
         false,
         {},
         {"model=nope"}},
        {"a mode offering plan",
         R"(on session/new
  reply {"sessionId":"s9","configOptions":[{"id":"mode","type":"select","currentValue":"default","options":[{"value":"default","name":"Ask"},{"value":"plan","name":"Plan"}]}]}
on session/prompt
)" + chunk("planned") +
             "  reply {}\n",
         "m",
         "planned",
         false,
         {},
         {"mode=plan", "model=m"}},
        {"a mode offering nothing read-only",
         R"(on session/new
  reply {"sessionId":"s9","configOptions":[{"id":"mode","type":"select","currentValue":"default","options":[{"value":"default","name":"Ask"},{"value":"bypassPermissions","name":"Bypass"}]}]}
on session/prompt
)" + chunk("as is") +
             "  reply {}\n",
         "", "as is", false},
        {"a failed initialize",
         "on initialize\n  answer {\"error\":{\"code\":-32000,\"message\":\"not today\"}}\n", "", "not today",
         true},
        {"no session id", "on session/new\n  reply {}\n", "", "no session id", true},
        {"an empty answer", "on session/prompt\n  reply {\"stopReason\":\"end_turn\"}\n", "", "", false},
    };
    // Started with an empty script, since the loop writes one for each case.
    ASSERT_NO_FATAL_FAILURE(start(""));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each run starts a fresh agent, which reads its scenario anew.
        std::ofstream(scenario_) << c.scenario;
        // The log would otherwise still hold the earlier cases, and their requests would be
        // counted again. Removing a log that isn't there is no error.
        fs::remove(agent_log_);
        auto r = request();
        r.model = c.model;
        auto answer = run(r);
        if (c.fails) {
            ASSERT_FALSE(answer) << *answer;
            // Only a part of the message is compared, which leaves room for words around the
            // agent's own.
            EXPECT_NE(answer.error().find(c.expected), std::string::npos) << answer.error();
        } else {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(*answer, c.expected);
        }
        std::vector<std::string> heard;
        // An answer holds either an error or a result. The outcome is dumped in compact form with
        // its keys in the order received, so it can be compared with the plain strings in the
        // table.
        for (const auto& a : answers()) {
            if (a.contains("error"))
                heard.push_back(a["error"]["message"].get<std::string>());
            else
                heard.push_back(a["result"]["outcome"].dump());
        }
        EXPECT_EQ(heard, c.heard);
        std::vector<std::string> set;
        // Kept in the order sent, so the comparison also checks that the mode goes before the
        // model.
        for (const auto& s : received("session/set_config_option")) {
            set.push_back(s["params"]["configId"].get<std::string>() + "=" +
                          s["params"]["value"].get<std::string>());
        }
        EXPECT_EQ(set, c.set);
        EXPECT_TRUE(trelvin::testing::fake_agent_children().empty());
        EXPECT_FALSE(fs::exists(home_.root() / "secret.txt"));
    }
}

TEST_F(Oneshot, AHungAgentIsGivenUpOnWithEverythingItStarted) {
    const fs::path pid_file = home_.root() / "grandchild.pid";
    // The agent starts a process of its own, sends part of an answer and then hangs. The part it
    // sent must not come back as the result.
    ASSERT_NO_FATAL_FAILURE(
        start("on session/prompt\n  grandchild " + pid_file.string() + "\n" + chunk("partial") + "  hang\n"));
    auto r = request();
    // Waited out in full by the run below, so it is kept short.
    r.time_limit = std::chrono::milliseconds(800);
    auto answer = run(r);
    ASSERT_FALSE(answer) << *answer;
    EXPECT_EQ(answer.error(), "fake took too long and was given up on.");
    // Stays 0 if the file is missing or empty, which the assertion below catches before the id is
    // used.
    pid_t grandchild = 0;
    std::ifstream(pid_file) >> grandchild;
    ASSERT_GT(grandchild, 0);
    // Polled, as a killed process may take a moment to disappear. This one isn't a child of the
    // test, so it can't simply be waited for.
    EXPECT_TRUE(eventually([&] { return trelvin::testing::process_gone(grandchild); }));
    // Finds processes by the scenario's path on their command line, which covers the agent itself
    // as well as the process it started.
    EXPECT_TRUE(trelvin::testing::processes_naming(scenario_.string()).empty());
    EXPECT_TRUE(trelvin::testing::fake_agent_children().empty());
}

TEST_F(Oneshot, TheLinesWeWriteValidateAndAnAgentOnTheProtocolsSdkAnswers) {
    const fs::path sdk = trelvin::testing::source_path("testing/acp_sdk");
    // Looks for the schema file itself and not just the folder, so a partial install skips the
    // test instead of failing it.
    if (!fs::exists(sdk / "node_modules/@agentclientprotocol/sdk/schema/v1/schema.json"))
        GTEST_SKIP() << "the agent protocol SDK is not installed; run scripts/setup";
    const std::string file = (home_.root() / "input.txt").string();
    // Makes the agent ask for a permission, a file and a command, so that the log holds our answer
    // to each kind of request beside the usual lines.
    ASSERT_NO_FATAL_FAILURE(start(
        "on session/prompt\n  request session/request_permission "
        R"({"sessionId":"sess-1","toolCall":{"toolCallId":"c1"},"options":[{"optionId":"a","name":"Yes","kind":"allow_once"}]})"
        "\n  request fs/read_text_file {\"sessionId\":\"sess-1\",\"path\":\"" +
        file + "\"}\n  request terminal/create {\"sessionId\":\"sess-1\",\"command\":\"ls\"}\n" +
        chunk("ok") + "  reply {}\n"));
    auto r = request();
    // Gives the log a line that sets an option, which a request without a model would lack.
    r.model = "m";
    ASSERT_TRUE(run(r));
    // The script is handed the agent's log and reports through its exit code; its output is shown
    // when that isn't 0.
    auto checked = trelvin::testing::run_child(
        "/usr/bin/env", {"node", (sdk / "validate.mjs").string(), agent_log_.string()});
    ASSERT_TRUE(checked) << checked.error().message();
    EXPECT_EQ(checked->exit_code, 0) << checked->out << checked->err;

    // Appended, so the agents already configured stay. The config must be reloaded before the key
    // "sdk" can be used.
    std::ofstream(paths::config_dir() / "config.toml", std::ios::app)
        << "[acp.sdk]\ncommand = \"node\"\nargs = [\"" << (sdk / "sdk_agent.mjs").string() << "\"]\n";
    ASSERT_TRUE(finish(runtime_, state_->tabs->reload_config()));
    r.agent = "sdk";
    r.instruction = "one-shot: say what you got.";
    auto answer = run(r);
    ASSERT_TRUE(answer) << answer.error();
    // Both sides are parsed, so white space in the agent's answer makes no difference.
    EXPECT_EQ(ordered_json::parse(*answer),
              ordered_json::parse(R"({"permission":{"outcome":"selected","optionId":"deny"},)"
                                  R"("refused":"No files here: answer from what you were given."})"));
    EXPECT_TRUE(trelvin::testing::processes_naming("sdk_agent.mjs").empty());
}

TEST(OneshotHost, ThePermissionAnswerIsTheFirstOptionThatIsNotAnAllow) {
    using app::tabs::refusing_option;
    using Options = std::vector<acp::PermissionOption>;
    // The order of the list decides: "r" comes before "s", although its refusal is the more
    // lasting one.
    EXPECT_EQ(refusing_option(
                  Options{{"a", "", "allow_once"}, {"r", "", "reject_always"}, {"s", "", "reject_once"}}),
              "r");
    // "allowed" is not one of the usual kinds but still counts as an allow, so a kind that merely
    // starts that way isn't picked.
    EXPECT_EQ(refusing_option(Options{{"a", "", "allow_once"}, {"b", "", "allowed"}}), std::nullopt);
    // An option with no kind is not an allow, so it may be chosen.
    EXPECT_EQ(refusing_option(Options{{"x", "", ""}}), "x");
    // No options leave nothing to choose, as does a list of allows alone.
    EXPECT_EQ(refusing_option(Options{}), std::nullopt);
}

TEST(OneshotHost, AReadOnlyModeIsFoundAmongTheModeChoicesAndGroups) {
    using app::tabs::read_only_mode;
    // The value is returned as the agent wrote it, even when only the part after "#" names the
    // mode. Choices inside a group are searched too. Only the option with the id "mode" counts, so
    // a model called "plan" is passed over, and "planner" and "Plan" don't match. Missing choices,
    // or null in place of the list, give nothing rather than an error.
    struct Case {
        const char* options;
        std::optional<std::string> expected;
    } cases[] = {
        {R"([{"id":"mode","options":[{"value":"default"},{"value":"read-only"}]}])", "read-only"},
        {R"([{"id":"mode","options":[{"value":"https://x/agent#plan"}]}])", "https://x/agent#plan"},
        {R"([{"id":"mode","options":[{"group":"g","options":[{"value":"auto"},{"value":"plan"}]}]}])",
         "plan"},
        {R"([{"id":"model","options":[{"value":"plan"}]}])", std::nullopt},
        {R"([{"id":"mode","options":[{"value":"planner"},{"value":"Plan"}]}])", std::nullopt},
        {R"([{"id":"mode"}])", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_only_mode(json::ordered_json::parse(c.options)), c.expected) << c.options;
}

}  // namespace
