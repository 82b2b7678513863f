#pragma once
// The folder picker of an SSH host: one `ssh` run that changes into a folder
// there and prints its absolute path and its sub-folders. A password that
// worked is saved for the host.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/runtime.hpp"
#include "json/value.hpp"
#include "secrets/backend.hpp"
#include "ssh/askpass_channel.hpp"

namespace trelvin::app::files {

inline constexpr std::string_view kEnterHost = "Enter the host first.";
inline constexpr std::string_view kNotSshDestination = "That does not look like an SSH destination.";
inline constexpr std::string_view kSshNoMessage = "ssh failed with no message";
inline constexpr std::string_view kRemoteFolderMissing = "That folder does not exist on the host.";

struct RemoteDirListing {
    std::string path;
    std::vector<std::string> dirs;
    bool operator==(const RemoteDirListing&) const = default;
};

json::ordered_json to_json(const RemoteDirListing& listing);

// The script the remote `sh` runs: into the folder ("$HOME" unquoted for none
// or for exactly "$HOME", else the path as one quoted word), then `pwd` and
// one line per sub-folder.
std::string remote_dirs_script(const std::optional<std::string>& path);

// ssh's arguments: batch mode without a password (with one, askpass pairs go
// into the environment instead), the shared connection, "--", the host, and
// the script for `sh -c` as one word.
std::vector<std::string> remote_dirs_args(const std::string& host, const std::string& script,
                                          bool with_password);

// The listing in the script's output (CRLF or LF), hidden and glob-only
// names left out, names in byte order; the missing-folder text for the marker.
std::expected<RemoteDirListing, std::string> read_remote_dirs(std::string_view output);

using AskpassServerSource = std::function<std::shared_ptr<ssh::AskpassServer>()>;

boost::asio::awaitable<std::expected<json::ordered_json, std::string>> remote_dirs(
    async::Runtime& runtime, std::shared_ptr<secrets::SecretBackend> secrets, AskpassServerSource askpass,
    std::string host, std::optional<std::string> path, std::optional<std::string> password);

}  // namespace trelvin::app::files
