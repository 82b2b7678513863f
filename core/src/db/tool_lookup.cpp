/*
 * Builds ordered lists of folders and returns the first regular file of the wanted name found in
 * them. PostgreSQL folders named by release are read from a root folder and sorted by version; the
 * other folders come from the search path and a fixed list. find_db_tool tries the unversioned
 * folders first, while find_pg_tool starts with the versioned ones that are new enough for the
 * server and leaves out the older ones, even where the search path names them. Nothing is kept
 * between calls, so each call sees the file system as it is then.
 */
#include "db/tool_lookup.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "process/search_path.hpp"

namespace trelvin::db {
namespace {

namespace fs = std::filesystem;

// "16" is 160000 and "9.6" is 90600, the numbering of server versions.
std::optional<int> release_number(std::string_view name) {
    int major = 0, minor = 0;
    std::size_t k = 0;
    auto digits = [&](int& out) {
        std::size_t start = k;
        // At most four digits are read, which keeps the products below within an int; a fifth
        // digit is left over and makes the whole name invalid.
        while (k < name.size() && name[k] >= '0' && name[k] <= '9' && k - start < 4)
            out = out * 10 + (name[k++] - '0');
        return k > start;
    };
    if (!digits(major)) return std::nullopt;
    if (k < name.size() && name[k] == '.') {
        ++k;
        if (!digits(minor)) return std::nullopt;
    }
    // The name must be used up: "16beta" and "9.6.1" are no releases.
    if (k != name.size()) return std::nullopt;
    // From 10 on the first number alone is the release, so "10.4" gives 100000, while "9.6" keeps
    // its second number.
    return major >= 10 ? major * 10000 : major * 10000 + minor * 100;
}

// The release of a server version: 150004 is release 150000, 90624 is 90600.
int release_of(int server_version) {
    return server_version >= 100000 ? server_version / 10000 * 10000 : server_version / 100 * 100;
}

// The usual install places first, then Debian's unversioned one.
std::vector<std::string> unversioned_folders() {
    std::vector<std::string> out;
    std::string path = process::extended_path();
    std::size_t start = 0;
    for (;;) {
        std::size_t colon = path.find(':', start);
        out.push_back(path.substr(start, colon == std::string::npos ? colon : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    out.emplace_back("/Applications/Postgres.app/Contents/Versions/latest/bin");
    out.emplace_back("/Applications/Docker.app/Contents/Resources/bin");
    out.emplace_back("/opt/homebrew/opt/libpq/bin");
    // Without HOME this folder is left out rather than built from an empty path.
    if (const char* home = std::getenv("HOME")) out.push_back((fs::path(home) / ".docker" / "bin").string());
    out.emplace_back("/usr/bin");
    return out;
}

std::optional<std::string> first_regular_file(std::string_view name,
                                              const std::vector<std::string>& folders) {
    // A name is one file name; a path would search outside the folders.
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    for (const auto& folder : folders) {
        // An empty entry would be the current folder, which a repository
        // controls; the search path never holds one.
        if (folder.empty()) continue;
        fs::path candidate = fs::path(folder) / name;
        std::error_code ec;
        // An error, such as a missing folder, reads as not found, and the search goes on.
        if (fs::is_regular_file(candidate, ec)) return candidate.string();
    }
    return std::nullopt;
}

}  // namespace

std::vector<PgBinFolder> postgres_bin_folders(const fs::path& root) {
    std::vector<PgBinFolder> out;
    std::error_code ec;
    // A root that is missing or cannot be read gives an empty list; an error part way ends the
    // walk and keeps what was found.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        auto version = release_number(it->path().filename().string());
        if (!version) continue;
        out.push_back({*version, (it->path() / "bin").string()});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.version < b.version; });
    return out;
}

std::vector<std::string> db_tool_folders(const fs::path& pg_root) {
    std::vector<std::string> out = unversioned_folders();
    auto versioned = postgres_bin_folders(pg_root);
    for (auto it = versioned.rbegin(); it != versioned.rend(); ++it) out.push_back(it->path);
    return out;
}

std::optional<std::string> find_db_tool(std::string_view name, const fs::path& pg_root) {
    return first_regular_file(name, db_tool_folders(pg_root));
}

// For server 150004 with folders 14, 15 and 16, the wanted release is 150000: 15 and then 16 are
// searched first, as the list is sorted upwards, and 14 is remembered as too old.
std::optional<std::string> find_pg_tool(std::string_view name, int server_version, const fs::path& pg_root) {
    std::vector<std::string> folders;
    std::vector<fs::path> older;
    for (const auto& f : postgres_bin_folders(pg_root)) {
        if (f.version >= release_of(server_version))
            folders.push_back(f.path);
        else
            older.push_back(fs::path(f.path).lexically_normal());
    }
    // The search path may name an older release's folder itself.
    for (auto& f : unversioned_folders()) {
        // Adding an empty part and taking the parent drops a trailing slash, so "14/bin/" and
        // "14/bin" compare equal. Only the text is compared; links are not resolved.
        fs::path normal = (fs::path(f) / "").lexically_normal().parent_path();
        if (std::find(older.begin(), older.end(), normal) == older.end()) folders.push_back(std::move(f));
    }
    return first_regular_file(name, folders);
}

}  // namespace trelvin::db
