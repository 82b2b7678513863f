#pragma once
// Pointing a worktree's untracked environment files at a copy, and putting
// the lines back when the copy goes.
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/connection.hpp"
#include "db/copies/records.hpp"

namespace trelvin::db {

boost::asio::awaitable<bool> git_tracks_file(std::filesystem::path folder, std::string path);
std::optional<std::string> rewrite_env_line(std::string_view segment, const std::filesystem::path& base,
                                            const config::ConnectionConfig& source,
                                            const config::ConnectionConfig& copy);
boost::asio::awaitable<std::vector<EnvEdit>> rewrite_env_files(std::filesystem::path worktree,
                                                               config::ConnectionConfig source,
                                                               config::ConnectionConfig copy);
std::string restore_env_line(const EnvEdit& edit, std::string_view segment);
void restore_env_edits(const std::vector<EnvEdit>& edits);
// The temporaries a killed rewrite left beside the worktree's env files.
void remove_dead_env_temporaries(const std::filesystem::path& worktree);

}  // namespace trelvin::db
