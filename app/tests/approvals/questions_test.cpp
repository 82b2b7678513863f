// The questions registry: its listing order, answers that reach the asking
// call once, and the events the window gets.
#include <gtest/gtest.h>

#include "approvals/questions.hpp"
#include "support/sessions_fixture.hpp"

namespace trelvin::app::approvals {
namespace {

using json::ordered_json;

// Works on the questions registry alone, with no session behind it. ask() stores the sending end
// under the question's id and fires the hook, the answering functions take the entry out and send,
// and answer_of() reads what arrived.
class QuestionsTest : public ::testing::Test {
protected:
    // Puts a question in as an asking operation would; gives its receiving end.
    async::OneshotReceiver<std::optional<std::string>> ask(std::string id,
                                                           std::vector<QuestionOption> options = {}) {
        auto [tx, rx] = async::oneshot<std::optional<std::string>>();
        QuestionRequest request{id, "Which one?", std::move(options)};
        {
            std::lock_guard lock(registry_->mutex);
            // The map gets a copy of the request, because the hook below still needs the original.
            // The lock ends before the hook runs.
            registry_->waiting.insert_or_assign(id, WaitingQuestion{request, std::move(tx)});
        }
        registry_->question_hook(request);
        return std::move(rx);
    }

    // Two levels of optional: the outer is empty when the sender was dropped without sending, the
    // inner when the answer itself was null.
    std::optional<std::optional<std::string>> answer_of(
        async::OneshotReceiver<std::optional<std::string>>& rx) {
        return trelvin::testing::finish(runtime_, rx.recv());
    }

    std::vector<ordered_json> sent(std::string_view event) const {
        std::vector<ordered_json> out;
        for (const auto& s : events_->sent())
            if (s.event == event) out.push_back(s.payload);
        return out;
    }

    async::Runtime runtime_{1, 1};
    std::shared_ptr<trelvin::testing::RecordingEvents> events_ =
        std::make_shared<trelvin::testing::RecordingEvents>();
    // Must stay below events_: members are initialised in the order of declaration, and this one
    // uses it.
    QuestionsPtr registry_ = new_questions(events_);
};

TEST_F(QuestionsTest, ListedByIdAsByteStrings) {
    EXPECT_TRUE(pending_questions(*registry_).empty());
    for (const char* id : {"b", "a9", "ab", "a10", "\xc3\xa9", "Z"}) ask(id);
    std::vector<std::string> ids;
    for (const auto& q : pending_questions(*registry_)) ids.push_back(q.id);
    // Order by unsigned bytes: capitals before small letters, "a10" before "a9" because 1 is less
    // than 9, and the two-byte letter last.
    EXPECT_EQ(ids, (std::vector<std::string>{"Z", "a10", "a9", "ab", "b", "\xc3\xa9"}));
}

TEST_F(QuestionsTest, AnAnswerReachesTheAskerOnceThenTheWindow) {
    auto rx = ask("q1", {{"Yes", "Go ahead"}, {"No", std::nullopt}});
    const auto requests = sent("question-request");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].dump(),
              R"({"id":"q1","question":"Which one?","options":[{"label":"Yes","description":"Go ahead"},)"
              R"({"label":"No","description":null}]})");

    answer_question(*registry_, "q1", "Yes");
    // The first answer removed q1, so this one finds nothing, and neither does "Q1", as ids are
    // case-sensitive. Only one resolved event may follow.
    answer_question(*registry_, "q1", "No");
    answer_question(*registry_, "Q1", "No");
    EXPECT_EQ(answer_of(rx), std::optional<std::optional<std::string>>(std::optional<std::string>("Yes")));
    EXPECT_EQ(sent("question-resolved"), std::vector<ordered_json>{"q1"});
    EXPECT_TRUE(pending_questions(*registry_).empty());
}

TEST_F(QuestionsTest, ANullAnswerDeliversNone) {
    auto rx = ask("q1");
    EXPECT_EQ(resolve_question(*registry_, "q1", std::nullopt), nullptr);
    const auto got = answer_of(rx);
    ASSERT_TRUE(got);  // delivered, not dropped
    EXPECT_FALSE(*got);
}

TEST_F(QuestionsTest, AnAnswerWhoseAskerHasGoneIsStillAnnounced) {
    { auto rx = ask("q1"); }
    answer_question(*registry_, "q1", "Yes");
    EXPECT_EQ(sent("question-resolved").size(), 1u);
    // Without a window nothing is emitted.
    auto bare = new_questions(nullptr);
    bare->question_hook(QuestionRequest{"q2", "?", {}});
    answer_question(*bare, "q2", "x");
    // The two are the request and the resolution of q1; the registry without a window added none.
    EXPECT_EQ(events_->count(), 2u);
}

}  // namespace
}  // namespace trelvin::app::approvals
