/*
 * Assembles what this machine offers to sync. build_sync_snapshot reads the files on the blocking
 * pool, lays the refused and pending entries over the configured ones, and filters the result
 * through the secret tests. Skill folders become repository addresses by asking git, with the
 * answers kept in a cache shared by the whole process. The same hold-back tests decide both what
 * is left out and which labels go into SyncShared, so the two lists agree.
 */
#include "sync/snapshot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "config/acp_json.hpp"
#include "git/runner.hpp"
#include "paths/paths.hpp"
#include "skills/discovery.hpp"
#include "sync/entries_json.hpp"
#include "sync/pending.hpp"
#include "sync/secret_test.hpp"
#include "sync/ui_settings.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::sync {

namespace fs = std::filesystem;
using json::ordered_json;

namespace {

// env is not looked at, because agents_for_sync clears it before anything is sent.
bool agent_held_back(const config::AcpAgentConfig& agent) {
    return looks_secret(agent.command) || std::any_of(agent.args.begin(), agent.args.end(),
                                                      [](const std::string& a) { return looks_secret(a); });
}

void sort_unique(std::vector<std::string>& texts) {
    // std::unique drops only neighbouring repeats, so the sort has to come first. The fixed order
    // also keeps an unchanged set identical from one snapshot to the next.
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

// The components of `path`, without the empty one a trailing slash leaves.
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> out;
    for (const fs::path& part : path)
        if (!part.empty()) out.push_back(part);
    return out;
}

// The components of `folder` below `base`; none when it is not strictly
// inside.
std::optional<std::vector<fs::path>> below(const fs::path& folder, const fs::path& base) {
    const std::vector<fs::path> f = components(folder), b = components(base);
    // Compared by whole components, so "/a/repos-old" is not inside "/a/repos". For
    // "/a/repos/x/sub" the result is [x, sub]; the base itself gives none. The paths are compared
    // as written, with no links or dots resolved.
    if (f.size() <= b.size() || !std::equal(b.begin(), b.end(), f.begin())) return std::nullopt;
    return std::vector<fs::path>(f.begin() + static_cast<std::ptrdiff_t>(b.size()), f.end());
}

std::string path_text(const fs::path& path) { return util::from_utf8_lossy(path.native()); }

// Folder to source, never emptied: a clone's remote and branch are read
// once per process.
struct RepoSourceCache {
    // Guards `sources`; held only for a lookup or a store, never while git runs.
    std::mutex mutex;
    std::map<fs::path, std::optional<std::string>> sources;
};
RepoSourceCache& repo_source_cache() {
    static RepoSourceCache cache;
    return cache;
}

// The files a snapshot reads, read together off the I/O threads.
struct SnapshotFiles {
    config::Config config;
    SyncPending pending;
    std::optional<ordered_json> keybindings;
    std::optional<ordered_json> settings;
};

SnapshotFiles read_snapshot_files() {
    SnapshotFiles files;
    auto loaded = config::load_config_file();
    // An unreadable config gives the defaults, so the snapshot is still built.
    files.config = loaded ? std::move(*loaded) : config::default_config();
    files.pending = load_sync_pending();
    const fs::path folder = paths::config_dir();
    // Anything but a JSON object counts as no key bindings at all.
    if (auto keys = read_json_file(folder / kKeybindingsFile); keys && keys->root()->is_object())
        files.keybindings = keys->root().value();
    if (auto settings = read_ui_settings(folder)) files.settings = synced_ui_settings(*settings);
    return files;
}

// Later groups replace earlier entries of the same name.
template <class Map>
Map merged(Map configured, const Map& refused, const Map& pending) {
    // The pending groups go in last and win. If "x" is configured, refused and pending, the
    // pending entry is sent; if it is only configured and refused, the refused one is.
    for (const auto& [name, entry] : refused) configured.insert_or_assign(name, entry);
    for (const auto& [name, entry] : pending) configured.insert_or_assign(name, entry);
    return configured;
}

}  // namespace

ordered_json agents_for_sync(const config::AcpAgents& agents) {
    ordered_json out = ordered_json::object();
    for (const auto& [key, agent] : agents) {
        if (agent_held_back(agent)) continue;
        // A copy, so clearing env touches neither the configuration nor the caller's map.
        config::AcpAgentConfig sent = agent;
        sent.env.clear();
        out[key] = config::acp_agent_to_json(sent);
    }
    return out;
}

bool mcp_server_held_back(const config::McpServerConfig& server) {
    // Any question mark holds the server back, whatever the query says, since a query often
    // carries a key under a name the word list would miss.
    if (server.url && (server.url->find('?') != std::string::npos || looks_secret(*server.url))) return true;
    return looks_secret(server.command) || std::any_of(server.args.begin(), server.args.end(),
                                                       [](const std::string& a) { return looks_secret(a); });
}

ordered_json mcp_servers_for_sync(const config::McpServers& servers) {
    ordered_json out = ordered_json::object();
    for (const auto& [name, server] : servers)
        if (!mcp_server_held_back(server)) out[name] = mcp_server_to_json(server);
    return out;
}

boost::asio::awaitable<std::optional<std::string>> git_query(fs::path folder, std::string a, std::string b,
                                                             std::string c) {
    // Named: g++ 12 destroys a temporary inside a co_await expression twice.
    git::GitCall call{.folder = std::move(folder),
                      .args = {std::move(a), std::move(b), std::move(c)},
                      .limit = kGitQueryLimit,
                      .max_output = 64 * 1024};
    auto out = co_await git::git_call(std::move(call));
    if (!out) co_return std::nullopt;
    co_return std::move(*out);
}

