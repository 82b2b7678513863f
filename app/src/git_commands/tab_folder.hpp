#pragma once
// The tab a git command is about and the folder its git runs in.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sessions/manager.hpp"

namespace trelvin::app::git_commands {

struct TabFolder {
    sessions::SessionPtr tab;
    std::filesystem::path folder;
};

// The named tab, else the active one, with its working folder; "No session
// is available." or "This agent has no folder {purpose}.".
boost::asio::awaitable<std::expected<TabFolder, std::string>> tab_folder(sessions::SessionsManager& manager,
                                                                         std::optional<std::string> session,
                                                                         std::string_view purpose);

// The top folder of the repository that holds the tab's folder; the
// failures of tab_folder, or "Not a git repository.".
boost::asio::awaitable<std::expected<std::string, std::string>> repo_root_of(
    sessions::SessionsManager& manager, std::optional<std::string> session, std::string_view purpose);

}  // namespace trelvin::app::git_commands
