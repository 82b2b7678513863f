#pragma once
// Where shared items are read from and written to, and what an exported
// item's file is called.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "sql/policy.hpp"

namespace trelvin::app::sessions {
class SessionsManager;
}

namespace trelvin::app::sharing {

// The local folder of the tab with that id (the active tab without one);
// none for an unknown id, a remote tab or a tab without a folder.
boost::asio::awaitable<std::optional<std::string>> tab_folder(sessions::SessionsManager& manager,
                                                              std::optional<std::string> tab_id);

// The configuration folder's "agents", then the workspace's ".claude/agents".
std::vector<std::filesystem::path> agent_setup_dirs(const std::filesystem::path& config_dir,
                                                    const std::filesystem::path& workspace);

// Whether `path`, or a folder between `root` and it, is a symbolic link;
// the root itself is not tested, and a path outside it is false. An entry
// that cannot be read counts as no link. Only a check for messages: writers
// must still not follow links.
bool has_link_below(const std::filesystem::path& root, const std::filesystem::path& path);

struct WorkspacePolicy {
    sql::Policy policy;
    // None when the workspace has no policy file.
    std::optional<std::string> text;
};

// Bytes of a file, or the system's error.
using ReadFile = std::function<std::expected<std::string, std::error_code>(const std::filesystem::path&)>;

// .trelvin/policy.toml of the workspace: the default policy when missing.
std::expected<WorkspacePolicy, std::string> read_workspace_policy(const std::filesystem::path& workspace,
                                                                  const ReadFile& read);

// A file-name stem of at most 64 of a-z, 0-9 and single inner "-";
// "shared" when the title leaves nothing.
std::string share_slug(std::string_view title);

}  // namespace trelvin::app::sharing
