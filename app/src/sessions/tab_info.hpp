#pragma once
// TabInfo: the record of one tab that the front-end receives in
// "session-event" and in tab lists. Every writer of it uses tab_info_json,
// so the keys and their order are the same everywhere.
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "sessions/manager.hpp"

namespace trelvin::app::sessions {

// Where a tab stands against its cap today.
struct SpendStatus {
    std::uint64_t tokens = 0;
    double usd = 0.0;
    Cap cap;
    bool paused = false;
    bool lifted = false;
    bool operator==(const SpendStatus&) const = default;
};

struct TabInfo {
    std::string id;
    std::string title;
    TabStatus status = TabStatus::Idle;
    std::string group;
    std::string folder;
    std::optional<std::string> path;
    std::optional<RemoteSpace> remote;
    bool auto_approve = false;
    std::optional<std::int64_t> saved_id;
    std::optional<std::string> acp_agent;
    std::optional<std::string> branch;
    std::uint64_t touched = 0;
    std::optional<std::string> parent;
    bool parent_proven = false;
    std::string agent_name;
    bool managed = false;
    bool chat = false;
    bool incognito = false;
    std::optional<std::string> reviews;
    SpendStatus spend;
    std::optional<std::string> waiting_on;
    std::optional<std::string> level;
    bool operator==(const TabInfo&) const = default;
};

// Whether a folder is one of the system's own worktrees: its grandparent is
// the worktrees folder of the data folder.
bool is_app_worktree(const std::filesystem::path& folder);

// Today's spend against the cap that holds the tab.
SpendStatus spend_status_of(const TabState& state, const Caps& caps, const std::string& day);

// The record of the live tab, its state read under the read lock.
boost::asio::awaitable<TabInfo> tab_info(SessionsManager& manager, Session& tab);
// One record per rail tab, in rail order.
boost::asio::awaitable<std::vector<TabInfo>> list_tab_infos(SessionsManager& manager);

// The JSON object, keys in their fixed order; non-finite numbers as null.
json::ordered_json tab_info_json(const TabInfo& info);

}  // namespace trelvin::app::sessions
