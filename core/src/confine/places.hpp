#pragma once
// The places a confined program may never write, at any approval level: the
// folder's git configuration, hooks and info, the agent programs' settings in
// the folder, the app's own configuration and data, and the person's
// start-up files (shells, the desktop session, git, ssh's keys and config).
//
// A bind needs something to bind, so a missing place is made first where an
// empty one reads the same as none: folders, and files that every reader
// treats as empty when absent. A missing place where empty and absent differ
// (an empty `.xsession` ends the session; an empty `.bash_profile` would
// hide `.profile`) is left as it is and listed as uncovered.
#include <filesystem>
#include <optional>
#include <vector>

namespace trelvin::confine {

struct Bind {
    std::filesystem::path path;
    bool read_only = true;
    bool operator==(const Bind&) const = default;
};

struct ProtectedPlaces {
    // Existing paths, in the order they are bound. The tab's folder is bound
    // writable again when it lies inside one of them (the app's worktrees
    // live in its data folder), before its own places.
    std::vector<Bind> binds;
    std::vector<std::filesystem::path> uncovered;
};

// Makes the missing places that may stand empty and lists them all.
ProtectedPlaces prepare_protected_places(const std::optional<std::filesystem::path>& folder);

// The folder's git places: its common folder's config, hooks and info and,
// in a linked worktree, that worktree's own config.
std::vector<std::filesystem::path> git_places(const std::filesystem::path& folder);

}  // namespace trelvin::confine
