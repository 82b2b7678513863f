#pragma once
// Agent definitions: Markdown files that describe named sub-agents (front
// matter with name, description, tools and model; the body is the prompt),
// kept in the configuration folder and in a project's .claude/agents and
// .trelvin/agents. A definition that still holds "{{fill:" placeholders is a
// template: offered for filling in, never for use. Folders are read afresh
// at every call; nothing here fails, unusable files are skipped. Only
// regular files of at most kMaxDefinitionBytes count, opened without
// blocking.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trelvin::agents {

inline constexpr std::size_t kMaxDefinitionBytes = 1024 * 1024;

struct AgentDef {
    std::string name;
    std::string description;
    std::optional<std::string> model;
    std::string prompt;
    // System tool names; none when the file has no tools line.
    std::optional<std::vector<std::string>> tools;
    // From a project folder rather than the configuration folder.
    bool project = false;
    bool operator==(const AgentDef&) const = default;
};

struct AgentDefScan {
    // Scanned in order; a later definition of a name replaces an earlier one.
    // The flag marks a project folder.
    std::vector<std::pair<std::filesystem::path, bool>> dirs;
    // The project the project folders lie in. Their files are read beneath
    // it: a link inside the project is followed, one that leads out is not
    // (a repository must not turn a file elsewhere into an agent's prompt).
    std::optional<std::filesystem::path> project;
    // When not empty, only these names pass.
    std::vector<std::string> allow;
    // These names never pass (applied before allow).
    std::vector<std::string> deny;
};

// config_dir/agents, then <project>/.claude/agents and <project>/.trelvin/agents.
AgentDefScan agent_def_dirs(const std::optional<std::filesystem::path>& project);

AgentDefScan set_scan_lists(AgentDefScan scan, const std::vector<std::string>& allow,
                            const std::vector<std::string>& deny);

struct ScannedDef {
    AgentDef def;
    // Still a template.
    bool unfilled = false;
    bool operator==(const ScannedDef&) const = default;
};

// One per name, in ascending byte order of name, after deny and allow.
std::vector<ScannedDef> scan_agent_defs(const AgentDefScan& scan);

// The usable definitions (templates left out), in name order.
std::vector<AgentDef> list_agent_defs(const AgentDefScan& scan);

// The usable definition named exactly `name`.
std::optional<AgentDef> find_agent_def(const AgentDefScan& scan, std::string_view name);

// The names of the templates, in name order.
std::vector<std::string> unfilled_agent_defs(const AgentDefScan& scan);

// A tool name as definitions write it (Read, Bash, …; ASCII case ignored) to
// the system's own tool name; others are returned unchanged.
std::string map_agent_tool_name(std::string_view name);

}  // namespace trelvin::agents
