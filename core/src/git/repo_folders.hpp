#pragma once
// Finding the repositories kept in a folder by another tool: only a few
// levels down, never into hidden folders or node_modules, never along a
// symbolic link.
#include <filesystem>
#include <vector>

namespace trelvin::git {

// Levels searched below the scan folder, the folder itself being the first.
inline constexpr int kRepoSearchLevels = 3;

// The folders holding something named ".git", by depth, each depth sorted
// by path; nothing beneath a found folder is searched.
std::vector<std::filesystem::path> find_repo_folders(const std::filesystem::path& scan_folder);

}  // namespace trelvin::git
