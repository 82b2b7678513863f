#pragma once
// Which window may call which command of the shell's plugins. The tables are
// resolved once from the program's one grant while the context is built
// (capabilities.hpp) and never change afterwards, so reading them needs no
// lock. The system's own commands carry no permissions: they pass when they
// come from the application's own pages and are refused from anywhere else.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvin::desktop {

// A label or URL pattern: `*` stands for any run of characters, `?` for one.
class Glob {
public:
    // Window and web-view labels are letters, digits and - / : _ besides the
    // two wildcards; anything else does not compile.
    static std::expected<Glob, std::string> label(std::string_view pattern);
    static Glob url(std::string_view pattern) { return Glob(std::string(pattern)); }

    bool matches(std::string_view text) const;
    const std::string& text() const { return text_; }
    bool operator==(const Glob&) const = default;

private:
    explicit Glob(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// Where a call comes from: the application's own pages, or a remote page.
struct CallOrigin {
    std::optional<std::string> remote_url{};  // none: local

    static CallOrigin local() { return {}; }
    static CallOrigin remote(std::string url) { return {std::move(url)}; }
    bool is_local() const { return !remote_url; }
    bool operator==(const CallOrigin&) const = default;
};

struct CommandRule {
    std::optional<Glob> remote_url{};  // none: the rule is for local calls
    std::vector<Glob> windows{};
    std::vector<Glob> webviews{};
    std::optional<std::uint64_t> scope_id{};
    bool operator==(const CommandRule&) const = default;
};

struct ScopeValues {
    std::vector<nlohmann::ordered_json> allow{};
    std::vector<nlohmann::ordered_json> deny{};
    bool operator==(const ScopeValues&) const = default;
};

// Full command name ("plugin:window|close") to its rules.
using CommandRules = std::map<std::string, std::vector<CommandRule>, std::less<>>;

// One permission of a plugin's manifest: the commands it allows or denies,
// or scope values for the whole plugin.
struct Permission {
    std::vector<std::string> allow_commands{};
    std::vector<std::string> deny_commands{};
    ScopeValues scope{};
};

struct PluginManifest {
    // Members of the plugin's `default` set: local permission names, or
    // references to other manifests ("core:path:default").
    std::vector<std::string> default_set{};
    std::map<std::string, Permission, std::less<>> permissions{};
};

// The plugins' permission manifests by plugin key ("core:window", "dialog").
using PluginPermissions = std::map<std::string, PluginManifest, std::less<>>;

struct PermissionAuthority {
    bool own_command_manifest = false;  // the program lists no permissions for its own commands
    CommandRules allowed{};
    CommandRules denied{};
    std::map<std::uint64_t, ScopeValues> command_scopes{};
    std::map<std::string, ScopeValues, std::less<>> global_scopes{};
    PluginPermissions catalogue{};

    // The rules that let this call through, or none.
    std::optional<std::vector<CommandRule>> rules_for_call(std::string_view command, std::string_view window,
                                                           std::string_view webview,
                                                           const CallOrigin& origin) const;

    // The check made before any command runs: the matching rules (none are
    // needed for an own command from the application's pages), or the
    // refusal "Command {} not allowed by ACL".
    std::expected<std::vector<CommandRule>, std::string> check_call(std::string_view command,
                                                                    std::string_view window,
                                                                    std::string_view webview,
                                                                    const CallOrigin& origin) const;

    const ScopeValues* global_scope(std::string_view plugin) const;
};

inline constexpr std::string_view kPluginCommandPrefix = "plugin:";

// "Command {} not allowed by ACL"
std::string not_allowed_by_acl(std::string_view command);

}  // namespace trelvin::desktop
