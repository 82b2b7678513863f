#pragma once
// The files the asset scheme may serve: none at start, added one at a time
// at run time. A request names a path; it is served only when that path,
// with every link resolved, is a file that was added, and neither the path
// nor the file was forbidden. Nothing is taken out while the process runs.
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace trelvin::desktop {

class AssetScope {
public:
    // Adds the file the path resolves to; false when it resolves to nothing.
    bool allow_file(const std::filesystem::path& path);

    // Forbids exactly this path (and what it names when it is served):
    // a forbid outranks every allow.
    void forbid_file(const std::filesystem::path& path);

    // The resolved file to serve for a requested path, or none when it is
    // not in the scope.
    std::optional<std::filesystem::path> resolve(const std::filesystem::path& requested) const;

private:
    mutable std::mutex mutex_;  // "asset scope"
    std::set<std::filesystem::path> files_;
    std::set<std::filesystem::path> forbidden_;
};

}  // namespace trelvin::desktop
