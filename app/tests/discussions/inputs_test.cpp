// The tab tools' input records: each schema as the agents get it (a golden
// file, checked by ajv against draft 2020-12) and how arguments are read.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "discussions/inputs.hpp"
#include "json/writer.hpp"
#include "testing/ajv_check.hpp"
#include "testing/run_child.hpp"
#include "testing/slurp.hpp"
#include "testing/temp_dir.hpp"

namespace trelvin::app::discussions {
namespace {

using json::ordered_json;

// The title does two jobs: it is the "title" the schema must carry and the name of its golden
// file, without the extension.
struct Named {
    const char* title;
    std::function<ordered_json()> schema;
};

const std::vector<Named>& all_schemas() {
    // A record added here also needs a golden file under its title, and the count in both "VALID
    // 9" checks below has to grow with it.
    static const std::vector<Named> schemas = {
        {"Input", open_tabs_input_schema},      {"CheckInput", check_input_schema},
        {"MessageInput", message_input_schema}, {"StartInput", start_input_schema},
        {"SayInput", say_input_schema},         {"EndInput", end_input_schema},
        {"AnswerInput", answer_input_schema},   {"FlagInput", flag_input_schema},
        {"AskInput", ask_input_schema},
    };
    return schemas;
}

TEST(TabToolInputs, EverySchemaEqualsItsGoldenFile) {
    for (const auto& named : all_schemas()) {
        SCOPED_TRACE(named.title);
        const auto golden = trelvin::testing::source_path(std::string("app/tests/discussions/golden/") +
                                                          named.title + ".json");
        const ordered_json schema = named.schema();
        // The writer leaves no newline at the end, while the golden file has one. The comparison
        // is of text and ordered_json keeps insertion order, so moving a field in a schema fails
        // this as much as changing it.
        EXPECT_EQ(json::write_pretty(schema).value() + "\n", trelvin::testing::slurp(golden));
        EXPECT_EQ(schema["title"], named.title);
    }
}

TEST(TabToolInputs, EverySchemaValidatesWithAjv) {
    trelvin::testing::TempDir dir;
    ordered_json all = ordered_json::object();
    for (const auto& named : all_schemas()) all[named.title] = named.schema();
    auto verdict = trelvin::testing::check_schemas_with_ajv(all, dir.path());
    // GTEST_SKIP returns from the test, so where the check cannot run the stricter second pass is
    // skipped as well.
    if (verdict.skipped) GTEST_SKIP() << *verdict.skipped;
    EXPECT_EQ(verdict.out, "VALID 9\n") << verdict.err;
    // Also as a validator that refuses formats it does not know takes them.
    verdict = trelvin::testing::check_schemas_with_ajv(all, dir.path(), true);
    EXPECT_EQ(verdict.out, "VALID 9\n") << verdict.err;
}

TEST(TabToolInputs, ReadsObjectsAndArraysAndRefusesWithTheReadersText) {
    // An array fills the fields by position. This one stops before the reason, which keeps its
    // empty default, and a choice without data may be written as an object whose value is null.
    auto answer =
        json::from_value<AnswerInput>(ordered_json::parse(R"(["ap_3", "c0de", {"ask_human": null}])"));
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->request, "ap_3");
    EXPECT_EQ(answer->decision, approvals::ParentDecision::AskHuman);
    EXPECT_EQ(answer->reason, "");

    // Null and absent are both accepted for what is optional: the null branch and folder read as
    // nullopt, the absent provider as an empty string. The unknown "why" is ignored.
    auto open = json::from_value<OpenTabsInput>(ordered_json::parse(
        R"({"tasks": [{"title": "a", "instructions": "b", "branch": null, "why": 1}], "folder": null})"));
    ASSERT_TRUE(open) << open.error().message();
    EXPECT_EQ(open->tasks.at(0).branch, std::nullopt);
    EXPECT_EQ(open->folder, std::nullopt);
    EXPECT_EQ(open->provider, "");

    struct Case {
        const char* args;
        std::string error;
    };
    // The message names the field or the type but not the path to it: the second case fails inside
    // tasks[0] and reads like a failure at the top level.
    const std::vector<Case> refusals = {
        {R"({"provider": "claude"})", "missing field `tasks`"},
        {R"({"tasks": [{"title": "a"}]})", "missing field `instructions`"},
        {R"({"tasks": [], "model": 5})", "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.args);
        auto read = json::from_value<OpenTabsInput>(ordered_json::parse(c.args));
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message(), c.error);
    }
    // 255 is the largest u8, so 256 is the first value refused; it is neither wrapped to 0 nor
    // capped.
    auto rounds = json::from_value<StartInput>(
        ordered_json::parse(R"({"topic": "t", "participants": ["a", "b"], "max_rounds": 256})"));
    ASSERT_FALSE(rounds);
    EXPECT_EQ(rounds.error().message(), "invalid value: integer `256`, expected u8");
}

}  // namespace
}  // namespace trelvin::app::discussions
