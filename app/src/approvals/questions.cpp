/*
 * Lists questions that wait for an answer and passes each answer back to its asker. The waiting
 * map is shared state behind the registry's mutex, which is held only while entries are copied or
 * taken out; sorting, sending and emitting come after its release. An answer takes its entry out
 * first, so of two racing answers to one id only one reaches the asker.
 */
#include "approvals/questions.hpp"

#include <algorithm>

namespace trelvin::app::approvals {

json::ordered_json question_json(const QuestionRequest& request) {
    json::ordered_json options = json::ordered_json::array();
    for (const QuestionOption& option : request.options)
        options.push_back(
            json::ordered_json{{"label", option.label}, {"description", json::or_null(option.description)}});
    return json::ordered_json{
        {"id", request.id}, {"question", request.question}, {"options", std::move(options)}};
}

QuestionsPtr new_questions(std::shared_ptr<events::EventSink> app) {
    auto registry = std::make_shared<Questions>();
    registry->app = app;
    // The hook keeps its own reference to the sink and none to the registry, so the two form no
    // ownership cycle. Moving the pointer here is sound only because the registry took its copy
    // first.
    registry->question_hook = [app = std::move(app)](const QuestionRequest& request) {
        if (app) emit_question_request(*app, request);
    };
    return registry;
}

std::vector<QuestionRequest> pending_questions(Questions& registry) {
    std::vector<QuestionRequest> out;
    {
        // Only the request is copied; the sender stays in the map, so listing a question does not
        // use up its answer.
        std::lock_guard lock(registry.mutex);
        out.reserve(registry.waiting.size());
        for (const auto& [id, entry] : registry.waiting) out.push_back(entry.request);
    }
    // std::string compares bytes as unsigned char: "a10" before "a9".
    std::stable_sort(out.begin(), out.end(),
                     [](const QuestionRequest& a, const QuestionRequest& b) { return a.id < b.id; });
    return out;
}

void answer_question(Questions& registry, const std::string& id, std::optional<std::string> answer) {
    std::optional<WaitingQuestion> entry;
    {
        std::lock_guard lock(registry.mutex);
        auto it = registry.waiting.find(id);
        if (it == registry.waiting.end()) return;
        // Moved out before the erase, which destroys the node and ends the iterator. The entry
        // then outlives the lock, so the send runs without it.
        entry = std::move(it->second);
        registry.waiting.erase(it);
    }
    // An asker that has gone loses the answer without notice.
    entry->answer.send(std::move(answer));
    if (registry.app) registry.app->emit(std::string(kQuestionResolvedEvent), json::ordered_json(id));
}

void emit_question_request(events::EventSink& app, const QuestionRequest& request) {
    app.emit(std::string(kQuestionRequestEvent), question_json(request));
}

json::ordered_json resolve_question(Questions& registry, const std::string& id,
                                    const std::optional<std::string>& answer) {
    answer_question(registry, id, answer);
    return nullptr;
}

}  // namespace trelvin::app::approvals
