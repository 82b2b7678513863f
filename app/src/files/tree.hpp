#pragma once
// The file tree of the workspace as one flat list: a local folder walked on
// disk with its ignore files honoured, or a remote folder listed by one
// `find` on the host. The notes list and app control list folders the same
// way.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "async/runtime.hpp"
#include "files/folder.hpp"
#include "json/value.hpp"
#include "secrets/backend.hpp"
#include "sessions/manager.hpp"
#include "ssh/askpass_channel.hpp"
#include "ssh/remote.hpp"

namespace trelvin::app::files {

inline constexpr std::size_t kTreeEntryLimit = 5000;
// Levels below the listed folder: depth runs from 0 to 5.
inline constexpr std::size_t kTreeDepthLimit = 6;
// Threads reading a local tree at once, the walking one included.
inline constexpr unsigned kTreeWalkThreads = 4;
inline constexpr std::chrono::milliseconds kRemoteListingLimit = std::chrono::seconds(30);

struct DirEntry {
    // Relative to the listed folder, joined with "/".
    std::string path;
    std::string name;
    bool is_dir = false;
    // 0 for an entry directly inside the listed folder.
    std::uint64_t depth = 0;
    bool operator==(const DirEntry&) const = default;
};

json::ordered_json to_json(const DirEntry& entry);
json::ordered_json to_json(const std::vector<DirEntry>& entries);
// The same, taking the entries' texts.
json::ordered_json to_json(std::vector<DirEntry>&& entries);

// The walk of `root` on the blocking pool: ignore files honoured, ".git"
// dropped by name, links not followed, six levels, at most 5000 entries
// (one warning line past them), folders first, then by path in byte order.
// A folder that cannot be read gives an empty list.
boost::asio::awaitable<std::expected<std::vector<DirEntry>, std::string>> workspace_tree(
    async::Runtime& runtime, std::filesystem::path root, bool show_hidden);

// The `find … | head` line the host runs in the remote folder.
std::string remote_listing_command();
// The entries of that command's output, folders marked by what lies in them.
std::vector<DirEntry> read_remote_listing(std::string_view output);
// Runs the command in the remote folder and reads its output.
boost::asio::awaitable<std::expected<std::vector<DirEntry>, std::string>> remote_listing(
    ssh::SshWorkspace workspace, std::chrono::milliseconds limit = kRemoteListingLimit);

// The commands list_files and list_hidden_files: a remote tab's folder over
// SSH (its saved password read from `secrets` and served by the helper
// `askpass` gives, asked only then), else the local walk.
using AskpassSource = std::function<std::shared_ptr<ssh::AskpassServer>()>;
boost::asio::awaitable<FileAnswer> list_files(sessions::SessionsManager& manager,
                                              std::shared_ptr<secrets::SecretBackend> secrets,
                                              AskpassSource askpass, bool show_hidden);

}  // namespace trelvin::app::files
