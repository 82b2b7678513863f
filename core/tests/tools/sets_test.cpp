#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "testing/test_home.hpp"
#include "tools/files/local_fs.hpp"
#include "tools/tool_sets.hpp"

namespace trelvin::tools {
namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using Names = std::vector<std::string>;

// Its presence alone makes ask_user appear in the names. No test here calls that tool, so the
// empty answer is never read.
class NoAsker final : public QuestionAsker {
public:
    boost::asio::awaitable<std::optional<std::string>> ask(calls::CallContext, std::string,
                                                           std::vector<QuestionOption>) override {
        co_return std::nullopt;
    }
};

class NoRunner final : public TaskRunner {
public:
    boost::asio::awaitable<Result<TaskReport>> run(calls::CallContext, std::string, std::string,
                                                   std::optional<AgentDef>, std::optional<std::string>,
                                                   bool) override {
        co_return TaskReport{"1", "done"};
    }
};

// The list given at construction decides the outcome: {"fmt"} makes use_skill appear, while an
// empty list leaves it out even though a source is set.
class FixedSkills final : public SkillSource {
public:
    explicit FixedSkills(std::vector<std::string> names) : names_(std::move(names)) {}
    std::optional<std::string> load_skill(std::string_view) const override { return std::nullopt; }
    std::vector<std::string> skill_names() const override { return names_; }

private:
    std::vector<std::string> names_;
};

class NoTasks final : public TaskList {
public:
    boost::asio::awaitable<std::vector<std::string>> create(calls::CallContext,
                                                            std::vector<std::string>) override {
        co_return std::vector<std::string>{};
    }
    boost::asio::awaitable<bool> update(calls::CallContext, std::string, TaskStatus) override {
        co_return false;
    }
};

// Kept in name order, because the first test compares it with names() directly, without sorting.
const Names kAlways = {"describe_schema",  "explain_query", "fetch_url",
                       "list_connections", "run_query",     "web_search"};

// Takes names by value, so kAlways stays untouched, and sorts the joined list because the
// comparison goes element by element: adding {"task"} puts it between run_query and web_search.
Names with(Names names, const Names& more) {
    names.insert(names.end(), more.begin(), more.end());
    std::sort(names.begin(), names.end());
    return names;
}

class ToolSets : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = home_.root() / "work";
        fs::create_directories(root_);
        fs_ = std::make_shared<LocalWorkspaceFs>(rt_, root_, "work");
    }
    ToolRegistry build(const ToolContext& context, bool read_only = false) {
        return build_tool_registry(table_, std::make_shared<db::DenyAllGate>(), read_only, context);
    }
    ToolOutput call(const ToolRegistry& registry, const std::string& name, ordered_json args) {
        return rt_.block_on(registry.call_tool(name, std::move(args), calls::CallContext{}));
    }

    // Declaration order matters: members are destroyed in reverse, so fs_ gives up its share of
    // the workspace before the runtime and the temporary home it was built on go away.
    testing::TestHome home_;
    async::Runtime rt_;
    fs::path root_;
    std::shared_ptr<LocalWorkspaceFs> fs_;
    std::shared_ptr<const db::ConnectionTable> table_ = std::make_shared<db::ConnectionTable>();
};

TEST_F(ToolSets, WithoutOptionalPartsExactlyTheSixCoreToolsInNameOrder) {
    // No audit sink, no undo store: run_query is still offered.
    for (bool read_only : {false, true}) {
        SCOPED_TRACE(read_only);
        EXPECT_EQ(build(ToolContext{}, read_only).names(), kAlways);
    }
}

TEST_F(ToolSets, EachOptionalPartAddsExactlyItsTools) {
    ShellSettings shell{};
    shell.session = "s1";
    struct Case {
        const char* what;
        ToolContext context;
        bool read_only;
        Names added;
    };
    // Shell settings alone add nothing; run_command and check_job appear once a file system is
    // there too. Read-only drops write_file and edit_file but keeps the three reading tools, and
    // drops both task list tools.
    std::vector<Case> cases = {
        {"files", {.fs = fs_}, false, {"read_file", "write_file", "edit_file", "search_files", "glob"}},
        {"files read-only", {.fs = fs_}, true, {"read_file", "search_files", "glob"}},
        {"files and shell",
         {.shell = shell, .fs = fs_},
         false,
         {"read_file", "write_file", "edit_file", "search_files", "glob", "run_command", "check_job"}},
        {"shell alone", {.shell = shell}, false, {}},
        {"asker", {.asker = std::make_shared<NoAsker>()}, false, {"ask_user"}},
        {"task runner", {.task_runner = std::make_shared<NoRunner>(), .runtime = &rt_}, false, {"task"}},
        {"skills",
         {.skills = std::make_shared<FixedSkills>(Names{"fmt"}), .runtime = &rt_},
         false,
         {"use_skill"}},
        {"no skills found", {.skills = std::make_shared<FixedSkills>(Names{}), .runtime = &rt_}, false, {}},
        {"task list", {.task_list = std::make_shared<NoTasks>()}, false, {"task_create", "task_update"}},
        {"task list read-only", {.task_list = std::make_shared<NoTasks>()}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(build(c.context, c.read_only).names(), with(kAlways, c.added));
    }
}

TEST_F(ToolSets, EveryPartTogetherGivesTheWholeSet) {
    ToolContext context{.shell = ShellSettings{},
                        .fs = fs_,
                        .task_runner = std::make_shared<NoRunner>(),
                        .skills = std::make_shared<FixedSkills>(Names{"fmt"}),
                        .task_list = std::make_shared<NoTasks>(),
                        .asker = std::make_shared<NoAsker>(),
                        .runtime = &rt_};
    // Written out in full as a check independent of with(): 6 core tools, 5 for files, 2 for the
    // shell, 2 for the task list, and one each for asker, runner and skills make 18.
    EXPECT_EQ(build(context).names(),
              (Names{"ask_user", "check_job", "describe_schema", "edit_file", "explain_query", "fetch_url",
                     "glob", "list_connections", "read_file", "run_command", "run_query", "search_files",
                     "task", "task_create", "task_update", "use_skill", "web_search", "write_file"}));
}

TEST_F(ToolSets, ReadTimesAreSharedWithinARegistryAndNewForEach) {
    std::ofstream(root_ / "a.txt") << "one\n";
    ToolContext context{.fs = fs_};
    // Both registries get the same fs_, so a difference between them below can't come from the
    // file system object.
    ToolRegistry first = build(context);
    ToolRegistry second = build(context);
    ASSERT_FALSE(call(first, "read_file", {{"path", "a.txt"}}).is_error);
    std::ofstream(root_ / "a.txt") << "changed elsewhere\n";
    // Moves the time 5 seconds on, so the change shows even where two quick writes would get the
    // same timestamp.
    fs::last_write_time(root_ / "a.txt", fs::last_write_time(root_ / "a.txt") + std::chrono::seconds(5));

    // Both writers of the registry that read the file see the old read.
    EXPECT_TRUE(call(first, "write_file", {{"path", "a.txt"}, {"content", "mine\n"}}).is_error);
    // The file does contain "changed" at this point, so a missing old_string can't be the cause of
    // the error.
    EXPECT_TRUE(call(first, "edit_file", {{"path", "a.txt"}, {"old_string", "changed"}, {"new_string", "x"}})
                    .is_error);
    // The other registry never read it.
    EXPECT_FALSE(call(second, "write_file", {{"path", "a.txt"}, {"content", "theirs\n"}}).is_error);
}

}  // namespace
}  // namespace trelvin::tools
