#include "agents/sign_in.hpp"

#include <ranges>

#include "json/member.hpp"
#include "ssh/quote.hpp"

namespace trelvin::agents {

namespace {

std::optional<TerminalSignIn> announced_terminal(const json::ordered_json& entry) {
    const json::ordered_json* meta = json::find_member(entry, "_meta");
    const json::ordered_json* terminal = meta ? json::find_member(*meta, "terminal-auth") : nullptr;
    if (!terminal || !terminal->is_object()) return std::nullopt;
    const std::string* command = json::find_string_member(*terminal, "command");
    if (!command) return std::nullopt;
    std::string line = ssh::shell_quote(*command);
    std::vector<std::string> argv{*command};
    if (const json::ordered_json* args = json::find_member(*terminal, "args"); args && args->is_array())
        for (const auto& arg : *args) {
            if (!arg.is_string()) continue;
            line += ' ';
            line += ssh::shell_quote(arg.get_ref<const std::string&>());
            argv.push_back(arg.get<std::string>());
        }
    std::string label = "Sign in";
    if (const std::string* name = json::find_string_member(entry, "name"))
        label = *name;
    else if (const std::string* id = json::find_string_member(entry, "id"))
        label = *id;
    return TerminalSignIn{
        .line = std::move(line), .label = std::move(label), .then = std::nullopt, .argv = std::move(argv)};
}

// A method the authenticate request can use without a key or gateway.
std::optional<MethodSignIn> keyless_method(const json::ordered_json& entry) {
    const std::string* id = json::find_string_member(entry, "id");
    if (!id || id->empty()) return std::nullopt;
    if (const json::ordered_json* meta = json::find_member(entry, "_meta"); meta && meta->is_object())
        if (meta->contains("api-key") || meta->contains("gateway")) return std::nullopt;
    for (std::string_view word : {"api-key", "gateway", "vertex"})
        if (id->find(word) != std::string::npos) return std::nullopt;
    if (const std::string* type = json::find_string_member(entry, "type"); type && *type != "agent")
        return std::nullopt;
    const std::string* name = json::find_string_member(entry, "name");
    return MethodSignIn{.method_id = *id, .label = name ? *name : *id};
}

SignInAction builtin_sign_in(std::string_view key) {
    struct Row {
        std::string_view key, line;
        std::optional<std::string_view> then;
    };
    static constexpr Row rows[] = {
        {"grok", "grok login --device-auth", std::nullopt},
        {"codex", "codex login --device-auth", std::nullopt},
        {"claude", "claude", "/login"},
        {"gemini", "gemini", std::nullopt},
        {"copilot", "copilot", "/login"},
        {"opencode", "opencode auth login", std::nullopt},
    };
    for (const Row& row : rows)
        if (row.key == key) {
            // These lines hold plain words only.
            std::vector<std::string> argv;
            for (auto word : std::views::split(row.line, ' ')) argv.emplace_back(word.begin(), word.end());
            return TerminalSignIn{.line = std::string(row.line),
                                  .label = "Sign in",
                                  .then = row.then ? std::optional<std::string>(*row.then) : std::nullopt,
                                  .argv = std::move(argv)};
        }
    return std::monostate{};
}

}  // namespace

SignInAction auth_methods(std::string_view key, const json::ordered_json& initialize_result, bool remote) {
    const json::ordered_json* methods = json::find_member(initialize_result, "authMethods");
    if (methods && methods->is_array()) {
        for (const auto& entry : *methods)
            if (auto terminal = announced_terminal(entry)) return std::move(*terminal);
        if (!remote)
            for (const auto& entry : *methods)
                if (auto method = keyless_method(entry)) return std::move(*method);
    }
    return builtin_sign_in(key);
}

}  // namespace trelvin::agents
