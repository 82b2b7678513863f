// The workflow words: each value written as its word reads back as itself,
// and nothing outside the lists reads at all.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "json/record.hpp"
#include "json/writer.hpp"
#include "workflows/words.hpp"

namespace trelvin::app::workflows {
namespace {

// The index is cast straight to the enum, so each list must hold its words in enumerator order,
// starting from zero. N is taken from the array, so a word added to a list is tested without a
// change here, while an enumerator that has no entry in its list is never reached.
template <typename E, std::size_t N>
void round_trip(const std::array<std::string_view, N>& words) {
    for (std::size_t i = 0; i < N; ++i) {
        const E value = static_cast<E>(i);
        const std::string text = *json::write_compact(json::ordered_json(std::string(word(value))));
        EXPECT_EQ(text, fmt::format("\"{}\"", words[i]));
        auto back = json::from_text<E>(text);
        // A failed ASSERT returns from this helper only, which keeps the dereference below off an
        // empty result; the calling test still goes on to its next list.
        ASSERT_TRUE(back) << text << ": " << back.error().message();
        EXPECT_EQ(*back, value) << text;
    }
}

TEST(WorkflowWords, EachWordReadsBackAsItsValue) {
    round_trip<StepKind>(kStepKindWords);
    round_trip<WorkflowScope>(kWorkflowScopeWords);
    round_trip<OnFail>(kOnFailWords);
    round_trip<Approver>(kApproverWords);
    round_trip<StepStatus>(kStepStatusWords);
    round_trip<RunStatus>(kRunStatusWords);
    // The loop compares word() with the lists, so a spelling changed in both would still pass.
    // These literals pin one word of each enum.
    EXPECT_EQ(word(StepStatus::Checking), "checking");
    EXPECT_EQ(word(WorkflowScope::Personal), "personal");
    EXPECT_EQ(word(StepKind::Approval), "approval");
    EXPECT_EQ(word(Approver::Auto), "auto");
    EXPECT_EQ(word(OnFail::Stop), "stop");
    EXPECT_EQ(word(RunStatus::Interrupted), "interrupted");
}

TEST(WorkflowWords, AnythingElseIsRefusedWithTheListInOrder) {
    // The column is where reading stopped: "finished" with its quotes is 10 characters, "Done" is
    // 6, and in the object the integer 1 is the ninth character.
    const std::pair<std::string, std::string> status_cases[] = {
        {R"("finished")",
         "unknown variant `finished`, expected one of `pending`, `running`, `checking`, `failed`, `waiting`, "
         "`done`, `skipped` at line 1 column 10"},
        {R"("Done")",
         "unknown variant `Done`, expected one of `pending`, `running`, `checking`, `failed`, `waiting`, "
         "`done`, `skipped` at line 1 column 6"},
        {R"({"done":1})", "invalid type: integer `1`, expected unit at line 1 column 9"},
    };
    for (const auto& [text, error] : status_cases) {
        auto got = json::from_text<StepStatus>(text);
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error().message(), error);
    }
    // A list of two words is worded as "a or b", without the "one of" that longer lists get.
    auto scope = json::from_text<WorkflowScope>(R"("team")");
    ASSERT_FALSE(scope);
    EXPECT_EQ(scope.error().message(),
              "unknown variant `team`, expected `repo` or `personal` at line 1 column 6");
    auto kind = json::from_text<StepKind>("3");
    ASSERT_FALSE(kind);
    EXPECT_EQ(kind.error().message(), "invalid type: integer `3`, expected string or map at line 1 column 1");
}

}  // namespace
}  // namespace trelvin::app::workflows
