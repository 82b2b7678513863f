/*
 * Carries the open tabs to tabs.json and back. On the way out save_rail lists the tabs,
 * tab_snapshot copies each one under its lock, rail_text lays the copies out through
 * snapshot_json, and a blocking job replaces the file. On the way in load_rail builds snapshots
 * from the stored items, with the read_value overloads taking the nested values apart. Saves share
 * two counters and a lock held by the manager; each request is numbered before it waits, so one
 * write can answer several. A new stored field needs its line in the reader, in the copy and in
 * the writer alike.
 */
#include "sessions/rail.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <unordered_map>

#include "json/record.hpp"
#include "paths/paths.hpp"
#include "sessions/remote_space_json.hpp"
#include "sessions/state_file.hpp"
#include "sessions/stored_records.hpp"
#include "util/fs.hpp"

namespace trelvin::app::sessions {

namespace fs = std::filesystem;
using json::or_null;
using json::ordered_json;

namespace {

// The order carries no meaning, since read_value drops the index. A file that says "trelvin" is
// written back as "claudecode" by snapshot_json.
constexpr std::array<std::string_view, 2> kAgentKinds = {"claudecode", "trelvin"};

// Keeps "no path" apart from an empty path: the first becomes null, the second "", and
// read_opt_string turns each back into what it was.
ordered_json path_or_null(const std::optional<fs::path>& path) {
    return path ? ordered_json(path->string()) : ordered_json(nullptr);
}

void warn(const std::string& line) { std::fputs(line.c_str(), stderr); }

}  // namespace

json::ReadResult<void> read_value(const json::Node& node, AgentKind& out) {
    // Both words are the one kind.
    const std::size_t index = TRY(json::read_word(node, kAgentKinds));
    (void)index;
    out = AgentKind::ClaudeCode;
    return {};
}

json::ReadResult<void> read_value(const json::Node& node, RemoteSpace& out) {
    return json::read_record(node, "struct RemoteSpace",
                             {json::required("host", out.host), json::required("path", out.path)});
}

json::ReadResult<void> read_value(const json::Node& node, Spend& out) {
    auto usd = [&out](const json::Node& value) -> json::ReadResult<void> {
        if (value->is_null()) {
            out.usd = 0.0;
            return {};
        }
        return json::read_value(value, out.usd);
    };
    // All four keys are optional, so {} is an accepted spend; only "usd" needs its own reader, for
    // the null case.
    return json::read_record(
        node, "struct Spend",
        {json::optional("day", out.day), json::optional("tokens", out.tokens),
         json::field_with("usd", json::Presence::Optional, usd), json::optional("lifted", out.lifted)});
}

json::ReadResult<Spend> read_spend(const json::Node& node) { return json::get<Spend>(node); }
json::ReadResult<std::optional<RemoteSpace>> read_remote_space(const json::Node& node) {
    return json::get<std::optional<RemoteSpace>>(node);
}
json::ReadResult<AgentKind> read_tab_kind(const json::Node& node) { return json::get<AgentKind>(node); }

// Null is a valid answer, not an error: it gives an empty optional, while any other value that is
// not a string fails.
json::ReadResult<std::optional<fs::path>> read_opt_string(const json::Node& node) {
    if (node->is_null()) return std::nullopt;
    if (!node->is_string()) return std::unexpected(node.invalid_type("a path string"));
    return fs::path(node->get_ref<const std::string&>());
}

json::ReadResult<void> read_value(const json::Node& node, TabSnapshot& out) {
    auto space = [&out](const json::Node& value) -> json::ReadResult<void> {
        out.space = TRY(read_opt_string(value));
        return {};
    };
    auto scratch = [&out](const json::Node& value) -> json::ReadResult<void> {
        out.scratch = TRY(read_opt_string(value));
        return {};
    };
    // Only "title" and "group" must be present, so a record without the other keys still loads.
    // The snapshot's id has no field here.
    return json::read_record(
        node, "struct TabSnapshot",
        {json::required("title", out.title), json::required("group", out.group),
         json::field_with("space", json::Presence::Optional, space), json::optional("kind", out.kind),
         json::optional("remote", out.remote), json::optional("auto_branch", out.auto_branch),
         json::optional("acp_agent", out.acp_agent), json::optional("hosted_prefs", out.hosted_prefs),
         json::optional("opened_level", out.opened_level), json::optional("auto_approve", out.auto_approve),
         json::optional("acp_session", out.acp_session), json::optional("store_id", out.store_id),
         json::optional("active", out.active), json::optional("touched", out.touched),
         json::optional("agent_name", out.agent_name),
         json::field_with("scratch", json::Presence::Optional, scratch), json::optional("parent", out.parent),
         json::optional("parent_proven", out.parent_proven), json::optional("spend", out.spend)});
}

fs::path rail_file() { return paths::config_dir() / "tabs.json"; }

// One read guard covers all the copying, so the fields belong to one moment of the tab. The tab is
// taken by reference across a suspension: the caller must keep it alive until this finishes, as
// save_rail does with its list of handles.
boost::asio::awaitable<TabSnapshot> tab_snapshot(Session& tab, bool active) {
    auto state = co_await tab.state.read();
    TabSnapshot s;
    s.title = state->title;
    s.group = state->group;
    s.space = state->space;
    s.remote = state->remote;
    s.auto_branch = state->auto_branch;
    s.acp_agent = state->acp_agent;
    s.hosted_prefs = state->hosted_prefs;
    s.opened_level = state->opened_level;
    s.auto_approve = state->auto_approve;
    s.acp_session = state->acp_session;
    s.store_id = state->saved_id;
    s.active = active;
    s.touched = state->touched;
    s.agent_name = state->agent_name;
    s.scratch = state->scratch;
    s.parent_proven = state->parent_proven;
    s.spend = state->spend;
    s.id = tab.id;
    co_return s;
}

ordered_json snapshot_json(const TabSnapshot& s) {
    ordered_json out = ordered_json::object();
    out["title"] = s.title;
    out["group"] = s.group;
    out["space"] = path_or_null(s.space);
    out["kind"] = "claudecode";
    write_remote_space(out, s.remote);
    out["auto_branch"] = or_null(s.auto_branch);
    out["acp_agent"] = or_null(s.acp_agent);
    // Starts as an object, so a tab without preferences gives {} and not null.
    ordered_json prefs = ordered_json::object();
    for (const auto& [key, value] : s.hosted_prefs) prefs[key] = value;
    out["hosted_prefs"] = std::move(prefs);
    out["opened_level"] = or_null(s.opened_level);
    out["auto_approve"] = s.auto_approve;
    out["acp_session"] = or_null(s.acp_session);
    out["store_id"] = or_null(s.store_id);
    out["active"] = s.active;
    out["touched"] = s.touched;
    out["agent_name"] = or_null(s.agent_name);
    out["scratch"] = path_or_null(s.scratch);
    out["parent"] = or_null(s.parent);
    out["parent_proven"] = s.parent_proven;
    out["spend"] = spend_json(s.spend);
    return out;
}

json::WriteResult<std::string> rail_text(const std::vector<TabSnapshot>& snapshots) {
    ordered_json list = ordered_json::array();
    for (const TabSnapshot& s : snapshots) list.push_back(snapshot_json(s));
    return json::write_pretty(list);
}

std::vector<TabSnapshot> load_rail() { return load_stored_items<TabSnapshot>(rail_file()); }

boost::asio::awaitable<void> save_rail(SessionsManager& manager) {
    // The number is taken before waiting for the lock. Say save 1 is writing when requests 2 and 3
    // arrive: save 2 then gets the lock, covers 3 and writes, and save 3 finds 3 already done and
    // returns.
    const std::uint64_t asked = manager.rail_saves_asked.fetch_add(1) + 1;
    auto lock = co_await manager.rail_save_lock.lock();
    // A save that began after this request read the tabs after it: its file
    // already shows what the caller changed.
    if (manager.rail_saves_done >= asked) co_return;
    // Must be read before the tabs are: a request counted after this point may stand for a change
    // the copies below missed, so it has to write for itself.
    const std::uint64_t covered = manager.rail_saves_asked.load();

    const std::string active = co_await active_tab_id(manager);
    std::vector<SessionPtr> kept;
    // Maps the live id of each saved tab to its agent name. Ids are not stored, so a parent link
    // has to be written as a name.
    std::unordered_map<std::string, std::string> names;
    for (const SessionPtr& tab : co_await list_sessions(manager)) {
        auto state = co_await tab->state.read();
        if (state->incognito || state->reviews) continue;
        names.emplace(tab->id, state->agent_name);
        kept.push_back(tab);
    }
    // A second pass, because a tab may stand in the rail before its parent and the names must be
    // complete first. A parent that is closed or was skipped above is not found, and the link is
    // written as null.
    std::vector<TabSnapshot> snapshots;
    for (const SessionPtr& tab : kept) {
        std::optional<std::string> parent;
        {
            // The braces release this guard before tab_snapshot takes the same tab's lock for
            // itself.
            auto state = co_await tab->state.read();
            if (state->parent)
                if (auto it = names.find(*state->parent); it != names.end()) parent = it->second;
        }
        TabSnapshot snapshot = co_await tab_snapshot(*tab, tab->id == active);
        snapshot.parent = std::move(parent);
        snapshots.push_back(std::move(snapshot));
    }

    auto text = rail_text(snapshots);
    if (!text) {
        warn(fmt::format("warning: the tab rail was not saved: {}\n", text.error().message()));
        co_return;
    }
    // The job owns its path and bytes, so nothing it uses on the blocking thread belongs to this
    // coroutine. The save lock stays held while it runs, which keeps an older rail from landing on
    // top of a newer one.
    auto job = [path = rail_file(), bytes = std::move(*text)] {
        return util::write_atomic_with_mode(path, bytes, 0600);
    };
    auto written = co_await manager.runtime().run_blocking(std::move(job));
    if (!written) {
        warn(fmt::format("warning: could not write {}: {}\n", rail_file().string(),
                         written.error().message()));
        co_return;
    }
    // Reached only after a successful write. After a failure the count stays behind, so a request
    // already waiting tries again instead of counting itself as covered.
    manager.rail_saves_done = covered;
}

}  // namespace trelvin::app::sessions
