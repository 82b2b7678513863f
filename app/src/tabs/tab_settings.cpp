#include "tabs/tab_settings.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <utility>
#include <vector>

#include "channels/lifecycle.hpp"
#include "channels/renames.hpp"
#include "sessions/agent_names.hpp"
#include "sessions/command_helpers.hpp"
#include "sessions/rail.hpp"
#include "tabs/hosted_options.hpp"
#include "util/text.hpp"

namespace trelvin::app::tabs {

namespace {

using approvals::ApprovalLevel;
using Done = std::expected<void, std::string>;
using Info = std::expected<sessions::TabInfo, std::string>;

constexpr std::size_t kMaxAgentName = 32;
constexpr std::string_view kDefaultAgent = "claude";
constexpr std::string_view kModeOption = "mode";
constexpr std::string_view kCopilotAgentMode = "https://agentclientprotocol.com/protocol/session-modes#agent";
constexpr std::string_view kStartedText =
    "This conversation has already started. Open a new tab to use another agent.";

bool agent_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The change is told to the window and kept in tabs.json.
boost::asio::awaitable<void> announce(TabServices& services, const std::string& id) {
    if (auto tab = co_await sessions::find_session(services.manager(), id))
        co_await sessions::emit_session_event(services.manager(), services.events(), *tab);
    co_await sessions::save_rail(services.manager());
}

// Built outside the coroutine: g++ 12 mishandles init-captures inside one.
auto rename_job(std::shared_ptr<channels::ChannelStore> store, std::string old_name, std::string new_name) {
    return [store = std::move(store), old_name = std::move(old_name), new_name = std::move(new_name)] {
        return channels::rename_in_channels(*store, old_name, new_name);
    };
}

boost::asio::awaitable<std::string> agent_key(sessions::Session& tab) {
    auto state = co_await tab.state.read();
    co_return state->acp_agent.value_or(std::string(kDefaultAgent));
}

}  // namespace

boost::asio::awaitable<Done> rename_session(TabServices& services, std::string session, std::string title) {
    const std::string trimmed(util::trim(title));
    if (trimmed.empty()) co_return Done(std::unexpect, "Name cannot be empty.");
    if (!co_await sessions::rename_tab(services.manager(), session, trimmed))
        co_return Done(std::unexpect, "No such session.");
    co_await announce(services, session);
    co_return Done();
}

boost::asio::awaitable<Done> rename_tab_agent(TabServices& services, std::string session, std::string name) {
    const std::string trimmed(util::trim(name));
    if (trimmed.empty() || trimmed.size() > kMaxAgentName || !std::ranges::all_of(trimmed, agent_name_char))
        co_return Done(std::unexpect, "An agent name is one word: letters, digits, - and _ (up to 32).");
    if (sessions::same_agent_name(trimmed, "everyone") || sessions::same_agent_name(trimmed, "you"))
        co_return Done(std::unexpect, fmt::format("{} is reserved: pick another name.", trimmed));
    sessions::SessionsManager& manager = services.manager();
    const auto store = services.channel_store();
    channels::RenamedRecords changed;
    {
        // Held from the check against the other tabs until the name is set:
        // two renames racing for one free name cannot both take it, and no
        // ask or delivery sees a name half changed.
        auto delivery = co_await manager.delivery_lock.lock();
        const auto open = co_await sessions::list_sessions(manager);
        for (const sessions::SessionPtr& tab : open) {
            if (tab->id == session) continue;
            auto state = co_await tab->state.read();
            if (sessions::same_agent_name(state->agent_name, trimmed))
                co_return Done(std::unexpect, fmt::format("Another tab is already called {}.", trimmed));
        }
        // The manager tab, outside the rail, is found here too.
        const sessions::SessionPtr target = co_await sessions::find_session(manager, session);
        if (!target) co_return Done(std::unexpect, "No such tab.");
        auto state = co_await target->state.write();
        if (store) {
            // Named first: g++ 12 mishandles temporaries in a co_await's arguments.
            auto job = rename_job(store, state->agent_name, trimmed);
            auto renamed = co_await manager.runtime().run_blocking(std::move(job));
            if (!renamed) co_return Done(std::unexpect, std::move(renamed.error()));
            changed = std::move(*renamed);
        }
        state->agent_name = trimmed;
    }
    for (const channels::Channel& channel : changed.channels)
        channels::emit_channel(services.events(), channel);
    for (const channels::MentionThread& thread : changed.threads)
        channels::emit_mention(services.events(), thread);
    if (!changed.channels.empty() || !changed.threads.empty())
        if (const auto phones = services.phone_notices()) phones->notify_phones_changed();
    co_return Done();
}

boost::asio::awaitable<Done> rename_agent(TabServices& services, std::string session, std::string name) {
    auto renamed = co_await rename_tab_agent(services, session, std::move(name));
    if (!renamed) co_return renamed;
    co_await announce(services, session);
    co_return Done();
}

boost::asio::awaitable<Done> apply_tab_level(sessions::Session& tab, ApprovalLevel level) {
    const std::string agent = co_await agent_key(tab);
    std::shared_ptr<sessions::HostedAgent> live;
    {
        auto hosted = co_await tab.hosted.read();
        live = *hosted;
    }
    // A copy: the agent's answers replace the record while requests run.
    std::optional<json::ordered_json> options;
    if (live) options = live->config_options;
    const std::string_view name = approvals::level_text(level);
    std::vector<std::pair<std::string, std::string>> pairs;
    {
        auto state = co_await tab.state.read();
        if (auto mode = approvals::acp_mode_for_level(agent, name)) {
            pairs.emplace_back(sessions::cached_config_options(agent, *mode, kModeOption),
                               std::string(*mode));
        } else if (agent == "copilot") {
            if (auto current = approvals::session_config_value(options, *state, kModeOption)) {
                const auto meant = approvals::agent_mode_level(agent, *current);
                if (meant && *meant != level) pairs.emplace_back(kModeOption, kCopilotAgentMode);
            }
            if (approvals::session_config_value(options, *state, "allow_all") == "on")
                pairs.emplace_back("allow_all", "off");
        }
    }
    for (auto& [id, value] : pairs) {
        if (live) {
            auto set = co_await set_hosted_option(tab, *live->connection, live->session_id, id, value);
            if (!set) co_return Done(std::unexpect, std::move(set.error()));
        } else {
            auto state = co_await tab.state.write();
            state->hosted_prefs[id] = value;
        }
    }
    auto state = co_await tab.state.write();
    state->opened_level = std::string(name);
    state->auto_approve = level == ApprovalLevel::Bypass && agent != "claude" && agent != "codex";
    co_return Done();
}

boost::asio::awaitable<Info> set_tab_level(TabServices& services, std::string session, std::string level) {
    auto tab = co_await sessions::find_session(services.manager(), session);
    if (!tab) co_return Info(std::unexpect, "No such tab.");
    // An agent's own mode id names the level it stands for, so the level
    // shown and the mode the agent runs never differ.
    auto wanted = approvals::level_from_text(level);
    if (!wanted) wanted = approvals::agent_mode_level(co_await agent_key(*tab), level);
    if (!wanted) co_return Info(std::unexpect, "No such level.");
    auto applied = co_await apply_tab_level(*tab, *wanted);
    if (!applied) co_return Info(std::unexpect, std::move(applied.error()));
    co_await sessions::save_rail(services.manager());
    co_await sessions::emit_session_event(services.manager(), services.events(), *tab);
    co_return co_await sessions::tab_info(services.manager(), *tab);
}

boost::asio::awaitable<Info> set_auto_approve(TabServices& services, std::optional<std::string> session,
                                              bool on) {
    auto found = co_await sessions::session_or_active(services.manager(), session);
    if (!found) co_return Info(std::unexpect, std::move(found.error()));
    sessions::Session& tab = **found;
    {
        auto state = co_await tab.state.write();
        state->auto_approve = on;
    }
    co_await sessions::save_rail(services.manager());
    co_await sessions::emit_session_event(services.manager(), services.events(), tab);
    co_return co_await sessions::tab_info(services.manager(), tab);
}

boost::asio::awaitable<Info> set_session_kind(TabServices& services, std::optional<std::string> session,
                                              std::optional<std::string> acp_agent) {
    auto found = co_await sessions::session_or_active(services.manager(), session);
    if (!found) co_return Info(std::unexpect, std::move(found.error()));
    const sessions::SessionPtr tab = std::move(*found);
    {
        auto conversation = co_await tab->conversation.lock();
        if (conversation->begun()) co_return Info(std::unexpect, std::string(kStartedText));
    }
    std::optional<std::string> current;
    {
        auto state = co_await tab->state.read();
        current = state->acp_agent;
    }
    if (current != acp_agent) {
        {
            auto hosted = co_await tab->hosted.write();
            if (auto live = std::exchange(*hosted, nullptr)) {
                co_await live->connection->close_agent(std::string(sessions::kAgentClosedReason));
                if (const auto& app = services.hosts().app; app && app->hosted_agents)
                    app->hosted_agents->forget_hosted_agent(tab->id);
            }
        }
        {
            auto state = co_await tab->state.write();
            state->acp_session.reset();
            state->acp_agent = std::move(acp_agent);
        }
        co_await sessions::emit_session_event(services.manager(), services.events(), *tab);
        co_await sessions::save_rail(services.manager());
    }
    co_return co_await sessions::tab_info(services.manager(), *tab);
}

}  // namespace trelvin::app::tabs
