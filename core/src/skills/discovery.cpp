/*
 * Finds skill folders below a list of roots, reads and judges each SKILL.md, and settles which
 * folder a name stands for. The walk goes depth first through open directory descriptors and
 * yields paths; each path is then opened again to read its text. discover_skill_folders runs both
 * steps over the roots in the order given, which decides what replaces what, and discover_skills
 * and load_skill work from its result. A folder whose file has gone or fails a check by the time
 * it is read is left out. Nothing is cached, so each call walks the disk again.
 */
#include "skills/discovery.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "agents/agent_defs.hpp"
#include "agents/front_matter.hpp"
#include "paths/paths.hpp"
#include "util/chars.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace trelvin::skills {

namespace fs = std::filesystem;
using util::UniqueFd;

namespace {

constexpr const char* kSkillFile = "SKILL.md";

// openat2 beneath `dir`: a link out of the folder, an absolute link or ".."
// above it fails, so a SKILL.md pointing at ~/.ssh/id_rsa is never opened.
int open_beneath(int dir, const char* rel, int flags) {
    // Zeroed because openat2 refuses a call with stray values in fields it does not use, such as a
    // mode without O_CREAT. There is no fallback to openat: where the kernel lacks the call it
    // fails, and the folder counts as holding no skill.
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        long fd = ::syscall(SYS_openat2, dir, rel, &how, sizeof how);
        if (fd < 0 && errno == EINTR) continue;
        return static_cast<int>(fd);
    }
}

