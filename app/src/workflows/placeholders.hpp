#pragma once
// What the person still has to fill in: every "{{fill: …}}" left in a
// workflow's texts, as "<label>: <placeholder>".
#include <string>
#include <string_view>
#include <vector>

#include "workflows/model.hpp"

namespace trelvin::app::workflows {

// The placeholders of one text in text order: "{{fill:", no "}", then "}}".
// One pass, whatever the text holds.
std::vector<std::string_view> placeholders_in(std::string_view text);

// Labels in field order: name, description, then for each step (from 1)
// "step N title", "step N instructions", "step N check" when it has one, and
// "step N message" on approval steps only.
std::vector<std::string> find_placeholders(const Workflow& workflow);

}  // namespace trelvin::app::workflows
