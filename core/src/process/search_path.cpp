/*
 * Builds a search path from PATH, per-user program folders and two system folders, and looks
 * programs up on it. Inherited entries stay in front, so an added folder supplies a program only
 * when PATH has none of that name. Nothing is cached: each lookup reads the environment and lists
 * the node versions again.
 */
#include "process/search_path.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace trelvin::process {

namespace fs = std::filesystem;

namespace {

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Keeps empty pieces, so an empty value gives one empty entry; callers must filter them.
std::vector<std::string> split_path(std::string_view value) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t colon = value.find(':', start);
        out.emplace_back(value.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return out;
}

bool usable(const std::string& entry) { return !entry.empty() && entry.front() == '/'; }

// With "/usr/bin::tools:/bin" the result is "/usr/bin:/bin".
std::string join(const std::vector<std::string>& entries) {
    std::string out;
    for (const auto& e : entries) {
        if (!usable(e)) continue;
        if (!out.empty()) out += ':';
        out += e;
    }
    return out;
}

}  // namespace

std::string extended_path() {
    std::vector<std::string> entries = split_path(env_or_empty("PATH"));
    const std::string plain = join(entries);

    if (const char* home = std::getenv("HOME")) {
        fs::path nvm = fs::path(home) / ".nvm/versions/node";
        std::error_code ec;
        // A missing or unreadable folder sets ec and adds nothing. The listing order is
        // unspecified, so with several node versions installed none is preferred by number.
        for (fs::directory_iterator it(nvm, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back((it->path() / "bin").string());
        std::string h(home);
        for (const char* sub : {"/.volta/bin", "/.bun/bin", "/.local/bin", "/n/bin"})
            entries.push_back(h + sub);
    }
    if (const char* appdata = std::getenv("APPDATA")) entries.push_back(std::string(appdata) + "/npm");
    entries.emplace_back("/opt/homebrew/bin");
    entries.emplace_back("/usr/local/bin");

    // A colon inside an entry would split into two folders when the result is read back. Entries
    // from PATH cannot contain one, so this concerns added folders.
    for (const auto& e : entries)
        if (e.find(':') != std::string::npos) return plain;
    return join(entries);
}

std::optional<std::string> find_program(std::string_view name) {
    for (const auto& dir : split_path(extended_path())) {
        // An empty search path still splits into one empty entry, which would otherwise look in
        // the current folder.
        if (dir.empty()) continue;
        fs::path candidate = fs::path(dir) / name;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate.string();
    }
    return std::nullopt;
}

}  // namespace trelvin::process
