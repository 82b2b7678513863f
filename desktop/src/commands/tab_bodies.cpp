/*
 * Answers the tab commands by handing their arguments to the tab subsystem and turning its results
 * into JSON. Three kinds of answer recur: null or an error for plain actions, the tab's
 * description for commands that create or change a tab, and results passed through as they are for
 * listing and closing. close_session is the one body that looks at who is calling, and it does so
 * before the tab subsystem is asked to close anything.
 */
#include "commands/tab_bodies.hpp"

#include <utility>

#include "ipc/person.hpp"
#include "tabs/agent_list.hpp"
#include "tabs/agent_settings.hpp"
#include "tabs/closing.hpp"
#include "tabs/create_agent.hpp"
#include "tabs/tab_preparation.hpp"
#include "tabs/tab_settings.hpp"

namespace trelvin::desktop {

namespace tabs = app::tabs;

boost::asio::awaitable<CommandResult> acp_agents(TabsState services) {
    const auto agents = co_await tabs::acp_agents(*services);
    // Agent environments often hold keys: no answer carries their values.
    co_return tabs::mask_agent_env("acp_agents", tabs::acp_agents_json(agents));
}

// The handle and the agent kind are unnamed because neither affects the result; acp_agent is what
// reaches the tab subsystem.
boost::asio::awaitable<CommandResult> create_agent(
    const AppHandle&, TabsState services, std::optional<std::string> group, std::optional<std::string> space,
    std::optional<app::sessions::AgentKind>, std::optional<std::string> remote_host,
    std::optional<std::string> remote_path, std::optional<bool> auto_branch,
    std::optional<std::string> acp_agent, std::optional<std::string> branch,
    std::optional<std::string> chat) {
    // The values are matched by position, and several neighbours share the type optional string.
    // Swapping two of them, such as space and remote_host, would still compile and send each value
    // to the wrong field.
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

// A missing session is passed on as missing, so the choice of tab is left to the tab subsystem.
boost::asio::awaitable<CommandResult> new_session(const AppHandle&, TabsState services,
                                                  std::optional<std::string> session) {
    auto done = co_await tabs::new_session(*services, std::move(session));
    co_return null_or_error(done);
}

// The two flags have three states each: absent, true and false. They are passed on as received, so
// an absent flag is not silently turned into false.
boost::asio::awaitable<CommandResult> close_session(const AppHandle&, CallFor who, TabsState services,
                                                    std::string session, std::optional<bool> archive,
                                                    std::optional<bool> drop_copy) {
    // An agent closes its own tab or one it opened, never another.
    if (!who.person()) {
        // The session id is used here without a move, because the closing call below still needs
        // it.
        auto tab = co_await app::sessions::find_session(services->manager(), session);
        // The agent's details are read only inside this branch, where the caller is known not to
        // be a person. The caller's tab id is compared with the tab found, and a mismatch ends the
        // command with nothing closed.
        if (!co_await app::sessions::own_or_proven_child(tab, who.agent->tab_id))
            co_return std::unexpected(not_an_agents(who.command));
    }
    co_return co_await tabs::close_session(*services, std::move(session), archive, drop_copy);
}

// Works on a whole group rather than one session, and takes no drop_copy choice.
boost::asio::awaitable<CommandResult> close_space(const AppHandle&, TabsState services, std::string group,
                                                  std::optional<bool> archive) {
    co_return co_await tabs::close_space(*services, std::move(group), archive);
}

boost::asio::awaitable<CommandResult> rename_session(const AppHandle&, TabsState services,
                                                     std::string session, std::string title) {
    auto done = co_await tabs::rename_session(*services, std::move(session), std::move(title));
    co_return null_or_error(done);
}

boost::asio::awaitable<CommandResult> rename_agent(const AppHandle&, TabsState services, std::string session,
                                                   std::string name) {
    auto done = co_await tabs::rename_agent(*services, std::move(session), std::move(name));
    co_return null_or_error(done);
}

namespace {

// Shared by the setters below, so that each answers with the tab as it stands after the change. It
// borrows the result and copies the error text out, which lets callers pass the temporary straight
// from co_await.
CommandResult info_or_error(const std::expected<app::sessions::TabInfo, std::string>& info) {
    if (!info) return std::unexpected(info.error());
    return app::sessions::tab_info_json(*info);
}

}  // namespace

boost::asio::awaitable<CommandResult> set_tab_level(const AppHandle&, TabsState services, std::string session,
                                                    std::string level) {
    co_return info_or_error(co_await tabs::set_tab_level(*services, std::move(session), std::move(level)));
}

// The session may be absent here, while set_tab_level requires one.
boost::asio::awaitable<CommandResult> set_auto_approve(const AppHandle&, TabsState services,
                                                       std::optional<std::string> session, bool on) {
    co_return info_or_error(co_await tabs::set_auto_approve(*services, std::move(session), on));
}

// Despite the name, the kind argument is ignored: the change is made from acp_agent alone, and an
// absent value is passed on as absent.
boost::asio::awaitable<CommandResult> set_session_kind(const AppHandle&, TabsState services,
                                                       std::optional<std::string> session,
                                                       app::sessions::AgentKind,
                                                       std::optional<std::string> acp_agent) {
    co_return info_or_error(
        co_await tabs::set_session_kind(*services, std::move(session), std::move(acp_agent)));
}

// Model and permissions are independent: either can be given without the other, and an omitted one
// reaches the tab subsystem as absent, not as an empty string.
boost::asio::awaitable<CommandResult> prepare_tab(const AppHandle&, TabsState services, std::string session,
                                                  std::optional<std::string> model,
                                                  std::optional<std::string> permissions) {
    auto done =
        co_await tabs::prepare_tab(*services, std::move(session), std::move(model), std::move(permissions));
    co_return null_or_error(done);
}

// Answers with a bare id string, unlike create_agent, which returns the tab's full description.
// Callers that need more than the id must ask for it separately.
boost::asio::awaitable<CommandResult> manager_session(TabsState services, std::string agent,
                                                      std::optional<std::string> model,
                                                      std::optional<std::string> permissions) {
    auto id =
        co_await tabs::manager_session(*services, std::move(agent), std::move(model), std::move(permissions));
    if (!id) co_return std::unexpected(std::move(id.error()));
    co_return json::ordered_json(std::move(*id));
}

}  // namespace trelvin::desktop
