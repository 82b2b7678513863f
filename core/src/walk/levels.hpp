#pragma once
// The ignore rules a walk judges its entries by: one Level per folder, from
// the file-system root down to the folder being read, each with the ignore
// files of its own (see walk/walker.hpp for what applies where).
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "walk/ignore.hpp"

namespace trelvin::walk {

using Rules = std::shared_ptr<const IgnoreRules>;

// One folder on the way from the file-system root to the entry being judged.
// Shared and never changed once made: sub-folders walked on other threads
// judge their entries against the same chain.
struct Level {
    std::shared_ptr<const Level> parent;
    // A folder above the walk's root: entry paths get `prefix` in front.
    bool above_root = false;
    std::string prefix;
    // A walked folder: entry paths lose their first `strip` bytes.
    std::size_t strip = 0;
    bool has_git = false;
    // This folder or one above it holds ".git" or ".jj".
    bool any_git = false;
    Rules dot_ignore, gitignore, exclude;

    bool has_rules() const { return dot_ignore || gitignore || exclude; }
};
using LevelPtr = std::shared_ptr<const Level>;

// The user's global excludes file, read once, by the first thread that
// judges an entry inside a repository.
class GlobalRules {
public:
    explicit GlobalRules(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}
    const IgnoreRules* get();

private:
    std::optional<std::filesystem::path> path_;
    Rules rules_;
    std::once_flag once_;
};

// The rules of one ignore file; none when it is missing, empty or not a
// regular file.
Rules read_rules_at(int dir_fd, const char* name);
Rules read_rules_path(const std::filesystem::path& path);

// The levels above the walk's root, each with its ignore files; the innermost.
LevelPtr levels_above(const std::filesystem::path& root);

// What the rules of `dir` and the folders above it say of the entry at
// `path` (relative to the walk's root).
Verdict judge(const Level* dir, std::string_view path, std::string_view name, bool is_dir,
              GlobalRules& globals);

}  // namespace trelvin::walk
