#pragma once
// Opening a new tab (a chat, a remote folder over SSH, or a local folder,
// which in a git repository gets a worktree and branch of its own so that
// two agents never share a checkout), and the tab commands around it:
// listing the tabs, choosing the active one, starting a fresh conversation.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "sessions/tab_info.hpp"
#include "tabs/services.hpp"

namespace trelvin::app::tabs {

enum class ChatKind { None, Chat, Incognito };

// "chat" or "incognito" when asked for; else a chat only for the group
// "Chats" (exactly) with neither a space nor a remote host given.
// "Unknown kind of chat: {}." for any other text.
std::expected<ChatKind, std::string> resolve_chat_kind(const std::optional<std::string>& chat,
                                                       const std::optional<std::string>& group,
                                                       bool space_or_host);

// One open tab as the folder choice sees it.
struct FolderCandidate {
    std::string group;
    bool has_parent = false;
    std::optional<std::filesystem::path> folder;
};

// The folder of the first tab of the requested group (tabs without a parent
// first), unless no group is asked, it is the active tab's group, or no tab
// of it has a folder: then the default folder.
std::optional<std::filesystem::path> pick_group_folder(
    const std::optional<std::string>& group, const std::optional<std::string>& active_group,
    const std::optional<std::filesystem::path>& default_folder,
    const std::vector<FolderCandidate>& candidates);

// Absolute paths stay; "~" (with the slashes that follow it) and relative
// paths are taken from HOME. "~x" is the folder x under HOME, never another
// person's home; an unset HOME leaves the rest relative.
std::filesystem::path resolve_home_path(std::string_view typed);

struct CreateAgentArgs {
    std::optional<std::string> group;
    std::optional<std::string> space;
    std::optional<std::string> remote_host;
    std::optional<std::string> remote_path;
    std::optional<bool> auto_branch;
    std::optional<std::string> acp_agent;
    std::optional<std::string> branch;
    std::optional<std::string> chat;
};

// The new tab's record; it is active, announced ("session-event") and
// saved. On failure no tab was added and any reserved name is free again.
boost::asio::awaitable<std::expected<sessions::TabInfo, std::string>> create_agent(TabServices& services,
                                                                                   CreateAgentArgs args);

// {"active": id, "sessions": [TabInfo…]}.
json::ordered_json write_agent_list(const std::string& active, const std::vector<sessions::TabInfo>& tabs);
boost::asio::awaitable<json::ordered_json> list_agents(TabServices& services);

// "No such session." when no open tab has the id.
boost::asio::awaitable<std::expected<void, std::string>> select_agent(TabServices& services, std::string id);

// The tab forgets its stored conversation, its task items and its workflow
// run; its agent and everything else stay.
boost::asio::awaitable<std::expected<void, std::string>> new_session(TabServices& services,
                                                                     std::optional<std::string> session);

}  // namespace trelvin::app::tabs
