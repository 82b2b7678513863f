#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "json/writer.hpp"
#include "process/command.hpp"
#include "testing/ajv_check.hpp"
#include "testing/run_child.hpp"
#include "testing/test_home.hpp"
#include "tools/files/fs_tools.hpp"
#include "tools/files/local_fs.hpp"
#include "tools/question_tool.hpp"
#include "tools/registry.hpp"
#include "tools/skill_tool.hpp"
#include "tools/task_tool.hpp"
#include "tools/tasklist.hpp"

namespace trelvin::tools {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;

// A tool that answers with its name and the arguments it got.
class EchoTool final : public AgentTool {
public:
    // The tag shows up in the description and the output but not in the name, so two tools can
    // share a name and still be told apart by what they answer.
    EchoTool(std::string name, std::string tag = {}) : name_(std::move(name)), tag_(std::move(tag)) {}
    std::string name() const override { return name_; }
    std::string description() const override { return "echo " + tag_; }
    ordered_json input_schema() const override { return ordered_json{{"type", "object"}}; }
    // The answer is name and tag, then the arguments as compact JSON, then the tab id, parted by
    // colons. A default-built context has an empty tab id, so the text then ends in a colon.
    boost::asio::awaitable<ToolOutput> call(ordered_json args, calls::CallContext context) override {
        co_return text_result(name_ + tag_ + ":" + args.dump() + ":" + context.tab_id);
    }

private:
    std::string name_, tag_;
};

// Names stay in the order the registry gives them. Nothing is sorted here, so a comparison with
// this list checks the order as well as the members.
std::vector<std::string> listed(const ToolRegistry& registry) {
    std::vector<std::string> out;
    for (const auto& d : registry.list_tool_definitions()) out.push_back(d.name);
    return out;
}

class ToolsFramework : public ::testing::Test {
protected:
    // Blocks until the tool has answered. The context is the same for each call made this way,
    // which is why expected echo texts end in tab-1.
    ToolOutput call(const ToolRegistry& registry, const std::string& name, ordered_json args) {
        return rt_.block_on(registry.call_tool(name, std::move(args),
                                               calls::CallContext{"tab-1", "one", "", calls::Origin::Agent}));
    }
    // GoogleTest builds a new fixture for each test, so no runtime is shared between tests. Some
    // core tools are made with a reference to it; registries are locals of the test body and so
    // are gone before it is.
    async::Runtime rt_;
};

TEST_F(ToolsFramework, ListsByNameBytesWhateverTheRegistrationOrder) {
    ToolRegistry registry;
    for (const char* n : {"web_search", "fetch_url", "list_connections", "describe_schema", "explain_query",
                          "run_query", "run", "Zed"})
        registry.register_tool(std::make_shared<EchoTool>(n));
    // Byte order puts capitals before small letters, so Zed (Z is 0x5A) comes ahead of
    // describe_schema (d is 0x64). A name that is the start of another comes first, as run does
    // before run_query.
    EXPECT_EQ(listed(registry),
              (std::vector<std::string>{"Zed", "describe_schema", "explain_query", "fetch_url",
                                        "list_connections", "run", "run_query", "web_search"}));
}

TEST_F(ToolsFramework, ASecondToolOfANameReplacesTheFirst) {
    ToolRegistry registry;
    registry.register_tool(std::make_shared<EchoTool>("glob", "-first"));
    registry.register_tool(std::make_shared<EchoTool>("read_file"));
    registry.register_tool(std::make_shared<EchoTool>("glob", "-second"));
    EXPECT_EQ(registry.size(), 2u);
    // The size alone would not show which of the two tools stayed; the tag in the answer does.
    EXPECT_EQ(call(registry, "glob", {{"a", 1}}).text, R"(glob-second:{"a":1}:tab-1)");
}

TEST_F(ToolsFramework, UnknownNamesAndRetainedSets) {
    ToolRegistry registry;
    registry.register_tool(std::make_shared<EchoTool>("run_query"));
    registry.register_tool(std::make_shared<EchoTool>("glob"));
    // Lookup respects case, so Run_Query does not find run_query. An unknown name comes back as an
    // error output that repeats the name as it was asked for.
    ToolOutput unknown = call(registry, "Run_Query", ordered_json::object());
    EXPECT_TRUE(unknown.is_error);
    EXPECT_EQ(unknown.text, "unknown tool Run_Query");

    // Keeping works as an intersection: run_query goes because it is not in the set, and
    // not_registered adds nothing because no such tool exists.
    registry.retain_tools({"glob", "not_registered"});
    EXPECT_EQ(listed(registry), std::vector<std::string>{"glob"});
    // An empty set keeps no tool; it does not mean that there is no filter.
    registry.retain_tools({});
    EXPECT_EQ(registry.size(), 0u);
    EXPECT_EQ(call(registry, "glob", ordered_json::object()).text, "unknown tool glob");
}

TEST_F(ToolsFramework, ACallKeepsItsToolWhenTheRegistryGoesAway) {
    auto registry = std::make_unique<ToolRegistry>();
    registry->register_tool(std::make_shared<EchoTool>("glob"));
    // The call is created here but only run to its end by block_on, after the registry is
    // destroyed. The registry held the shared pointer to the tool, so the pending call must own a
    // share itself and may not reach back into the registry.
    auto pending = registry->call_tool("glob", 1, calls::CallContext{});
    registry.reset();
    EXPECT_EQ(rt_.block_on(std::move(pending)).text, "glob:1:");
}

TEST_F(ToolsFramework, SetResultBlocksReplacesTheImages) {
    ToolOutput out = text_result("t");
    out.images = {{"base64", "image/png", "AAA"}};
    // One image before and two after, with BBB first, shows that the new list takes the place of
    // the old one and is not appended. The text passes through unchanged.
    out =
        set_result_blocks(std::move(out), {{"base64", "image/jpeg", "BBB"}, {"base64", "image/png", "CCC"}});
    EXPECT_EQ(out.images.size(), 2u);
    EXPECT_EQ(out.images[0].data, "BBB");
    EXPECT_EQ(out.text, "t");
}

// ---- Every core tool's schema ----

struct NoAsker final : QuestionAsker {
    // An empty optional stands for no answer from the user.
    boost::asio::awaitable<std::optional<std::string>> ask(calls::CallContext, std::string,
                                                           std::vector<QuestionOption>) override {
        co_return std::nullopt;
    }
};
struct NoSkills final : SkillSource {
    std::optional<std::string> load_skill(std::string_view) const override { return std::nullopt; }
    std::vector<std::string> skill_names() const override { return {}; }
};
struct NoRunner final : TaskRunner {
    boost::asio::awaitable<Result<TaskReport>> run(calls::CallContext, std::string, std::string,
                                                   std::optional<AgentDef>, std::optional<std::string>,
                                                   bool) override {
        co_return TaskReport{};
    }
};
struct NoList final : TaskList {
    boost::asio::awaitable<std::vector<std::string>> create(calls::CallContext,
                                                            std::vector<std::string>) override {
        co_return std::vector<std::string>{};
    }
    // No id is ever known here, so a well-formed update ends in the unknown id message. The bad
    // input test uses that to see that an input got past the reader.
    boost::asio::awaitable<bool> update(calls::CallContext, std::string, TaskStatus) override {
        co_return false;
    }
};

ToolRegistry every_tool(async::Runtime& rt, const fs::path& root) {
    ToolRegistry registry;
    auto fs = std::make_shared<LocalWorkspaceFs>(rt, root);
    // Reading, writing and editing get the same object, so the three tools work on one shared
    // state.
    auto times = std::make_shared<ReadTimes>();
    registry.register_tool(make_read_file_tool(fs, times));
    registry.register_tool(make_write_file_tool(fs, times, nullptr));
    registry.register_tool(make_edit_file_tool(fs, times, nullptr));
    registry.register_tool(make_search_files_tool(fs));
    registry.register_tool(make_glob_tool(fs));
    registry.register_tool(make_question_tool(std::make_shared<NoAsker>()));
    registry.register_tool(make_task_tool(rt, std::make_shared<NoRunner>(), nullptr));
    registry.register_tool(make_skill_tool(rt, std::make_shared<NoSkills>()));
    auto list = std::make_shared<NoList>();
    registry.register_tool(make_task_create_tool(list));
    registry.register_tool(make_task_update_tool(list));
    return registry;
}

std::string compact(const ordered_json& v) { return json::write_compact(v).value(); }

TEST_F(ToolsFramework, SchemasFollowTheFixedKeyOrder) {
    // Declared before the registry so that it is destroyed after it: the file tools work under its
    // root.
    testing::TestHome home;
    ToolRegistry registry = every_tool(rt_, home.root());
    const std::string dialect = R"("$schema":"https://json-schema.org/draft/2020-12/schema")";
    // In these raw strings a backslash and n are two characters, the JSON escape as written out,
    // while the dash in 2–4 must appear unescaped. Optional fields differ on purpose in the
    // expected text: those of read_file carry a null default, those of task have none.
    const std::pair<const char*, std::string> want[] = {
        {"ask_user",
         "{" + dialect +
             R"(,"title":"QuestionInput","type":"object","properties":{)"
             R"("question":{"description":"The question, complete and self-contained, ending in a question mark.","type":"string"},)"
             R"("options":{"description":"2–4 distinct choices. The user can always answer in their own words\ninstead, so do not add an \"other\" option.","type":"array","items":{"$ref":"#/$defs/QuestionOption"}}},)"
             R"("required":["question","options"],)"
             R"("$defs":{"QuestionOption":{"type":"object","properties":{)"
             R"("label":{"description":"Short button text, a few words.","type":"string"},)"
             R"("description":{"description":"What picking it means, one sentence. Shown under the label.","type":["string","null"],"default":null}},)"
             R"("required":["label"]}}})"},
        {"read_file",
         "{" + dialect +
             R"(,"title":"ReadFileInput","type":"object","properties":{)"
             R"("path":{"description":"Path relative to the working directory.","type":"string"},)"
             R"("offset":{"description":"1-based line to start at. Omit to start at the top.","type":["integer","null"],"format":"uint","minimum":0,"default":null},)"
             R"("limit":{"description":"Maximum lines to return. Omit for the default cap.","type":["integer","null"],"format":"uint","minimum":0,"default":null}},)"
             R"("required":["path"]})"},
        {"edit_file",
         "{" + dialect +
             R"(,"title":"EditFileInput","type":"object","properties":{)"
             R"("path":{"description":"Path relative to the working directory.","type":"string"},)"
             R"("old_string":{"description":"The exact text to replace, including its indentation.","type":"string"},)"
             R"("new_string":{"description":"What to put in its place.","type":"string"},)"
             R"("replace_all":{"description":"Replace every occurrence instead of requiring exactly one.","type":"boolean","default":false}},)"
             R"("required":["path","old_string","new_string"]})"},
        {"task_update",
         "{" + dialect +
             R"(,"title":"TaskUpdateInput","type":"object","properties":{)"
             R"("id":{"description":"The id task_create returned, e.g. \"t_2\".","type":"string"},)"
             R"("status":{"$ref":"#/$defs/TaskStatus"}},)"
             R"("required":["id","status"],)"
             R"("$defs":{"TaskStatus":{"type":"string","enum":["pending","in_progress","completed"]}}})"},
        {"task",
         "{" + dialect +
             R"(,"title":"TaskInput","type":"object","properties":{)"
             R"("title":{"description":"A short label, shown while it runs. Five words at most.","type":"string"},)"
             R"("task":{"description":"The whole task, self-contained. The subagent cannot see this\nconversation, so anything it needs must be said here.","type":"string"},)"
             R"("agent":{"description":"A named agent to run it as, from the list in this tool's description.\nOmit it for a general-purpose subagent.","type":["string","null"]},)"
             R"("resume":{"description":"The id of a finished task to continue. The new task starts with that\none's whole memory, so follow-up work needs no re-explaining. Omit it\nto start fresh.","type":["string","null"]},)"
             R"("background":{"description":"Run it in the background: this call returns at once and the result is\nposted into the conversation when the task finishes. Do not wait for\nit, poll it, or redo its work — continue with other things or end your\nturn. Use only for independent work.","type":["boolean","null"]}},)"
             R"("required":["title","task"]})"},
    };
    for (const auto& [name, schema] : want) {
        SCOPED_TRACE(name);
        // The result of find is used at once, so each name in the table must be one that
        // every_tool registers.
        EXPECT_EQ(compact(registry.find(name)->input_schema()), schema);
    }
    // The same text at every listing.
    EXPECT_EQ(compact(registry.find("ask_user")->input_schema()), want[0].second);
    // A tool added to every_tool must be added here in byte order, and the count in the ajv test
    // must grow with it.
    EXPECT_EQ(listed(registry),
              (std::vector<std::string>{"ask_user", "edit_file", "glob", "read_file", "search_files", "task",
                                        "task_create", "task_update", "use_skill", "write_file"}));
}

