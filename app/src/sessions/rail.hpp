#pragma once
// The tab rail across restarts: tabs.json in the configuration folder holds
// one TabSnapshot per saved tab, in rail order. Incognito tabs, reviewer
// tabs and the manager tab are not saved. The rail is saved after every
// change a snapshot would show, never at quit.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/document.hpp"
#include "json/read_error.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "sessions/manager.hpp"

namespace trelvin::app::sessions {

// The kind of agent session; one value, written "claudecode" ("trelvin"
// reads as it too).
enum class AgentKind : std::uint8_t { ClaudeCode };

struct TabSnapshot {
    std::string title;
    std::string group;
    std::optional<std::filesystem::path> space;
    AgentKind kind = AgentKind::ClaudeCode;
    std::optional<RemoteSpace> remote;
    std::optional<std::string> auto_branch;
    std::optional<std::string> acp_agent;
    std::map<std::string, std::string> hosted_prefs;
    std::optional<std::string> opened_level;
    bool auto_approve = false;
    std::optional<std::string> acp_session;
    std::optional<std::int64_t> store_id;
    bool active = false;
    std::uint64_t touched = 0;
    std::optional<std::string> agent_name;
    std::optional<std::filesystem::path> scratch;
    // The agent name of the tab that opened this one.
    std::optional<std::string> parent;
    bool parent_proven = false;
    Spend spend;
    // The live tab's id; never stored.
    std::optional<std::string> id;
    bool operator==(const TabSnapshot&) const = default;
};

// The readers of a snapshot's nested values. "spend" must be an object
// (a "usd" of null, as a non-finite amount is written, reads as 0.0);
// "remote" and the paths may be null.
json::ReadResult<void> read_value(const json::Node& node, AgentKind& out);
json::ReadResult<void> read_value(const json::Node& node, RemoteSpace& out);
json::ReadResult<void> read_value(const json::Node& node, Spend& out);
json::ReadResult<void> read_value(const json::Node& node, TabSnapshot& out);
json::ReadResult<Spend> read_spend(const json::Node& node);
json::ReadResult<std::optional<RemoteSpace>> read_remote_space(const json::Node& node);
json::ReadResult<AgentKind> read_tab_kind(const json::Node& node);
json::ReadResult<std::optional<std::filesystem::path>> read_opt_string(const json::Node& node);

std::filesystem::path rail_file();

// The snapshot of a live tab, under its read lock; `parent` is left for the
// caller.
boost::asio::awaitable<TabSnapshot> tab_snapshot(Session& tab, bool active);

// The stored form: all nineteen keys in order, absent values as null.
json::ordered_json snapshot_json(const TabSnapshot& snapshot);
// The file's text: pretty, "[]" for an empty rail, no newline at the end.
json::WriteResult<std::string> rail_text(const std::vector<TabSnapshot>& snapshots);

// tabs.json in file order. A missing file gives none; a damaged one is set
// aside with a warning line and gives none.
std::vector<TabSnapshot> load_rail();

// Writes tabs.json from the open tabs (0600, through a temporary sibling).
// Saves run one at a time; a save whose request a later save has already
// covered writes nothing. Failures are warning lines, never the caller's.
boost::asio::awaitable<void> save_rail(SessionsManager& manager);

}  // namespace trelvin::app::sessions
