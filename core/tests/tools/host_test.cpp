// The tools that hand their work to a host: ask_user, use_skill, task,
// task_create and task_update, each with a small working host behind it.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "tools/question_tool.hpp"
#include "tools/skill_tool.hpp"
#include "tools/task_tool.hpp"
#include "tools/tasklist.hpp"

namespace trelvin::tools {
namespace {

using json::ordered_json;

// Runs a tool with a filled-in context, so that a test can check that the caller's tab reaches the
// host behind the tool.
class HostTools : public ::testing::Test {
protected:
    ToolOutput call(AgentTool& tool, ordered_json args) {
        return rt_.block_on(
            tool.call(std::move(args), calls::CallContext{"tab-7", "seven", "s1", calls::Origin::Agent}));
    }
    async::Runtime rt_;
};

// ---- ask_user ----

struct ScriptedPerson final : QuestionAsker {
    // No value stands for a person who gave no answer, which is different from an empty answer.
    explicit ScriptedPerson(std::optional<std::string> answer) : answer(std::move(answer)) {}
    boost::asio::awaitable<std::optional<std::string>> ask(calls::CallContext context, std::string question,
                                                           std::vector<QuestionOption> options) override {
        // Noted before answering, so a test can tell from an empty list that the tool refused
        // without asking anyone.
        asked.push_back({context.tab_id, question, options});
        // Returns a copy of the current value, so a test may change the answer between two calls
        // of the same tool.
        co_return answer;
    }
    struct Asked {
        std::string tab;
        std::string question;
        std::vector<QuestionOption> options;
    };
    std::optional<std::string> answer;
    std::vector<Asked> asked;
};

TEST_F(HostTools, AskUserPutsTheQuestionAndWordsTheAnswer) {
    auto person = std::make_shared<ScriptedPerson>("my own words");
    auto tool = make_question_tool(person);
    ordered_json five = ordered_json::array();
    for (const char* l : {"a", "b", "c", "d"}) five.push_back({{"label", l}});
    // Four options have just a label and the last also has a description. A missing description
    // must arrive as no value, not as an empty string.
    five.push_back({{"label", "e"}, {"description", "the last"}});
    ToolOutput out = call(*tool, {{"question", "Which?"}, {"options", five}});
    EXPECT_FALSE(out.is_error);
    EXPECT_EQ(out.text, "The user answered: \"my own words\". Continue with that in mind.");
    ASSERT_EQ(person->asked.size(), 1u);
    EXPECT_EQ(person->asked[0].tab, "tab-7");
    EXPECT_EQ(person->asked[0].options.size(), 5u);
    EXPECT_EQ(person->asked[0].options[0], (QuestionOption{"a", std::nullopt}));
    EXPECT_EQ(person->asked[0].options[4], (QuestionOption{"e", "the last"}));

    // An empty string is still an answer: it is quoted as such and not reported as an error.
    person->answer = "";
    EXPECT_EQ(call(*tool, {{"question", "Q?"}, {"options", {{{"label", "x"}}, {{"label", "y"}}}}}).text,
              "The user answered: \"\". Continue with that in mind.");
}

TEST_F(HostTools, AskUserRefusesOneOptionAndReportsNoAnswer) {
    auto person = std::make_shared<ScriptedPerson>(std::nullopt);
    auto tool = make_question_tool(person);
    // Neither an empty list nor a single option may reach the person, which the empty record after
    // the loop confirms.
    for (ordered_json options : {ordered_json::array(), ordered_json{{{"label", "only"}}}}) {
        ToolOutput out = call(*tool, {{"question", "Q?"}, {"options", options}});
        EXPECT_TRUE(out.is_error);
        EXPECT_EQ(out.text, "offer at least two options — a one-option question is a statement");
    }
    EXPECT_TRUE(person->asked.empty());
    // Two options are enough to be asked, so this call gets as far as the person, and the missing
    // answer comes back as an error that tells the agent how to go on.
    ToolOutput none = call(*tool, {{"question", "Q?"}, {"options", {{{"label", "x"}}, {{"label", "y"}}}}});
    EXPECT_TRUE(none.is_error);
    EXPECT_EQ(none.text,
              "the user did not answer. Do not assume an answer; either proceed with what needs no decision, "
              "or end "
              "the turn and say what you were going to ask.");
}

// ---- use_skill ----

struct SkillShelf final : SkillSource {
    std::optional<std::string> load_skill(std::string_view name) const override {
        std::lock_guard lock(mutex);
        for (const auto& [n, text] : skills)
            if (n == name) return text;
        return std::nullopt;
    }
    std::vector<std::string> skill_names() const override {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& [n, _] : skills) out.push_back(n);
        return out;
    }
    mutable std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> skills;
};

TEST_F(HostTools, UseSkillLoadsByExactNameAndListsTheOthers) {
    auto shelf = std::make_shared<SkillShelf>();
    shelf->skills = {{"pdf-forms", "Fill the form.\n"}, {"Deploy", "Ship it."}};
    auto tool = make_skill_tool(rt_, shelf);
    EXPECT_EQ(call(*tool, {{"name", "pdf-forms"}}).text, "Fill the form.\n");
    ToolOutput wrong_case = call(*tool, {{"name", "deploy"}});
    EXPECT_TRUE(wrong_case.is_error);
    EXPECT_EQ(wrong_case.text, "no skill named deploy; available: pdf-forms, Deploy");
    // The tool asks the shelf at each call, so a skill that loaded a moment ago is now unknown,
    // and with no names left the message has other wording.
    shelf->skills.clear();
    EXPECT_EQ(call(*tool, {{"name", "pdf-forms"}}).text, "no skill named pdf-forms; no skills are available");
}

// ---- task ----

struct Definitions final : AgentDefSource {
    std::vector<AgentDef> list_agent_defs() const override { return defs; }
    std::optional<AgentDef> find_agent_def(std::string_view name) const override {
        // Gives back a copy of the first definition with this exact name, or no value.
        for (const AgentDef& d : defs)
            if (d.name == name) return d;
        return std::nullopt;
    }
    std::vector<AgentDef> defs;
};

// Stands in for the part that runs subagents: it notes what it was asked and returns a fixed
// report or a fixed error.
struct Runner final : TaskRunner {
    boost::asio::awaitable<Result<TaskReport>> run(calls::CallContext context, std::string title,
                                                   std::string task, std::optional<AgentDef> agent,
                                                   std::optional<std::string> resume,
                                                   bool background) override {
        // A missing agent or resume id is noted as an empty string. The note is made before the
        // failure check, so failed runs count too.
        runs.push_back(
            {context.tab_id, title, task, agent ? agent->name : "", resume.value_or(""), background});
        if (fail) co_return std::unexpected(CoreError::provider("the agent stopped"));
        co_return TaskReport{"t1", "R"};
    }
    struct Run {
        std::string tab, title, task, agent, resume;
        bool background;
    };
    bool fail = false;
    std::vector<Run> runs;
};

// The part of the description that does not depend on the agents. It stands alone when there is no
// source of definitions or the source is empty.
const std::string kFixed =
    "Hand a self-contained piece of work to another agent and get back its findings. Use it for work whose "
    "intermediate steps you do not need to see — searching a codebase, reading many files to answer one "
    "question, "
    "investigating several possibilities at once. Call it more than once in a single turn to run them in "
    "parallel. "
    "The subagent cannot see this conversation, so put everything it needs in `task`, and tell it what to "
    "report "
    "back. Each result carries a task id; pass it as `resume` to continue that agent with its memory intact "
    "instead "
    "of re-explaining.";

TEST_F(HostTools, TaskDescriptionListsTheNamedAgentsOfItsTime) {
    auto defs = std::make_shared<Definitions>();
    auto runner = std::make_shared<Runner>();
    EXPECT_EQ(make_task_tool(rt_, runner, nullptr)->description(), kFixed);
    EXPECT_EQ(make_task_tool(rt_, runner, defs)->description(), kFixed);
    // Only alpha has a description, so beta's line ends after the name, without a dash.
    defs->defs = {AgentDef{.name = "alpha", .description = "reads code"}, AgentDef{.name = "beta"}};
    auto tool = make_task_tool(rt_, runner, defs);
    EXPECT_EQ(tool->description(), kFixed +
                                       "\n\nNamed agents, for `agent` — use one when the work matches:\n"
                                       "- alpha — reads code\n- beta\n");
    // The list is fixed when the tool is made: removing beta afterwards leaves it in this tool's
    // description.
    defs->defs.pop_back();
    EXPECT_TRUE(tool->description().ends_with("- beta\n"));
}

TEST_F(HostTools, TaskRunsAndWordsTheReport) {
    auto defs = std::make_shared<Definitions>();
    defs->defs = {AgentDef{.name = "alpha"}, AgentDef{.name = "beta"}};
    auto runner = std::make_shared<Runner>();
    auto tool = make_task_tool(rt_, runner, defs);

    // A null background counts as not given, so the run is noted with false.
    ToolOutput ok =
        call(*tool, {{"title", "Look"}, {"task", "Find it"}, {"agent", "beta"}, {"background", nullptr}});
    // The report text comes first, then a line with the task id that a later call can pass as
    // resume.
    EXPECT_EQ(ok.text, "R\n\n[task t1: pass resume=\"t1\" to continue this agent]");
    ASSERT_EQ(runner->runs.size(), 1u);
    EXPECT_EQ(runner->runs[0].tab, "tab-7");
    EXPECT_EQ(runner->runs[0].agent, "beta");
    EXPECT_FALSE(runner->runs[0].background);

    call(*tool, {{"title", "Look"}, {"task", "Again"}, {"resume", "t1"}, {"background", true}});
    EXPECT_EQ(runner->runs[1].resume, "t1");
    EXPECT_TRUE(runner->runs[1].background);

    // An unknown agent is refused before the runner is called, and the message lists the names
    // that exist.
    ToolOutput unknown = call(*tool, {{"title", "Look"}, {"task", "x"}, {"agent", "gamma"}});
    EXPECT_TRUE(unknown.is_error);
    EXPECT_EQ(unknown.text, "no named agent \"gamma\"; the choices are: alpha, beta");
    // Unlike the description, the lookup uses the definitions as they are at the call. With none
    // left there is nothing to list, so the message advises leaving the agent out; a tool without
    // any source says the same.
    defs->defs.clear();
    EXPECT_EQ(call(*tool, {{"title", "Look"}, {"task", "x"}, {"agent", "gamma"}}).text,
              "no named agent \"gamma\" — omit `agent` instead");
    EXPECT_EQ(
        call(*make_task_tool(rt_, runner, nullptr), {{"title", "Look"}, {"task", "x"}, {"agent", "a"}}).text,
        "no named agent \"a\" — omit `agent` instead");
    // Two runs came before the three refused calls, so none of those reached the runner.
    EXPECT_EQ(runner->runs.size(), 2u);

    runner->fail = true;
    ToolOutput failed = call(*tool, {{"title", "Look"}, {"task", "x"}});
    EXPECT_TRUE(failed.is_error);
    // The title given by the caller is put before the error, which tells several tasks of one turn
    // apart.
    EXPECT_EQ(failed.text, "Look: provider error: the agent stopped");
}

// ---- task_create and task_update ----

struct Plan final : TaskList {
    boost::asio::awaitable<std::vector<std::string>> create(calls::CallContext,
                                                            std::vector<std::string> tasks) override {
        created.push_back(tasks);
        std::vector<std::string> ids;
        // Gives out at most id_limit ids, which lets a test have the host return fewer ids than
        // tasks.
        for (std::size_t i = 0; i < std::min(tasks.size(), id_limit); ++i)
            ids.push_back("t_" + std::to_string(i + 1));
        for (const auto& id : ids) status[id] = TaskStatus::Pending;
        co_return ids;
    }
    boost::asio::awaitable<bool> update(calls::CallContext, std::string id, TaskStatus s) override {
        auto it = status.find(id);
        // An unknown id changes nothing and yields false, which the update tool turns into an
        // error.
        if (it == status.end()) co_return false;
        it->second = s;
        co_return true;
    }
    std::size_t id_limit = 100;
    std::vector<std::vector<std::string>> created;
    std::map<std::string, TaskStatus> status;
};

TEST_F(HostTools, TaskCreateTrimsDropsBlanksAndPairsIds) {
    auto plan = std::make_shared<Plan>();
    auto create = make_task_create_tool(plan);
    // Trimming also covers the wide space U+3000, and the blank entry is dropped before the host
    // sees the list. Ids are paired by position with what is left, so t_2 belongs to "write
    // tests", the third entry given.
    EXPECT_EQ(call(*create, {{"tasks", {"  read the code \u3000", "", "write tests"}}}).text,
              "Created: t_1 read the code; t_2 write tests");
    EXPECT_EQ(plan->created.back(), (std::vector<std::string>{"read the code", "write tests"}));
    for (ordered_json tasks : {ordered_json::array(), ordered_json{" ", "\t"}}) {
        ToolOutput out = call(*create, {{"tasks", tasks}});
        EXPECT_TRUE(out.is_error);
        EXPECT_EQ(out.text, "tasks must name at least one task");
    }
    // Still the one list from the first call: lists with nothing but blanks were refused before
    // the host was asked.
    EXPECT_EQ(plan->created.size(), 1u);
    // Two tasks now get one id. The answer stops at the shorter of the two lists, so "b" is not
    // mentioned.
    plan->id_limit = 1;
    EXPECT_EQ(call(*create, {{"tasks", {"a", "b"}}}).text, "Created: t_1 a");
}

TEST_F(HostTools, TaskUpdateMarksKnownIds) {
    auto plan = std::make_shared<Plan>();
    // Puts t_1 on the list, since update knows just the ids that create gave out.
    call(*make_task_create_tool(plan), {{"tasks", {"a"}}});
    auto update = make_task_update_tool(plan);
    EXPECT_EQ(call(*update, {{"id", "t_1"}, {"status", "in_progress"}}).text, "t_1 → in_progress");
    // The status may also come as an object with the status name as its key and null as its value.
    EXPECT_EQ(call(*update, {{"id", "t_1"}, {"status", {{"completed", nullptr}}}}).text, "t_1 → completed");
    EXPECT_EQ(plan->status["t_1"], TaskStatus::Completed);
    ToolOutput unknown = call(*update, {{"id", "t_9"}, {"status", "pending"}});
    EXPECT_TRUE(unknown.is_error);
    EXPECT_EQ(unknown.text, "unknown task id t_9");
}

}  // namespace
}  // namespace trelvin::tools
