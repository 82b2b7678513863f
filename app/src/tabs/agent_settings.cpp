#include "tabs/agent_settings.hpp"

#include <utility>

#include "agents/builtin_agents.hpp"
#include "config/edit.hpp"
#include "sessions/agent_sign_in.hpp"
#include "sessions/command_helpers.hpp"
#include "sessions/hosted_agent.hpp"
#include "tabs/start_agent.hpp"
#include "util/text.hpp"

namespace trelvin::app::tabs {

namespace {

using Done = std::expected<void, std::string>;

constexpr std::size_t kMaxAgentKey = 40;
constexpr std::string_view kBuiltInEnv =
    "A built-in agent takes no environment variables here: set them where Trelvin starts, or add the agent "
    "under a key of its own.";

bool is_key_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

bool is_env_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

// A value the window shows as hidden and sends back unchanged keeps the value
// stored under that name: the window never learns it, so it cannot resend it.
void keep_hidden_values(config::AcpAgentConfig& agent, const config::Config& config, const std::string& key) {
    auto stored = config.acp.find(key);
    for (auto& [name, value] : agent.env) {
        if (value != kHiddenValue || stored == config.acp.end()) continue;
        if (auto it = stored->second.env.find(name); it != stored->second.env.end()) value = it->second;
    }
}

}  // namespace

std::optional<std::string> agent_key(std::string_view key) {
    const std::string_view trimmed = util::trim(key);
    if (trimmed.empty() || trimmed.size() > kMaxAgentKey) return std::nullopt;
    for (char c : trimmed)
        if (!is_key_char(c)) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> agent_config_error(const config::AcpAgentConfig& agent) {
    if (util::trim(agent.command).empty()) return std::string(kNoAgentCommand);
    // std::map walks the names in byte order, so the first bad name is reported.
    for (const auto& [name, value] : agent.env)
        if (!is_env_name(name)) return name + " is not an environment variable name.";
    return std::nullopt;
}

json::ordered_json mask_agent_env(std::string_view command, json::ordered_json value) {
    if (command != "acp_agents" || !value.is_array()) return value;
    for (auto& element : value) {
        if (!element.is_object()) continue;
        auto config = element.find("config");
        if (config == element.end() || !config->is_object()) continue;
        auto env = config->find("env");
        if (env == config->end() || !env->is_object()) continue;
        for (auto& member : env->items()) member.value() = std::string(kHiddenValue);
    }
    return value;
}

boost::asio::awaitable<Done> set_acp_agent(TabServices& services, std::string key,
                                           std::optional<config::AcpAgentConfig> agent) {
    auto trimmed = agent_key(key);
    if (!trimmed) co_return Done(std::unexpect, std::string(kBadAgentKey));
    if (agent) {
        if (auto error = agent_config_error(*agent)) co_return Done(std::unexpect, std::move(*error));
        // A built-in agent starts with its own command and the app's
        // environment: stored variables would silently do nothing.
        if (agents::builtin_agent(*trimmed) && !agent->env.empty())
            co_return Done(std::unexpect, std::string(kBuiltInEnv));
        const auto config = co_await services.config();
        keep_hidden_values(*agent, *config, *trimmed);
    }
    // Named first: g++ 12 frees a capturing lambda made inside co_await twice.
    auto write = [key = *trimmed, agent = std::move(agent)] {
        return config::set_acp_agent_config(key, agent);
    };
    auto written = co_await services.manager().runtime().run_blocking(std::move(write));
    if (!written) co_return Done(std::unexpect, written.error().message());
    auto result = co_await services.reload_config();
    co_return result;
}

boost::asio::awaitable<Done> restart_agent(TabServices& services, std::optional<std::string> session) {
    auto found = co_await sessions::session_or_active(services.manager(), session);
    if (!found) co_return Done(std::unexpect, std::move(found.error()));
    const sessions::SessionPtr tab = std::move(*found);

    std::shared_ptr<sessions::HostedAgent> live;
    {
        // Held while the old agent closes: whoever waits for the slot finds
        // it empty, never a half-closed agent.
        auto hosted = co_await tab->hosted.write();
        live = std::exchange(*hosted, nullptr);
        if (live) {
            co_await live->connection->close_agent(std::string(kAgentClosed));
            if (const auto& app = services.hosts().app; app && app->hosted_agents)
                app->hosted_agents->forget_hosted_agent(tab->id);
        }
    }
    // The reader tasks end once the process is gone; wait for them so the
    // connection lets go of its descriptors now.
    if (live) co_await live->connection->finished();

    std::shared_ptr<sessions::AgentSignIn> sign_in;
    {
        std::lock_guard lock(tab->sign_in_mutex);
        sign_in = std::exchange(tab->sign_in, nullptr);
    }
    if (sign_in && (!live || sign_in->connection != live->connection))
        close_replaced_agent(services.manager().runtime(), sign_in->connection);
    co_return Done();
}

}  // namespace trelvin::app::tabs
