/*
 * Trims both texts before any check, so blank input counts as empty and " -p" is refused just like
 * "-p"; the host is judged before the path, and the first failure ends it.
 */
#include "sessions/remote_target.hpp"

#include "util/text.hpp"

namespace trelvin::app::sessions {

std::expected<RemoteSpace, std::string> check_remote_target(std::string_view host, std::string_view path) {
    const std::string_view h = util::trim(host);
    const std::string_view p = util::trim(path);
    if (h.empty()) return std::unexpected("A remote session needs a host.");
    if (h.starts_with('-')) return std::unexpected("That does not look like an SSH destination.");
    if (p.empty()) return std::unexpected("A remote session needs a folder path on the host.");
    if (!p.starts_with('/')) return std::unexpected("The remote folder must be an absolute path.");
    // The trimmed texts are views, so the result takes copies.
    return RemoteSpace{std::string(h), std::string(p)};
}

}  // namespace trelvin::app::sessions
