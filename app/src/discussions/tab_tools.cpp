#include "discussions/tab_tools.hpp"

#include "discussions/ask.hpp"
#include "discussions/discussion_tools.hpp"
#include "discussions/family_tools.hpp"
#include "discussions/flag.hpp"
#include "discussions/open_tabs.hpp"

namespace trelvin::app::discussions {

void register_tab_tools(tools::ToolRegistry& registry, const TabToolsContext& context) {
    registry.register_tool(make_open_tabs_tool(context));
    registry.register_tool(make_flag_tool(context));
    registry.register_tool(make_ask_tool(context));
    registry.register_tool(make_check_tabs_tool(context));
    registry.register_tool(make_message_tab_tool(context));
    if (context.approvals) registry.register_tool(make_answer_approval_tool(context));
    if (context.review_reply) registry.register_tool(context.review_reply);
    if (!context.discussions) return;
    registry.register_tool(make_start_discussion_tool(context));
    registry.register_tool(make_say_tool(context));
    registry.register_tool(make_end_discussion_tool(context));
}

boost::asio::awaitable<std::optional<CallerTab>> calling_tab(sessions::SessionsManager& manager,
                                                             const calls::CallContext& call) {
    if (call.tab_id.empty()) co_return std::nullopt;
    auto tab = co_await sessions::find_session(manager, call.tab_id);
    if (!tab) co_return std::nullopt;
    auto manager_tab = co_await sessions::manager_tab(manager);
    if (manager_tab && manager_tab->id == tab->id) co_return CallerTab{tab->id, std::nullopt, std::nullopt};
    auto state = co_await tab->state.read();
    CallerTab caller{tab->id, state->group, std::nullopt};
    if (state->space) caller.folder = state->space->string();
    co_return caller;
}

boost::asio::awaitable<std::optional<CallingAgent>> calling_agent(sessions::SessionsManager& manager,
                                                                  const calls::CallContext& call) {
    if (call.tab_id.empty()) co_return std::nullopt;
    auto tab = co_await sessions::find_session(manager, call.tab_id);
    if (!tab) co_return std::nullopt;
    std::string name;
    {
        auto state = co_await tab->state.read();
        name = state->agent_name;
    }
    co_return CallingAgent{std::move(name), std::move(tab)};
}

}  // namespace trelvin::app::discussions
