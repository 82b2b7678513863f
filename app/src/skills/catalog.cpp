/*
 * Finds the skill folders that apply to a tab and keeps symbolic links to the person's skills in
 * the agent programs' folders. refresh_skill_catalog copies the roots and the off list out of the
 * configuration and hands them to link_personal_skills on the blocking pool. There, stale links
 * are removed from a target before missing ones are added, because a dangling link still occupies
 * its name and would keep the new link from being made.
 */
#include "skills/catalog.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "error/try.hpp"
#include "paths/paths.hpp"
#include "sessions/command_helpers.hpp"
#include "util/utf8.hpp"

namespace trelvin::app::skills {

namespace fs = std::filesystem;
namespace core_skills = trelvin::skills;

namespace {

bool is_off(const std::vector<std::string>& off, std::string_view name) {
    return std::find(off.begin(), off.end(), name) != off.end();
}

// Component by component, so /a/skills-old is not inside /a/skills.
bool lies_inside(const fs::path& folder, const fs::path& path) {
    // With folder /a/b and path /a/b/c the walk uses up the whole folder, so the answer is true;
    // equal paths count as inside too.
    auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return f == folder.end();
}

// Meant for reading: bytes that are not UTF-8 are replaced, so the text may no longer name the
// entry on disk.
std::string display(const fs::path& path) { return util::from_utf8_lossy(path.native()); }

// The names in `folder`, at most as many as a skill listing reads.
std::vector<std::string> entry_names(const fs::path& folder) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return names;
    // The names are gathered in full before the caller unlinks anything, so no entry disappears
    // from under the open listing.
    while (names.size() < core_skills::kMaxListedEntries) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) break;
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(d);
    return names;
}

// Links named off, and links that lead nowhere, go; nothing else is touched.
void remove_stale_links(const fs::path& target, const std::vector<std::string>& off,
                        std::vector<std::string>& removed) {
    for (const std::string& name : entry_names(target)) {
        const fs::path entry = target / name;
        struct stat st {};
        // lstat looks at the entry itself, whereas the stat below follows it; the difference
        // between the two shows a link whose target cannot be reached.
        if (::lstat(entry.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
        struct stat reached {};
        const bool dangling = ::stat(entry.c_str(), &reached) != 0;
        if (!is_off(off, name) && !dangling) continue;
        if (::unlink(entry.c_str()) == 0) removed.push_back(display(entry));
    }
}

}  // namespace

boost::asio::awaitable<std::expected<void, std::string>> reload_skills_settings(SkillServices& services) {
    auto reloaded = co_await services.config->reload(*services.runtime, services.secrets);
    co_return reloaded;
}

boost::asio::awaitable<std::expected<std::vector<SkillRoot>, std::string>> skill_roots_for_tab(
    SkillServices& services, std::optional<std::string> tab) {
    auto found = co_await sessions::session_or_active(*services.sessions, tab);
    auto open_tab = CO_TRY(std::move(found));
    std::optional<fs::path> project;
    {
        auto held = co_await open_tab->state.read();
        if (!held->remote) project = held->space;
    }
    // The tab's lock is let go first: a changed config.toml is looked at on
    // the way in, and no file is read under a tab's lock.
    const auto config = co_await services.config->current();
    std::vector<std::string> extra;
    for (const auto& root : config->skills.roots) extra.push_back(root.string());
    co_return core_skills::skill_roots(project, extra);
}

LinkChanges link_personal_skills(const std::vector<SkillRoot>& roots, const std::vector<fs::path>& targets,
                                 const std::vector<std::string>& off) {
    std::vector<core_skills::SkillInfo> skills = core_skills::discover_skills(roots);
    std::erase_if(skills, [](const core_skills::SkillInfo& s) { return s.project; });
    LinkChanges changes;
    for (const fs::path& target : targets) {
        std::error_code ec;
        fs::create_directories(target, ec);
        if (ec) continue;
        // The target may itself be a link, and the skill folders are compared in resolved form, so
        // this side has to be resolved as well.
        const fs::path resolved = fs::canonical(target, ec);
        if (ec) continue;
        remove_stale_links(target, off, changes.removed);
        for (const auto& skill : skills) {
            // The name becomes a path component under the target, so it is checked before it is
            // joined.
            if (is_off(off, skill.name) || !core_skills::valid_skill_name(skill.name)) continue;
            // A link carries the skill's name: only a folder of that name
            // in use for it gets one.
            if (fs::path(skill.path).filename() != skill.name ||
                skill.issue == core_skills::kOwnSkillWinsIssue)
                continue;
            const fs::path folder = fs::canonical(fs::path(skill.path), ec);
            // A skill that already lives in the target needs no link. If one target is a link to
            // another, the skills stored there count as inside both.
            if (ec || lies_inside(resolved, folder)) continue;
            const fs::path link = target / skill.name;
            // errno has meaning only after lstat has failed, and ENOENT alone says that the name
            // is free. When two skills share a name, the link made for the first one is found here
            // and the second is passed over.
            struct stat st {};
            // Anything there, a dangling link too, stays as it is.
            if (::lstat(link.c_str(), &st) == 0 || errno != ENOENT) continue;
            if (::symlink(folder.c_str(), link.c_str()) == 0) changes.made.push_back(display(link));
        }
    }
    return changes;
}

boost::asio::awaitable<LinkChanges> refresh_skill_catalog(SkillServices& services) {
    const auto config = co_await services.config->current();
    // The lists are copied into the lambda, so the work on the pool does not depend on the
    // configuration staying the same.
    auto link = [roots = config->skills.roots, off = config->skills.off] {
        std::vector<std::string> extra;
        for (const auto& root : roots) extra.push_back(root.string());
        return link_personal_skills(core_skills::skill_roots(std::nullopt, extra),
                                    core_skills::personal_agent_skill_dirs(), off);
    };
    co_return co_await services.runtime->run_blocking(std::move(link));
}

fs::path skills_off_dir() { return paths::config_dir() / "skills-off"; }

// Only works out the path and creates nothing. A personal skill ignores the project, and the first
// personal folder is the one chosen.
std::expected<fs::path, std::string> new_skill_home(bool personal, const std::optional<fs::path>& project) {
    if (personal) {
        const auto dirs = core_skills::personal_agent_skill_dirs();
        if (dirs.empty()) return std::unexpected(std::string(kNoHomeFolder));
        return dirs.front();
    }
    if (project) return *project / ".agents" / "skills";
    return std::unexpected(std::string(kNoProjectFolder));
}

json::ordered_json write_skills_folder(const SkillsFolder& folder) {
    return {{"path", folder.path}, {"count", folder.count}, {"git", folder.git}};
}

}  // namespace trelvin::app::skills
