/*
 * Lists a tab's agent definitions in three stages: the tab's local folder is copied under its read
 * lock, the allow and deny lists are copied from the configuration in force, and the scan runs on
 * the blocking pool with those copies alone. Definitions ready for use come before the unfilled
 * ones.
 */
#include "skills/agent_def_list.hpp"

#include <filesystem>
#include <utility>

#include "agents/agent_defs.hpp"
#include "error/try.hpp"
#include "sessions/command_helpers.hpp"

namespace trelvin::app::skills {

boost::asio::awaitable<std::expected<json::ordered_json, std::string>> agent_defs(
    SkillServices& services, std::optional<std::string> tab) {
    auto found = co_await sessions::session_or_active(*services.sessions, tab);
    auto open_tab = CO_TRY(std::move(found));
    std::optional<std::filesystem::path> folder;
    {
        // The inner block ends the read lock before the next wait; for a remote tab the folder
        // stays empty.
        auto held = co_await open_tab->state.read();
        if (!held->remote) folder = held->space;
    }
    const auto config = co_await services.config->current();
    auto scan = [folder = std::move(folder), allow = config->agents.allow, deny = config->agents.deny] {
        const auto request = agents::set_scan_lists(agents::agent_def_dirs(folder), allow, deny);
        json::ordered_json out = json::ordered_json::array();
        for (const auto& def : agents::list_agent_defs(request))
            out.push_back({{"name", def.name}, {"description", def.description}});
        for (const auto& name : agents::unfilled_agent_defs(request))
            out.push_back({{"name", name}, {"description", ""}, {"unfilled", true}});
        return out;
    };
    co_return co_await services.runtime->run_blocking(std::move(scan));
}

}  // namespace trelvin::app::skills
