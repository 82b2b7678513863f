#pragma once
// The questions registry: where a question that an agent's tool puts to the
// person waits for its answer, with a one-shot channel back to the asking
// call. Nothing in this system asks yet (the tool bridge offers agents the
// non-blocking ask tool instead), so the list stays empty and answers find
// nothing; the listing, the answers and the events keep their shapes for
// the phone, the local page and the window. Nothing of it is stored.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/oneshot.hpp"
#include "events/event_sink.hpp"
#include "json/value.hpp"

namespace trelvin::app::approvals {

inline constexpr std::chrono::seconds kQuestionWaitLimit{300};
inline constexpr std::string_view kQuestionRequestEvent = "question-request";
inline constexpr std::string_view kQuestionResolvedEvent = "question-resolved";

struct QuestionOption {
    std::string label;
    std::optional<std::string> description;
    bool operator==(const QuestionOption&) const = default;
};

struct QuestionRequest {
    std::string id;
    std::string question;
    std::vector<QuestionOption> options;
    bool operator==(const QuestionRequest&) const = default;
};

// {"id", "question", "options": [{"label", "description" (null when absent)}]}
json::ordered_json question_json(const QuestionRequest& request);

using QuestionHook = std::function<void(const QuestionRequest&)>;

struct WaitingQuestion {
    QuestionRequest request;
    // The answer, or none.
    async::OneshotSender<std::optional<std::string>> answer;
};

struct Questions {
    // Absent in a registry built without a window: nothing is emitted.
    std::shared_ptr<events::EventSink> app;
    // Kept for an asking operation; nothing reads it yet.
    std::chrono::steady_clock::duration wait_limit = kQuestionWaitLimit;
    // To be called by an asking operation when it adds a question.
    QuestionHook question_hook;

    std::mutex mutex;  // "questions"; held only to copy or remove entries
    std::map<std::string, WaitingQuestion> waiting;
};

using QuestionsPtr = std::shared_ptr<Questions>;

// The registry the application builds at start: the handle, 300 s, and
// emit_question_request as the hook.
QuestionsPtr new_questions(std::shared_ptr<events::EventSink> app);

// Copies of the waiting questions, ordered by id as byte strings.
std::vector<QuestionRequest> pending_questions(Questions& registry);

// Answers the question of that id, if one waits: the answer goes to the
// asking call first, then "question-resolved" to the window. An id that no
// question has does nothing.
void answer_question(Questions& registry, const std::string& id, std::optional<std::string> answer);

// Sends "question-request" with the question to every window.
void emit_question_request(events::EventSink& app, const QuestionRequest& request);

// The person's answer from a window; null whether or not a question had
// that id.
json::ordered_json resolve_question(Questions& registry, const std::string& id,
                                    const std::optional<std::string>& answer);

}  // namespace trelvin::app::approvals
