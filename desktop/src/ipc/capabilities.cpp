/*
 * Turns a list of permission names into tables that give, for a command, the rules allowing or
 * denying it. plugin_permissions builds the catalogue of named permissions and default sets, and
 * access_grant lists the references to draw from it. resolve_grant prepares one rule template for
 * local pages and one per remote URL, then has a Resolver follow each reference down to single
 * permissions and write the results into the authority. build_permission_authority runs this on
 * the program's own data and turns an error into an exception.
 */
#include "ipc/capabilities.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <stdexcept>
#include <string_view>

#include "error/try.hpp"

namespace trelvin::desktop {
namespace {

using Names = std::initializer_list<std::string_view>;

// Only permission names are dashed: "toggle_maximize" gives "allow-toggle-maximize", while the
// lists inside the permission keep the command's own spelling.
std::string dashed(std::string_view command) {
    std::string out(command);
    for (char& c : out)
        if (c == '_') c = '-';
    return out;
}

// A manifest with `allow-<command>` and `deny-<command>` for every command;
// `defaults` names the commands of its default set.
PluginManifest manifest(Names commands, Names defaults) {
    PluginManifest m;
    for (auto command : commands) {
        m.permissions["allow-" + dashed(command)].allow_commands = {std::string(command)};
        m.permissions["deny-" + dashed(command)].deny_commands = {std::string(command)};
    }
    // Members are stored without the plugin key, which expand adds. A default that is missing from
    // `commands` would name a permission that does not exist, and resolving the set would fail.
    for (auto command : defaults) m.default_set.push_back("allow-" + dashed(command));
    return m;
}

// With a single list every command is in the default set, so a command added to such a list is
// granted wherever the plugin's default is.
PluginManifest manifest(Names commands) { return manifest(commands, commands); }

PluginManifest window_manifest() {
    const Names by_default = {
        "activity_name",      "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
        "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
        "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
        "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
        "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
        "scale_factor",       "scene_identifier",   "theme",           "title"};
    // The empty second list keeps these out of the default set, so a grant has to name each one it
    // wants. access_grant does that for close and minimize, for example, but not for set_size,
    // show or hide.
    PluginManifest m = manifest({"close", "minimize", "toggle_maximize", "start_dragging",
                                 "start_resize_dragging", "set_badge_count", "set_size", "show", "hide"},
                                {});
    PluginManifest defaults = manifest(by_default);
    // merge moves over only the names m lacks. The two lists share no command, so nothing is left
    // behind, and m's own default set is empty when it is replaced.
    m.permissions.merge(defaults.permissions);
    m.default_set = std::move(defaults.default_set);
    return m;
}

PluginManifest dialog_manifest() {
    PluginManifest m = manifest({"message", "save", "open"});
    // Questions and confirmations are message dialogs too.
    for (auto kind : {"ask", "confirm"}) {
        // The rule lands on message, so deny-ask would put a deny rule on plain messages as well.
        // Neither kind joins the default set.
        m.permissions[fmt::format("allow-{}", kind)].allow_commands = {"message"};
        m.permissions[fmt::format("deny-{}", kind)].deny_commands = {"message"};
    }
    return m;
}

PluginManifest opener_manifest() {
    // open_path has its permissions but is left out of the default set, so "opener:default" makes
    // no rule for it.
    PluginManifest m =
        manifest({"open_url", "open_path", "reveal_item_in_dir"}, {"open_url", "reveal_item_in_dir"});
    // This permission has a scope and no commands, so Resolver::add puts its patterns into the
    // plugin's global scope instead of making a rule.
    Permission& urls = m.permissions["allow-default-urls"];
    for (auto pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
        urls.scope.allow.push_back({{"url", pattern}});
    m.default_set.push_back("allow-default-urls");
    return m;
}

// Holds references to the catalogue and the authority, so both must outlive it. A failed expand
// leaves the stack and the tables partly filled; resolve_grant then drops them and returns only
// the error.
struct Resolver {
    const PluginPermissions& catalogue;
    PermissionAuthority& out;
    std::vector<CommandRule> rule_templates;
    std::vector<std::string> stack{};

    std::expected<void, std::string> expand(const std::string& reference) {
        // The last colon separates key and name because a key may contain one itself:
        // "core:window:allow-close" splits into "core:window" and "allow-close".
        const auto colon = reference.rfind(':');
        if (colon == std::string::npos)
            return std::unexpected(fmt::format("unknown permission {}", reference));
        const std::string key = reference.substr(0, colon);
        const std::string name = reference.substr(colon + 1);
        auto manifest = catalogue.find(key);
        if (manifest == catalogue.end())
            return std::unexpected(fmt::format("no plugin {} for the permission {}", key, reference));
        if (name == "default") {
            // Only sets still being expanded count as a cycle. A set reached again after it was
            // finished is expanded again, and its rules are added a second time.
            for (const auto& s : stack)
                if (s == reference)
                    return std::unexpected(fmt::format("the set {} contains itself", reference));
            stack.push_back(reference);
            for (const auto& member : manifest->second.default_set) {
                // A member with a colon is a full reference, like "core:path:default" in the set
                // of "core". A bare one belongs to the plugin at hand: "allow-emit" in
                // "core:event" becomes "core:event:allow-emit".
                const bool qualified = member.find(':') != std::string::npos;
                TRY_VOID(expand(qualified ? member : key + ":" + member));
            }
            stack.pop_back();
            return {};
        }
        auto permission = manifest->second.permissions.find(name);
        if (permission == manifest->second.permissions.end())
            return std::unexpected(fmt::format("unknown permission {}", reference));
        add(key, permission->second);
        return {};
    }

    void add(const std::string& key, const Permission& permission) {
        const bool has_commands = !permission.allow_commands.empty() || !permission.deny_commands.empty();
        const bool has_scope = !permission.scope.allow.empty() || !permission.scope.deny.empty();
        // Without commands there is no rule to carry a scope id, so the scope is appended to
        // whatever other permissions gave the same plugin. Here the key keeps its "core:" part.
        if (!has_commands) {
            if (has_scope) {
                auto& scope = out.global_scopes[key];
                scope.allow.insert(scope.allow.end(), permission.scope.allow.begin(),
                                   permission.scope.allow.end());
                scope.deny.insert(scope.deny.end(), permission.scope.deny.begin(),
                                  permission.scope.deny.end());
            }
            return;
        }
        std::optional<std::uint64_t> scope_id;
        if (has_scope) {
            // Ids start at 1 and follow the number of scopes stored so far, which stays unique
            // because entries are only added. All commands of one permission share its id.
            scope_id = out.command_scopes.size() + 1;
            out.command_scopes[*scope_id] = permission.scope;
        }
        // Command names drop the "core:" part: close of "core:window" is entered as the prefix
        // followed by "window|close".
        const std::string plugin = key.starts_with("core:") ? key.substr(5) : key;
        auto add_rules = [&](CommandRules& table, const std::vector<std::string>& commands) {
            for (const auto& command : commands) {
                auto& rules = table[fmt::format("{}{}|{}", kPluginCommandPrefix, plugin, command)];
                // Each template is copied, so the scope id set here does not carry over to the
                // next permission. A command gets one rule per template, added to those it already
                // has.
                for (CommandRule rule : rule_templates) {
                    rule.scope_id = scope_id;
                    rules.push_back(std::move(rule));
                }
            }
        };
        add_rules(out.allowed, permission.allow_commands);
        add_rules(out.denied, permission.deny_commands);
    }
};

// Stops at the first label that does not compile and returns its error. An empty list gives an
// empty result.
std::expected<std::vector<Glob>, std::string> label_patterns(const std::vector<std::string>& labels) {
    std::vector<Glob> out;
    for (const auto& label : labels) {
        auto glob = TRY(Glob::label(label));
        out.push_back(std::move(glob));
    }
    return out;
}

}  // namespace

AccessGrant access_grant() {
    AccessGrant grant;
    grant.windows = {"main", "office", "pet", "quick"};
    // As remote_urls stays empty, this flag produces the only rule template; with it off, no
    // granted command would get a rule.
    grant.local = true;
    grant.permissions = {"core:default"};
    // Some of these, such as allow-is-focused, already come with "core:default" through the window
    // set; naming them again adds an equal second rule.
    for (auto extra :
         {"allow-close", "allow-minimize", "allow-toggle-maximize", "allow-internal-toggle-maximize",
          "allow-start-dragging", "allow-start-resize-dragging", "allow-set-badge-count", "allow-is-focused",
          "allow-is-maximized"})
        grant.permissions.push_back(fmt::format("core:window:{}", extra));
    for (auto granted : {"dialog:default", "dialog:allow-open", "notification:default", "opener:default",
                         "process:default", "updater:default"})
        grant.permissions.emplace_back(granted);
    return grant;
}

PluginPermissions plugin_permissions() {
    PluginPermissions p;
    // "core" has no commands, only a set made of other plugins' sets. Each key named here needs an
    // entry below, or expanding "core:default" fails.
    p["core"].default_set = {"core:path:default",      "core:event:default", "core:window:default",
                             "core:webview:default",   "core:app:default",   "core:image:default",
                             "core:resources:default", "core:menu:default",  "core:tray:default"};
    p["core:app"] = manifest({"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                              "supports_multiple_windows", "version", "shell_version"});
    p["core:event"] = manifest({"emit", "emit_to", "listen", "unlisten"});
    p["core:image"] = manifest({"from_bytes", "from_path", "new", "rgba", "size"});
    p["core:menu"] = manifest({"append",
                               "create_default",
                               "get",
                               "insert",
                               "is_checked",
                               "is_enabled",
                               "items",
                               "new",
                               "popup",
                               "prepend",
                               "remove",
                               "remove_at",
                               "set_accelerator",
                               "set_as_app_menu",
                               "set_as_help_menu_for_nsapp",
                               "set_as_window_menu",
                               "set_as_windows_menu_for_nsapp",
                               "set_checked",
                               "set_enabled",
                               "set_icon",
                               "set_text",
                               "text"});
    p["core:path"] = manifest({"basename", "dirname", "extname", "is_absolute", "join", "normalize",
                               "resolve", "resolve_directory"});
    p["core:resources"] = manifest({"close"});
    p["core:tray"] = manifest({"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                               "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                               "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
    p["core:webview"] =
        manifest({"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
    p["core:window"] = window_manifest();
    p["deep-link"] = manifest({"get_current", "register", "unregister", "is_registered"}, {"get_current"});
    p["dialog"] = dialog_manifest();
    // The empty default set makes "global-shortcut:default" a valid reference that grants nothing;
    // each command has to be named.
    p["global-shortcut"] =
        manifest({"register", "register_all", "unregister", "unregister_all", "is_registered"}, {});
    p["notification"] = manifest({"batch", "cancel", "check_permissions", "create_channel", "delete_channel",
                                  "get_active", "get_pending", "is_permission_granted", "list_channels",
                                  "notify", "permission_state", "register_action_types", "register_listener",
                                  "remove_active", "request_permission", "show"});
    p["opener"] = opener_manifest();
    p["process"] = manifest({"exit", "restart"});
    p["updater"] = manifest({"check", "download", "install", "download_and_install"});
    return p;
}

std::expected<PermissionAuthority, std::string> resolve_grant(const AccessGrant& grant,
                                                              PluginPermissions catalogue) {
    auto windows = TRY(label_patterns(grant.windows));
    auto webviews = TRY(label_patterns(grant.webviews));

    std::vector<CommandRule> templates;
    // The local template has no URL pattern, while a remote one carries its own. All share the
    // same window and web view patterns.
    if (grant.local) templates.push_back({std::nullopt, windows, webviews, std::nullopt});
    for (const auto& url : grant.remote_urls)
        templates.push_back({Glob::url(url), windows, webviews, std::nullopt});

    PermissionAuthority authority;
    Resolver resolver{catalogue, authority, std::move(templates)};
    for (const auto& reference : grant.permissions) TRY_VOID(resolver.expand(reference));
    // The resolver reads the catalogue through a reference, so it can be moved into the authority
    // only after the last reference is expanded.
    authority.catalogue = std::move(catalogue);
    return authority;
}

PermissionAuthority build_permission_authority() {
    auto authority = resolve_grant(access_grant(), plugin_permissions());
    if (!authority) throw std::runtime_error("invalid access grant: " + authority.error());
    // Dereferencing the expected gives an lvalue, so without the move the tables and the catalogue
    // would be copied.
    return std::move(*authority);
}

}  // namespace trelvin::desktop
