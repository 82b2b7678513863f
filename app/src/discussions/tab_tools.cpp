/*
 * Decides which tab tools an agent is offered, and answers who is calling and which folders that
 * caller may reach. Registration follows the parts set in the context. The lookups start from the
 * tab id carried by the call and ask the session manager each time, so a tab closed since yields
 * nothing. within_reach takes a caller as calling_tab returns it and adds the folders of the open
 * tabs.
 */
#include "discussions/tab_tools.hpp"

#include "discussions/ask.hpp"
#include "discussions/discussion_tools.hpp"
#include "discussions/family_tools.hpp"
#include "discussions/flag.hpp"
#include "discussions/open_tabs.hpp"
#include "git/worktrees.hpp"
#include "sessions/rail.hpp"
#include "workspace/resolve.hpp"

namespace trelvin::app::discussions {

void register_tab_tools(tools::ToolRegistry& registry, const TabToolsContext& context) {
    registry.register_tool(make_open_tabs_tool(context));
    registry.register_tool(make_flag_tool(context));
    registry.register_tool(make_ask_tool(context));
    registry.register_tool(make_check_tabs_tool(context));
    registry.register_tool(make_message_tab_tool(context));
    if (context.approvals) registry.register_tool(make_answer_approval_tool(context));
    if (context.review_reply) registry.register_tool(context.review_reply);
    // What is registered below this line exists only with discussions; a tool that can do without
    // them belongs above it.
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
    // Returned before the state is read, so the manager tab shows no group or folder even if its
    // state holds one.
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
        // The name is copied inside the block so that the read guard is gone before the tab is
        // moved into the result.
        auto state = co_await tab->state.read();
        name = state->agent_name;
    }
    co_return CallingAgent{std::move(name), std::move(tab)};
}

boost::asio::awaitable<bool> within_reach(tabs::TabServices& services, const std::optional<CallerTab>& caller,
                                          std::filesystem::path folder) {
    std::vector<std::filesystem::path> open;
    for (const auto& tab : co_await sessions::list_sessions(services.manager())) {
        auto state = co_await tab->state.read();
        if (state->space) open.push_back(*state->space);
    }
    std::optional<std::filesystem::path> own;
    // Without a caller, or for one without a folder, only the folders of open tabs are left to
    // match.
    if (caller && caller->folder) {
        own = *caller->folder;
        for (const auto& worktree : co_await git::worktrees_of_repo(*caller->folder, std::nullopt))
            open.push_back(worktree.path);
    }
    // The job owns its paths because it runs on another thread. Only the caller's own folder
    // admits what lies below it: with the caller at /a and another tab at /b, both /a/x and /b
    // pass, but /b/x does not.
    auto job = [folder = std::move(folder), own = std::move(own), open = std::move(open)] {
        if (own && workspace::folder_within(folder, *own)) return true;
        for (const auto& path : open)
            if (workspace::same_folder(path, folder)) return true;
        return false;
    };
    co_return co_await services.manager().runtime().run_blocking(std::move(job));
}

}  // namespace trelvin::app::discussions