TEST_F(ToolsFramework, BadInputIsAnErrorOutputWithTheReadersMessage) {
    testing::TestHome home;
    ToolRegistry registry = every_tool(rt_, home.root());
    struct Case {
        const char* tool;
        ordered_json args;
        const char* text;
    };
    // The JSON library turns a braced list into an object only if each element is a pair starting
    // with a string. So {{"path", "a"}} is an object, while {"a", 1} under tasks becomes an array,
    // whose second element is the integer the message complains of.
    const Case cases[] = {
        {"read_file", nullptr, "bad input: invalid type: null, expected struct ReadFileInput"},
        {"read_file", ordered_json::object(), "bad input: missing field `path`"},
        {"write_file", {{"path", "a"}}, "bad input: missing field `content`"},
        {"read_file",
         {{"path", "a"}, {"offset", -1}},
         "bad input: invalid value: integer `-1`, expected u64"},
        {"task_create", {{"tasks", {"a", 1}}}, "bad input: invalid type: integer `1`, expected a string"},
        {"task_update",
         {{"id", "t_1"}, {"status", "done"}},
         "bad input: unknown variant `done`, expected one of `pending`, `in_progress`, `completed`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        ToolOutput out = call(registry, c.tool, c.args);
        EXPECT_TRUE(out.is_error);
        EXPECT_EQ(out.text, c.text);
    }
    // Keys that name no field change nothing.
    ToolOutput extra = call(registry, "task_update", {{"id", "t_1"}, {"status", "pending"}, {"why", true}});
    // The extra key did not stop the input from being read: the call got as far as the task list,
    // which knows no ids.
    EXPECT_EQ(extra.text, "unknown task id t_1");
}

// Every schema checked against the draft 2020-12 meta-schema by ajv, when
// ajv can be found (TRELVIN_AJV_DIR, else testing/acp_sdk's packages).
TEST_F(ToolsFramework, EverySchemaValidatesWithAjv) {
    testing::TestHome home;
    ordered_json all = ordered_json::object();
    ToolRegistry registry = every_tool(rt_, home.root());
    for (const auto& d : registry.list_tool_definitions()) all[d.name] = d.input_schema;
    auto verdict = trelvin::testing::check_schemas_with_ajv(all, home.root());
    if (verdict.skipped) GTEST_SKIP() << *verdict.skipped;
    // Ten is the number of tools every_tool registers, so a schema dropped from the listing fails
    // this too.
    EXPECT_EQ(verdict.out, "VALID 10\n") << verdict.err;
}

}  // namespace
}  // namespace trelvin::tools
