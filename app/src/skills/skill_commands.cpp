/*
 * Lists, reads, opens and switches the skills of a tab. The coroutines first settle which folders
 * to search, from the tab or the configuration, then hand the scans, moves and writes to
 * run_blocking as lambdas that own what they capture. Switching off has two halves, a folder moved
 * to the parking place where that applies and a name recorded in the configuration, and listing
 * puts both together again. Expected failures travel back as text, through CO_TRY in the
 * coroutines.
 */
#include "skills/skill_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "config/edit.hpp"
#include "error/error.hpp"
#include "error/try.hpp"
#include "sessions/command_helpers.hpp"
#include "skills/catalog.hpp"
#include "skills/discovery.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace trelvin::app::skills {

namespace fs = std::filesystem;
namespace core_skills = trelvin::skills;
using core_skills::FoundSkill;
using core_skills::SkillInfo;

namespace {

constexpr const char* kSkillFile = "SKILL.md";

// The configured roots as strings, in configuration order, the form skill_roots takes them in.
std::vector<std::string> extra_roots(const config::Config& config) {
    std::vector<std::string> extra;
    for (const auto& root : config.skills.roots) extra.push_back(root.string());
    return extra;
}

// An absent text becomes JSON null, so write_skill gives every record the same keys.
json::ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? json::ordered_json(*text) : json::ordered_json(nullptr);
}

json::ordered_json write_skill(const SkillInfo& skill) {
    return {{"name", skill.name},
            {"description", skill.description},
            {"model", optional_text(skill.model)},
            {"project", skill.project},
            {"source", skill.source},
            {"path", skill.path},
            {"issue", optional_text(skill.issue)},
            {"off", skill.off}};
}

// Folders that already exist are no error, so callers need not look first. The error_code overload
// reports failures as a value instead of throwing.
std::expected<void, std::string> make_folders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
    return {};
}

// A plain rename, with no copy to fall back on: across file systems it fails and the folder stays
// where it was. A target folder that has content makes it fail too, so nothing is merged or
// overwritten.
std::expected<void, std::string> move_folder(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(os_error_text(errno));
    return {};
}