boost::asio::awaitable<std::optional<std::string>> skill_repo_source(fs::path folder) {
    RepoSourceCache& cache = repo_source_cache();
    {
        // The braces end the lock before the first co_await: a coroutine may resume on another
        // thread, and a mutex must be unlocked by the thread that locked it. Two callers can
        // therefore miss together and both ask git; the later answer is stored.
        std::lock_guard lock(cache.mutex);
        if (auto hit = cache.sources.find(folder); hit != cache.sources.end()) co_return hit->second;
    }
    std::optional<std::string> source;
    const fs::path base = skills::installed_repos_dir();
    if (auto inside = below(folder, base)) {
        // The first component below the base names the clone, and what follows is the path inside
        // it. Git is asked in the clone's own folder.
        const fs::path clone = base / inside->front();
        std::string rest;
        for (auto part = inside->begin() + 1; part != inside->end(); ++part)
            rest += (rest.empty() ? "" : "/") + path_text(*part);
        // Named: g++ 12 destroys a temporary inside a co_await expression twice.
        auto remote = git_query(clone, "remote", "get-url", "origin");
        auto url = co_await std::move(remote);
        // Can turn the address into none when the remainder still looks secret; neither branch
        // below then runs and the source stays none.
        if (url) url = url_without_login(*url);
        if (url && rest.empty()) {
            source = std::move(url);
        } else if (url) {
            auto head = git_query(clone, "rev-parse", "--abbrev-ref", "HEAD");
            auto branch = co_await std::move(head);
            // A view into *url, which must stay unmoved until the format below is done. An origin
            // "host/o/r.git" on branch "main" with the inner path "skills/a" gives
            // "host/o/r/tree/main/skills/a". Without a branch there is no source.
            std::string_view repo = *url;
            while (repo.ends_with(".git")) repo.remove_suffix(4);
            if (branch) source = fmt::format("{}/tree/{}/{}", repo, *branch, rest);
        }
    }
    std::lock_guard lock(cache.mutex);
    // Stores none as well, so a folder without a shareable address does not start git again on the
    // next snapshot. `folder` is moved from here and must not be used afterwards.
    cache.sources.insert_or_assign(std::move(folder), source);
    co_return source;
}

boost::asio::awaitable<ordered_json> skills_for_sync(const config::Config& config) {
    std::vector<std::string> off = config.skills.off;
    sort_unique(off);
    std::vector<std::string> repos;
    for (const fs::path& root : config.skills.roots) {
        // One root at a time; roots that yield no source are dropped here and labelled later by
        // build_sync_snapshot.
        auto source = co_await skill_repo_source(root);
        if (source) repos.push_back(std::move(*source));
    }
    sort_unique(repos);
    ordered_json out = ordered_json::object();
    out["off"] = std::move(off);
    out["repos"] = std::move(repos);
    co_return out;
}

boost::asio::awaitable<SyncSnapshot> build_sync_snapshot(async::Runtime& runtime, SyncShared& shared) {
    auto read = [] { return read_snapshot_files(); };
    SnapshotFiles files = co_await runtime.run_blocking(std::move(read));
    const SyncPending& pending = files.pending;

    // Merging comes before the secret tests, so pending and refused entries are held back and
    // labelled like configured ones.
    const config::AcpAgents agents = merged(files.config.acp, pending.refused.agents, pending.agents);
    const config::McpServers servers = merged(files.config.mcp.servers, pending.refused.mcp, pending.mcp);

    ordered_json skills = co_await skills_for_sync(files.config);
    // The repository list is taken out, extended and put back. It needs sorting again, since the
    // additions sit at the end and may repeat a configured one: [a, c] plus [b, c] becomes [a, b,
    // c].
    std::vector<std::string> repos = skills["repos"].get<std::vector<std::string>>();
    repos.insert(repos.end(), pending.skills.begin(), pending.skills.end());
    repos.insert(repos.end(), pending.refused.skills.begin(), pending.refused.skills.end());
    sort_unique(repos);
    skills["repos"] = std::move(repos);

    std::vector<std::string> skipped;
    for (const auto& [key, agent] : agents)
        if (agent_held_back(agent)) skipped.push_back("agent " + key);
    for (const auto& [name, server] : servers)
        if (mcp_server_held_back(server)) skipped.push_back("MCP server " + name);
    const fs::path base = skills::installed_repos_dir();
    for (const fs::path& root : files.config.skills.roots) {
        // A root outside the installed clones has no repository to name, so it is not reported as
        // skipped.
        if (!below(root, base)) continue;
        // skills_for_sync has already asked for each of these roots, so this is answered from the
        // cache.
        auto source = co_await skill_repo_source(root);
        if (!source) skipped.push_back("skills " + path_text(root));
    }
    // Replaces the whole list, so a label goes away once its entry is no longer held back.
    set_sync_skipped(shared, std::move(skipped));

    SyncSnapshot snapshot;
    // An empty optional still creates its key, which keeps all five items present.
    snapshot.emplace("settings", std::move(files.settings));
    snapshot.emplace("keybindings", std::move(files.keybindings));
    snapshot.emplace("agents", agents_for_sync(agents));
    snapshot.emplace("mcp", mcp_servers_for_sync(servers));
    snapshot.emplace("skills", std::move(skills));
    co_return snapshot;
}

}  // namespace trelvin::app::sync
