/*
 * Loads ignore files into a chain of folder levels, each pointing to its parent, and decides from
 * that chain whether a path is ignored. levels_above builds the part over the walked root, and
 * judge climbs from the entry's folder outwards. The global rules stand apart from the chain and
 * are loaded when first needed.
 */
#include "walk/levels.hpp"

#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "util/fs.hpp"

namespace trelvin::walk {

namespace fs = std::filesystem;

namespace {

Rules rules_from(std::string_view text) {
    auto rules = std::make_shared<IgnoreRules>(IgnoreRules::parse(text));
    // A file without rules gives null just as an unreadable one does, so a test of the pointer is
    // enough.
    if (rules->empty()) return nullptr;
    return rules;
}

// Ignore files are read whole, so they are bounded; one that is not a
// regular file (a FIFO named .ignore) is skipped rather than waited on.
constexpr std::size_t kMaxIgnoreFileBytes = 8 << 20;

}  // namespace

Rules read_rules_at(int dir_fd, const char* name) {
    auto text = util::read_regular_file(dir_fd, name, kMaxIgnoreFileBytes);
    if (!text) return nullptr;
    return rules_from(*text);
}

Rules read_rules_path(const fs::path& path) {
    auto text = util::read_regular_file(path, kMaxIgnoreFileBytes);
    if (!text) return nullptr;
    return rules_from(*text);
}

const IgnoreRules* GlobalRules::get() {
    // Concurrent first callers wait here until one has read the file; later calls only return the
    // pointer, which rules_ keeps alive.
    std::call_once(once_, [&] {
        if (path_) rules_ = read_rules_path(*path_);
    });
    return rules_.get();
}

LevelPtr levels_above(const fs::path& root) {
    // Links and ".." are resolved first because parent_path only cuts text. The string comes from
    // malloc, hence free as the deleter.
    std::unique_ptr<char, decltype(&::free)> real(::realpath(root.c_str(), nullptr), &::free);
    fs::path absolute = real ? fs::path(real.get()) : fs::absolute(root);
    std::vector<fs::path> above;
    for (fs::path p = absolute.parent_path();; p = p.parent_path()) {
        above.push_back(p);
        if (p == p.parent_path()) break;
    }
    // Outermost first, since each level takes any_git from a finished parent.
    std::reverse(above.begin(), above.end());
    LevelPtr parent;
    for (const fs::path& dir : above) {
        auto level = std::make_shared<Level>();
        level->parent = parent;
        level->above_root = true;
        // What leads from this folder down to the root: for the root /a/b/c and the folder /a it
        // is "b/c/".
        std::string prefix = absolute.lexically_relative(dir).string();
        level->prefix = prefix.empty() ? std::string() : prefix + "/";
        // symlink_status does not follow links, so a ".git" that is a file or a dangling link
        // counts as well.
        level->has_git =
            fs::exists(fs::symlink_status(dir / ".git")) || fs::exists(fs::symlink_status(dir / ".jj"));
        level->any_git = level->has_git || (parent && parent->any_git);
        level->dot_ignore = read_rules_path(dir / ".ignore");
        if (level->any_git) level->gitignore = read_rules_path(dir / ".gitignore");
        if (level->has_git) {
            if (auto ex = exclude_file_of(dir / ".git")) level->exclude = read_rules_path(*ex);
        }
        parent = std::move(level);
    }
    return parent;
}

Verdict judge(const Level* dir, std::string_view path, std::string_view name, bool is_dir,
              GlobalRules& globals) {
    Verdict by_ignore = Verdict::None, by_git = Verdict::None, by_exclude = Verdict::None;
    bool any_git = dir && dir->any_git;
    const IgnoreRules* global = any_git ? globals.get() : nullptr;
    bool saw_git = false;
    // The path relative to the innermost repository, for the global file.
    std::string repo_path;
    bool repo_found = false;
    std::string joined;
    for (const Level* level = dir; level; level = level->parent.get()) {
        // The innermost repository's folder is visited even without rules, because the global file
        // needs the path relative to it.
        bool repo_here = level->has_git && !saw_git;
        if (level->has_rules() || repo_here) {
            std::string_view rel;
            if (level->above_root) {
                joined.assign(level->prefix).append(path);
                rel = joined;
            } else {
                // Drops the folder's own part of the path: a strip of 4 turns "src/a.o" into
                // "a.o".
                rel = path.substr(level->strip);
            }
            if (by_ignore == Verdict::None && level->dot_ignore)
                by_ignore = level->dot_ignore->match(rel, name, is_dir);
            if (any_git && !saw_git) {
                if (by_git == Verdict::None && level->gitignore)
                    by_git = level->gitignore->match(rel, name, is_dir);
                if (by_exclude == Verdict::None && level->exclude)
                    by_exclude = level->exclude->match(rel, name, is_dir);
            }
            if (repo_here && !repo_found && global) {
                // Copied, since rel may view joined, which the next level above the root
                // overwrites.
                repo_path.assign(rel);
                repo_found = true;
            }
        }
        // Set only after this level's rules were asked: the repository's top .gitignore still
        // counts, those further out do not. The .ignore files go on being asked beyond it.
        saw_git = saw_git || level->has_git;
    }
    // The kind of file outranks depth: an Include from an outer .ignore beats an Ignore from a
    // nearer .gitignore. Within one kind, the innermost verdict was kept.
    if (by_ignore != Verdict::None) return by_ignore;
    if (by_git != Verdict::None) return by_git;
    if (by_exclude != Verdict::None) return by_exclude;
    if (global) return global->match(repo_found ? std::string_view(repo_path) : path, name, is_dir);
    return Verdict::None;
}

}  // namespace trelvin::walk
