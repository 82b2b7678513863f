/*
 * Lets the agent put a question to the user. The tool's call turns the JSON arguments into a
 * QuestionInput, hands it to the QuestionAsker, waits, and wraps the reply in a sentence for the
 * agent. The schema and the read_value overloads describe the same fields separately, so a change
 * to one needs the same change in the other.
 */
#include "tools/question_tool.hpp"

#include <fmt/format.h>

#include "json/schema.hpp"
#include "tools/input.hpp"

namespace trelvin::tools {

// Arguments may also arrive as an array of values in field order, so the order of this list is
// part of the input format: label first, then description.
json::ReadResult<void> read_value(const json::Node& node, QuestionOption& option) {
    return json::read_record(
        node, "struct QuestionOption",
        {json::required("label", option.label), json::optional("description", option.description)});
}

namespace {

using json::FieldType;
using json::ordered_json;

struct QuestionInput {
    std::string question;
    std::vector<QuestionOption> options;
};
json::ReadResult<void> read_value(const json::Node& node, QuestionInput& in) {
    return json::read_record(
        node, "struct QuestionInput",
        {json::required("question", in.question), json::required("options", in.options)});
}

// Only the label is required; the description may be a string, null or left out, in line with the
// std::optional it is read into.
ordered_json option_schema() {
    ordered_json properties = ordered_json::object();
    properties["label"] = {{"description", "Short button text, a few words."}, {"type", "string"}};
    properties["description"] = {
        {"description", "What picking it means, one sentence. Shown under the label."},
        {"type", {"string", "null"}},
        {"default", nullptr}};
    return {{"type", "object"}, {"properties", std::move(properties)}, {"required", {"label"}}};
}

class QuestionTool final : public AgentTool {
public:
    explicit QuestionTool(std::shared_ptr<QuestionAsker> asker) : asker_(std::move(asker)) {}

    std::string name() const override { return "ask_user"; }
    std::string description() const override {
        return "Ask the user one question and wait for the answer. Use it when a decision is genuinely "
               "theirs — two "
               "valid approaches, an ambiguous request, a preference you cannot infer — and their answer "
               "changes what "
               "you do next. Offer 2-4 distinct options. Do not use it for what you can decide yourself, for "
               "permission a tool already asks for, or to report progress.";
    }
    ordered_json input_schema() const override {
        return json::InputSchema("QuestionInput")
            .field("question", "The question, complete and self-contained, ending in a question mark.",
                   FieldType::string())
            .field("options",
                   "2–4 distinct choices. The user can always answer in their own words\ninstead, so do not "
                   "add an "
                   "\"other\" option.",
                   FieldType::list_of(FieldType::named("QuestionOption", option_schema())))
            .build();
    }
    // The coroutine reads asker_ through `this`, so the tool must stay alive until the call ends;
    // ToolRegistry's `run` sees to that by holding a share.
    boost::asio::awaitable<ToolOutput> call(ordered_json args, calls::CallContext context) override {
        auto input = read_input<QuestionInput>(args);
        if (!input) co_return input.error();
        // Checked before the asker is involved, so the user never sees a question with no real
        // choice; an empty list is refused here as well.
        if (input->options.size() < 2)
            co_return error_result("offer at least two options — a one-option question is a statement");
        auto answer =
            co_await asker_->ask(std::move(context), std::move(input->question), std::move(input->options));
        // Dismissal and timeout look alike here. Both become an error output, so that silence is
        // not taken for consent to one of the options.
        if (!answer)
            co_return error_result(
                "the user did not answer. Do not assume an answer; either proceed with what needs no "
                "decision, or "
                "end the turn and say what you were going to ask.");
        co_return text_result(fmt::format("The user answered: \"{}\". Continue with that in mind.", *answer));
    }

private:
    std::shared_ptr<QuestionAsker> asker_;
};

}  // namespace

// The tool shares ownership of the asker, which therefore lives at least as long as the tool does.
std::shared_ptr<AgentTool> make_question_tool(std::shared_ptr<QuestionAsker> asker) {
    return std::make_shared<QuestionTool>(std::move(asker));
}

}  // namespace trelvin::tools
