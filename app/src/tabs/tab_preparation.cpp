#include "tabs/tab_preparation.hpp"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "approvals/level.hpp"
#include "paths/paths.hpp"
#include "sessions/command_helpers.hpp"
#include "sessions/rail.hpp"
#include "tabs/closing.hpp"
#include "util/text.hpp"

namespace trelvin::app::tabs {

namespace {

namespace fs = std::filesystem;
using Done = std::expected<void, std::string>;
using Id = std::expected<std::string, std::string>;

constexpr std::string_view kDefaultAgent = "claude";
constexpr std::string_view kModeOption = "mode";
constexpr std::string_view kModelOption = "model";
constexpr std::string_view kAgentPrefix = "acp:";

}  // namespace

boost::asio::awaitable<void> set_agent_mode(sessions::Session& tab, std::optional<std::string> model,
                                            std::optional<std::string> level) {
    auto state = co_await tab.state.write();
    const std::string agent = state->acp_agent.value_or(std::string(kDefaultAgent));
    if (model) {
        const std::string_view trimmed = util::trim(*model);
        if (!trimmed.empty()) state->hosted_prefs[std::string(kModelOption)] = std::string(trimmed);
    }
    if (!level) co_return;
    const auto named = approvals::level_from_text(*level);
    std::optional<std::string> mode;
    if (auto known = approvals::acp_mode_for_level(agent, *level)) {
        mode = std::string(*known);
    } else if (!named) {
        // Not a level name: the caller passed the agent's own mode id.
        const std::string_view trimmed = util::trim(*level);
        if (trimmed.empty()) co_return;
        mode = std::string(trimmed);
    }
    if (mode) state->hosted_prefs[sessions::cached_config_options(agent, *mode, kModeOption)] = *mode;
    if (named) {
        state->opened_level = *level;
        if (*named == approvals::ApprovalLevel::Bypass && agent != "claude" && agent != "codex")
            state->auto_approve = true;
    }
}

boost::asio::awaitable<Done> prepare_tab(TabServices& services, std::string session,
                                         std::optional<std::string> model,
                                         std::optional<std::string> permissions) {
    sessions::SessionsManager& manager = services.manager();
    auto tab = co_await sessions::find_session(manager, session);
    if (!tab) co_return Done(std::unexpect, "No such tab.");
    co_await set_agent_mode(*tab, std::move(model), std::move(permissions));
    co_await sessions::emit_session_event(manager, services.events(), *tab);
    co_await sessions::save_rail(manager);
    co_return Done();
}

boost::asio::awaitable<Id> manager_session(TabServices& services, std::string agent,
                                           std::optional<std::string> model,
                                           std::optional<std::string> permissions) {
    if (!agent.starts_with(kAgentPrefix)) co_return Id(std::unexpect, std::string(kManagerAgentText));
    const std::string wanted = agent.substr(kAgentPrefix.size());
    sessions::SessionsManager& manager = services.manager();

    if (auto current = co_await sessions::manager_tab(manager)) {
        std::optional<std::string> key;
        {
            auto state = co_await current->state.read();
            key = state->acp_agent;
        }
        if (key == wanted) {
            co_await set_agent_mode(*current, std::move(model), std::move(permissions));
            co_return current->id;
        }
    }

    const fs::path folder = paths::data_dir() / kManagerFolder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) co_return Id(std::unexpect, ec.message());
    std::string group(kManagerGroup);
    std::string title(kManagerTitle);
    auto tab = co_await sessions::add_tab(manager, std::move(group), folder, std::nullopt, std::move(title));
    {
        // The manager is always "manager", even beside an ordinary tab of that name.
        auto state = co_await tab->state.write();
        state->acp_agent = wanted;
        state->agent_name = std::string(kManagerName);
    }
    co_await set_agent_mode(*tab, std::move(model), std::move(permissions));
    {
        auto tabs = co_await manager.tabs.write();
        std::erase_if(*tabs, [&](const sessions::SessionPtr& t) { return t->id == tab->id; });
    }
    {
        auto active = co_await manager.active_id.write();
        if (*active == tab->id) {
            auto tabs = co_await manager.tabs.read();
            *active = tabs->empty() ? std::string() : tabs->front()->id;
        }
    }
    {
        // Held until the old manager's agent is closed: lookups of the
        // manager wait rather than reach a manager being taken apart.
        auto slot = co_await manager.manager_slot.write();
        sessions::SessionPtr old = std::exchange(*slot, tab);
        if (old) {
            {
                std::lock_guard lock(old->cancel_mutex);
                old->cancel->cancel();
            }
            // Named first: g++ 12 mishandles temporaries in a co_await's arguments.
            const sessions::CloseParts parts = close_parts(services);
            co_await sessions::close_live_agent(*old, parts);
        }
    }
    co_return tab->id;
}

}  // namespace trelvin::app::tabs
