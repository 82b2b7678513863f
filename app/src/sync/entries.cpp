/*
 * Puts single agent or server entries into the configuration file and then brings the running app
 * in line with that file. Both apply functions load the file afresh, compare the stored entry of
 * that name with the incoming one to settle what becomes of local secrets, and write last. Neither
 * touches the configuration in force; that is left to refresh_after_settings_change, which can
 * follow a whole batch of writes.
 */
#include "sync/entries.hpp"

#include <utility>

#include "config/config.hpp"
#include "config/edit.hpp"
#include "skills/catalog.hpp"
#include "sync/entries_json.hpp"

namespace trelvin::app::sync {

// With a local entry `a [x]` that has an env, an incoming `a [x]` ends up with that env, while `a
// [y]` or an unknown name ends up with none.
void keep_local_env(const config::AcpAgents& configured, std::string_view name,
                    config::AcpAgentConfig& entry) {
    const auto local = configured.find(std::string(name));
    if (local != configured.end() && local->second.command == entry.command &&
        local->second.args == entry.args)
        entry.env = local->second.env;
    else
        entry.env.clear();
}

std::expected<void, std::string> apply_agent_configs(std::string_view name, config::AcpAgentConfig incoming) {
    auto loaded = config::load_config_file();
    if (!loaded) return std::unexpected(loaded.error().message());
    keep_local_env(loaded->acp, name, incoming);
    if (auto written = config::set_acp_agent_config(name, incoming); !written)
        return std::unexpected(written.error().message());
    return {};
}

std::expected<void, std::string> apply_mcp_servers(SyncServices& app, std::string_view name,
                                                   config::McpServerConfig incoming) {
    auto loaded = config::load_config_file();
    if (!loaded) return std::unexpected(loaded.error().message());
    const auto local = loaded->mcp.servers.find(std::string(name));
    // A change of `enabled` alone does not come in here, so secrets and connection stay. A failed
    // removal returns before the write, so the new launch is never stored beside secrets of the
    // old one.
    if (local == loaded->mcp.servers.end() || !same_mcp_server(local->second, incoming)) {
        // Secrets stored for another launch must not reach the new one.
        for (const std::string& entry : {mcp::mcp_token_entry(name), mcp::mcp_env_entry(name)})
            if (auto removed = app.secrets->remove_if_present(entry); !removed)
                return std::unexpected(removed.error().message());
        mcp::forget_mcp_server(*app.mcp_connections, std::string(name));
    }
    if (auto written = config::set_mcp_server(name, incoming); !written)
        return std::unexpected(written.error().message());
    return {};
}

boost::asio::awaitable<std::expected<void, std::string>> refresh_after_settings_change(SyncServices& app) {
    // Must come first: the server list below is taken from the configuration in force. If it
    // fails, nothing is reconnected or refreshed.
    if (auto reloaded = co_await skills::reload_skills_settings(*app.skills); !reloaded)
        co_return std::unexpected(std::move(reloaded.error()));
    // current() copies the handle under the configuration's lock and lets go.
    config::McpServers servers = (co_await app.config->current())->mcp.servers;
    co_await mcp::connect_mcp_servers(*app.runtime, std::move(servers), app.mcp_connections, app.secrets,
                                      app.mcp_timings);
    co_await skills::refresh_skill_catalog(*app.skills);
    co_return std::expected<void, std::string>{};
}

}  // namespace trelvin::app::sync
