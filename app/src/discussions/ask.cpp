/*
 * Lets a tab's agent put a question to the person without waiting for the answer. A call checks
 * the question and its choices, then record sends it out: a phone push for a tab without a parent,
 * an event for the window, and a stored message if the tab's agent is running. The tool result is
 * returned once record has finished; the answer is not part of it.
 */
#include "discussions/ask.hpp"

#include <fmt/format.h>
#include <chrono>

#include "discussions/announce.hpp"
#include "discussions/inputs.hpp"
#include "phone/notices.hpp"
#include "tabs/persist.hpp"
#include "tools/input.hpp"
#include "util/chars.hpp"
#include "util/clock.hpp"
#include "util/text.hpp"

namespace trelvin::app::discussions {

namespace {

// The tool-use block the readers find the question by; the input as sent.
std::string question_id() {
    // The id is unique only as far as the clock moves between two questions. A clock set before
    // 1970 gives "ask_0", so no minus sign gets into the id.
    auto since_epoch = util::now().time_since_epoch();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return "ask_" + std::to_string(ns < 0 ? 0 : ns);
}

// Stores the arguments untouched in an assistant message with a single "ask" tool use, the shape
// of a call made by the agent itself.
provider::Message question_message(std::string id, const json::ordered_json& args) {
    provider::ToolUse use{std::move(id), "ask", args};
    return provider::Message{provider::Role::Assistant, {std::move(use)}};
}

// The question as the window reads it, whatever form the input came in.
json::ordered_json announced(const AskInput& input) {
    // Built from the parsed input, so the three keys are there even when the agent left out an
    // optional one.
    json::ordered_json out = json::ordered_json::object();
    out["question"] = input.question;
    out["choices"] = input.choices;
    out["replaces_earlier"] = input.replaces_earlier;
    return out;
}

class AskTool final : public tools::AgentTool {
public:
    explicit AskTool(TabToolsContext context) : context_(std::move(context)) {}

    std::string name() const override { return "ask"; }
    std::string description() const override {
        return "Ask the person a question you need answered before you can go on (\"Ship it now?\", \"Open "
               "the "
               "three tabs?\"), with up to four choices when a few answers cover it. It shows in this chat "
               "as a "
               "card with your choices, and in their Needs you list, notifications and phone, until they "
               "answer "
               "or dismiss it, so it is not lost under later messages. It does not wait: carry on with what "
               "you "
               "can, or end your turn. Their answer arrives as their next message, quoting your question. "
               "One "
               "call per question; set replaces_earlier when a new question makes your earlier open ones "
               "moot. "
               "If another agent opened this tab, the question goes to that agent first.";
    }
    json::ordered_json input_schema() const override { return ask_input_schema(); }

    boost::asio::awaitable<tools::ToolOutput> call(json::ordered_json args,
                                                   calls::CallContext call) override {
        auto input = tools::read_input<AskInput>(args);
        if (!input) co_return std::move(input.error());
        // The emptiness and length checks and the push use this trimmed text, so blanks around the
        // question do not count against the limit. The window event and the stored tool use keep
        // the question as it was given.
        const std::string question(util::trim(input->question));
        if (question.empty()) co_return tools::error_result("Nothing to ask: say the question.");
        if (util::char_count(question) > kQuestionChars)
            co_return tools::error_result(
                fmt::format("Too long for a question ({} characters at most). Put the background in your "
                            "answer and ask in "
                            "a sentence or two.",
                            kQuestionChars));
        if (input->choices.size() > kMaxChoices)
            co_return tools::error_result(
                fmt::format("At most {} choices; the person can always type their own.", kMaxChoices));
        for (const auto& choice : input->choices) {
            // Blank is tested on the trimmed choice but length on the untrimmed one, so padding
            // does count here.
            if (util::trim(choice).empty() || util::char_count(choice) > kChoiceChars)
                co_return tools::error_result(
                    fmt::format("Each choice is a short answer, 1 to {} characters.", kChoiceChars));
        }
        // record takes the call, question and arguments by reference into this coroutine's frame.
        // Awaiting it keeps them alive; started detached, it would outlive them.
        co_await record(call, question, args, announced(*input));
        co_return tools::text_result(
            "Asked. The person sees it in this chat as a card with your choices, where they answer it; the "
            "answer arrives as their message. Do not repeat it in prose or tell them where to find it. Carry "
            "on "
            "with what you can, or end your turn.");
    }

private:
    // A tab the person talks to directly gets a push; a child's question
    // goes to its opener first. Only a tab whose agent runs keeps a record;
    // the window hears of every one.
    boost::asio::awaitable<void> record(const calls::CallContext& call, const std::string& question,
                                        const json::ordered_json& args, json::ordered_json said) {
        if (call.tab_id.empty()) co_return;
        auto& services = *context_.tabs;
        auto tab = co_await sessions::find_session(services.manager(), call.tab_id);
        if (!tab) co_return;
        // Copied out in a scope of its own, so the read guard on the state is gone before the push
        // and the later awaits. The hosted check below does the same.
        bool has_parent = false;
        {
            auto state = co_await tab->state.read();
            has_parent = state->parent.has_value();
        }
        // phone_notices may be null, in which case the push is skipped and the rest still runs.
        if (auto phone = services.phone_notices(); phone && !has_parent)
            phone->queue_phone_push(tab->id, phone::AttentionKind::Question, std::nullopt, question);
        bool running = false;
        {
            auto hosted = co_await tab->hosted.read();
            running = *hosted != nullptr;
        }
        // The window is told whatever the agent program calls the tool.
        std::string id = question_id();
        announce_tab_call(context_, tab->id, "ask", id, std::move(said));
        if (running)
            co_await tabs::persist_messages(services, *tab, question_message(std::move(id), args), question);
    }

    TabToolsContext context_;
};

}  // namespace

std::shared_ptr<tools::AgentTool> make_ask_tool(TabToolsContext context) {
    return std::make_shared<AskTool>(std::move(context));
}

}  // namespace trelvin::app::discussions
