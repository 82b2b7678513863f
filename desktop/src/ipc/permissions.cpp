/*
 * Decides whether a call may run by matching its command, labels and origin against the denied and
 * allowed tables. check_call asks rules_for_call for the matching rules and then settles whether
 * finding none is a refusal. Labels and remote URLs are compared through Glob. Nothing here
 * changes the tables.
 */
#include "ipc/permissions.hpp"

#include <fmt/format.h>

namespace trelvin::desktop {
namespace {

bool label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_' || c == '*' || c == '?';
}

// A rule serves one side only: without a remote_url it never fits a remote page, and with one it
// never fits a local call, not even when the pattern is `*`.
bool context_matches(const CommandRule& rule, const CallOrigin& origin) {
    if (!rule.remote_url) return origin.is_local();
    return !origin.is_local() && rule.remote_url->matches(*origin.remote_url);
}

bool any_matches(const std::vector<Glob>& patterns, std::string_view label) {
    for (const auto& p : patterns)
        if (p.matches(label)) return true;
    return false;
}

}  // namespace

std::expected<Glob, std::string> Glob::label(std::string_view pattern) {
    if (pattern.empty()) return std::unexpected(std::string("an empty label is not a pattern"));
    for (char c : pattern)
        if (!label_char(c))
            return std::unexpected(
                fmt::format("the label pattern {:?} holds the character {:?}", pattern, c));
    return Glob(std::string(pattern));
}

bool Glob::matches(std::string_view text) const {
    // Iterative matching with one back-track point: linear in practice and
    // never recursive.
    std::size_t p = 0, t = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (p < text_.size() && (text_[p] == '?' || text_[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < text_.size() && text_[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string::npos) {
            // The last star takes one more character and the rest is tried again. For `a*c` on
            // `abcc` the first c ends the pattern too early, so the star grows from `b` to `bc`
            // and the second c completes the match.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < text_.size() && text_[p] == '*') ++p;
    return p == text_.size();
}

std::optional<std::vector<CommandRule>> PermissionAuthority::rules_for_call(std::string_view command,
                                                                            std::string_view window,
                                                                            std::string_view webview,
                                                                            const CallOrigin& origin) const {
    // A denial is matched by origin alone: the rule's window and web-view lists are not read, so
    // it holds for every label and wins over any allowing rule.
    if (auto it = denied.find(command); it != denied.end())
        for (const auto& rule : it->second)
            if (context_matches(rule, origin)) return std::nullopt;
    auto it = allowed.find(command);
    if (it == allowed.end()) return std::nullopt;
    std::vector<CommandRule> found;
    // Either label is enough, and all fitting rules are collected, not just the first.
    for (const auto& rule : it->second)
        if (context_matches(rule, origin) &&
            (any_matches(rule.webviews, webview) || any_matches(rule.windows, window)))
            found.push_back(rule);
    if (found.empty()) return std::nullopt;
    return found;
}

std::expected<std::vector<CommandRule>, std::string> PermissionAuthority::check_call(
    std::string_view command, std::string_view window, std::string_view webview,
    const CallOrigin& origin) const {
    auto rules = rules_for_call(command, window, webview, origin);
    // Only a local call of an own command, with own_command_manifest false, may pass without a
    // rule; it then gets an empty list.
    const bool required =
        command.starts_with(kPluginCommandPrefix) || !origin.is_local() || own_command_manifest;
    if (required && !rules) return std::unexpected(not_allowed_by_acl(command));
    return rules ? std::move(*rules) : std::vector<CommandRule>{};
}

const ScopeValues* PermissionAuthority::global_scope(std::string_view plugin) const {
    auto it = global_scopes.find(plugin);
    return it == global_scopes.end() ? nullptr : &it->second;
}

std::string not_allowed_by_acl(std::string_view command) {
    return fmt::format("Command {} not allowed by ACL", command);
}

}  // namespace trelvin::desktop
