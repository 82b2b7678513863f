#pragma once
// Files a project needs but does not commit (.env, local settings) are
// listed in .worktreeinclude at the top of the repository, one path a line,
// and copied into each new worktree. Every path is resolved beneath both
// folders without following any link, and only regular files and folders
// are copied: an entry can neither read nor write outside the two folders,
// nor hang on a FIFO. Problems are warnings, never a failure.
//
// Blocking file work: run it on the runtime's blocking pool.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace trelvin::git {

inline constexpr std::string_view kWorktreeIncludeFile = ".worktreeinclude";
// A longer list is not read at all.
inline constexpr std::size_t kMaxWorktreeIncludeBytes = 1024 * 1024;
// Folders nested deeper than this are not copied.
inline constexpr int kMaxCopyDepth = 64;

// Whether anything is at .worktreeinclude in the repository folder.
bool has_worktree_include(const std::filesystem::path& repository);

// Copies what the repository's .worktreeinclude lists into the worktree.
// Each warning is written to standard error as one "warning: " line and also
// returned, in order.
std::vector<std::string> copy_worktree_include(const std::filesystem::path& repository,
                                               const std::filesystem::path& worktree);

// Copies `rel` (a regular file, or a folder with everything in it but links
// and special files) from beneath `source_root` to the same place beneath
// `dest_root`, replacing files there. The first failure stops a folder's
// copy; what was copied stays.
Result<void> copy_tree(int source_root, int dest_root, const std::string& rel);

}  // namespace trelvin::git