bool holds_skill(int dir) {
    // O_PATH only locates the file, so it needs no read permission on it and cannot wait on a
    // FIFO. A SKILL.md that cannot be read therefore still marks a skill folder here and is
    // dropped later by read_skill_file.
    UniqueFd file(open_beneath(dir, kSkillFile, O_PATH));
    struct stat st {};
    return file && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder opened for listing, following links: folders reached through
// links are entered (the agents' own folders link to the other roots).
UniqueFd open_folder(int at, const char* path) {
    int fd;
    do fd = ::openat(at, path, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

bool skipped_name(std::string_view name) {
    if (name == ".git" || name == "dist" || name == "target" || name == "node_modules") return true;
    return name.starts_with('.') && name != ".trelvin" && name != ".claude" && name != ".agents";
}

// The names of the subfolders a scan enters, in byte order.
std::vector<std::string> subfolder_names(int dir) {
    std::vector<std::string> names;
    // closedir closes the descriptor that fdopendir took over, so a duplicate is listed and the
    // caller's `dir` stays open for fstatat and openat. Both share one read position, hence the
    // rewind before reading.
    int listing = ::dup(dir);
    if (listing < 0) return names;
    DIR* d = ::fdopendir(listing);
    if (!d) {
        ::close(listing);
        return names;
    }
    ::rewinddir(d);
    std::size_t read = 0;
    // The cap counts entries read, including files, "." and "..", not names kept. Past it the rest
    // of the folder is ignored, so which names remain follows the directory's own order, before
    // the sort.
    while (read++ < kMaxListedEntries) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) break;
        std::string_view name = e->d_name;
        if (name == "." || name == ".." || skipped_name(name)) continue;
        // Some file systems report DT_UNKNOWN, and a link says nothing of its target. Both are
        // settled by fstatat, whose zero flags follow links; a dangling link fails there and is
        // skipped.
        if (e->d_type != DT_DIR) {
            if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
            struct stat st {};
            if (::fstatat(dir, e->d_name, &st, 0) != 0 || !S_ISDIR(st.st_mode)) continue;
        }
        names.emplace_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// `budget` is shared by reference through the whole recursion and each folder entered costs one,
// skill or not. Below a skill, a folder that is not one ends its branch: with skill a, the skill
// a/b is listed, but a/docs/c is not reached when a/docs has no SKILL.md. Links can lead back to a
// parent; the depth and the budget are what end such a loop.
void scan(int dir, const fs::path& path, int depth, std::vector<fs::path>& list, bool inside_skill,
          std::size_t& budget) {
    if (budget == 0) return;
    --budget;
    const bool skill = holds_skill(dir);
    if (inside_skill && !skill) return;
    if (skill) list.push_back(path);
    if (depth <= 0) return;
    // Passing `skill` alone is enough: with `inside_skill` set, a folder that gets this far is a
    // skill itself. Each level keeps its descriptor open while its children are scanned, five
    // along one path at a depth of 4.
    for (const std::string& name : subfolder_names(dir)) {
        UniqueFd child = open_folder(dir, name.c_str());
        if (child) scan(child.get(), path / name, depth - 1, list, skill, budget);
    }
}

std::vector<fs::path> skill_folders(const fs::path& root) {
    std::vector<fs::path> list;
    scan_skill_folders(root, kScanDepth, list, false);
    return list;
}

// The folder's SKILL.md as UTF-8 text, when it is a regular file inside the
// folder of at most the definition size; opened without blocking, so a FIFO
// in its place is refused rather than waited on.
std::optional<std::string> read_skill_file(const fs::path& folder) {
    UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::nullopt;
    UniqueFd file(open_beneath(dir.get(), kSkillFile, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Refuses an oversized file before any memory is reserved for it. The size is only a first
    // answer, so the read loop checks the limit again. An empty file passes and gives an empty
    // text, not none.
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > agents::kMaxDefinitionBytes)
        return std::nullopt;
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(file.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > agents::kMaxDefinitionBytes) return std::nullopt;  // grew while read
    }
    if (!util::is_valid_utf8(text)) return std::nullopt;
    return text;
}

// The last component of a path text, a trailing "/" not counting; empty
// when there is none.
std::string_view last_component(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    // "a/b//" has become "a/b" here and gives "b"; "/" has become empty and gives an empty view.
    // The result points into the caller's text and must not outlive it.
    std::size_t slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

std::string folder_name(const fs::path& folder) {
    return util::from_utf8_lossy(last_component(folder.native()));
}

std::optional<std::string> field(const agents::FrontMatter& fm, const char* key) {
    auto it = fm.fields.find(key);
    if (it == fm.fields.end()) return std::nullopt;
    return it->second;
}

std::string skill_name(const agents::FrontMatter& fm, const fs::path& folder) {
    // Only a missing field falls back to the folder's name. A name that is present but empty stays
    // empty, and discover_skill_folders then skips the skill.
    return field(fm, "name").value_or(folder_name(folder));
}

// Gives the first problem found, so the order of the tests is the order of importance. An issue
// does not remove the skill from the list. The length is counted on the untrimmed description, and
// exactly 1024 characters still pass.
std::optional<std::string> skill_issue(const std::string& name, const fs::path& folder,
                                       const std::optional<std::string>& description) {
    if (!valid_skill_name(name)) return std::string(kBadNameIssue);
    if (name != folder_name(folder)) return "name `" + name + "` must match its folder";
    if (!description || util::trim(*description).empty()) return std::string(kNoDescriptionIssue);
    if (util::char_count(*description) > kMaxDescriptionChars) return std::string(kLongDescriptionIssue);
    return std::nullopt;
}

}  // namespace

std::vector<SkillRoot> skill_roots(const std::optional<fs::path>& project,
                                   const std::vector<std::string>& extra) {
    std::vector<SkillRoot> roots;
    roots.push_back({.path = paths::config_dir() / "skills", .source = "personal", .project = false});
    if (const char* home = std::getenv("HOME")) {
        const fs::path h(home);
        roots.push_back({.path = h / ".claude" / "skills", .source = "claude", .project = false});
        roots.push_back({.path = h / ".codex" / "skills", .source = "codex", .project = false});
        roots.push_back({.path = h / ".agents" / "skills", .source = "agents", .project = false});
    }
    const fs::path repos = installed_repos_dir();
    for (const std::string& folder : extra) {
        std::string_view last = last_component(folder);
        const fs::path path(folder);
        // Compares the path texts alone. With repos at /c/skill-repos, the folder
        // /c/skill-repos/x/skills gives "x/skills" and is installed; /c/other gives "../other" and
        // is not, nor is the repos folder itself, which gives ".". Links are resolved later, in
        // discover_skill_folders.
        const fs::path rel = path.lexically_normal().lexically_relative(repos);
        const bool installed = !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
        roots.push_back({.path = path,
                         .source = std::string(last.empty() ? folder : last),
                         .project = false,
                         .installed = installed});
    }
    if (project) {
        for (const char* dot : {".trelvin", ".claude", ".agents"})
            roots.push_back({.path = *project / dot / "skills", .source = "project", .project = true});
    }
    return roots;
}

fs::path installed_repos_dir() { return paths::config_dir() / "skill-repos"; }

std::vector<fs::path> personal_agent_skill_dirs() {
    const char* home = std::getenv("HOME");
    if (!home) return {};
    const fs::path h(home);
    return {h / ".agents" / "skills", h / ".claude" / "skills"};
}

std::vector<SkillRoot> off_skill_roots(const fs::path& folder) {
    return {SkillRoot{.path = folder, .source = "personal", .project = false}};
}

void scan_skill_folders(const fs::path& folder, int depth, std::vector<fs::path>& list, bool inside_skill) {
    UniqueFd dir = open_folder(AT_FDCWD, folder.c_str());
    if (!dir) {
        // A folder that cannot be listed may still hold a skill.
        UniqueFd path_only(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (path_only && holds_skill(path_only.get())) list.push_back(folder);
        return;
    }
    // Every call starts with a full budget, so a huge root cannot use up what a later root may
    // scan.
    std::size_t budget = kMaxScanFolders;
    scan(dir.get(), folder, depth, list, inside_skill, budget);
}

std::vector<fs::path> skill_subfolders(const fs::path& folder) {
    std::vector<fs::path> out;
    UniqueFd dir = open_folder(AT_FDCWD, folder.c_str());
    if (!dir) return out;
    for (const std::string& name : subfolder_names(dir.get())) out.push_back(folder / name);
    return out;
}

// Counts folders without reading their SKILL.md, so the number can be higher than the skills
// listed: unreadable files and repeated names count too.
std::size_t count_skills(const fs::path& folder) { return skill_folders(folder).size(); }

bool valid_skill_name(std::string_view name) {
    // The empty test comes first because front() and back() need at least one character.
    if (name.empty() || name.size() > 64 || name.front() == '-' || name.back() == '-') return false;
    if (name.find("--") != std::string_view::npos) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::vector<FoundSkill> discover_skill_folders(const std::vector<SkillRoot>& roots) {
    struct Held {
        FoundSkill found;
        bool misnamed = false;
        // The person's own: neither an installed repository's nor the project's.
        bool own = false;
    };
    std::map<std::string, Held> by_name;
    // Skills that lost their name to one that may not be replaced.
    std::multimap<std::string, FoundSkill> kept_aside;
    // The agents' own folders link to installed skills: a skill counts as
    // installed by where its folder really is.
    std::error_code ec;
    // The weak form also resolves a folder that does not exist yet. On an error the path is empty,
    // and then only the roots' own `installed` flag counts.
    const fs::path repos = fs::weakly_canonical(installed_repos_dir(), ec);
    const auto installed = [&](const SkillRoot& root, const fs::path& folder) {
        if (root.installed) return true;
        std::error_code fec;
        // A link ~/.claude/skills/foo into skill-repos/r/foo resolves to the latter, gives "r/foo"
        // below and counts as installed. A folder that cannot be resolved counts as not installed.
        const fs::path real = fs::canonical(folder, fec);
        if (fec || repos.empty()) return false;
        const fs::path rel = real.lexically_relative(repos);
        return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
    };
    for (const SkillRoot& root : roots) {
        for (const fs::path& folder : skill_folders(root.path)) {
            auto text = read_skill_file(folder);
            if (!text) continue;
            agents::FrontMatter fm = agents::split_front_matter(*text);
            std::string name = skill_name(fm, folder);
            if (name.empty()) continue;
            auto description = field(fm, "description");
            SkillInfo info{.name = name,
                           .description = agents::one_line(description.value_or("")),
                           .model = field(fm, "model"),
                           .project = root.project,
                           .source = root.source,
                           .path = util::from_utf8_lossy(folder.native()),
                           .issue = skill_issue(name, folder, description),
                           .off = false};
            const bool from_repo = installed(root, folder);
            // A folder foo whose front matter says bar is misnamed: it can hold the name bar while
            // nobody else has it, but cannot take it from a holder. `own` is what shields a skill
            // from installed ones.
            Held next{FoundSkill{std::move(info), folder}, name != folder_name(folder),
                      !from_repo && !root.project};
            auto held = by_name.find(name);
            if (held == by_name.end()) {
                by_name.emplace(std::move(name), std::move(next));
                continue;
            }
            // A well-named newcomer takes the name, unless it comes from a repository and the
            // holder is the person's own. With fmt in both the personal and the claude root, the
            // claude one wins and the personal one leaves the list; a replaced holder is kept
            // aside only if it was misnamed, so that its issue still shows.
            const bool installed_over_own = from_repo && held->second.own;
            if (!next.misnamed && !installed_over_own) {
                if (held->second.misnamed) kept_aside.emplace(name, std::move(held->second.found));
                held->second = std::move(next);
                continue;
            }
            // The same folder again through a link is not another skill.
            std::error_code same_ec;
            // Compares the files themselves, links followed. If the comparison fails it says
            // false, and the folder is listed as a separate skill.
            if (fs::equivalent(folder, held->second.found.folder, same_ec)) continue;
            // A well-named skill gets this far only by losing to the person's own, so this issue
            // replaces any found earlier. A misnamed one keeps the issue skill_issue gave it.
            if (!next.misnamed) next.found.info.issue = std::string(kOwnSkillWinsIssue);
            kept_aside.emplace(std::move(name), std::move(next.found));
        }
    }
    std::vector<FoundSkill> out;
    out.reserve(by_name.size() + kept_aside.size());
    for (auto& [name, held] : by_name) {
        out.push_back(std::move(held.found));
        // Entries with equal keys keep their order of insertion, so the skills kept aside follow
        // the one used in the order they lost the name.
        auto [from, to] = kept_aside.equal_range(name);
        for (auto it = from; it != to; ++it) out.push_back(std::move(it->second));
    }
    return out;
}

std::vector<SkillInfo> discover_skills(const std::vector<SkillRoot>& roots) {
    std::vector<SkillInfo> out;
    for (FoundSkill& found : discover_skill_folders(roots)) out.push_back(std::move(found.info));
    return out;
}

std::optional<std::string> load_skill(const std::vector<SkillRoot>& roots, std::string_view name) {
    if (name.empty()) return std::nullopt;  // the list never holds a nameless skill
    // The skill discover_skills uses for the name: the first listed with it.
    for (const FoundSkill& found : discover_skill_folders(roots)) {
        if (found.info.name != name) continue;
        // Reads the file anew, so the body is the text as it is now. If the file no longer passes
        // the checks the answer is none, without trying another skill of that name.
        auto text = read_skill_file(found.folder);
        if (!text) return std::nullopt;
        return std::string(agents::split_front_matter(*text).body);
    }
    return std::nullopt;
}

}  // namespace trelvin::skills
