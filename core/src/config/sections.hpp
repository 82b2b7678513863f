#pragma once
// The flat sections of config.toml: api, budget, github, agents, shell and
// skills. Every key may be left out and takes the default written here.
#include <toml++/toml.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/toml_read.hpp"

namespace trelvin::config {

inline constexpr std::string_view kDefaultModel = "claude-sonnet-5";

// Where the model service is and which model to ask. Values are taken as
// written: an empty base_url stays empty.
struct ApiConfig {
    std::string base_url;  // absent: service_base_url() at the time of reading
    std::string model{kDefaultModel};
    bool operator==(const ApiConfig&) const = default;
};

// Token ceilings; 0 sets none.
struct BudgetConfig {
    std::uint64_t message_tokens = 0;
    std::uint64_t conversation_tokens = 0;
    std::uint64_t day_tokens = 0;
    bool operator==(const BudgetConfig&) const = default;
};

// The built-in GitHub App of the browser sign-in, used when [github] names
// none. A device sign-in works only with an App registered under this
// client id; a build for another App sets both here or in config.toml.
inline constexpr std::string_view kDefaultGithubClientId = "Iv23liTrelvinDesktop";
inline constexpr std::string_view kDefaultGithubAppSlug = "trelvinapp";
// GitHub's public API and web origins.
inline constexpr std::string_view kDefaultGithubApiBase = "https://api.github.com";
inline constexpr std::string_view kDefaultGithubWebBase = "https://github.com";

// The GitHub App for signing in; kept as written (the sign-in trims them
// and falls back to the build's own App when blank). The two origins are
// settings so that another GitHub host, or a test's loopback stand-in, can
// take GitHub's place.
struct GithubConfig {
    std::optional<std::string> client_id;
    std::optional<std::string> app_slug;
    std::string github_api_base = std::string(kDefaultGithubApiBase);
    std::string github_web_base = std::string(kDefaultGithubWebBase);
    bool operator==(const GithubConfig&) const = default;
};

// Which agent definitions are offered: deny wins; a non-empty allow keeps
// only the names it lists.
struct AgentsConfig {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    // Agents whose programs start without confinement (they cannot work
    // confined).
    std::vector<std::string> unconfined;
    bool operator==(const AgentsConfig&) const = default;
};

// Carried with the configuration; nothing acts on it.
struct ShellConfig {
    bool enabled = true;
    bool read_only = false;
    bool verify = true;
    std::optional<std::string> check;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    bool operator==(const ShellConfig&) const = default;
};

// Extra skill folders, taken exactly as written, and the skills switched off.
struct SkillsConfig {
    std::vector<std::filesystem::path> roots;
    std::vector<std::string> off;
    bool operator==(const SkillsConfig&) const = default;
};

ApiConfig default_api_config();

ReadResult<ApiConfig> read_api_config(const ::toml::node& node);
ReadResult<BudgetConfig> read_budget_config(const ::toml::node& node);
ReadResult<GithubConfig> read_github_config(const ::toml::node& node);
ReadResult<AgentsConfig> read_agents_config(const ::toml::node& node);
ReadResult<ShellConfig> read_shell_config(const ::toml::node& node);
ReadResult<SkillsConfig> read_skills_config(const ::toml::node& node);

}  // namespace trelvin::config
