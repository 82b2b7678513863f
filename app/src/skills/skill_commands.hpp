#pragma once
// The skills of a tab as the front-end lists, reads, opens and switches
// them. Nothing is kept between calls: every call scans the folders again.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "skills/discovery.hpp"
#include "skills/services.hpp"

namespace trelvin::app::skills {

inline constexpr std::string_view kNoSuchSkill = "No such skill.";
inline constexpr std::string_view kBadNewSkillName =
    "A skill name is lowercase letters, digits and single hyphens, like release-notes.";
inline constexpr std::string_view kNotASkillName = "That is not a skill name.";

// The SKILL.md a new skill starts from, the name in its front matter and
// its heading.
std::string new_skill_text(std::string_view name);

// The skills of the roots (none without roots), then the parked ones whose
// names are not among them. Blocks on the file system.
std::vector<trelvin::skills::SkillInfo> skills_with_parked(
    const std::optional<std::vector<trelvin::skills::SkillRoot>>& roots);

// The records as the front-end lists them, `off` set for the names in `off`.
json::ordered_json write_listed_skills(std::vector<trelvin::skills::SkillInfo> skills,
                                       const std::vector<std::string>& off);

// The tab's skills (none when there is no such tab), then the parked ones
// whose names are not active, `off` set from the configuration in force.
boost::asio::awaitable<json::ordered_json> list_skills(SkillServices& services,
                                                       std::optional<std::string> session);

// The body of the tab's skill of exactly that name.
boost::asio::awaitable<std::expected<std::string, std::string>> skill_body(SkillServices& services,
                                                                           std::optional<std::string> session,
                                                                           std::string name);

// The file or folder to open for the name: the home of new skills for no
// name, the SKILL.md of the skill of that name (active first, then parked),
// else a new skill made from the template. The path is as on disk.
boost::asio::awaitable<std::expected<std::filesystem::path, std::string>> skill_to_open(
    SkillServices& services, std::optional<std::string> session, std::optional<std::string> name,
    bool personal);

// Switches the skill on or off: a parked folder comes back into the home's
// .agents/skills, a personal skill living directly in a home skill folder
// is parked; then the name in [skills] off, the reload and the links.
boost::asio::awaitable<std::expected<void, std::string>> set_skill_on(SkillServices& services,
                                                                      std::optional<std::string> session,
                                                                      std::string name, bool on);

}  // namespace trelvin::app::skills
