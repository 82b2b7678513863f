#pragma once
// The places a confined program may never write, at any approval level: the
// folder's git configuration, hooks and info, the agent programs' settings in
// the folder, the app's own configuration and data, and the person's
// start-up files (shells, the desktop session, git, ssh's keys and config).
//
// A bind needs something to bind, so a missing place is made first where an
// empty one reads the same as none: folders (an empty `.git` is no
// repository to git), and files that every reader treats as empty when
// absent. Where empty and absent differ (an empty `.xsession` ends the
// session; an empty `.bash_profile` hides `.profile`; `~/.ssh/rc` stops
// sshd's own xauth step) the place is made a link to a missing file in the
// app's data folder: every reader finds nothing there, and the link is
// pinned inside the boundary (it cannot be removed or replaced) while the
// data folder it points into is read-only, so nothing can be made through
// it. A place that is a link is pinned the same way, its target bound
// read-only.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <vector>

namespace trelvin::confine {

struct Bind {
    std::filesystem::path path;
    bool read_only = true;
    // The link itself, not what it leads to, made a mount point.
    bool pin = false;
    // What the path was when listed (zero when it was not there): a place
    // made or replaced since reads as another.
    dev_t dev = 0;
    ino_t ino = 0;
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

// The folder's git places: its common folder's config, hooks and info, and
// its own `config.worktree` (git reads it in a plain repository too).
std::vector<std::filesystem::path> git_places(const std::filesystem::path& folder);

}  // namespace trelvin::confine
