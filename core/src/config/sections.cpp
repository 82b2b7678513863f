/*
 * Turns the node of each flat section into its struct. The readers share one shape: start from a
 * struct holding the defaults, let read_record overwrite the fields that are present, and hand
 * back the struct, or the ReadError with the half-filled struct dropped. The field lists also fix
 * the meaning of a section written as an array, so their order is part of the format.
 */
#include "config/sections.hpp"

#include "paths/paths.hpp"

namespace trelvin::config {

ApiConfig default_api_config() { return ApiConfig{paths::service_base_url(), std::string(kDefaultModel)}; }

ReadResult<ApiConfig> read_api_config(const ::toml::node& node) {
    // Not a bare ApiConfig, whose base_url would be empty: an absent base_url has to end up as the
    // service address.
    ApiConfig out = default_api_config();
    TRY_VOID(read_record(node, "struct ApiConfig",
                         {optional_field("base_url", out.base_url), optional_field("model", out.model)}));
    return out;
}

ReadResult<BudgetConfig> read_budget_config(const ::toml::node& node) {
    BudgetConfig out;
    // Written as an array, [100, 200] sets message_tokens to 100 and conversation_tokens to 200
    // and leaves day_tokens at 0.
    TRY_VOID(read_record(node, "struct BudgetConfig",
                         {optional_field("message_tokens", out.message_tokens),
                          optional_field("conversation_tokens", out.conversation_tokens),
                          optional_field("day_tokens", out.day_tokens)}));
    return out;
}

ReadResult<GithubConfig> read_github_config(const ::toml::node& node) {
    // An absent client_id stays nullopt, while client_id = "" gives an optional that holds an
    // empty string.
    GithubConfig out;
    TRY_VOID(
        read_record(node, "struct GithubConfig",
                    {optional_field("client_id", out.client_id), optional_field("app_slug", out.app_slug),
                     optional_field("github_api_base", out.github_api_base),
                     optional_field("github_web_base", out.github_web_base)}));
    return out;
}

ReadResult<AgentsConfig> read_agents_config(const ::toml::node& node) {
    AgentsConfig out;
    TRY_VOID(read_record(node, "struct AgentsConfig",
                         {optional_field("allow", out.allow), optional_field("deny", out.deny),
                          optional_field("unconfined", out.unconfined)}));
    return out;
}

ReadResult<ShellConfig> read_shell_config(const ::toml::node& node) {
    ShellConfig out;
    TRY_VOID(read_record(node, "struct ShellConfig",
                         {optional_field("enabled", out.enabled), optional_field("read_only", out.read_only),
                          optional_field("verify", out.verify), optional_field("check", out.check),
                          optional_field("allow", out.allow), optional_field("deny", out.deny)}));
    return out;
}

ReadResult<SkillsConfig> read_skills_config(const ::toml::node& node) {
    SkillsConfig out;
    TRY_VOID(read_record(node, "struct SkillsConfig",
                         {optional_field("roots", out.roots), optional_field("off", out.off)}));
    return out;
}

}  // namespace trelvin::config
