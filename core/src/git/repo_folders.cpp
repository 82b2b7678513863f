/*
 * Walks the folder tree breadth first, one level at a time. Folders with a .git entry become
 * results, and the others are listed to form the next level. File system errors are not reported:
 * a folder that cannot be opened adds nothing.
 */
#include "git/repo_folders.hpp"

#include <algorithm>
#include <system_error>

namespace trelvin::git {

namespace fs = std::filesystem;

namespace {

bool holds_git(const fs::path& folder) {
    std::error_code ec;
    // A .git file, as in a linked worktree, counts too; an error reads as absent.
    return fs::exists(folder / ".git", ec);
}

// The type as the listing reports it, or a look-up that does not follow a
// link: a link to a folder is never searched.
bool is_plain_folder(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.symlink_status(ec).type() == fs::file_type::directory;
}

void add_subfolders(const fs::path& folder, std::vector<fs::path>& next) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const std::string name = it->path().filename().string();
        if (name.starts_with('.') || name == "node_modules") continue;
        if (is_plain_folder(*it)) next.push_back(it->path());
    }
}

}  // namespace

std::vector<fs::path> find_repo_folders(const fs::path& scan_folder) {
    std::vector<fs::path> found;
    std::vector<fs::path> level{scan_folder};
    // With 3 levels, scan, scan/a and scan/a/b are tested for .git, but scan/a/b/c is not.
    for (int depth = 0; depth < kRepoSearchLevels; ++depth) {
        std::vector<fs::path> next;
        for (const fs::path& folder : level) {
            if (holds_git(folder)) {
                found.push_back(folder);
                continue;
            }
            add_subfolders(folder, next);
        }
        // Directory listing order is unspecified, so sorting keeps results repeatable.
        std::sort(next.begin(), next.end());
        level = std::move(next);
    }
    return found;
}

}  // namespace trelvin::git
