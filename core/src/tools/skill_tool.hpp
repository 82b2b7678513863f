#pragma once
// use_skill: an agent loads a skill's instructions by its exact name. The
// host's SkillSource reads the skill folders afresh at every call (the skills
// subsystem's discovery under the skill settings).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/runtime.hpp"
#include "tools/agent_tool.hpp"

namespace trelvin::tools {

class SkillSource {
public:
    virtual ~SkillSource() = default;
    // Blocking: both read the disk; the tool runs them on the blocking pool.
    // The text of the SKILL.md whose name equals `name` exactly, after its
    // front matter; none when no skill has that name.
    virtual std::optional<std::string> load_skill(std::string_view name) const = 0;
    // Every skill found, in discovery order, switched-off ones included.
    virtual std::vector<std::string> skill_names() const = 0;
};

std::shared_ptr<AgentTool> make_skill_tool(async::Runtime& runtime,
                                           std::shared_ptr<const SkillSource> skills);

}  // namespace trelvin::tools
