/*
 * Answers which agents can run, which one a new tab gets by default and which registry entries are
 * worth offering. All of it is worked out from the config passed in plus a look at the programs on
 * this computer, with nothing remembered between calls. The coroutines at the end of the chain
 * only fetch the current config and hand it to the plain functions, which can therefore be used
 * with any config. Built-in agents take precedence: a config entry under a built-in key modifies
 * that agent and does not add a second one.
 */
#include "tabs/agent_list.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

#include "agents/launch.hpp"
#include "paths/paths.hpp"
#include "process/search_path.hpp"
#include "util/text.hpp"

namespace trelvin::app::tabs {

namespace {

using json::ordered_json;

// The registry entries the built-in agents already stand for.
constexpr std::array<std::string_view, 7> kCoveredRegistryIds = {
    "claude-acp", "github-copilot-cli", "opencode", "codex-acp", "gemini", "antigravity-acp", "grok-build"};

constexpr std::string_view kFallbackAgent = "claude";

// The pointer leads into config.acp, so it is good only while that config lives and its map keeps
// the entry.
const config::AcpAgentConfig* entry_of(const config::Config& config, std::string_view key) {
    auto it = config.acp.find(std::string(key));
    return it == config.acp.end() ? nullptr : &it->second;
}

// The env values are copied as stored; mask_agent_env is what replaces them with kHiddenValue in
// an "acp_agents" reply.
ordered_json acp_agent_config_json(const config::AcpAgentConfig& entry) {
    ordered_json j = ordered_json::object();
    j["command"] = entry.command;
    j["args"] = entry.args;
    j["name"] = entry.name ? ordered_json(*entry.name) : ordered_json(nullptr);
    ordered_json env = ordered_json::object();
    for (const auto& [name, value] : entry.env) env[name] = value;
    j["env"] = std::move(env);
    return j;
}

// Whether a program is on this computer: a path names an executable file, a
// bare name one found on the agents' search path.
bool program_present(const std::string& program) {
    if (program.empty()) return false;
    if (program.find('/') == std::string::npos) return process::find_program(program).has_value();
    std::error_code ec;
    // Both checks are needed: a folder can pass X_OK as well, and a regular file need not be
    // executable.
    return std::filesystem::is_regular_file(program, ec) && ::access(program.c_str(), X_OK) == 0;
}

// A built-in's own command is split into words, the first the program, as
// it is started.
bool command_present(std::string_view command) {
    const std::vector<std::string> words = util::split_whitespace(command);
    return !words.empty() && program_present(words.front());
}

// An entry that names a command of its own.
bool names_command(const config::AcpAgentConfig* entry) {
    return entry != nullptr && !util::split_whitespace(entry->command).empty();
}

}  // namespace

bool agent_available(const agents::BuiltinAgent& agent, const config::Config& config) {
    const auto* entry = entry_of(config, agent.key);
    // A command of the person's own decides alone: if its program is absent the agent is
    // unavailable, even where the built-in adapter is installed. An entry with a blank command,
    // say one that only sets a name, falls through to the adapter.
    if (names_command(entry)) return command_present(entry->command);
    auto command = agents::adapter_command(agent, std::nullopt);
    return command && command->installed;
}

std::string pick_default_agent(const config::Config& config) {
    // The order of builtin_agents is the order of preference, since the first available one wins.
    for (const auto& agent : agents::builtin_agents()) {
        if (agent_available(agent, config)) return std::string(agent.key);
    }
    return std::string(kFallbackAgent);
}

std::expected<void, std::string> check_agent_key(const config::Config& config, const std::string& key) {
    if (agents::builtin_agent(key) != nullptr || entry_of(config, key) != nullptr) return {};
    return std::unexpected("There is no agent \"" + key +
                           "\": agents are the built-in ones and those set up in Settings > Agents, which "
                           "keeps them under [acp." +
                           key + "] in " + (paths::config_dir() / "config.toml").string() + ".");
}

std::string agent_label(const config::Config& config, const std::string& key) {
    // An entry without a name does not end the search: a built-in agent then keeps its own name.
    if (const auto* entry = entry_of(config, key); entry && entry->name) return *entry->name;
    if (const auto* builtin = agents::builtin_agent(key)) return std::string(builtin->name);
    return key;
}

std::vector<AcpAgentInfo> acp_agent_list(const config::Config& config) {
    std::vector<AcpAgentInfo> list;
    for (const auto& agent : agents::builtin_agents()) {
        const auto* entry = entry_of(config, agent.key);
        const bool available = agent_available(agent, config);
        // `missing` needs a command of the person's own. A built-in agent that is merely not
        // installed, with no such command, has both `installed` and `missing` false.
        list.push_back({std::string(agent.key), agent_label(config, std::string(agent.key)),
                        std::string(agent.description), entry ? std::optional(*entry) : std::nullopt, true,
                        available, names_command(entry) && !available});
    }
    for (const auto& [key, entry] : config.acp) {
        // These were listed in the first loop together with their entry; without the skip they
        // would appear twice.
        if (agents::builtin_agent(key)) continue;
        // An own agent's command is its program whole, spaces and all.
        const bool present = program_present(std::string(util::trim(entry.command)));
        list.push_back({key, entry.name.value_or(key),
                        "Your own ACP agent, from [acp." + key + "] in config.toml.", entry, false, present,
                        !present});
    }
    // Filled in after both loops, so built-in and own agents are matched by key in the same way.
    const auto& unconfined = config.agents.unconfined;
    for (AcpAgentInfo& agent : list)
        agent.unconfined = std::find(unconfined.begin(), unconfined.end(), agent.key) != unconfined.end();
    return list;
}

boost::asio::awaitable<std::vector<AcpAgentInfo>> acp_agents(TabServices& services) {
    // Held in a local so that the config stays alive while the list is built from a reference to
    // it.
    const auto config = co_await services.config();
    co_return acp_agent_list(*config);
}

boost::asio::awaitable<std::string> default_agent(TabServices& services) {
    const auto config = co_await services.config();
    co_return pick_default_agent(*config);
}

ordered_json acp_agents_json(const std::vector<AcpAgentInfo>& agents) {
    ordered_json list = ordered_json::array();
    for (const auto& agent : agents) {
        ordered_json j = ordered_json::object();
        j["key"] = agent.key;
        j["name"] = agent.name;
        j["detail"] = agent.detail;
        j["built_in"] = agent.built_in;
        j["installed"] = agent.installed;
        j["missing"] = agent.missing;
        j["unconfined"] = agent.unconfined;
        j["config"] = agent.config ? acp_agent_config_json(*agent.config) : ordered_json(nullptr);
        list.push_back(std::move(j));
    }
    return list;
}

std::vector<ordered_json> registry_agents_to_offer(const ordered_json& entries,
                                                   const config::Config& config) {
    std::vector<ordered_json> offered;
    if (!entries.is_array()) return offered;
    for (const auto& entry : entries) {
        // Stays empty for an entry that is no object or has no text as its id. Such an entry
        // cannot match a covered id, so it is still offered, and if it is an object its "added" is
        // false.
        std::optional<std::string> id;
        if (entry.is_object()) {
            auto it = entry.find("id");
            if (it != entry.end() && it->is_string()) id = it->get<std::string>();
        }
        if (id && std::find(kCoveredRegistryIds.begin(), kCoveredRegistryIds.end(), *id) !=
                      kCoveredRegistryIds.end())
            continue;
        ordered_json shown = entry;
        // For example, id "foo" gets "added": true once config.toml has [acp.foo], so the window
        // can tell it from one not yet added.
        if (shown.is_object()) shown["added"] = id && entry_of(config, *id) != nullptr;
        offered.push_back(std::move(shown));
    }
    return offered;
}

}  // namespace trelvin::app::tabs
