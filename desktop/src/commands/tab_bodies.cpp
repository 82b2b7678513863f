#include "commands/tab_bodies.hpp"

#include <utility>

#include "tabs/agent_list.hpp"
#include "tabs/create_agent.hpp"

namespace trelvin::desktop {

namespace tabs = app::tabs;

boost::asio::awaitable<CommandResult> acp_agents(TabsState services) {
    const auto agents = co_await tabs::acp_agents(*services);
    co_return tabs::acp_agents_json(agents);
}

boost::asio::awaitable<CommandResult> create_agent(
    const AppHandle&, TabsState services, std::optional<std::string> group, std::optional<std::string> space,
    std::optional<app::sessions::AgentKind>, std::optional<std::string> remote_host,
    std::optional<std::string> remote_path, std::optional<bool> auto_branch,
    std::optional<std::string> acp_agent, std::optional<std::string> branch,
    std::optional<std::string> chat) {
    tabs::CreateAgentArgs args{std::move(group),       std::move(space), std::move(remote_host),
                               std::move(remote_path), auto_branch,      std::move(acp_agent),
                               std::move(branch),      std::move(chat)};
    auto info = co_await tabs::create_agent(*services, std::move(args));
    if (!info) co_return std::unexpected(std::move(info.error()));
    co_return app::sessions::tab_info_json(*info);
}

boost::asio::awaitable<CommandResult> list_agents(TabsState services) {
    co_return co_await tabs::list_agents(*services);
}

boost::asio::awaitable<CommandResult> select_agent(TabsState services, std::string id) {
    auto done = co_await tabs::select_agent(*services, std::move(id));
    co_return null_or_error(done);
}

boost::asio::awaitable<CommandResult> new_session(const AppHandle&, TabsState services,
                                                  std::optional<std::string> session) {
    auto done = co_await tabs::new_session(*services, std::move(session));
    co_return null_or_error(done);
}

}  // namespace trelvin::desktop
