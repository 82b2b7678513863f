#pragma once
// The skill settings in force and the agent programs' own skill folders kept
// in step with the person's skills. Nothing here keeps state: every refresh
// compares the target folders with the skills as they are now.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "skills/discovery.hpp"
#include "skills/services.hpp"

namespace trelvin::app::skills {

using trelvin::skills::SkillRoot;

inline constexpr std::string_view kNoHomeFolder = "No home folder.";
inline constexpr std::string_view kNoProjectFolder =
    "This agent has no local folder to keep a project skill in.";

// config.toml read afresh and put in force whole; a broken file leaves the
// configuration as it was and answers its error text.
boost::asio::awaitable<std::expected<void, std::string>> reload_skills_settings(SkillServices& services);

// The skill folders of the tab (the active one without an id): its local
// folder's as project folders, none for a tab in a remote space.
boost::asio::awaitable<std::expected<std::vector<SkillRoot>, std::string>> skill_roots_for_tab(
    SkillServices& services, std::optional<std::string> tab);

struct LinkChanges {
    std::vector<std::string> made;
    std::vector<std::string> removed;
    bool operator==(const LinkChanges&) const = default;
};

// In each target folder: symbolic links whose name is off, or that dangle,
// are deleted; then each valid, switched-on skill of the roots that does not
// live there already gets a link to its resolved folder, where nothing at
// all exists yet. Project skills are never linked; entries that are not
// links are never touched. Blocks on the file system.
LinkChanges link_personal_skills(const std::vector<SkillRoot>& roots,
                                 const std::vector<std::filesystem::path>& targets,
                                 const std::vector<std::string>& off);

// link_personal_skills over the personal and extra folders of the
// configuration in force, into the home's .agents/skills and .claude/skills;
// the file work runs on the blocking pool.
boost::asio::awaitable<LinkChanges> refresh_skill_catalog(SkillServices& services);

// The configuration folder's skills-off; only the path.
std::filesystem::path skills_off_dir();

// Where a new skill is made: the home's .agents/skills for a personal one,
// else the project's .agents/skills.
std::expected<std::filesystem::path, std::string> new_skill_home(
    bool personal, const std::optional<std::filesystem::path>& project);

// A skills folder as the front-end is told of it.
struct SkillsFolder {
    std::string path;
    std::size_t count = 0;
    bool git = false;
};

// {"path":…,"count":…,"git":…}.
json::ordered_json write_skills_folder(const SkillsFolder& folder);

}  // namespace trelvin::app::skills
