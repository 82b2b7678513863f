#include "workflows/placeholders.hpp"

#include <fmt/format.h>

namespace trelvin::app::workflows {

std::vector<std::string_view> placeholders_in(std::string_view text) {
    constexpr std::string_view kOpen = "{{fill:";
    std::vector<std::string_view> found;
    std::size_t from = 0;
    while (true) {
        const std::size_t start = text.find(kOpen, from);
        if (start == std::string_view::npos) return found;
        // Every start before this brace meets the same brace first, so a
        // miss here moves the search past it rather than one byte on.
        const std::size_t brace = text.find('}', start + kOpen.size());
        if (brace == std::string_view::npos) return found;
        if (brace + 1 < text.size() && text[brace + 1] == '}') {
            found.push_back(text.substr(start, brace + 2 - start));
            from = brace + 2;
        } else {
            from = brace + 1;
        }
    }
}

namespace {

void add(std::vector<std::string>& out, std::string_view label, std::string_view text) {
    for (std::string_view p : placeholders_in(text)) out.push_back(fmt::format("{}: {}", label, p));
}

}  // namespace

std::vector<std::string> find_placeholders(const Workflow& workflow) {
    std::vector<std::string> out;
    add(out, "name", workflow.name);
    add(out, "description", workflow.description);
    for (std::size_t i = 0; i < workflow.steps.size(); ++i) {
        const Step& step = workflow.steps[i];
        const std::size_t n = i + 1;
        add(out, fmt::format("step {} title", n), step.title);
        add(out, fmt::format("step {} instructions", n), step.instructions);
        if (step.check) add(out, fmt::format("step {} check", n), *step.check);
        if (step.kind == StepKind::Approval) add(out, fmt::format("step {} message", n), step.message);
    }
    return out;
}

}  // namespace trelvin::app::workflows
