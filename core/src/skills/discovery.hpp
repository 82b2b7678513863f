#pragma once
// Skills: folders holding a SKILL.md, found in the skill folders in their
// order of precedence, checked, listed, and loaded by name. Everything here
// only reads the file system, reports nothing and keeps no state, so any
// thread may call it at any time.
//
// Skill folders are outside input (cloned repositories, workspaces): the
// walk is four levels deep at most and visits a bounded number of folders,
// and a SKILL.md is read only when it is a regular file of at most
// agents::kMaxDefinitionBytes that resolves inside its own skill folder.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvin::skills {

// One folder to search for skills.
struct SkillRoot {
    std::filesystem::path path;
    // Shown with every skill found in it: personal, claude, codex, agents,
    // project, or an extra folder's own name.
    std::string source;
    bool project = false;  // a folder of the open workspace
    // A repository installed into the app's skill-repos folder: its skills
    // never replace the person's own of the same name.
    bool installed = false;
};

// Where installed skill repositories are cloned.
std::filesystem::path installed_repos_dir();

// One skill as listed; the fields in the order the skill commands write them.
struct SkillInfo {
    std::string name;
    std::string description;  // one_line of the front matter's description
    std::optional<std::string> model;
    bool project = false;
    std::string source;
    std::string path;  // the skill folder, as display text
    std::optional<std::string> issue;
    bool off = false;

    bool operator==(const SkillInfo&) const = default;
};

inline constexpr int kScanDepth = 4;
// Folders one scan enters, at most; a root larger than this is not a
// person's skill collection.
inline constexpr std::size_t kMaxScanFolders = 50'000;
// Entries one folder's listing reads, at most.
inline constexpr std::size_t kMaxListedEntries = 100'000;

inline constexpr std::string_view kBadNameIssue =
    "name must be lowercase letters, digits and single hyphens, 64 at most";
inline constexpr std::string_view kNoDescriptionIssue =
    "no description: agents decide from it whether to load the skill";
inline constexpr std::string_view kLongDescriptionIssue = "description is over 1024 characters";
inline constexpr std::size_t kMaxDescriptionChars = 1024;
inline constexpr std::string_view kOwnSkillWinsIssue =
    "a skill of your own has this name and is used instead";

// The skill folders in precedence order (a later folder wins): the
// configuration folder's skills; the home folder's .claude, .codex and
// .agents skills (left out without HOME); the extra folders as written; and
// the project's .trelvin, .claude and .agents skills.
std::vector<SkillRoot> skill_roots(const std::optional<std::filesystem::path>& project,
                                   const std::vector<std::string>& extra);

// The home folder's .agents/skills and .claude/skills; none without HOME.
std::vector<std::filesystem::path> personal_agent_skill_dirs();

// The one root that searches the folder of switched-off personal skills.
std::vector<SkillRoot> off_skill_roots(const std::filesystem::path& folder);

// Appends the skill folders at and below `folder`, `depth` levels down, a
// parent before its children and siblings in byte order of their names.
// With `inside_skill` set (below a skill) only folders that are skills
// themselves are listed and searched further.
void scan_skill_folders(const std::filesystem::path& folder, int depth,
                        std::vector<std::filesystem::path>& list, bool inside_skill);

// The subfolders of `folder` a scan enters (links to folders count; ".git",
// "dist", "target", "node_modules" and hidden names other than ".trelvin",
// ".claude" and ".agents" do not), in byte order of their names.
std::vector<std::filesystem::path> skill_subfolders(const std::filesystem::path& folder);

// How many skill folders lie at and below `folder`.
std::size_t count_skills(const std::filesystem::path& folder);

// 1 to 64 bytes of lower-case ASCII letters, digits and single inner hyphens.
bool valid_skill_name(std::string_view name);

// Every skill of the roots, one per name (a later root wins, and within one
// root the folder found later), in byte order of the names. A skill whose
// name does not match its folder never replaces another, nor does an
// installed repository's skill replace the person's own: such a skill is
// listed after the one used, with its issue.
std::vector<SkillInfo> discover_skills(const std::vector<SkillRoot>& roots);

// A listed skill with the folder it was found at, as found: the path a
// move works on, where `info.path` is only its display text.
struct FoundSkill {
    SkillInfo info;
    std::filesystem::path folder;
};

// discover_skills with each record's own folder.
std::vector<FoundSkill> discover_skill_folders(const std::vector<SkillRoot>& roots);

// The body of the SKILL.md named `name` (the one discover_skills lists for
// that name), or none. Neither the name rules nor the switched-off names
// are checked here.
std::optional<std::string> load_skill(const std::vector<SkillRoot>& roots, std::string_view name);

}  // namespace trelvin::skills
