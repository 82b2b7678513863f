/*
 * Gathers the placeholders still left in a workflow as labelled lines. find_placeholders walks the
 * name, the description and the steps in order and hands each text to add, which looks it up
 * through placeholders_in and appends one line for each hit.
 */
#include "workflows/placeholders.hpp"

#include <fmt/format.h>

#include "sharing/scrubber.hpp"

namespace trelvin::app::workflows {

std::vector<std::string_view> placeholders_in(std::string_view text) {
    return sharing::any_placeholders(text);
}

namespace {

void add(std::vector<std::string>& out, std::string_view label, std::string_view text) {
    // Each view is formatted into a string of its own, so the lines stay valid after the workflow
    // is gone.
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
