#include "ssh/workspace_script.hpp"

#include "ssh/quote.hpp"

#include <vector>

namespace trelvin::ssh {
namespace {

std::string_view without_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

}  // namespace

Result<std::string> workspace_folder(std::string_view root, const std::optional<std::string>& folder) {
    if (root.empty() || root.front() != '/')
        return std::unexpected(
            CoreError::config("remote working directory is not absolute: " + std::string(root)));
    const std::string_view base = without_trailing_slashes(root);  // empty for "/"
    if (!folder) return std::string(root);

    std::string_view rel = *folder;
    if (rel.starts_with('/')) {
        const bool inside = rel.starts_with(base) && (rel.size() == base.size() || rel[base.size()] == '/');
        if (!inside)
            return std::unexpected(CoreError::config("path is outside the working directory: " + *folder));
        rel.remove_prefix(base.size());
        while (rel.starts_with('/')) rel.remove_prefix(1);
    }

    std::vector<std::string_view> parts;
    while (true) {
        const auto slash = rel.find('/');
        const std::string_view part = rel.substr(0, slash);
        if (part == "..") {
            if (parts.empty())
                return std::unexpected(CoreError::config("path escapes the working directory: " + *folder));
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string_view::npos) break;
        rel.remove_prefix(slash + 1);
    }

    // The root "/" has an empty base: no part left means "/" itself.
    if (parts.empty()) return base.empty() ? std::string("/") : std::string(base);
    std::string out(base);
    for (auto part : parts) {
        out += '/';
        out += part;
    }
    return out;
}

std::string workspace_script(std::string_view root, std::string_view folder, std::string_view command) {
    const std::string r = shell_quote(root), d = shell_quote(folder), c = shell_quote(command);
    // A root that does not resolve must stop here: an empty $rroot would let
    // every folder through. "${rroot%/}" keeps the root "/" from asking for
    // "//" in front of its subfolders.
    return "rroot=$(cd -- " + r + " && pwd -P) || { echo 'trelvin: no such directory' >&2; exit 1; }\n" +
           "rd=$(cd -- " + d +
           " 2>/dev/null && pwd -P) || { echo 'trelvin: no such directory' >&2; exit 1; }\n" +
           "case \"$rd\" in \"$rroot\"|\"${rroot%/}\"/*) : ;; *) echo 'trelvin: cwd escapes the working "
           "directory' "
           ">&2; exit 91 ;; esac\n" +
           "cd -- \"$rd\" && sh -c " + c;
}

}  // namespace trelvin::ssh
