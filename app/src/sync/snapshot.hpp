#pragma once
// This machine's side of settings sync: the five synced items as they stand
// now (UI settings, key bindings, agents, MCP servers, skill choices), with
// what waits for consent sent onward as if it were local, and the forms
// that sync and the settings backup share. Secret-looking entries stay home
// and are named in the status instead.
#include <boost/asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "async/runtime.hpp"
#include "config/acp.hpp"
#include "config/config.hpp"
#include "config/mcp.hpp"
#include "json/value.hpp"
#include "sync/state.hpp"

namespace trelvin::app::sync {

inline constexpr std::string_view kKeybindingsFile = "keybindings.json";

// The item keys, in the order an exchange settles them.
inline constexpr std::array<std::string_view, 5> kSyncItemKeys = {"settings", "keybindings", "agents", "mcp",
                                                                  "skills"};

// Item key to its value; always all five keys, an absent item as none.
using SyncSnapshot = std::map<std::string, std::optional<json::ordered_json>, std::less<>>;

// A git query waits no longer than this: the snapshot is rebuilt every few
// seconds while sync is on.
inline constexpr std::chrono::milliseconds kGitQueryLimit = std::chrono::seconds(15);

// The agents without their env, by key; those whose command or an argument
// looks secret left out.
json::ordered_json agents_for_sync(const config::AcpAgents& agents);

// Whether the server stays home: a query in its URL, or a command,
// argument or URL that looks secret.
bool mcp_server_held_back(const config::McpServerConfig& server);
json::ordered_json mcp_servers_for_sync(const config::McpServers& servers);

// `git -C folder a b c` as the system runs git on its own: the trimmed
// output, none when git cannot run or fails.
boost::asio::awaitable<std::optional<std::string>> git_query(std::filesystem::path folder, std::string a,
                                                             std::string b, std::string c);

// The shareable address of a skill folder cloned under skill-repos: the
// clone's origin without its login, or for a folder inside the clone its
// "/tree/<branch>/<path>" form. Known answers, none included, are kept for
// the life of the process.
boost::asio::awaitable<std::optional<std::string>> skill_repo_source(std::filesystem::path folder);

// {"off": [...], "repos": [...]}, each sorted and without repeats. `config`
// must outlive the call.
boost::asio::awaitable<json::ordered_json> skills_for_sync(const config::Config& config);

// Reads config.toml, sync-pending.json, keybindings.json and settings.json
// (on the blocking pool) and replaces the skipped labels of `shared`. Never
// fails: what cannot be read is absent or empty.
boost::asio::awaitable<SyncSnapshot> build_sync_snapshot(async::Runtime& runtime, SyncShared& shared);

}  // namespace trelvin::app::sync
