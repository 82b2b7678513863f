/*
 * Applies one item that came from another computer, choosing the steps by its key. For agents and
 * servers it first removes local entries that the last exchanged body listed and the new one
 * lacks, then sets aside entries that repeat a refused one, splits the rest into those written now
 * and those held, replaces the pending group and refreshes the running app. Skills go through
 * similar steps with switched-off names and repositories. The first error ends the work, and the
 * writes made before it stay. All changes to the pending set go through replace_pending, which
 * guards its file with a shared mutex.
 */
#include "sync/incoming.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "bridge/mcp_settings.hpp"
#include "config/acp_json.hpp"
#include "config/config.hpp"
#include "config/edit.hpp"
#include "error/error.hpp"
#include "files/keybindings.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "paths/paths.hpp"
#include "sync/entries.hpp"
#include "sync/entries_json.hpp"
#include "sync/pending.hpp"
#include "sync/snapshot.hpp"
#include "sync/ui_settings.hpp"
#include "util/fs.hpp"

namespace trelvin::app::sync {

namespace {

namespace fs = std::filesystem;
using json::ordered_json;
using Outcome = std::expected<void, std::string>;

// The owner may write the file, everyone may read it.
constexpr mode_t kSettingsFileMode = 0644;

// Anything but an object gives no members, just as an empty object does.
IncomingMembers members_of(const ordered_json& value) {
    IncomingMembers members;
    if (!value.is_object()) return members;
    for (const auto& [name, member] : value.items()) members.emplace_back(name, member);
    return members;
}

std::set<std::string, std::less<>> names_of(const IncomingMembers& members) {
    std::set<std::string, std::less<>> names;
    for (const auto& member : members) names.insert(member.first);
    return names;
}

// Whether the body last exchanged for this item listed the name: only such
// names are removed as missing, so one added here since is kept.
bool last_listed(const std::optional<ordered_json>& last_body, const std::string& name) {
    return last_body && last_body->is_object() && last_body->contains(name);
}

// The refused check and the split both read agents through here, so an env from the other side
// reaches neither the pending set nor config.toml.
std::optional<config::AcpAgentConfig> read_agent(const ordered_json& value) {
    auto entry = json::from_value<config::AcpAgentConfig>(value);
    if (!entry) return std::nullopt;
    entry->env.clear();
    return std::move(*entry);
}

std::optional<config::McpServerConfig> read_server(const ordered_json& value) {
    config::McpServerConfig entry;
    if (!read_mcp_server(json::Node(value), entry)) return std::nullopt;
    return entry;
}

// env is left out because read_agent has emptied it on the incoming side; comparing it would make
// each local agent with an env look changed. `name` counts, so a new display name alone is still a
// difference.
bool same_agent_entry(const config::AcpAgentConfig& a, const config::AcpAgentConfig& b) {
    return a.command == b.command && a.args == b.args && a.name == b.name;
}

// An empty name passes: only hand edits of config.toml hold anything else.
bool syncable_server_name(std::string_view name) { return name.empty() || bridge::valid_server_name(name); }

// The member read as a list of texts; empty for anything else.
std::vector<std::string> text_list(const ordered_json& value, const char* member) {
    std::vector<std::string> out;
    if (!value.is_object()) return out;
    const auto it = value.find(member);
    if (it == value.end() || !it->is_array()) return out;
    for (const auto& element : *it) {
        // One element that is not a text discards the whole list: ["a", 1] gives an empty list,
        // not ["a"].
        if (!element.is_string()) return {};
        out.push_back(element.get<std::string>());
    }
    return out;
}

using TextSet = std::set<std::string, std::less<>>;
TextSet set_of(const std::vector<std::string>& list) { return TextSet(list.begin(), list.end()); }

// Only keys are compared, so a changed entry under a known name is not new. From {a} to {a, b} the
// answer is true, from {a, b} to {b} false.
template <typename Map>
bool new_key(const Map& before, const Map& after) {
    return std::any_of(after.begin(), after.end(), [&](const auto& e) { return !before.contains(e.first); });
}

// Runs `change` on a copy of the stored set, so that the two can be compared: first to skip a save
// that would alter nothing, then through `adds_name` to decide on the notice.
Outcome replace_pending(SyncServices& app, const std::function<void(SyncPending&)>& change,
                        const std::function<bool(const SyncPending&, const SyncPending&)>& adds_name) {
    bool notice = false;
    {
        // Held from load to save. Otherwise two changes could start from the same stored set, and
        // the later save would undo the earlier one.
        std::lock_guard lock(app.shared->pending_file_mutex);
        const SyncPending before = load_sync_pending();
        SyncPending after = before;
        change(after);
        if (after == before) return {};
        if (auto saved = save_sync_pending(after); !saved) return std::unexpected(std::move(saved.error()));
        notice = adds_name(before, after);
    }
    // From here on the mutex is released, so neither the event nor the notice runs under it.
    app.events->emit("sync-pending", sync_pending_view());
    // Spawned and not awaited: this function is no coroutine, and the result does not depend on
    // the notice.
    if (notice) app.runtime->spawn(show_sync_pending_notice(app.notices));
    return {};
}

Outcome core_outcome(const Result<void>& done) {
    if (!done) return std::unexpected(done.error().message());
    return {};
}

// Replaces the whole file with the settings that synced_ui_settings lets through. The same
// filtered value goes out in the event, so listeners see what was stored, and only after the write
// succeeded.
Outcome write_settings(const ordered_json& value, events::EventSink& events) {
    const ordered_json kept = synced_ui_settings(value);
    auto text = json::write_compact(kept);
    if (!text) return std::unexpected(text.error().message());
    auto written =
        util::write_atomic_with_mode(paths::config_dir() / kUiSettingsFile, *text, kSettingsFileMode);
    if (!written) {
        // An I/O failure is reported with the text of the underlying error, other failures with
        // CoreError's own text.
        const CoreError& error = written.error();
        return std::unexpected(error.kind() == CoreError::Kind::Io ? error.io_error().message()
                                                                   : error.message());
    }
    events.emit("sync-settings", kept);
    return {};
}

boost::asio::awaitable<Outcome> apply_agents(SyncServices& app, const config::Config& config,
                                             const ordered_json& value,
                                             const std::optional<ordered_json>& last_body) {
    const IncomingMembers members = members_of(value);
    // Collected before any entry is read, so a member that does not read still counts as listed
    // and its local namesake is not removed.
    const auto incoming = names_of(members);
    // Removal looks only at what agents_for_sync returns; a local agent it leaves out is not
    // touched.
    const ordered_json synced = agents_for_sync(config.acp);
    for (const auto& [name, entry] : synced.items()) {
        // With b and c here, a last body listing b and an incoming item listing neither, b is
        // removed and c stays, as it was added here since.
        if (incoming.contains(name) || !last_listed(last_body, name)) continue;
        if (auto removed = core_outcome(config::set_acp_agent_config(name, std::nullopt)); !removed)
            co_return removed;
    }
    // A refused entry that comes back unchanged stays refused and is not asked again.
    const config::AcpAgents refused = load_sync_pending().refused.agents;
    // Gathers the refusals this item repeats unchanged. It replaces the stored group below, so a
    // refusal whose entry was changed or is no longer listed is forgotten, and the entry is asked
    // about again if it comes back.
    config::AcpAgents refused_kept;
    IncomingMembers open;
    for (const auto& member : members) {
        const auto entry = read_agent(member.second);
        const auto was = refused.find(member.first);
        if (entry && was != refused.end() && same_agent_entry(was->second, *entry)) {
            refused_kept.insert(*was);
            continue;
        }
        // Members that do not read land here too; the split skips them.
        open.push_back(member);
    }
    // `config` was loaded before the removals above, but a removed name is not among the members,
    // so the comparison is not affected.
    auto split = split_incoming_agents(config.acp, open);
    for (auto& [name, entry] : split.write_now) {
        // The incoming entry has no env, so writing it as it is would erase the local one. Entries
        // in write_now have the local command and arguments, so the env found here is the
        // configured one.
        keep_local_env(config.acp, name, entry);
        if (auto written = core_outcome(config::set_acp_agent_config(name, entry)); !written)
            co_return written;
    }
    // Replaces the group as a whole: an entry that waited from an earlier item and is not held
    // this time stops waiting.
    if (auto replaced = replace_pending_agents(app, std::move(split.hold), std::move(refused_kept));
        !replaced)
        co_return replaced;
    co_return co_await refresh_after_settings_change(app);
}

boost::asio::awaitable<Outcome> apply_servers(SyncServices& app, const config::Config& config,
                                              const ordered_json& value,
                                              const std::optional<ordered_json>& last_body) {
    IncomingMembers members = members_of(value);
    // Done before the names are collected, so a local server with such a name would look missing
    // from the item. The same test in the removal loop keeps it from being removed.
    std::erase_if(members, [](const auto& m) { return !syncable_server_name(m.first); });
    const auto incoming = names_of(members);
    const ordered_json synced = mcp_servers_for_sync(config.mcp.servers);
    for (const auto& [name, entry] : synced.items()) {
        if (!syncable_server_name(name) || incoming.contains(name) || !last_listed(last_body, name)) continue;
        if (auto removed = core_outcome(config::set_mcp_server(name, std::nullopt)); !removed)
            co_return removed;
    }
    const config::McpServers refused = load_sync_pending().refused.mcp;
    config::McpServers refused_kept;
    IncomingMembers open;
    for (const auto& member : members) {
        const auto entry = read_server(member.second);
        const auto was = refused.find(member.first);
        // As with agents, a refusal lasts only while the item repeats the entry unchanged.
        if (entry && was != refused.end() && was->second == *entry) {
            refused_kept.insert(*was);
            continue;
        }
        open.push_back(member);
    }
    auto split = split_incoming_mcp_servers(config.mcp.servers, open);
    // These entries only switch a server off and keep its launch, so they are written directly,
    // without the removal of secrets that apply_mcp_servers does for a changed launch.
    for (const auto& [name, entry] : split.write_now)
        if (auto written = core_outcome(config::set_mcp_server(name, entry)); !written) co_return written;
    if (auto replaced = replace_pending_mcp_servers(app, std::move(split.hold), std::move(refused_kept));
        !replaced)
        co_return replaced;
    co_return co_await refresh_after_settings_change(app);
}

boost::asio::awaitable<Outcome> apply_skills(SyncServices& app, const config::Config& config,
                                             const ordered_json& value,
                                             const std::optional<ordered_json>& last_body) {
    const std::vector<std::string> off = text_list(value, "off");
    const TextSet incoming_off = set_of(off);
    const TextSet configured_off = set_of(config.skills.off);
    // With a and b off here and b and c off in the item, this loop switches a on and the next one
    // switches c off; b needs no write.
    for (const std::string& name : config.skills.off)
        if (!incoming_off.contains(name))
            if (auto on = core_outcome(config::set_skill_off(name, false)); !on) co_return on;
    for (const std::string& name : off)
        if (!configured_off.contains(name))
            if (auto switched = core_outcome(config::set_skill_off(name, true)); !switched)
                co_return switched;

    const std::vector<std::string> repos = text_list(value, "repos");
    const TextSet incoming_repos = set_of(repos);
    // The item names repositories by source, while the configuration removes them by folder, so
    // this maps one to the other. A root without a source is left out and therefore never removed
    // here. Of two roots with the same source, the later one is kept.
    std::map<std::string, fs::path> local;
    for (const fs::path& root : config.skills.roots)
        if (auto source = co_await skill_repo_source(root)) local.insert_or_assign(std::move(*source), root);
    // Empty before the first exchange, so that no repository is removed then.
    const TextSet last_repos = last_body ? set_of(text_list(*last_body, "repos")) : TextSet{};
    for (const auto& [source, folder] : local) {
        if (incoming_repos.contains(source) || !last_repos.contains(source)) continue;
        if (auto removed = core_outcome(config::set_skill_roots(folder, false)); !removed) co_return removed;
    }
    const std::vector<std::string> refused = load_sync_pending().refused.skills;
    const TextSet refused_set = set_of(refused);
    std::vector<std::string> fresh;
    // With r1 present here, r2 refused and r3 neither, an item listing all three leaves only r3 to
    // wait for consent. Nothing is fetched at this point.
    for (const std::string& repo : repos)
        if (!local.contains(repo) && !refused_set.contains(repo)) fresh.push_back(repo);
    std::vector<std::string> refused_kept;
    // A refusal is kept while the item still lists the repository; once it is gone from the list,
    // a later return is asked about again.
    for (const std::string& repo : refused)
        if (incoming_repos.contains(repo)) refused_kept.push_back(repo);
    if (auto replaced = replace_pending_skill_repos(app, std::move(fresh), std::move(refused_kept));
        !replaced)
        co_return replaced;
    co_return co_await refresh_after_settings_change(app);
}

}  // namespace

// Entries equal to the local one go into neither group. Given a local `a [x]` named A, an incoming
// `a [y]` is held, `a [x]` named B is written now, and `a [x]` named A needs nothing.
IncomingSplit<config::AcpAgentConfig> split_incoming_agents(const config::AcpAgents& configured,
                                                            const IncomingMembers& members) {
    IncomingSplit<config::AcpAgentConfig> split;
    for (const auto& [name, value] : members) {
        auto entry = read_agent(value);
        if (!entry) continue;
        const auto local = configured.find(name);
        if (local == configured.end() || local->second.command != entry->command ||
            local->second.args != entry->args)
            split.hold.insert_or_assign(name, std::move(*entry));
        else if (!same_agent_entry(local->second, *entry))
            split.write_now.emplace_back(name, std::move(*entry));
    }
    return split;
}

IncomingSplit<config::McpServerConfig> split_incoming_mcp_servers(const config::McpServers& configured,
                                                                  const IncomingMembers& members) {
    IncomingSplit<config::McpServerConfig> split;
    for (const auto& [name, value] : members) {
        auto entry = read_server(value);
        if (!entry) continue;
        const auto local = configured.find(name);
        // Switching on a server that is off here also waits, since it would start something on
        // this computer. A server new here is held even when it arrives switched off.
        if (local == configured.end() || !same_mcp_server(local->second, *entry) ||
            (entry->enabled && !local->second.enabled))
            split.hold.insert_or_assign(name, std::move(*entry));
        else if (local->second.enabled && !entry->enabled)
            split.write_now.emplace_back(name, std::move(*entry));
    }
    return split;
}

// Without `refused` the stored refusals stay as they are; an empty map given for it clears them.
std::expected<void, std::string> replace_pending_agents(SyncServices& app, config::AcpAgents group,
                                                        std::optional<config::AcpAgents> refused) {
    return replace_pending(
        app,
        [&](SyncPending& pending) {
            // replace_pending calls this once, before it returns, which is why the captured
            // arguments can be moved from.
            pending.agents = std::move(group);
            if (refused) pending.refused.agents = std::move(*refused);
        },
        [](const SyncPending& before, const SyncPending& after) {
            return new_key(before.agents, after.agents);
        });
}

std::expected<void, std::string> replace_pending_mcp_servers(SyncServices& app, config::McpServers group,
                                                             std::optional<config::McpServers> refused) {
    return replace_pending(
        app,
        [&](SyncPending& pending) {
            pending.mcp = std::move(group);
            if (refused) pending.refused.mcp = std::move(*refused);
        },
        [](const SyncPending& before, const SyncPending& after) { return new_key(before.mcp, after.mcp); });
}

std::expected<void, std::string> replace_pending_skill_repos(
    SyncServices& app, std::vector<std::string> group, std::optional<std::vector<std::string>> refused) {
    return replace_pending(
        app,
        [&](SyncPending& pending) {
            pending.skills = std::move(group);
            if (refused) pending.refused.skills = std::move(*refused);
        },
        [](const SyncPending& before, const SyncPending& after) {
            // Compared as a set: a list that is only reordered or shortened starts no notice.
            const TextSet old = set_of(before.skills);
            return std::any_of(after.skills.begin(), after.skills.end(),
                               [&](const std::string& repo) { return !old.contains(repo); });
        });
}

// Takes its own share of the notices object, since it is spawned and may outlive the call that
// started it. Without one it ends at once.
boost::asio::awaitable<void> show_sync_pending_notice(std::shared_ptr<events::DesktopNotices> notices) {
    if (!notices) co_return;
    (void)co_await notices->notify(std::string(kPendingNoticeTitle), std::string(kPendingNoticeBody));
}

boost::asio::awaitable<std::expected<void, std::string>> apply_incoming_item(
    SyncServices& app, std::string key, ordered_json value, std::optional<ordered_json> last_body) {
    // Loaded before the key is looked at, so a configuration that does not load fails every key,
    // including those that make no use of it.
    auto loaded = config::load_config_file();
    if (!loaded) co_return std::unexpected(loaded.error().message());
    // Refers into `loaded`, which lives in this coroutine's frame. The apply functions take it by
    // reference and are awaited here, so it outlasts them.
    const config::Config& config = *loaded;
    if (key == "settings") co_return write_settings(value, *app.events);
    if (key == "keybindings") {
        // Checked before anything is written, so the saved key bindings stay as they are when the
        // value has another shape.
        if (!value.is_object()) co_return std::unexpected(std::string("keybindings must be an object"));
        auto text = json::write_pretty(value);
        if (!text) co_return std::unexpected(text.error().message());
        auto saved = files::save_keybindings(paths::config_dir(), *text);
        if (!saved) co_return std::unexpected(std::move(saved.error()));
        co_return Outcome{};
    }
    if (key == "agents") co_return co_await apply_agents(app, config, value, last_body);
    if (key == "mcp") co_return co_await apply_servers(app, config, value, last_body);
    if (key == "skills") co_return co_await apply_skills(app, config, value, last_body);
    // An unknown key changes nothing and counts as success.
    co_return Outcome{};
}

}  // namespace trelvin::app::sync
