#pragma once
// Whether a connection may be copied for a worktree, what the copy is
// called and where it lives, and its entry in db-copies.json.
#include <filesystem>
#include <optional>
#include <string>

#include "config/connection.hpp"
#include "db/copies/records.hpp"

namespace trelvin::db {

// Separates the source part of a copy's name from the agent part.
inline constexpr std::string_view kCopyMarker = "__tv_";

// What the copy job knows about one copy to be made.
struct CopyRequest {
    std::string connection;
    config::ConnectionConfig config;
    std::string space;
    std::filesystem::path worktree;
    std::string agent;
    std::optional<std::string> password;
    bool dump = false;
};

std::optional<std::string> copy_blocker(const std::string& name, const config::ConnectionConfig& config,
                                        const CopySettings& settings);
std::string copy_slug(std::string_view text);
std::string server_copy_name(std::string_view database, std::string_view agent, std::string_view worktree);
// The shortened form of a server copy name: the database cut to fit, the
// marker, the agent slug and six hex digits of SHA-256 over `key`.
std::string hashed_copy_name(std::string_view database, std::string_view agent, std::string_view key);
std::filesystem::path sqlite_copy_path(const std::filesystem::path& source,
                                       const std::filesystem::path& space,
                                       const std::filesystem::path& worktree);
std::string random_hex_pair();
// Read, find-or-make and save happen as one step under the copies-file
// lock. A new entry's id and server name differ from every other record's.
CopyEntry prepare_copy_entry(const std::filesystem::path& copies_path, const CopyRequest& request);
std::string copy_connection_name(const CopyEntry& entry);
config::ConnectionConfig copy_connection_config(const CopyEntry& entry,
                                                const config::ConnectionConfig& source);

}  // namespace trelvin::db
