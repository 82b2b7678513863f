/*
 * Gives agents three tools that start a discussion, speak in it and end it. Each call reads its
 * input, finds out which tab is calling, and checks that tab's right to act. The rules of turns
 * and the wording of messages lie in the discussion functions called under the shared lock; the
 * tools save the result and hand a copy with its messages to give_floor once the lock is free.
 * Refusals come back as error results the agent can read.
 */
#include "discussions/discussion_tools.hpp"

#include <fmt/format.h>

#include <variant>

#include "discussions/floor.hpp"
#include "discussions/inputs.hpp"
#include "discussions/store.hpp"
#include "discussions/turns.hpp"
#include "tools/input.hpp"
#include "util/text.hpp"

namespace trelvin::app::discussions {

namespace {

// The separator goes before each name but the first, so no names give an empty string and one name
// stands alone. "agent-1" and "agent-2" with ", " between give "agent-1, agent-2".
std::string joined(const std::vector<std::string>& names, std::string_view between) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? std::string(between) : "") + names[i];
    return out;
}

// The calling tab becomes the owner, and it may bring together only tabs whose parent it is. This
// is what lets the conclusion and questions go back to the tab that opened them.
class StartDiscussionTool final : public tools::AgentTool {
public:
    explicit StartDiscussionTool(TabToolsContext context) : context_(std::move(context)) {}

    std::string name() const override { return "start_discussion"; }
    std::string description() const override {
        return "Have tabs you opened with open_tabs discuss one topic and reach a written conclusion. Use "
               "it, not "
               "message_tab, whenever two or more of your tabs must agree on something or you want them to "
               "challenge each other: they take turns, one speaker at a time, each turn delivered with what "
               "is "
               "new, so their messages cannot cross. It ends when they agree on a proposal, at the round "
               "limit "
               "(you get each one's position and decide), or when you call end_discussion. You own it: the "
               "conclusion arrives here as a message, and so does any question they need you to answer "
               "(answer "
               "with `say`). You do not relay anything between them, and their turns are not reported to "
               "you. "
               "The person can watch it and stop it.";
    }
    json::ordered_json input_schema() const override { return start_input_schema(); }

    boost::asio::awaitable<tools::ToolOutput> call(json::ordered_json args,
                                                   calls::CallContext call) override {
        auto input = tools::read_input<StartInput>(args);
        if (!input) co_return std::move(input.error());
        auto& manager = context_.tabs->manager();
        auto caller = co_await calling_agent(manager, call);
        if (!caller)
            co_return tools::error_result("Only a tab can start a discussion, between tabs it opened.");
        std::vector<std::string> names;
        // Each entry is checked before the discussion is started, so a bad third name leaves
        // nothing half made for the first two.
        for (const std::string& entry : input->participants) {
            auto tab = co_await sessions::resolve_tab(manager, entry);
            if (!tab)
                co_return tools::error_result(fmt::format(
                    "No tab `{}` is open. check_tabs lists them by agent name.", util::trim(entry)));
            std::string agent;
            bool opened_by_caller = false;
            {
                // Read in a scope of its own so that the tab's state lock is released before the
                // next tab is resolved.
                auto state = co_await tab->state.read();
                agent = state->agent_name;
                // Ownership is compared by tab id, not by name.
                opened_by_caller = state->parent == caller->tab->id;
            }
            if (!opened_by_caller)
                co_return tools::error_result(
                    fmt::format("{} is not a tab you opened. You can start a discussion only between tabs "
                                "you opened with "
                                "open_tabs.",
                                agent));
            // The name stored is the one from the tab's state, not the text the agent typed, so
            // later lookups and floor checks compare like with like.
            names.push_back(std::move(agent));
        }
        auto started = co_await start_discussion_from_tool(manager.runtime(), *context_.discussions,
                                                           caller->agent_name, input->topic, input->brief,
                                                           std::move(names), input->max_rounds);
        if (!started) co_return tools::error_result(std::move(started.error()));
        // Starting one discussion can push out an older one. That one's closing messages go out
        // first, from a copy of its own, before the new discussion's first prompt.
        if (started->pushed_out)
            co_await give_floor(context_, std::move(started->pushed_out->discussion),
                                std::move(started->pushed_out->messages));
        // The reply below still needs the id, the participants and the floor holder after the
        // discussion has been moved into give_floor.
        const Discussion d = started->started.discussion;
        co_await give_floor(context_, std::move(started->started.discussion),
                            std::move(started->started.messages));
        // Built from the discussion as it was started, so the first speaker named here is its
        // floor holder at that moment. A limit of one reads "1 round at most", a limit of three "3
        // rounds at most".
        co_return tools::text_result(
            fmt::format("Started discussion {} between {}, {} {} at most. {} speaks first. The "
                        "conclusion will arrive "
                        "here as a message; so will any question for you. You do not need to relay anything "
                        "or check on it.",
                        d.id, joined(d.participants, ", "), d.max_rounds, d.max_rounds == 1 ? "round" : "rounds",
                        floor_holder(d)));
    }

private:
    TabToolsContext context_;
};

// Serves participants and the owner alike. Who may speak now is not decided here but by
// say_in_discussion, which sees the record under the lock and returns either a refusal or what was
// said.
class SayTool final : public tools::AgentTool {
public:
    explicit SayTool(TabToolsContext context) : context_(std::move(context)) {}

