/*
 * Turns a path given against a root folder into one relative to that root, or refuses it, and
 * compares folders by their real paths. Paths are cut into parts that view the caller's text, so
 * the text must outlive them. An absolute path first loses the root's own parts and then goes
 * through the same relative rules as any other. There "." and ".." are settled on the text, and a
 * probe asks the kernel whether what exists of the result stays beneath the root. Nothing is
 * created, so a path whose last parts do not exist yet can still pass.
 */
#include "workspace/resolve.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <vector>

#include "error/try.hpp"
#include "util/text.hpp"
#include "workspace/beneath.hpp"

namespace trelvin::workspace {
namespace {

using Parts = std::vector<std::string_view>;

CoreError outside(std::string_view path) {
    return CoreError::config(fmt::format("path is outside the working directory: {}", path));
}
CoreError escapes(std::string_view path) {
    return CoreError::config(fmt::format("path escapes the working directory: {}", path));
}
CoreError unreadable(std::string_view path) {
    return CoreError::config(fmt::format("unreadable path: {}", path));
}

// Empty parts are dropped, so "/a//b/" gives "a" and "b", and both "" and "/" give none; a leading
// "/" therefore leaves no trace in the result.
std::vector<std::string_view> split(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Absolute cleaning: ".." at "/" stays at "/".
Parts clean_absolute(std::string_view path) {
    Parts out;
    for (auto part : split(path)) {
        if (part == ".") continue;
        if (part == "..") {
            if (!out.empty()) out.pop_back();
            continue;
        }
        out.push_back(part);
    }
    return out;
}

std::string join(const Parts& parts, std::size_t from = 0, std::size_t to = std::string::npos) {
    std::string out;
    to = std::min(to, parts.size());
    for (std::size_t i = from; i < to; ++i) {
        if (!out.empty()) out += '/';
        out += parts[i];
    }
    return out;
}

// Compares whole parts, not characters: "/work/ab" is not under "/work/a". An empty base, which is
// what "/" becomes, holds every path.
bool starts_with_parts(const Parts& path, const Parts& base) {
    if (base.size() > path.size()) return false;
    for (std::size_t i = 0; i < base.size(); ++i)
        if (path[i] != base[i]) return false;
    return true;
}

std::string canonical_root(const std::filesystem::path& root) {
    std::unique_ptr<char, decltype(&::free)> real(::realpath(root.c_str(), nullptr), &::free);
    return real ? std::string(real.get()) : root.string();
}

// Whether the last component of `rel` beneath `dir` is itself a link.
bool is_link_beneath(int dir, const std::string& rel) {
    // O_PATH with NoFollowLast opens the link itself, so fstat describes the link and not its
    // target, even when the target is missing.
    auto fd = open_beneath(dir, rel, O_PATH, 0, Links::NoFollowLast);
    if (!fd) return false;
    struct stat st {};
    return ::fstat(fd->get(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Step 2.4: the deepest existing part must resolve beneath the root.
Result<void> probe(const std::filesystem::path& root, Parts parts, std::string_view given) {
    auto root_fd = open_folder(root);
    // A root that cannot be opened holds nothing a path could escape through.
    if (!root_fd) return {};
    // Each pass drops the last part, so the loop ends at the first prefix that opens or when none
    // is left. For "a/b/new" where only "a" exists, "a/b/new" and "a/b" fail, "a" opens, and the
    // path passes.
    for (;;) {
        if (parts.empty()) return {};
        std::string rel = join(parts);
        auto fd = open_beneath(root_fd->get(), rel, O_PATH);
        if (fd) return {};
        if (error_number(fd.error()) == EXDEV) return std::unexpected(escapes(given));
        // A link that exists but cannot be followed, dangling or looping, is refused here.
        // Dropping it like a missing name would let its parent open and the path pass.
        if (is_link_beneath(root_fd->get(), rel)) return std::unexpected(escapes(given));
        parts.pop_back();
    }
}

}  // namespace

// Works on the text alone, without touching the disk; a path lies under itself.
bool lies_under(std::string_view path, std::string_view base) {
    return starts_with_parts(clean_absolute(path), clean_absolute(base));
}

namespace {

// The real path of what exists of `path`; the path itself when even that
// cannot be read.
std::string real_form(const std::filesystem::path& path) {
    std::error_code ec;
    auto real = std::filesystem::weakly_canonical(path, ec);
    return ec ? path.string() : real.string();
}

}  // namespace

// Two paths that each lie under the other have the same parts, so a trailing "/" makes no
// difference.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::string ra = real_form(a);
    const std::string rb = real_form(b);
    return lies_under(ra, rb) && lies_under(rb, ra);
}

bool folder_within(const std::filesystem::path& folder, const std::filesystem::path& root) {
    return lies_under(real_form(folder), real_form(root));
}

Result<std::string> relative_in_workspace(const std::filesystem::path& root, std::string_view path) {
    // No file has a longer name; a longer text only costs a probe per prefix.
    if (path.size() >= PATH_MAX) return std::unexpected(CoreError::io_errno(ENAMETOOLONG));
    if (!path.empty() && path.front() == '/') {
        Parts cleaned = clean_absolute(path);
        Parts rest;
        // Kept in a named string because `canon` only views it; the same holds for `plain` and
        // `unchanged`.
        std::string canonical = canonical_root(root);
        Parts canon = clean_absolute(canonical);
        std::string plain = root.string();
        Parts unchanged = clean_absolute(plain);
        if (starts_with_parts(cleaned, canon)) {
            // The root matches in its real form or as it was given. With a root "/home/w" that
            // links to "/data/w", both "/data/w/a" and "/home/w/a" leave "a"; the root itself
            // leaves "".
            rest.assign(cleaned.begin() + static_cast<std::ptrdiff_t>(canon.size()), cleaned.end());
        } else if (starts_with_parts(cleaned, unchanged)) {
            rest.assign(cleaned.begin() + static_cast<std::ptrdiff_t>(unchanged.size()), cleaned.end());
        } else {
            return std::unexpected(outside(path));
        }
        std::string rest_text = join(rest);
        if (!util::is_valid_utf8(rest_text)) return std::unexpected(unreadable(path));
        // The relative rules, with the caller's text in every refusal.
        auto inner = relative_in_workspace(root, rest_text);
        if (!inner) return std::unexpected(escapes(path));
        return inner;
    }
    Parts cleaned;
    for (auto part : split(path)) {
        if (part == ".") continue;
        if (part == "..") {
            // Unlike in an absolute path, ".." with nothing before it is an error: "a/../b" gives
            // "b", but "a/../../b" is refused at the second "..".
            if (cleaned.empty()) return std::unexpected(escapes(path));
            cleaned.pop_back();
            continue;
        }
        cleaned.push_back(part);
    }
    TRY_VOID(probe(root, cleaned, path));
    return join(cleaned);
}

Result<std::filesystem::path> resolve_in_workspace(const std::filesystem::path& root, std::string_view path) {
    // `rel` never begins with "/", which matters because joining an absolute path would replace
    // `root` altogether.
    std::string rel = TRY(relative_in_workspace(root, path));
    // An empty relative path gives the root with a trailing separator.
    return root / rel;
}

}  // namespace trelvin::workspace
