/*
 * Keeps the files that may be served and decides whether a request falls among them. Allowing and
 * resolving share one canonicalisation, so links and dot segments compare as the file they lead
 * to, and one mutex guards both sets.
 */
#include "assets/scope.hpp"

#include <system_error>

namespace trelvin::desktop {
namespace {

std::optional<std::filesystem::path> resolved_file(const std::filesystem::path& path) {
    if (!path.is_absolute()) return std::nullopt;
    std::error_code ec;
    auto real = std::filesystem::canonical(path, ec);
    if (ec || !std::filesystem::is_regular_file(real, ec)) return std::nullopt;
    return real;
}

}  // namespace

bool AssetScope::allow_file(const std::filesystem::path& path) {
    auto real = resolved_file(path);
    if (!real) return false;
    std::lock_guard lock(mutex_);
    files_.insert(*std::move(real));
    return true;
}

void AssetScope::forbid_file(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    // Stored as spelled, without touching the disk, so a path can be forbidden before its file
    // exists.
    forbidden_.insert(path.lexically_normal());
}

std::optional<std::filesystem::path> AssetScope::resolve(const std::filesystem::path& requested) const {
    auto real = resolved_file(requested);
    if (!real) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (forbidden_.contains(requested.lexically_normal()) || forbidden_.contains(*real)) return std::nullopt;
    if (!files_.contains(*real)) return std::nullopt;
    return real;
}

}  // namespace trelvin::desktop