    std::string name() const override { return "say"; }
    std::string description() const override {
        return "Speak in a discussion you are part of. A participant may speak only when it holds the floor: "
               "the "
               "message that gives you the floor says so and carries everything said since your last turn. "
               "Say "
               "your piece once, then end your turn; the next turn is delivered to you. `propose` makes your "
               "text "
               "the conclusion on the table; `agree` accepts the one on the table; `ask_owner` puts a "
               "question to "
               "the owner and holds the discussion for its answer. The owner of a discussion may `say` at "
               "any "
               "time: it is delivered with the next turn, and it answers a question or restarts a stalled "
               "discussion.";
    }
    json::ordered_json input_schema() const override { return say_input_schema(); }

    boost::asio::awaitable<tools::ToolOutput> call(json::ordered_json args,
                                                   calls::CallContext call) override {
        auto input = tools::read_input<SayInput>(args);
        if (!input) co_return std::move(input.error());
        auto& manager = context_.tabs->manager();
        // The speaker's name is taken from the calling tab, never from the arguments, so an agent
        // cannot speak under another's name.
        auto caller = co_await calling_agent(manager, call);
        if (!caller) co_return tools::error_result("Only a tab in the discussion can speak in it.");
        // The label waits on the tab's state lock: before the discussions lock.
        const std::string label = co_await tab_agent_label(*caller->tab);
        // The text is moved out of the input here; the discussion id is a separate field and is
        // still read below.
        SayRequest request{std::move(input->text), input->reply_to, input->propose, input->agree,
                           input->ask_owner};
        // Filled under the lock and used after it: the messages for give_floor, the reply for the
        // speaker.
        Said said;
        Discussion copy;
        {
            auto guard = co_await context_.discussions->lock.lock();
            // The record points into the shared list, so it is used only while the guard lives.
            // What is needed later goes out as a copy.
            Discussion* record = find_discussion(context_.discussions->list, input->discussion);
            if (!record) co_return tools::error_result(no_discussion(input->discussion));
            auto outcome = say_in_discussion(*record, caller->agent_name, label, request, now_seconds());
            // A refusal returns before the save, and leaving the scope releases the lock.
            if (auto* refusal = std::get_if<std::string>(&outcome))
                co_return tools::error_result(std::move(*refusal));
            said = std::get<Said>(std::move(outcome));
            copy = co_await save_and_copy(manager.runtime(), *context_.discussions, *record);
        }
        // Delivery comes after the save, so a participant is not prompted for a turn that has yet
        // to be stored. The messages and the reply are separate fields, so moving the first leaves
        // the second whole.
        co_await give_floor(context_, std::move(copy), std::move(said.messages));
        co_return tools::text_result(std::move(said.reply));
    }

private:
    TabToolsContext context_;
};

// Open to the owner alone. It concludes the discussion at once, whoever holds the floor.
class EndDiscussionTool final : public tools::AgentTool {
public:
    explicit EndDiscussionTool(TabToolsContext context) : context_(std::move(context)) {}

    std::string name() const override { return "end_discussion"; }
    std::string description() const override {
        return "End a discussion you started, now: when you have heard enough, have decided yourself, or it "
               "stalled. Give your conclusion if you have one; its participants are told it is over and what "
               "was "
               "concluded.";
    }
    json::ordered_json input_schema() const override { return end_input_schema(); }

    boost::asio::awaitable<tools::ToolOutput> call(json::ordered_json args,
                                                   calls::CallContext call) override {
        auto input = tools::read_input<EndInput>(args);
        if (!input) co_return std::move(input.error());
        auto& manager = context_.tabs->manager();
        auto caller = co_await calling_agent(manager, call);
        // Both outlive the locked scope, since delivery must not happen under the discussions
        // lock.
        std::vector<DiscussionMessage> messages;
        Discussion copy;
        {
            auto guard = co_await context_.discussions->lock.lock();
            Discussion* record = find_discussion(context_.discussions->list, input->discussion);
            if (!record) co_return tools::error_result(no_discussion(input->discussion));
            // A call from no tab is refused like one from a tab that is not the owner. This comes
            // before the check for an ended discussion, so a stranger is told who the owner is in
            // either case.
            if (!caller || caller->agent_name != record->owner)
                co_return tools::error_result(
                    fmt::format("Only its owner ({}) can end discussion {}.", record->owner, record->id));
            // Without this a second call would conclude the discussion again and tell the
            // participants twice.
            if (!is_live(*record))
                co_return tools::error_result(fmt::format("Discussion {} has already ended.", record->id));
            // The conclusion is passed on as the input holds it, and the state records that the
            // owner ended it, not the person or an agreement.
            messages =
                conclude_discussion(*record, DiscussionState::EndedByOwner, input->conclusion, now_seconds());
            copy = co_await save_and_copy(manager.runtime(), *context_.discussions, *record);
        }
        // Made before the copy is moved away. With two participants it ends "agent-1 and agent-2
        // told."
        const std::string reply =
            fmt::format("Ended discussion {}. {} told.", copy.id, joined(copy.participants, " and "));
        co_await give_floor(context_, std::move(copy), std::move(messages));
        co_return tools::text_result(reply);
    }

private:
    TabToolsContext context_;
};

}  // namespace

// The tool keeps its own copy of the context, moved in here; the two makers below do the same.
std::shared_ptr<tools::AgentTool> make_start_discussion_tool(TabToolsContext context) {
    return std::make_shared<StartDiscussionTool>(std::move(context));
}
std::shared_ptr<tools::AgentTool> make_say_tool(TabToolsContext context) {
    return std::make_shared<SayTool>(std::move(context));
}
std::shared_ptr<tools::AgentTool> make_end_discussion_tool(TabToolsContext context) {
    return std::make_shared<EndDiscussionTool>(std::move(context));
}

}  // namespace trelvin::app::discussions
