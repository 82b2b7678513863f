/*
 * Stores the incoming entries awaiting consent, together with the refused ones, as one JSON file
 * and turns them into what the window shows. The two read_value overloads and
 * pending_groups_to_json mirror each other, one pair reading the groups and the other writing
 * them. Changes go through update_sync_pending, which loads, edits and saves under the mutex in
 * SyncShared, while the view loads the file without taking it. Nothing is cached between calls.
 */
#include "sync/pending.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "config/acp_json.hpp"
#include "config/config.hpp"
#include "error/error.hpp"
#include "error/try.hpp"
#include "json/writer.hpp"
#include "paths/paths.hpp"
#include "sync/entries_json.hpp"
#include "util/fs.hpp"

namespace trelvin::app::sync {

namespace fs = std::filesystem;
using json::ordered_json;

namespace {

constexpr mode_t kPendingFileMode = 0644;

}  // namespace

fs::path sync_pending_path() { return paths::config_dir() / kSyncPendingFile; }

json::ReadResult<void> read_value(const json::Node& node, PendingGroups& out) {
    // Filled aside and moved out only once the whole record has been read, so a failed read leaves
    // the caller's value as it was.
    PendingGroups groups;
    auto read_mcp = [&groups](const json::Node& n) { return read_mcp_servers(n, groups.mcp); };
    TRY_VOID(json::read_record(
        node, "struct SyncPending",
        {json::optional("agents", groups.agents), json::field_with("mcp", json::Presence::Optional, read_mcp),
         json::optional("skills", groups.skills)}));
    out = std::move(groups);
    return {};
}

json::ReadResult<void> read_value(const json::Node& node, SyncPending& out) {
    SyncPending pending;
    // The base part by itself, so that its three groups are read just as in a plain PendingGroups,
    // next to "refused" in the same object.
    PendingGroups& own = pending;
    auto read_mcp = [&own](const json::Node& n) { return read_mcp_servers(n, own.mcp); };
    // pending.refused is a PendingGroups, which picks the overload above; refused groups therefore
    // do not nest further.
    auto read_refused = [&pending](const json::Node& n) { return read_value(n, pending.refused); };
    TRY_VOID(json::read_record(
        node, "struct SyncPending",
        {json::optional("agents", own.agents), json::field_with("mcp", json::Presence::Optional, read_mcp),
         json::optional("skills", own.skills),
         json::field_with("refused", json::Presence::Optional, read_refused)}));
    out = std::move(pending);
    return {};
}

ordered_json pending_groups_to_json(const PendingGroups& groups) {
    ordered_json agents = ordered_json::object();
    for (const auto& [key, agent] : groups.agents) agents[key] = config::acp_agent_to_json(agent);
    ordered_json mcp = ordered_json::object();
    for (const auto& [name, server] : groups.mcp) mcp[name] = mcp_server_to_json(server);
    ordered_json out = ordered_json::object();
    out["agents"] = std::move(agents);
    out["mcp"] = std::move(mcp);
    out["skills"] = groups.skills;
    return out;
}

SyncPending load_sync_pending() {
    auto doc = read_json_file(sync_pending_path());
    if (!doc) return {};
    auto pending = json::get<SyncPending>(doc->root());
    if (!pending) return {};
    return std::move(*pending);
}

std::expected<void, std::string> save_sync_pending(const SyncPending& pending) {
    std::error_code ec;
    fs::create_directories(paths::config_dir(), ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
    // Only the base part converts here, which is why the refused groups are added under their own
    // key afterwards.
    ordered_json out = pending_groups_to_json(pending);
    out["refused"] = pending_groups_to_json(pending.refused);
    auto text = json::write_compact(out);
    if (!text) return std::unexpected(text.error().message());
    auto written = util::write_atomic_with_mode(sync_pending_path(), *text, kPendingFileMode);
    if (!written) {
        const CoreError& error = written.error();
        return std::unexpected(error.kind() == CoreError::Kind::Io ? error.io_error().message()
                                                                   : error.message());
    }
    return {};
}

std::expected<SyncPending, std::string> update_sync_pending(SyncShared& shared,
                                                            const std::function<void(SyncPending&)>& change) {
    // Held from the load to the save: two callers that loaded the same set would otherwise each
    // write their own copy, and the later save would drop the earlier change. `change` runs with
    // the mutex held.
    std::lock_guard lock(shared.pending_file_mutex);
    SyncPending pending = load_sync_pending();
    change(pending);
    if (auto saved = save_sync_pending(pending); !saved) return std::unexpected(std::move(saved.error()));
    return pending;
}

ordered_json sync_pending_view() {
    const SyncPending pending = load_sync_pending();
    const config::Config config = config::load_config_file().value_or(config::default_config());
    ordered_json marked_agents = ordered_json::array();
    for (const auto& [key, agent] : pending.agents) {
        // A key the config lacks is new, not a replacement, and stays unmarked. With a local
        // command "node" and args ["a"], pending args ["b"] mark the key; a difference in env
        // alone does not.
        const auto local = config.acp.find(key);
        if (local != config.acp.end() &&
            (local->second.command != agent.command || local->second.args != agent.args))
            marked_agents.push_back(key);
    }
    ordered_json marked_mcp = ordered_json::array();
    for (const auto& [name, server] : pending.mcp) {
        const auto local = config.mcp.servers.find(name);
        if (local != config.mcp.servers.end() && !same_mcp_server(local->second, server))
            marked_mcp.push_back(name);
    }
    // Passes as PendingGroups, so the refused items never reach the view.
    ordered_json view = pending_groups_to_json(pending);
    view["replacing"] = ordered_json{{"agents", std::move(marked_agents)}, {"mcp", std::move(marked_mcp)}};
    return view;
}

std::expected<void, std::string> add_pending_skill_repos(SyncShared& shared, events::EventSink& events,
                                                         std::vector<std::string> repos) {
    auto saved = update_sync_pending(shared, [&repos](SyncPending& pending) {
        // The search sees what earlier rounds appended, so repeats within `repos` collapse too:
        // pending [A] with repos [B, A, B] becomes [A, B]. A source is moved from only after its
        // search is done.
        for (auto& repo : repos)
            if (std::find(pending.skills.begin(), pending.skills.end(), repo) == pending.skills.end())
                pending.skills.push_back(std::move(repo));
    });
    if (!saved) return std::unexpected(std::move(saved.error()));
    // The view reads the file again, so this has to follow the successful save; by now the mutex
    // is released, and a later update may already show.
    events.emit("sync-pending", sync_pending_view());
    return {};
}

}  // namespace trelvin::app::sync
