/*
 * Resolves an optional session to the folder that git commands should run in, either together with
 * its tab or as the root of the repository around it; the first lookup that fails ends the call
 * with its own error.
 */
#include "git_commands/tab_folder.hpp"

#include <utility>

#include "git/runner.hpp"
#include "sessions/command_helpers.hpp"

namespace trelvin::app::git_commands {

namespace asio = boost::asio;

asio::awaitable<std::expected<TabFolder, std::string>> tab_folder(sessions::SessionsManager& manager,
                                                                  std::optional<std::string> session,
                                                                  std::string_view purpose) {
    auto tab = co_await sessions::session_or_active(manager, session);
    if (!tab) co_return std::unexpected(std::move(tab.error()));
    // Asks with the id of the tab just found, not with session again: when session is none, the
    // active tab could change between the two awaits, and tab and folder would then belong to
    // different tabs.
    auto folder = co_await sessions::session_folder(manager, (*tab)->id, purpose);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    co_return TabFolder{.tab = std::move(*tab), .folder = std::filesystem::path(std::move(*folder))};
}

asio::awaitable<std::expected<std::string, std::string>> repo_root_of(sessions::SessionsManager& manager,
                                                                      std::optional<std::string> session,
                                                                      std::string_view purpose) {
    auto folder = co_await sessions::session_folder(manager, session, purpose);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    co_return co_await git::repo_root(std::move(*folder));
}

}  // namespace trelvin::app::git_commands
