/*
 * Lets one agent tab send text to another, within limits on who may speak to whom. A call resolves
 * the target, copies the facts it needs from both tabs, then passes three gates in order: a
 * reviewer's single target, family membership, and a shared discussion. Only after these is the
 * message emitted as a tab message under a header naming the sender. The spend cap is looked at
 * last and changes the answer's wording, not the delivery.
 */
#include <fmt/format.h>

#include "discussions/family_tools.hpp"
#include "discussions/inputs.hpp"
#include "discussions/store.hpp"
#include "events/tab_message.hpp"
#include "sessions/spend.hpp"
#include "sessions/tab_info.hpp"
#include "tools/input.hpp"
#include "util/text.hpp"

namespace trelvin::app::discussions {
namespace {

// A copy of the few state fields the gates and texts need, so that no tab's state lock is held
// while the call awaits other things.
struct TabFacts {
    std::string agent_name;
    std::string title;
    std::optional<std::string> parent;
    std::optional<std::string> reviews;
};

// Takes all four fields under one read lock, so they belong to the same moment; the lock goes when
// the coroutine returns.
boost::asio::awaitable<TabFacts> facts_of(sessions::Session& tab) {
    auto state = co_await tab.state.read();
    co_return TabFacts{state->agent_name, state->title, state->parent, state->reviews};
}

class MessageTabTool final : public tools::AgentTool {
public:
    explicit MessageTabTool(TabToolsContext context) : context_(std::move(context)) {}

    std::string name() const override { return "message_tab"; }
    std::string description() const override {
        return "Send a message to another agent tab; it arrives there under a header naming you — usually "
               "one "
               "you opened with open_tabs, to answer its question or give it the next step. It is queued if "
               "that tab is mid-turn. If you opened it, its reply comes back here when its turn ends; "
               "otherwise read it with check_tabs. Name the tab by its agent name (\"agent-12\").";
    }
    json::ordered_json input_schema() const override { return message_input_schema(); }

    boost::asio::awaitable<tools::ToolOutput> call(json::ordered_json args,
                                                   calls::CallContext call) override {
        auto input = tools::read_input<MessageInput>(args);
        if (!input) co_return std::move(input.error());
        auto& services = *context_.tabs;
        auto& manager = services.manager();
        auto target = co_await sessions::resolve_tab(manager, input->tab);
        if (!target)
            co_return tools::error_result(fmt::format(
                "No tab `{}` is open. check_tabs lists them by agent name.", util::trim(input->tab)));
        // Whitespace alone counts as nothing to send, and the trimmed text is what gets delivered.
        const std::string text(util::trim(input->text));
        if (text.empty()) co_return tools::error_result("Nothing to send.");
        const TabFacts to = co_await facts_of(*target);

        // Stays empty when the call comes from no tab or its tab is gone. The family test can then
        // still pass through the manager tab's id or the target's parent, and the header says
        // "another agent".
        std::optional<TabFacts> from;
        if (!call.tab_id.empty()) {
            auto caller = co_await sessions::find_session(manager, call.tab_id);
            if (caller) from = co_await facts_of(*caller);
        }
        auto manager_tab = co_await sessions::manager_tab(manager);
        const std::string& me = call.tab_id;
        // A reviewer instructs nobody: it speaks only to the tab whose work it reviews.
        if (from && from->reviews && *from->reviews != target->id)
            co_return tools::error_result(fmt::format(
                "You review another tab's work: message_tab reaches only that tab, not {}.", to.agent_name));
        // A reviewer that got this far is writing to the tab it reviews, so it passes. The others
        // need to be the manager tab, the target's opener, the tab the target opened, or a
        // sibling: if agent-1 opened agent-2 and agent-3, those two may write to each other
        // because their parents are equal. Two tabs without a parent are not siblings, hence the
        // checks that both parents are set.
        const bool family =
            !me.empty() && ((from && from->reviews) || (manager_tab && manager_tab->id == me) ||
                            to.parent == me || (from && from->parent == target->id) ||
                            (from && from->parent && to.parent && *from->parent == *to.parent));
        if (!family)
            co_return tools::error_result(
                fmt::format("{} is not in your family: message the tabs you opened, the tab that opened you, "
                            "or its other tabs.",
                            to.agent_name));
        // Tabs in a shared discussion are sent to `say`, since a direct message would go round the
        // floor that decides whose turn it is.
        if (from && context_.discussions) {
            auto shared = co_await shared_discussion(*context_.discussions, from->agent_name, to.agent_name);
            if (shared)
                co_return tools::error_result(
                    fmt::format("You and {} are in discussion {}: speak there with `say` when you hold the "
                                "floor, not with message_tab. Its turns are delivered to you.",
                                to.agent_name, *shared));
        }

        const std::string sender = from ? from->agent_name : std::string("another agent");
        events::emit_tab_message(
            services.events(),
            {target->id, fmt::format("[Message from {}, sent with message_tab]\n\n{}", sender, text)});

        // Read after the emit: a paused target still gets the message queued, and the sender is
        // told why no answer is coming soon.
        bool paused = false;
        {
            auto state = co_await target->state.read();
            paused = sessions::spend_status_of(*state, manager.neighbours().current_caps(),
                                               sessions::today_local())
                         .paused;
        }
        if (paused)
            co_return tools::text_result(fmt::format(
                "Queued for {} (“{}”), but it is paused over its spend cap: it waits until the person "
                "continues it.",
                to.agent_name, to.title));
        // Replies travel back by themselves only from a tab to its opener, so any other sender is
        // pointed to check_tabs instead of waiting.
        const std::string_view note = to.parent == me
                                          ? "Its reply will arrive here when its turn ends."
                                          : "You did not open it, so its reply will not arrive here: read it "
                                            "with check_tabs once its turn ends.";
        co_return tools::text_result(fmt::format("Sent to {} (“{}”). {}", to.agent_name, to.title, note));
    }

private:
    TabToolsContext context_;
};

}  // namespace

std::shared_ptr<tools::AgentTool> make_message_tab_tool(TabToolsContext context) {
    return std::make_shared<MessageTabTool>(std::move(context));
}

}  // namespace trelvin::app::discussions
