/*
 * Serves skill instructions to an agent and answers an unknown name with the names that do exist.
 * The call checks its input, runs the lookup as one job on the runtime's blocking pool and turns
 * the result into text or an error once the coroutine resumes.
 */
#include "tools/skill_tool.hpp"

#include <fmt/format.h>

#include "json/schema.hpp"
#include "tools/input.hpp"

namespace trelvin::tools {
namespace {

using json::ordered_json;

struct UseSkillInput {
    std::string name;
};
json::ReadResult<void> read_value(const json::Node& node, UseSkillInput& in) {
    return json::read_record(node, "struct UseSkillInput", {json::required("name", in.name)});
}

// names is filled only when instructions is empty.
struct Lookup {
    std::optional<std::string> instructions;
    std::vector<std::string> names;
};

class SkillTool final : public AgentTool {
public:
    SkillTool(async::Runtime& runtime, std::shared_ptr<const SkillSource> skills)
        : runtime_(runtime), skills_(std::move(skills)) {}

    std::string name() const override { return "use_skill"; }
    std::string description() const override {
        return "Load a skill: a reusable package of instructions for a specific kind of work. The available "
               "skills "
               "are listed in your system prompt. Call this before starting work a skill covers; the result "
               "is the "
               "instructions to follow for that work.";
    }
    ordered_json input_schema() const override {
        return json::InputSchema("UseSkillInput")
            .field("name", "The skill's name, exactly as listed in your system prompt.",
                   json::FieldType::string())
            .build();
    }
    boost::asio::awaitable<ToolOutput> call(ordered_json args, calls::CallContext) override {
        auto input = read_input<UseSkillInput>(args);
        if (!input) co_return input.error();
        // The job owns its copy of the name and a share of the source, so it does not depend on
        // the coroutine's locals.
        auto job = [skills = skills_, name = input->name] {
            Lookup found{skills->load_skill(name), {}};
            // The second disk read happens only on a miss, and inside the same job, which keeps it
            // off the coroutine's thread.
            if (!found.instructions) found.names = skills->skill_names();
            return found;
        };
        Lookup found = co_await runtime_.run_blocking(std::move(job));
        if (found.instructions) co_return text_result(std::move(*found.instructions));
        // Kept apart so that the agent is not shown an empty list of choices.
        if (found.names.empty())
            co_return error_result(fmt::format("no skill named {}; no skills are available", input->name));
        std::string names;
        for (const std::string& n : found.names) names += (names.empty() ? "" : ", ") + n;
        co_return error_result(fmt::format("no skill named {}; available: {}", input->name, names));
    }

private:
    // Held by reference, so the runtime must outlive the tool.
    async::Runtime& runtime_;
    std::shared_ptr<const SkillSource> skills_;
};

}  // namespace

std::shared_ptr<AgentTool> make_skill_tool(async::Runtime& runtime,
                                           std::shared_ptr<const SkillSource> skills) {
    return std::make_shared<SkillTool>(runtime, std::move(skills));
}

}  // namespace trelvin::tools