// Writes the template where no SKILL.md is; one already there (another
// name, or not UTF-8, so the search missed it) is kept as it is.
std::expected<void, std::string> write_new_skill(const fs::path& file, std::string_view name) {
    // O_EXCL makes the check and the creation one step, so a file appearing in between is not
    // truncated. With O_CREAT it also reports EEXIST for a symbolic link at that name, even a
    // dangling one.
    util::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
        if (errno == EEXIST) return {};
        return std::unexpected(os_error_text(errno));
    }
    const std::string text = new_skill_text(name);
    std::string_view rest = text;
    // A write may take only part of the text: after 300 of 800 bytes, rest holds the last 500 and
    // the loop goes on. An interrupted call is repeated with the same rest.
    while (!rest.empty()) {
        const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(os_error_text(errno));
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// The project skill seen by programs reading .claude/skills too, through a
// relative link, where nothing at all is in the way; failures are let go.
void link_project_skill(const fs::path& project, const std::string& name) {
    const fs::path folder = project / ".claude" / "skills";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return;
    const fs::path link = folder / name;
    struct stat st {};
    // lstat looks at the link itself, so a dangling link counts as being in the way. Errors other
    // than ENOENT leave the state unknown, and then nothing is made.
    if (::lstat(link.c_str(), &st) == 0 || errno != ENOENT) return;
    // The target is resolved from the folder holding the link: two steps up from .claude/skills is
    // the project, so the link still holds after the whole project is moved.
    const std::string target = "../../.agents/skills/" + name;
    (void)::symlink(target.c_str(), link.c_str());
}

// The name becomes a path component in park and unpark, so "/" and "." are excluded, and with them
// "..". It is wider than lowercase letters, digits and hyphens: Old_Notes can be switched too.
bool switchable_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

// The home folders a personal skill is parked from.
std::vector<fs::path> home_skill_dirs() {
    std::vector<fs::path> dirs = core_skills::personal_agent_skill_dirs();
    if (const char* home = std::getenv("HOME")) dirs.push_back(fs::path(home) / ".codex" / "skills");
    return dirs;
}

// Uses lstat, since stat would follow the link and describe its target. A path that cannot be read
// counts as no link.
bool is_link(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_folder(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Parks the tab's skill of that name when it lives directly in a home
// skill folder and is not a link; anything else stays where it is.
std::expected<void, std::string> park(const std::vector<core_skills::SkillRoot>& roots,
                                      const std::string& name) {
    // The first skill of that name decides, even where it stays put; later ones of the same name
    // are not tried.
    for (const FoundSkill& found : core_skills::discover_skill_folders(roots)) {
        if (found.info.name != name) continue;
        if (is_link(found.folder)) return {};
        const fs::path parent = found.folder.parent_path();
        const auto dirs = home_skill_dirs();
        // Paths are compared as written, and only the direct parent counts: with ~/.codex/skills
        // in the list, ~/.codex/skills/notes is parked, but ~/.codex/skills/work/notes stays.
        if (std::find(dirs.begin(), dirs.end(), parent) == dirs.end()) return {};
        const fs::path off = skills_off_dir();
        if (auto made = make_folders(off); !made) return made;
        // The parked folder takes the skill's name, not its old folder name, because unpark looks
        // it up by name: a folder notes-old whose skill is called notes is parked as notes.
        return move_folder(found.folder, off / name);
    }
    return {};
}

// Nothing parked is a success, since a skill can be off by its configuration entry alone. The
// folder returns to the first personal folder, whichever home folder it was parked from.
std::expected<void, std::string> unpark(const std::string& name) {
    const fs::path parked = skills_off_dir() / name;
    const auto dirs = core_skills::personal_agent_skill_dirs();
    if (dirs.empty() || !is_folder(parked)) return {};
    if (auto made = make_folders(dirs.front()); !made) return made;
    return move_folder(parked, dirs.front() / name);
}

}  // namespace

// The name goes into the front matter unescaped, so the caller has to check it; skill_to_open does
// so with valid_skill_name.
std::string new_skill_text(std::string_view name) {
    std::string text = "---\nname: ";
    text += name;
    text +=
        "\ndescription: One line saying when to use this. The agent sees only this line and the name, and "
        "decides from them whether to load the rest \u2014 so write it as \"use this when "
        "\u2026\".\n---\n\n# ";
    text += name;
    text +=
        "\n\nWrite the instructions here, as if briefing someone who is good at the job but has never seen "
        "this project. Everything below the frontmatter is loaded verbatim into the conversation when the "
        "skill is invoked.\n";
    return text;
}

std::vector<SkillInfo> skills_with_parked(const std::optional<std::vector<core_skills::SkillRoot>>& roots) {
    std::vector<SkillInfo> skills;
    if (roots) skills = core_skills::discover_skills(*roots);
    std::set<std::string> active;
    // Names are gathered before the parked skills are added, so an active skill hides a parked
    // one: active notes with parked notes and draft gives the active notes, then draft.
    for (const SkillInfo& skill : skills) active.insert(skill.name);
    for (SkillInfo& skill : core_skills::discover_skills(core_skills::off_skill_roots(skills_off_dir())))
        if (!active.contains(skill.name)) skills.push_back(std::move(skill));
    return skills;
}

json::ordered_json write_listed_skills(std::vector<SkillInfo> skills, const std::vector<std::string>& off) {
    json::ordered_json out = json::ordered_json::array();
    for (SkillInfo& skill : skills) {
        // The flag is set anew from the list for each record, whatever the scan left in it.
        skill.off = std::find(off.begin(), off.end(), skill.name) != off.end();
        out.push_back(write_skill(skill));
    }
    return out;
}

boost::asio::awaitable<json::ordered_json> list_skills(SkillServices& services,
                                                       std::optional<std::string> session) {
    auto roots = co_await skill_roots_for_tab(services, std::move(session));
    std::optional<std::vector<core_skills::SkillRoot>> found;
    // A failed lookup of the tab is dropped here, not reported: found stays empty and the parked
    // skills are still listed.
    if (roots) found = std::move(*roots);
    auto scan = [found = std::move(found)] { return skills_with_parked(found); };
    std::vector<SkillInfo> skills = co_await services.runtime->run_blocking(std::move(scan));
    const auto config = co_await services.config->current();
    co_return write_listed_skills(std::move(skills), config->skills.off);
}

boost::asio::awaitable<std::expected<std::string, std::string>> skill_body(SkillServices& services,
                                                                           std::optional<std::string> session,
                                                                           std::string name) {
    auto found = co_await skill_roots_for_tab(services, std::move(session));
    auto roots = CO_TRY(std::move(found));
    auto load = [roots = std::move(roots), name = std::move(name)] {
        return core_skills::load_skill(roots, name);
    };
    auto body = co_await services.runtime->run_blocking(std::move(load));
    if (!body) co_return std::unexpected(std::string(kNoSuchSkill));
    co_return std::move(*body);
}

// Existing skills are searched before the name is checked, so one whose name breaks the rule for
// new skills can still be opened.
boost::asio::awaitable<std::expected<fs::path, std::string>> skill_to_open(SkillServices& services,
                                                                           std::optional<std::string> session,
                                                                           std::optional<std::string> name,
                                                                           bool personal) {
    auto found_tab = co_await sessions::session_or_active(*services.sessions, session);
    auto tab = CO_TRY(std::move(found_tab));
    std::optional<fs::path> project;
    {
        auto held = co_await tab->state.read();
        // A remote tab leaves project empty, so its space is not taken for a local folder. The
        // inner scope lets go of the state before the slower work below.
        if (!held->remote) project = held->space;
    }
    const fs::path home = CO_TRY(new_skill_home(personal, project));
    // White space alone counts as no name and opens the home folder, which is made first if
    // missing.
    const std::string wanted(util::trim(name.value_or("")));
    if (wanted.empty()) {
        auto make_home = [folder = home] { return make_folders(folder); };
        auto made = co_await services.runtime->run_blocking(std::move(make_home));
        CO_TRY_VOID(made);
        co_return home;
    }
    const auto config = co_await services.config->current();
    auto find = [roots = core_skills::skill_roots(project, extra_roots(*config)),
                 wanted]() -> std::optional<fs::path> {
        for (const auto& found : core_skills::discover_skill_folders(roots))
            if (found.info.name == wanted) return found.folder;
        for (const auto& found :
             core_skills::discover_skill_folders(core_skills::off_skill_roots(skills_off_dir())))
            if (found.info.name == wanted) return found.folder;
        return std::nullopt;
    };
    std::optional<fs::path> match = co_await services.runtime->run_blocking(std::move(find));
    if (match) co_return *match / kSkillFile;
    if (!core_skills::valid_skill_name(wanted)) co_return std::unexpected(std::string(kBadNewSkillName));
    const fs::path folder = home / wanted;
    auto make = [folder, wanted]() -> std::expected<void, std::string> {
        if (auto made = make_folders(folder); !made) return made;
        return write_new_skill(folder / kSkillFile, wanted);
    };
    auto made = co_await services.runtime->run_blocking(std::move(make));
    CO_TRY_VOID(made);
    if (personal) {
        (void)co_await refresh_skill_catalog(services);
    } else {
        // Reached only for a project skill, and project must hold a value here, which rests on
        // new_skill_home having succeeded above.
        auto link = [project = *project, wanted] { link_project_skill(project, wanted); };
        co_await services.runtime->run_blocking(std::move(link));
    }
    co_return folder / kSkillFile;
}

// The steps run in order and stop at the first failure: folder, configuration file, reload,
// catalog. A failed move therefore leaves the configuration unwritten, while a failed write does
// not move the folder back.
boost::asio::awaitable<std::expected<void, std::string>> set_skill_on(SkillServices& services,
                                                                      std::optional<std::string> session,
                                                                      std::string name, bool on) {
    if (!switchable_name(name)) co_return std::unexpected(std::string(kNotASkillName));
    if (on) {
        auto bring_back = [name] { return unpark(name); };
        auto moved = co_await services.runtime->run_blocking(std::move(bring_back));
        CO_TRY_VOID(moved);
    } else {
        auto found = co_await skill_roots_for_tab(services, std::move(session));
        auto roots = CO_TRY(std::move(found));
        auto put_away = [roots = std::move(roots), name] { return park(roots, name); };
        auto moved = co_await services.runtime->run_blocking(std::move(put_away));
        CO_TRY_VOID(moved);
    }
    // The configuration stores what is off, hence the negation: switching on passes false. This
    // runs even when no folder moved, so project skills and linked ones can be switched as well.
    auto record = [name, on] { return config::set_skill_off(name, !on); };
    auto recorded = co_await services.runtime->run_blocking(std::move(record));
    if (!recorded) co_return std::unexpected(recorded.error().message());
    // The reload comes before the catalog refresh so that the refresh follows the new settings.
    // Only the reload can fail the call; the result of the refresh is ignored.
    auto reloaded = co_await reload_skills_settings(services);
    CO_TRY_VOID(reloaded);
    (void)co_await refresh_skill_catalog(services);
    co_return std::expected<void, std::string>{};
}

}  // namespace trelvin::app::skills
