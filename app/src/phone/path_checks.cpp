#include "phone/path_checks.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "util/text.hpp"

namespace trelvin::app::phone {

namespace {

// Its own table: not the names that bound an agent's own reach.
constexpr std::array<std::string_view, 10> kProtectedNames = {
    ".git",    ".idea",    ".codex",    ".vscode",   ".gemini",
    ".claude", ".trelvin", ".mcp.json", ".opencode", "opencode.json",
};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The path with every link followed; none when any part of it cannot be
// read, and for text the C calls would cut short.
std::optional<std::string> resolve(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

// "." parts and repeated separators dropped.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i) path += "/" + parts[i];
    return path.empty() ? "/" : path;
}

// The candidate's components once its nearest existing ancestor is resolved
// and the missing names are put back in order. A final link is not followed
// when testing existence, so a dangling link fails its resolution.
std::optional<std::vector<std::string>> resolve_nearest(const std::vector<std::string>& parts) {
    for (std::size_t count = parts.size();; --count) {
        const std::string ancestor = joined(parts, count);
        struct stat info {};
        if (::lstat(ancestor.c_str(), &info) == 0) {
            const std::optional<std::string> real = resolve(ancestor);
            if (!real) return std::nullopt;
            std::vector<std::string> resolved = components(*real);
            resolved.insert(resolved.end(), parts.begin() + static_cast<std::ptrdiff_t>(count), parts.end());
            return resolved;
        }
        // Anything but a missing name (no permission, a file used as a
        // folder) is a failure, not a place to look above.
        if (errno != ENOENT || count == 0) return std::nullopt;
    }
}

bool inside_and_unprotected(std::string_view value, const std::string& folder) {
    const std::string_view trimmed = util::trim(value);
    if (trimmed.empty() || value.starts_with('~') || value.find('$') != std::string_view::npos) return false;
    const std::optional<std::string> root = resolve(folder);
    if (!root) return false;
    const std::string candidate =
        value.starts_with('/') ? std::string(value) : *root + "/" + std::string(value);
    if (candidate.find('\0') != std::string::npos) return false;
    const std::vector<std::string> parts = components(candidate);
    for (const std::string& part : parts)
        if (part == "..") return false;
    const std::optional<std::vector<std::string>> resolved = resolve_nearest(parts);
    if (!resolved) return false;
    const std::vector<std::string> base = components(*root);
    if (resolved->size() <= base.size()) return false;
    for (std::size_t i = 0; i < base.size(); ++i)
        if ((*resolved)[i] != base[i]) return false;
    for (std::size_t i = base.size(); i < resolved->size(); ++i)
        if (is_protected_part((*resolved)[i])) return false;
    return true;
}

}  // namespace

bool is_protected_part(std::string_view part) {
    for (std::string_view name : kProtectedNames) {
        if (name.size() != part.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) same = ascii_lower(part[i]) == name[i];
        if (same) return true;
    }
    return false;
}

bool cwd_is_tab_folder(std::string_view cwd, std::string_view folder) {
    const std::string candidate =
        cwd.starts_with('/') ? std::string(cwd) : std::string(folder) + "/" + std::string(cwd);
    const std::optional<std::string> a = resolve(candidate);
    const std::optional<std::string> b = resolve(std::string(folder));
    return a && b && components(*a) == components(*b);
}

std::optional<std::string> check_phone_path(const json::ordered_json& input,
                                            const std::optional<std::string>& folder,
                                            std::string_view member) {
    if (!input.is_object()) return std::nullopt;
    const auto it = input.find(std::string(member));
    if (it == input.end()) return std::nullopt;
    if (!folder) return std::string(kFolderNotKnown);
    if (!it->is_string()) return std::string(kTouchesOutside);
    const std::string& value = it->get_ref<const std::string&>();
    if (inside_and_unprotected(value, *folder)) return std::nullopt;
    if (member == "cwd" && cwd_is_tab_folder(value, *folder)) return std::nullopt;
    return std::string(kTouchesOutside);
}

}  // namespace trelvin::app::phone
